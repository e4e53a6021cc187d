import { describe, expect, it, vi } from 'vitest'
import type { ResolvedLink, Response } from '../../../api'
import {
  clampConnections,
  createNewDownload,
  filePath,
  isHttpLink,
  shownFolder,
  torrentDataUri,
  type NewDownloadDeps,
} from '../use-new-download'
import { isSeeding, uploadRatio } from '../use-download-progress'

const ok = <T>(data: T): Response<T> => ({ code: 0, data, msg: 'success' })
const fail = (msg: string): Response<null> => ({ code: 7, data: null, msg })

const ALBUM: ResolvedLink = {
  id: 'r1',
  name: 'Album',
  size: 600,
  files: [
    { name: '01.flac', path: 'cd1', size: 100 },
    { name: 'cover.jpg', path: '', size: 200 },
    { name: '02.flac', path: 'cd1', size: 300 },
  ],
}
const MOVIE: ResolvedLink = { id: 'r2', name: 'movie.mkv', size: 4096, files: [{ name: 'movie.mkv', path: '', size: 4096 }] }

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

function setup(overrides: Partial<NewDownloadDeps> = {}) {
  const toasts: string[] = []
  const deps: NewDownloadDeps = {
    ResolveLink: vi.fn(async (link: string) => ok<ResolvedLink | null>(link.startsWith('http') ? MOVIE : ALBUM)),
    CreateDownload: vi.fn(async () => ok<string | null>('task-1')),
    DownloadPath: vi.fn(async () => ok<string | null>('/home/u/下载')),
    toast: { success: (m) => toasts.push('success:' + m), error: (m) => toasts.push('error:' + m) },
    log: () => {},
    ...overrides,
  }
  return { deps, toasts, nd: createNewDownload(deps) }
}

describe('helpers', () => {
  it.each([
    ['http://h/a', true],
    ['  HTTPS://h/a', true],
    ['magnet:?xt=urn:btih:abc', false],
    ['/home/u/a.torrent', false],
    ['ftp://h/a', false],
  ])('%s is an HTTP link: %s', (link, want) => expect(isHttpLink(link)).toBe(want))

  it.each([
    [0, 1],
    [16, 16],
    [128, 128],
    [500, 128],
    [3.6, 4],
    [Number.NaN, 16],
  ])('connections %s become %s', (n, want) => expect(clampConnections(n)).toBe(want))

  it.each([
    [null, ''],
    ['./', ''],
    ['.', ''],
    ['/srv/下载', '/srv/下载'],
  ])('stored folder %s shows as "%s"', (stored, want) => expect(shownFolder(stored)).toBe(want))

  it('writes a torrent as a base64 data URI, also past one slice of bytes', () => {
    expect(torrentDataUri(new TextEncoder().encode('d4:infoe'))).toBe('data:application/x-bittorrent;base64,ZDQ6aW5mb2U=')
    const big = new Uint8Array(0x8000 * 2 + 5).map((_, i) => i * 7)
    const back = atob(torrentDataUri(big).split(',')[1])
    expect(back.length).toBe(big.length)
    expect([...big].every((byte, i) => back.charCodeAt(i) === byte)).toBe(true)
  })

  it('names files with their folder', () => {
    expect(filePath(ALBUM.files![0])).toBe('cd1/01.flac')
    expect(filePath(ALBUM.files![1])).toBe('cover.jpg')
  })

  it.each([
    [{ status: 'done', seeding: true, file_size: 1000, uploaded: 520 }, true, '0.52'],
    [{ status: 'done', seeding: true, file_size: 0, uploaded: 520 }, true, '0.00'],
    [{ status: 'done', seeding: false, file_size: 1000, uploaded: 1000 }, false, '1.00'],
    [{ status: 'running', seeding: true, file_size: 1000, uploaded: 0 }, false, '0.00'],
    [{ status: 'done', file_size: 1000 }, false, '0.00'],
  ])('record %o seeds: %s, ratio %s', (fields, seeding, ratio) => {
    const r = { id: 'a', file_name: 'a', progress: 100, update_at: '', speed: 0, ...fields }
    expect(isSeeding(r)).toBe(seeding)
    expect(uploadRatio(r)).toBe(ratio)
  })
})

