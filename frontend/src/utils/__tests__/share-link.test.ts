import { describe, expect, it } from 'vitest'
import { baiduShortId, findShareLink, shareId } from '../share-link'

const B = 'pan.baidu.com'

describe('findShareLink', () => {
  it.each([
    {
      name: 'words around a link with its code',
      text: `链接：https://${B}/s/1AbC-d_9?pwd=x1y2 提取码：x1y2 复制这段内容`,
      want: { link: `https://${B}/s/1AbC-d_9`, pwd: 'x1y2' },
    },
    { name: 'a bare link', text: `https://${B}/s/1xyz`, want: { link: `https://${B}/s/1xyz`, pwd: null } },
    {
      name: 'the first of two links',
      text: `https://${B}/s/1first https://${B}/s/1second?pwd=zz`,
      want: { link: `https://${B}/s/1first`, pwd: null },
    },
    { name: 'another host', text: 'https://pan.example.com/s/1AbC?pwd=x', want: null },
    { name: 'the host without its dot matched literally', text: 'https://panXbaiduXcom/s/1AbC', want: null },
    { name: 'plain http', text: `http://${B}/s/1AbC`, want: null },
    { name: 'no id', text: `https://${B}/s/?pwd=x`, want: null },
    {
      name: '"?pwd=" without a code stays outside the link',
      text: `https://${B}/s/1AbC?pwd=`,
      want: { link: `https://${B}/s/1AbC`, pwd: null },
    },
  ])('$name', ({ text, want }) => expect(findShareLink(text, B)).toEqual(want))
})

describe('share ids', () => {
  it.each([
    { link: `https://${B}/s/1AbC-d_9`, id: '1AbC-d_9', short: 'AbC-d_9' },
    { link: 'see /s/1Q?x', id: '1Q', short: 'Q' },
    // One character leaves no short id to ask Baidu about.
    { link: '/s/1', id: '1', short: null },
    { link: `https://${B}/share/init?surl=AbC`, id: null, short: null },
    { link: '', id: null, short: null },
  ])('$link', ({ link, id, short }) => {
    expect(shareId(link)).toBe(id)
    expect(baiduShortId(link)).toBe(short)
  })
})
