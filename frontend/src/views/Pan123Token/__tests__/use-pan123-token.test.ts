import { afterEach, expect, it, vi } from 'vitest'
import { fail, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { usePan123Token } from '../use-pan123-token'

afterEach(() => (said.length = 0))

it.each([
  { name: 'stored', answer: ok('t1'), field: 't1', said: [] },
  { name: 'none stored', answer: ok(null, ''), field: '', said: [] },
  { name: 'unreadable', answer: fail('database is locked'), field: '', said: [['error', 'database is locked']] },
])('the token field on opening: $name', async ({ answer, field, said: want }) => {
  const page = usePan123Token(vi.fn(), { OneTwoThreeGetToken: async () => answer, OneTwoThreeLogin: vi.fn() } as never)
  await page.ready
  expect([page.token.value, said]).toEqual([field, want])
})

it.each([
  { typed: '', login: null, said: [['warning', '请输入Token']], go: false },
  { typed: ' \n ', login: null, said: [['warning', '请输入Token']], go: false },
  { typed: ' Bearer t \n', login: ok(null, ''), said: [['success', '登录成功']], go: true },
  { typed: 'bad', login: fail('token无效'), said: [['error', 'token无效']], go: false },
  { typed: 'bad', login: new Error('HTTP 500'), said: [['error', '登录失败']], go: false },
])('"登录" with $typed', async ({ typed, login, said: want, go: goes }) => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  const go = vi.fn()
  const OneTwoThreeLogin = vi.fn(async () => (login instanceof Error ? Promise.reject(login) : login))
  const page = usePan123Token(go, { OneTwoThreeGetToken: async () => ok(null, ''), OneTwoThreeLogin } as never)
  await page.ready
  page.token.value = typed
  await page.login()
  expect(said).toEqual(want)
  expect(OneTwoThreeLogin.mock.calls).toEqual(login ? [[typed.trim()]] : [])
  expect(go.mock.calls).toEqual(goes ? [['/pan123-file-browser']] : [])
})
