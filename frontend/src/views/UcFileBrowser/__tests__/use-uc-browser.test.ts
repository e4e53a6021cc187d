import { afterEach, expect, it, vi } from 'vitest'
import type { UcEntry } from '../../../api'
import { fail, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { useUcBrowser } from '../use-uc-browser'

const entry = (fid: string, file_type: number): UcEntry => ({
  fid,
  file_name: fid + (file_type ? '.txt' : ''),
  file_type,
  size: 1,
  share_fid_token: 'tok-' + fid,
})

function setup() {
  const api = {
    UcDetail: vi.fn(async (..._a: unknown[]) => ok({ list: [entry('d1', 0), entry('f1', 1)] })),
    IsLogin: vi.fn(async () => ok(null, '')),
    UcDownload: vi.fn(async (..._a: unknown[]) => ok(null, '')),
  }
  const b = useUcBrowser({ surl: 's1', password: 'p w', cookie: 'c=1' }, api as never)
  return { api, b }
}

afterEach(() => (said.length = 0))

it('UC lists folders by fid with the page as a number, and shows the drive\'s message on failure', async () => {
  const { api, b } = setup()
  await b.start()
  await b.clickRow(0)
  api.UcDetail.mockResolvedValueOnce(fail('分享已失效') as never)
  await b.openPage(2)
  expect(api.UcDetail.mock.calls).toEqual([
    ['s1', 'p w', '0', 'c=1', 1],
    ['s1', 'p w', 'd1', 'c=1', 1],
    ['s1', 'p w', 'd1', 'c=1', 2],
  ])
  expect(said.at(-1)).toEqual(['error', '分享已失效'])
  expect([b.page.value, b.rows.value.length, b.crumbNames.value]).toEqual([1, 2, ['d1']])
})

it.each([
  { name: 'logged in', login: ok(null, ''), sent: true, confirm: false },
  { name: 'logged out', login: fail(''), sent: false, confirm: true },
])('UC download, $name', async ({ login, sent, confirm }) => {
  const { api, b } = setup()
  api.IsLogin.mockResolvedValueOnce(login as never)
  await b.start()
  b.clickRow(1)
  await b.confirmDownload()
  expect(b.confirm.visible).toBe(confirm)
  expect(b.login.visible).toBe(!sent)
  if (sent) expect(api.UcDownload).toHaveBeenCalledWith('s1', 'c=1', ['f1'], ['tok-f1'])
  else expect(api.UcDownload).not.toHaveBeenCalled()
})
