import { afterEach, expect, it, vi } from 'vitest'
import type { QuarkEntry, QuarkListing } from '../../../api'
import { fail, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { useQuarkBrowser } from '../use-quark-browser'

const e = (fid: string, dir: boolean): QuarkEntry => ({ fid, file_name: fid.toUpperCase(), dir, size: 0 })
const page = (list: QuarkEntry[], _page = 1, _total = list.length): QuarkListing => ({
  code: 0,
  message: '',
  data: { list },
  metadata: { _size: 50, _page, _total },
})

function setup() {
  const api = {
    QuarkList: vi.fn(async (..._a: string[]) => ok(page([e('d', true), e('a/b', true), e('f', false), e('g', false)], 1, 120))),
    IsLogin: vi.fn(async () => ok(null, '')),
    QuarkDownload: vi.fn(async (..._a: unknown[]) => ok(null, '')),
  }
  return { api, b: useQuarkBrowser(api as never) }
}

afterEach(() => (said.length = 0))

it('Quark: the pager follows _page and _total; a name with "/" is one breadcrumb level', async () => {
  const { api, b } = setup()
  await b.start()
  expect([b.page.value, b.total.value]).toEqual([1, 120])
  await b.clickRow(1)
  await b.clickRow(0)
  expect(b.crumbNames.value).toEqual(['A/B', 'D'])
  await b.openCrumb(0)
  expect(api.QuarkList.mock.calls.map((c) => c[0])).toEqual(['', 'a/b', 'd', 'a/b'])
})

it('Quark: file rows toggle in and out of the choice', async () => {
  const { b } = setup()
  await b.start()
  b.clickRow(2)
  b.clickRow(3)
  b.clickRow(2)
  expect(b.rows.value.map((r) => r.chosen)).toEqual([false, false, false, true])
})

it.each([
  { name: 'a folder', row: 0, req: { fid: 'd', isFile: false, file_name: 'D' }, answer: ok(null, ''), last: ['success', '获取直链成功，开始下载'] },
  {
    name: 'a refused file',
    row: 2,
    req: { fid: 'f', isFile: true, file_name: 'F' },
    answer: fail('cookie不对'),
    last: ['error', 'cookie不对，建议更新下夸克Cookie再进行尝试'],
  },
])('Quark: the row button downloads $name and makes it the only choice', async ({ row, req, answer, last }) => {
  const { api, b } = setup()
  await b.start()
  b.clickRow(3)
  api.QuarkDownload.mockResolvedValueOnce(answer as never)
  said.length = 0
  await b.downloadRow(row)
  expect(api.QuarkDownload).toHaveBeenCalledWith([req])
  expect(said).toEqual([['success', '开始下载文件: ' + req.file_name], last])
  expect(b.rows.value.filter((r) => r.chosen).map((r) => r.key)).toEqual([req.fid])
})
