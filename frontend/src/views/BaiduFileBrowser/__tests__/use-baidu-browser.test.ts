import { afterEach, describe, expect, it, vi } from 'vitest'
import type { BaiduEntry, BaiduFileList } from '../../../api'
import { fail, flush, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { useBaiduBrowser } from '../use-baidu-browser'

const folder: BaiduEntry = { fs_id: 11, isdir: 1, path: '/资料', server_filename: '资料', md5: '' }
const textFolder: BaiduEntry = { fs_id: '12', isdir: '1', path: '/文本', server_filename: '文本', md5: '' }
const file: BaiduEntry = { fs_id: 700000000002, isdir: 0, path: '/a.txt', server_filename: 'a.txt', md5: 'm5' }
const listing = (list: BaiduEntry[] | null): BaiduFileList => ({ errno: 0, list, share_id: 4400112233, uk: 1100998877 })

function setup(overrides: Partial<Record<'IsLogin' | 'QueryAdStatus' | 'Start', () => Promise<unknown>>> = {}) {
  const api = {
    FileList: vi.fn(async (..._args: string[]) => ok(listing([folder, textFolder, file]))),
    IsLogin: vi.fn(async () => ok(null, '')),
    QueryAdStatus: vi.fn(async () => ok(3)),
    Start: vi.fn(async (..._args: string[]) => ok(null, '')),
  }
  for (const [name, fn] of Object.entries(overrides)) api[name as keyof typeof overrides].mockImplementation(fn as never)
  const b = useBaiduBrowser({ surl: 'AbC', password: 'pw' }, api as never)
  return { api, b }
}

afterEach(() => (said.length = 0))

describe('Baidu listing', () => {
  it('sub-folders carry the root\'s uk and shareId; root pages ask without them', async () => {
    const { api, b } = setup()
    await b.start()
    await b.clickRow(0)
    await b.openPage(2)
    await b.openRoot()
    await b.openPage(2)
    expect(api.FileList.mock.calls).toEqual([
      ['1', '', '', '', 'AbC', 'pw'],
      ['1', '1100998877', '4400112233', '/资料', 'AbC', 'pw'],
      ['2', '1100998877', '4400112233', '/资料', 'AbC', 'pw'],
      ['1', '', '', '', 'AbC', 'pw'],
      ['2', '', '', '', 'AbC', 'pw'],
    ])
  })

  it('folders are 1 or "1"; the total is the answer\'s length; null lists are empty', async () => {
    const { api, b } = setup()
    await b.start()
    expect(b.rows.value.map((r) => [r.key, r.isDir])).toEqual([
      ['11', true],
      ['12', true],
      ['700000000002', false],
    ])
    expect(b.total.value).toBe(3)
    api.FileList.mockResolvedValueOnce(ok(listing(null)))
    await b.clickRow(1)
    expect([b.rows.value, b.crumbNames.value]).toEqual([[], ['文本']])
  })

  it('a refused listing says "文件夹解析失败" and keeps the entries', async () => {
    const { api, b } = setup()
    await b.start()
    api.FileList.mockResolvedValueOnce(fail('获取列表失败') as never)
    await b.clickRow(0)
    expect(said.at(-1)).toEqual(['error', '文件夹解析失败'])
    expect(b.rows.value).toHaveLength(3)
  })

  it('an id that is no short share id is never sent', async () => {
    const api = { FileList: vi.fn() }
    const b = useBaiduBrowser({ surl: 'a&b=c', password: '' }, api as never)
    await b.start()
    expect(api.FileList).not.toHaveBeenCalled()
    expect(said).toEqual([['error', '无效的百度网盘链接']])
  })
})

describe('Baidu download', () => {
  const cases = [
    { name: 'not logged in', over: { IsLogin: async () => fail('') }, login: [true, false], confirm: true, said: [] },
    { name: 'no allowance', over: { QueryAdStatus: async () => ok(0) }, login: [true, true], confirm: true, said: [] },
    {
      name: 'allowance unknown',
      over: { QueryAdStatus: async () => fail('需要登录', -1) },
      login: [false, false],
      confirm: true,
      said: [['error', '查询广告状态失败, 请联系作者']],
    },
    {
      name: 'started',
      over: {},
      login: [false, false],
      confirm: false,
      said: [
        ['success', '开始下载文件: a.txt'],
        ['success', '获取直链成功，开始下载'],
      ],
    },
    {
      name: 'link refused',
      over: { Start: async () => fail('额度不足') },
      login: [false, false],
      confirm: false,
      said: [
        ['success', '开始下载文件: a.txt'],
        ['error', '额度不足'],
      ],
    },
    {
      name: 'thrown',
      over: { Start: async () => Promise.reject(new Error('HTTP 502')) },
      login: [false, false],
      confirm: false,
      said: [
        ['success', '开始下载文件: a.txt'],
        ['error', '请求失败'],
      ],
    },
  ]
  it.each(cases)('$name', async (c) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { api, b } = setup(c.over)
    await b.start()
    b.clickRow(2)
    expect([b.confirm.visible, b.confirm.name, b.rows.value[2].chosen]).toEqual([true, 'a.txt', true])
    said.length = 0
    await b.confirmDownload()
    await flush()
    expect([b.login.visible, b.login.adMode]).toEqual(c.login)
    expect(b.confirm.visible).toBe(c.confirm)
    expect(said).toEqual(c.said)
    if (!c.confirm) expect(api.Start).toHaveBeenCalledWith('4400112233', '1100998877', '700000000002', 'm5')
  })
})
