import { afterEach, expect, it, vi } from 'vitest'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { useBaiduLink } from '../use-baidu-link'

afterEach(() => (said.length = 0))

it('a pasted share text leaves the link in its field, the code in its own, and opens the short id', () => {
  const go = vi.fn()
  const page = useBaiduLink(go)
  page.code.value = 'old'
  page.link.value = '看看这个 https://pan.baidu.com/s/1AbC-d_9?pwd=x1y2 提取码：x1y2 -- 来自百度网盘'
  expect([page.link.value, page.code.value]).toEqual(['https://pan.baidu.com/s/1AbC-d_9', 'x1y2'])
  page.parse()
  expect(page.noticeOpen.value).toBe(true)
  page.agree()
  expect(page.noticeOpen.value).toBe(false)
  expect(go).toHaveBeenCalledWith({ name: 'FileBrowser', query: { surl: 'AbC-d_9', password: 'x1y2' } })
  expect(said).toEqual([])
})

it.each([
  { link: '', parse: ['error', '请输入百度网盘链接'], agree: null },
  { link: '   ', parse: ['error', '请输入百度网盘链接'], agree: null },
  { link: 'https://pan.baidu.com/share/init?surl=AbC', parse: null, agree: ['error', '无效的百度网盘链接'] },
  // another host is left as typed and still read for "/s/"
  { link: 'https://pan.example.com/s/1Xy?pwd=zz', parse: null, agree: null },
])('link "$link"', ({ link, parse, agree }) => {
  const go = vi.fn()
  const page = useBaiduLink(go)
  page.link.value = link
  page.parse()
  expect(said[0] ?? null).toEqual(parse)
  if (parse) return expect(page.noticeOpen.value).toBe(false)
  page.agree()
  expect(said[0] ?? null).toEqual(agree)
  expect(go).toHaveBeenCalledTimes(agree ? 0 : 1)
  if (!agree) expect(page.link.value).toBe(link)
})
