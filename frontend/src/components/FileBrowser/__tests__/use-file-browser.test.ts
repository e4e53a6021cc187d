import { afterEach, describe, expect, it, vi } from 'vitest'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { idText, pagerTotal, useBrowserDialogs, useFileBrowser, type ListOutcome } from '../use-file-browser'

afterEach(() => {
  said.length = 0
  vi.restoreAllMocks()
})

describe('pagerTotal keeps the chosen page inside the pager', () => {
  it.each([
    { total: 100, page: 1, size: 50, want: 100 },
    // a short later page: the answer's own count would leave page 2 out
    { total: 30, page: 2, size: 50, want: 51 },
    { total: 0, page: 3, size: 50, want: 101 },
    { total: 0, page: 1, size: 100, want: 1 },
    // a drive's folder total already counts every page
    { total: 250, page: 2, size: 100, want: 250 },
  ])('total $total on page $page of $size', ({ total, page, size, want }) => {
    const t = pagerTotal(total, page, size)
    expect(t).toBe(want)
    expect(Math.ceil(t / size)).toBeGreaterThanOrEqual(page)
  })
})

describe('idText', () => {
  it.each([
    [700000000002, '700000000002'],
    [4400112233, '4400112233'],
    [1e21, '1000000000000000000000'],
    ['700000000004', '700000000004'],
    [1, '1'],
    [null, ''],
    [undefined, ''],
  ])('%s', (value, want) => expect(idText(value)).toBe(want))
})

type Folder = string
const listed = (names: string[], page = 1): ListOutcome<string> => ({
  ok: true,
  listed: { entries: names, page, total: names.length },
})

// A fetch whose answers the test hands out one by one.
function scriptedFetch() {
  const pending: { folder: Folder; page: number; answer: (o: ListOutcome<string> | Error) => void }[] = []
  const fetch = (folder: Folder, page: number) =>
    new Promise<ListOutcome<string>>((resolve, reject) => {
      pending.push({ folder, page, answer: (o) => (o instanceof Error ? reject(o) : resolve(o)) })
    })
  return { fetch, pending }
}

describe('useFileBrowser', () => {
  it('moves breadcrumb, folder and page only with a shown answer', async () => {
    const { fetch, pending } = scriptedFetch()
    const b = useFileBrowser<string, Folder>({ root: 'root', pageSize: 50, fetch })
    let done = b.openRoot()
    pending[0].answer(listed(['A', 'f']))
    await done
    done = b.openChild('A', 'idA')
    pending[1].answer(listed(['in-A']))
    await done
    expect([b.crumbNames.value, b.folder.value, b.entries.value]).toEqual([['A'], 'idA', ['in-A']])

    const failures: [string, ListOutcome<string> | Error, string][] = [
      ['refused', { ok: false, message: '文件夹解析失败' }, '文件夹解析失败'],
      ['thrown', new Error('HTTP 502'), '请求失败'],
    ]
    vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const [name, outcome, text] of failures) {
      said.length = 0
      done = b.openChild('B', 'idB')
      pending.at(-1)!.answer(outcome)
      expect(await done, name).toBe(false)
      expect(said, name).toEqual([['error', text]])
      expect([b.crumbNames.value, b.folder.value, b.entries.value, b.page.value], name).toEqual([
        ['A'],
        'idA',
        ['in-A'],
        1,
      ])
    }
  })

  it('shows only the listing asked for last', async () => {
    const { fetch, pending } = scriptedFetch()
    const b = useFileBrowser<string, Folder>({ root: 'root', pageSize: 50, fetch })
    const first = b.openChild('slow', 'idSlow')
    const second = b.openChild('fast', 'idFast')
    pending[1].answer(listed(['fast entry']))
    await second
    pending[0].answer(listed(['slow entry']))
    expect(await first).toBe(false)
    expect([b.crumbNames.value, b.entries.value]).toEqual([['fast'], ['fast entry']])
    expect(said).toEqual([['success', '文件夹解析成功']])
  })

  it('a page of the current folder keeps the breadcrumb; a crumb cuts it', async () => {
    const { fetch, pending } = scriptedFetch()
    const b = useFileBrowser<string, Folder>({ root: '', pageSize: 50, fetch })
    for (const [name, id] of [['A', 'a'], ['B', 'b'], ['C', 'c']]) {
      const done = b.openChild(name, id)
      pending.at(-1)!.answer(listed([]))
      await done
    }
    let done = b.openPage(3)
    expect(pending.at(-1)).toMatchObject({ folder: 'c', page: 3 })
    pending.at(-1)!.answer(listed(['p3'], 3))
    await done
    expect([b.crumbNames.value, b.page.value]).toEqual([['A', 'B', 'C'], 3])
    done = b.openCrumb(0)
    expect(pending.at(-1)).toMatchObject({ folder: 'a', page: 1 })
    pending.at(-1)!.answer(listed([]))
    await done
    expect([b.crumbNames.value, b.page.value]).toEqual([['A'], 1])
  })
})

describe('useBrowserDialogs', () => {
  it('ignores a second download press while the first is on its way', async () => {
    const d = useBrowserDialogs()
    let release!: () => void
    const action = vi.fn(() => new Promise<void>((done) => (release = done)))
    const first = d.act(action)
    await d.act(action)
    expect(action).toHaveBeenCalledTimes(1)
    release()
    await first
    await d.act(async () => {})
    expect(action).toHaveBeenCalledTimes(1)
  })

  it('a missing login opens the dialog in login mode', async () => {
    const d = useBrowserDialogs()
    d.login.adMode = true
    expect(await d.loggedIn(async () => ({ code: 7, data: null, msg: '' }))).toBe(false)
    expect(d.login).toEqual({ visible: true, adMode: false })
    expect(await d.loggedIn(async () => ({ code: 0, data: null, msg: '' }))).toBe(true)
  })
})
