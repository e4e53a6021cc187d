import { afterEach, expect, it, vi } from 'vitest'
import type { LocationQuery } from 'vue-router'
import { fail, flush, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { ucCookieOf, useUcLink } from '../use-uc-link'

afterEach(() => (said.length = 0))

it.each([
  { name: 'stored', answer: ok('c=1'), typed: '', want: 'c=1' },
  { name: 'none stored', answer: ok(null, ''), typed: '', want: '' },
  { name: 'typed first', answer: ok('c=1'), typed: 'mine=2', want: 'mine=2' },
  { name: 'refused', answer: fail('database is locked'), typed: '', want: '' },
])('the cookie field: $name', async ({ answer, typed, want }) => {
  const page = useUcLink(vi.fn(), { UcGetCookie: async () => answer as never })
  page.cookie.value = typed
  await page.ready
  expect(page.cookie.value).toBe(want)
})

it.each([
  { link: '', cookie: 'c=1', said: ['error', '无效的UC网盘链接'] },
  { link: 'https://drive.uc.cn/list', cookie: 'c=1', said: ['error', '无效的UC网盘链接'] },
  { link: 'https://drive.uc.cn/s/ab12', cookie: ' ', said: ['warning', '请填写完整的链接、提取码和Cookie信息'] },
  { link: '分享 https://drive.uc.cn/s/ab12?pwd=Q9 打开', cookie: ' c=1 ', said: null },
])('"解析链接" with link "$link" and cookie "$cookie"', async ({ link, cookie, said: want }) => {
  const go = vi.fn()
  const page = useUcLink(go, { UcGetCookie: async () => ok(null, '') as never })
  await page.ready
  page.link.value = link
  page.cookie.value = cookie
  page.parse()
  await flush()
  expect(said[0] ?? null).toEqual(want)
  if (want) return expect(go).not.toHaveBeenCalled()
  // the whole id, the code from the link, the cookie outside the address
  expect(go).toHaveBeenCalledWith({
    name: 'UCFileBrowser',
    query: { surl: 'ab12', password: 'Q9' },
    state: { ucCookie: 'c=1' },
  })
})

it.each<{ query: LocationQuery; state: unknown; want: string }>([
  { query: {}, state: { ucCookie: 'from-state' }, want: 'from-state' },
  { query: { cookie: 'from-address' }, state: { ucCookie: 'from-state' }, want: 'from-address' },
  { query: {}, state: null, want: '' },
  { query: {}, state: { ucCookie: 7 }, want: '' },
])('the browser\'s cookie from $query and $state', ({ query, state, want }) => {
  expect(ucCookieOf(query, state)).toBe(want)
})
