import { describe, expect, it, vi } from 'vitest'
import type { FolderListing, Response } from '../../../api'
import { breadcrumb, childPath, createFolderPicker, type FolderPickerDeps } from '../use-folder-picker'

const listing = (path: string, parent: string, dirs: string[]): Response<FolderListing | null> => ({
  code: 0,
  data: { path, parent, dirs },
  msg: 'success',
})

// An imitation of the machine's folders, answering as the bound methods do.
const tree: Record<string, FolderListing> = {
  '/': { path: '/', parent: '', dirs: ['home', 'srv'] },
  '/home': { path: '/home', parent: '/', dirs: ['u'] },
  '/home/u': { path: '/home/u', parent: '/home', dirs: ['Downloads', 'a b'] },
  '/home/u/a b': { path: '/home/u/a b', parent: '/home/u', dirs: [] },
}

function setup(overrides: Partial<FolderPickerDeps> = {}) {
  const toasts: string[] = []
  const deps: FolderPickerDeps = {
    DownloadListDirectories: vi.fn(async (path: string) => {
      const l = tree[path === '' ? '/home/u' : path]
      return l ? listing(l.path, l.parent, l.dirs) : { code: 7, data: null, msg: '文件夹不存在：' + path }
    }),
    DownloadSetDirectory: vi.fn(async (path: string) => ({ code: 0, data: path, msg: 'success' })),
    toastError: (m) => toasts.push(m),
    log: () => {},
    ...overrides,
  }
  return { deps, toasts, picker: createFolderPicker(deps) }
}

it.each([
  ['/', [['/', '/']]],
  ['/home', [['/', '/'], ['home', '/home']]],
  ['/home/u/a b', [['/', '/'], ['home', '/home'], ['u', '/home/u'], ['a b', '/home/u/a b']]],
])('breadcrumb of %s', (path, want) => {
  expect(breadcrumb(path).map((c) => [c.label, c.path])).toEqual(want)
})

it.each([
  ['/', 'home', '/home'],
  ['/home', 'u', '/home/u'],
  ['/home/u', '..x', '/home/u/..x'],
])('child of %s named %s is %s', (parent, name, want) => expect(childPath(parent, name)).toBe(want))

describe('walking', () => {
  it('opens at the current folder, goes down, up and along the breadcrumb', async () => {
    const { picker, deps } = setup()
    await picker.open('')
    expect(picker.path.value).toBe('/home/u')
    await picker.enter('a b')
    expect(picker.path.value).toBe('/home/u/a b')
    expect(picker.dirs.value).toEqual([])
    await picker.up()
    expect(picker.path.value).toBe('/home/u')
    await picker.open(picker.crumbs.value[0].path)
    expect(picker.parent.value).toBe('')
    await picker.up() // nothing above "/"
    expect(vi.mocked(deps.DownloadListDirectories).mock.calls.map((c) => c[0])).toEqual([
      '',
      '/home/u/a b',
      '/home/u',
      '/',
    ])
  })

  it('a refused or failed listing keeps the folder shown', async () => {
    const { picker, toasts, deps } = setup()
    await picker.open('/home')
    await picker.enter('gone')
    vi.mocked(deps.DownloadListDirectories).mockRejectedValueOnce(new Error('network error'))
    await picker.enter('u')
    vi.mocked(deps.DownloadListDirectories).mockResolvedValueOnce({ code: 0, data: null, msg: 'success' })
    await picker.enter('u')
    expect(picker.path.value).toBe('/home')
    expect(picker.dirs.value).toEqual(['u'])
    expect(toasts).toEqual(['文件夹不存在：/home/gone', '读取文件夹请求失败', '读取文件夹失败'])
    expect(picker.loading.value).toBe(false)
  })

  it('only the answer to the last folder asked for is shown', async () => {
    let release!: () => void
    const { picker, deps } = setup()
    const slow = vi.mocked(deps.DownloadListDirectories).getMockImplementation()!
    vi.mocked(deps.DownloadListDirectories).mockImplementationOnce(
      (p) => new Promise((done) => (release = () => done(slow(p)))),
    )
    const first = picker.open('/')
    await picker.open('/home')
    release()
    await first
    expect(picker.path.value).toBe('/home')
  })
})

describe('选择此文件夹', () => {
  it.each([
    { answer: { code: 0, data: '/home/u', msg: 'success' }, stored: '/home/u', toasts: [] },
    { answer: { code: 7, data: null, msg: '文件夹不可写：/home/u' }, stored: null, toasts: ['文件夹不可写：/home/u'] },
    { answer: { code: 7, data: null, msg: '' }, stored: null, toasts: ['选择下载目录失败'] },
    { answer: new Error('HTTP 401'), stored: null, toasts: ['选择下载目录失败'] },
  ] as { answer: Response<string | null> | Error; stored: string | null; toasts: string[] }[])(
    'answer $answer.msg',
    async (c) => {
      const { picker, toasts, deps } = setup({
        DownloadSetDirectory: vi.fn(async () => {
          if (c.answer instanceof Error) throw c.answer
          return c.answer
        }),
      })
      expect(await picker.choose()).toBeNull() // nothing listed yet, nothing sent
      await picker.open('')
      expect(await picker.choose()).toBe(c.stored)
      expect(deps.DownloadSetDirectory).toHaveBeenCalledExactlyOnceWith('/home/u')
      expect(toasts).toEqual(c.toasts)
      expect(picker.saving.value).toBe(false)
    },
  )
})