describe('new download', () => {
  it('opens at the current folder and an empty link', async () => {
    const { nd } = setup()
    nd.setLink('http://old')
    await nd.open()
    expect(nd.link.value).toBe('')
    expect(nd.folder.value).toBe('/home/u/下载')
    expect(nd.connections.value).toBe(16)
    const unset = setup({ DownloadPath: async () => ok<string | null>(null) })
    await unset.nd.open()
    expect(unset.nd.folder.value).toBe('')
  })

  it('a torrent: every file chosen at first, the selection and its size follow the boxes', async () => {
    const { nd, deps, toasts } = setup()
    await nd.open()
    nd.setLink(' magnet:?xt=urn:btih:abc ')
    expect(await nd.resolve()).toBe(true)
    expect(deps.ResolveLink).toHaveBeenCalledWith('magnet:?xt=urn:btih:abc')
    expect(nd.http.value).toBe(false)
    expect(nd.choosesFiles.value).toBe(true)
    expect(nd.selectedSize.value).toBe(600)
    expect(nd.selection.value).toEqual([]) // all: the program's "every file"

    nd.selected.value[1] = false
    expect(nd.selectedCount.value).toBe(2)
    expect(nd.selectedSize.value).toBe(400)
    expect(await nd.start()).toBe('task-1')
    // No connections for a torrent; the folder as shown.
    expect(deps.CreateDownload).toHaveBeenCalledWith('r1', '/home/u/下载', 0, [0, 2])
    expect(toasts).toEqual(['success:已开始下载'])
    // The resolve is used up.
    expect(nd.resolved.value).toBeNull()
    expect(await nd.start()).toBeNull()
    expect(deps.CreateDownload).toHaveBeenCalledTimes(1)
  })

  it('a torrent with nothing chosen does not start', async () => {
    const { nd, deps, toasts } = setup()
    nd.setLink('magnet:?xt=urn:btih:abc')
    await nd.resolve()
    nd.selectAll(false)
    expect(await nd.start()).toBeNull()
    expect(toasts).toEqual(['error:请至少选择一个文件'])
    expect(deps.CreateDownload).not.toHaveBeenCalled()
    nd.selectAll(true)
    expect(nd.allSelected.value).toBe(true)
  })

  it('an HTTP link sends its connections, clamped, and an empty folder for the current one', async () => {
    const { nd, deps } = setup({ DownloadPath: async () => ok<string | null>('./') })
    await nd.open()
    nd.setLink('https://h/movie.mkv')
    await nd.resolve()
    expect(nd.http.value).toBe(true)
    expect(nd.choosesFiles.value).toBe(false)
    nd.connections.value = 300
    await nd.start()
    expect(deps.CreateDownload).toHaveBeenCalledWith('r2', '', 128, [])
  })

  it('a .torrent from disk is sent as a data URI and resolved at once', async () => {
    const { nd, deps } = setup()
    nd.setLink('http://typed-before')
    const file = { name: 'album.torrent', arrayBuffer: async () => new TextEncoder().encode('d4:infoe').buffer }
    expect(await nd.chooseTorrent(file)).toBe(true)
    expect(deps.ResolveLink).toHaveBeenCalledWith('data:application/x-bittorrent;base64,ZDQ6aW5mb2U=')
    expect(nd.torrentName.value).toBe('album.torrent')
    expect(nd.link.value).toBe('')
    expect(nd.resolved.value?.name).toBe('Album')
    // Typing a link again drops the file and what it resolved to.
    nd.setLink('magnet:?xt=urn:btih:abc')
    expect(nd.torrentName.value).toBe('')
    expect(nd.resolved.value).toBeNull()
  })

  it('failures toast the program text or a fallback and keep the dialog usable', async () => {
    const cases: { deps: Partial<NewDownloadDeps>; step: 'resolve' | 'start'; toast: string }[] = [
      { deps: { ResolveLink: async () => fail('不支持的链接') }, step: 'resolve', toast: 'error:不支持的链接' },
      { deps: { ResolveLink: async () => fail('') }, step: 'resolve', toast: 'error:解析链接失败' },
      { deps: { ResolveLink: async () => Promise.reject(new Error('net')) }, step: 'resolve', toast: 'error:解析链接请求失败' },
      { deps: { CreateDownload: async () => fail('文件夹不存在：/x') }, step: 'start', toast: 'error:文件夹不存在：/x' },
      { deps: { CreateDownload: async () => fail('') }, step: 'start', toast: 'error:创建下载失败' },
      { deps: { CreateDownload: async () => Promise.reject(new Error('net')) }, step: 'start', toast: 'error:创建下载请求失败' },
    ]
    for (const c of cases) {
      const { nd, toasts } = setup(c.deps)
      nd.setLink('magnet:?xt=urn:btih:abc')
      const resolved = await nd.resolve()
      if (c.step === 'start') {
        expect(resolved).toBe(true)
        expect(await nd.start()).toBeNull()
        // Still resolved: the user may fix the folder and start again.
        expect(nd.resolved.value).not.toBeNull()
        expect(nd.creating.value).toBe(false)
      } else {
        expect(resolved).toBe(false)
        expect(nd.resolving.value).toBe(false)
      }
      expect(toasts).toEqual([c.toast])
    }
    const empty = setup()
    expect(await empty.nd.resolve()).toBe(false)
    expect(empty.toasts).toEqual(['error:请输入下载链接或选择种子文件'])
    expect(empty.deps.ResolveLink).not.toHaveBeenCalled()
  })

  it('only the answer for the link asked last is taken', async () => {
    const slow = deferred<Response<ResolvedLink | null>>()
    const { nd } = setup({ ResolveLink: vi.fn().mockReturnValueOnce(slow.promise).mockResolvedValueOnce(ok(MOVIE)) })
    nd.setLink('magnet:?xt=urn:btih:abc')
    const first = nd.resolve()
    nd.setLink('http://h/movie.mkv')
    await nd.resolve()
    slow.resolve(ok(ALBUM))
    expect(await first).toBe(false)
    expect(nd.resolved.value?.id).toBe('r2')
  })
})
