import { afterEach, expect, it, vi } from 'vitest'
import { fail, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { useQuarkCookie } from '../use-quark-cookie'

afterEach(() => (said.length = 0))

it.each([
  { name: 'accepted', check: async () => ok(null, ''), said: [] },
  { name: 'refused', check: async () => fail('cookie不对'), said: [['error', '无效的Cookie']] },
  { name: 'thrown', check: async () => Promise.reject(new Error('HTTP 500')), said: [['error', '请求失败']] },
])('a cookie that is $name still opens the browser', async ({ check, said: want }) => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  const go = vi.fn()
  const QuarkGetUserInfo = vi.fn(check)
  const page = useQuarkCookie(go, { QuarkGetCookie: async () => ok('stored=1'), QuarkGetUserInfo } as never)
  await page.ready
  expect(page.cookie.value).toBe('stored=1')
  page.cookie.value = '  a=1; b=2 \n'
  await page.parse()
  expect(QuarkGetUserInfo).toHaveBeenCalledWith('  a=1; b=2')
  expect(said).toEqual(want)
  expect(go).toHaveBeenCalledWith({ name: 'QuarkFileBrowser' })
})
