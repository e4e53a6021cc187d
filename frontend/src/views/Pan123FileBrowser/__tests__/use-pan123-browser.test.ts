import { afterEach, expect, it, vi } from 'vitest'
import type { Pan123Entry, Pan123Listing } from '../../../api'
import { fail, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { downloadRequest, usePan123Browser } from '../use-pan123-browser'

const e = (FileId: number, Type: number): Pan123Entry => ({
  FileId,
  FileName: `n${FileId}`,
  Type,
  Size: FileId * 10,
  Etag: `e${FileId}`,
  S3KeyFlag: `s${FileId}`,
})
const listing = (code: number | string, list = [e(5, 1), e(6, 0), e(7, 0)]): Pan123Listing => ({
  code,
  message: code ? 'token过期' : 'ok',
  data: { Next: '-1', Total: 250, InfoList: list },
})

function setup() {
  const api = {
    OneTwoThreeList: vi.fn(async (..._a: string[]) => ok(listing(0))),
    IsLogin: vi.fn(async () => ok(null, '')),
    OneTwoThreeDownload: vi.fn(async (..._a: unknown[]) => ok(null, '')),
  }
  return { api, b: usePan123Browser(api as never) }
}

afterEach(() => (said.length = 0))

it('123pan: folder ids and pages go as text; the pager takes Total at 100 a page', async () => {
  const { api, b } = setup()
  await b.start()
  await b.clickRow(0)
  await b.openPage(3)
  expect(api.OneTwoThreeList.mock.calls).toEqual([
    ['0', '1'],
    ['5', '1'],
    ['5', '3'],
  ])
  expect([b.total.value, b.pageSize, b.page.value]).toEqual([250, 100, 3])
})

it.each([401, '401'])('123pan: a listing carrying the drive\'s refusal %j is a failed listing', async (code) => {
  const { api, b } = setup()
  await b.start()
  api.OneTwoThreeList.mockResolvedValueOnce(ok(listing(code, [])))
  await b.clickRow(0)
  expect(said.at(-1)).toEqual(['error', '文件夹解析失败'])
  expect(b.rows.value).toHaveLength(3)
})

it('123pan: the pressed row is downloaded and named, the chosen row stays chosen', async () => {
  const { api, b } = setup()
  await b.start()
  b.clickRow(1)
  said.length = 0
  await b.downloadRow(2)
  expect(api.OneTwoThreeDownload).toHaveBeenCalledWith([downloadRequest(e(7, 0))])
  expect(said).toEqual([
    ['success', '开始下载文件: n7'],
    ['success', '获取直链成功，开始下载'],
  ])
  expect(b.rows.value.map((r) => r.chosen)).toEqual([false, true, false])
  b.clickRow(1)
  expect(b.rows.value.map((r) => r.chosen)).toEqual([false, false, false])
})

it.each([
  { entry: e(5, 1), isFile: false },
  { entry: e(7, 0), isFile: true },
])('123pan: download request of type $entry.Type', ({ entry, isFile }) => {
  expect(downloadRequest(entry)).toEqual({
    downloadReq123: {
      driveId: 0,
      etag: entry.Etag,
      fileId: entry.FileId,
      s3keyFlag: entry.S3KeyFlag,
      type: entry.Type,
      fileName: entry.FileName,
      size: entry.Size,
    },
    is_file: isFile,
  })
})

it('123pan: a refused download shows the message; logged out opens the login', async () => {
  const { api, b } = setup()
  await b.start()
  api.OneTwoThreeDownload.mockResolvedValueOnce(fail('文件不存在') as never)
  await b.downloadRow(1)
  expect(said.at(-1)).toEqual(['error', '文件不存在'])
  api.IsLogin.mockResolvedValueOnce(fail('') as never)
  await b.downloadRow(1)
  expect(b.login).toEqual({ visible: true, adMode: false })
  expect(api.OneTwoThreeDownload).toHaveBeenCalledTimes(1)
})
