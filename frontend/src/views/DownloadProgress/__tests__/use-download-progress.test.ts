import { describe, expect, it, vi } from 'vitest'
import type { DownloadRecord, Response } from '../../../api'
import {
  SPEED_SAMPLES,
  canVerify,
  createDownloadProgress,
  createPoller,
  finishedSince,
  failureText,
  formatRemaining,
  formatSize,
  isLinkExpired,
  limitText,
  statusWord,
  type DownloadDeps,
  type Timers,
  verifyTag,
} from '../use-download-progress'

const ok = <T>(data: T): Response<T> => ({ code: 0, data, msg: 'success' })
const fail = (msg: string): Response<null> => ({ code: 7, data: null, msg })

function row(id: string, fields: Partial<DownloadRecord> = {}): DownloadRecord {
  return { id, file_name: id + '.bin', file_size: 100, progress: 10, status: 'running', update_at: '', speed: 0, ...fields }
}

// A promise the test settles by hand, to hold an answer back.
function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

function setup(overrides: Partial<DownloadDeps> = {}) {
  const toasts: string[] = []
  const logged: unknown[][] = []
  const deps: DownloadDeps = {
    RecordList: vi.fn(async () => ok<DownloadRecord[] | null>([])),
    PausedTask: vi.fn(async () => ok(null)),
    ContinueTask: vi.fn(async () => ok(null)),
    DeleteTask: vi.fn(async () => ok(null)),
    TaskSetLimit: vi.fn(async () => ok(null)),
    TaskVerify: vi.fn(async () => ok(null)),
    TaskOpenFolder: vi.fn(async () => ok(null)),
    inWindow: false,
    TaskRefreshLink: vi.fn(async () => ok(null)),
    toast: { success: (m) => toasts.push('success:' + m), error: (m) => toasts.push('error:' + m) },
    log: (...a) => logged.push(a),
    ...overrides,
  }
  return { deps, toasts, logged, page: createDownloadProgress(deps) }
}

describe('formatting', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [1048575, '1024.00 KB'],
    [1048576, '1.00 MB'],
    [1073741823, '1024.00 MB'],
    [1073741824, '1.00 GB'],
    [5.5 * 1073741824, '5.50 GB'],
    [Number.NaN, '0 B'],
    [-5, '0 B'],
  ])('size %s is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text))

  it.each([
    { size: 0, progress: 0, speed: 100, text: '--' },
    { size: 1000, progress: 0, speed: 0, text: '--' },
    { size: 1000, progress: 50, speed: 100, text: '5秒' },
    { size: 1000, progress: 99.99, speed: 100, text: '1秒' },
    { size: 9000, progress: 0, speed: 100, text: '1分30秒' },
    { size: 3725 * 100, progress: 0, speed: 100, text: '1小时2分' },
    { size: 2 * 86400 * 100 + 3 * 3600 * 100, progress: 0, speed: 100, text: '2天3小时' },
  ])('remaining of $size bytes at $progress % and $speed B/s is $text', ({ size, progress, speed, text }) =>
    expect(formatRemaining(size, progress, speed)).toBe(text),
  )

  it.each([
    ['done', '已完成'],
    ['pause', '已暂停'],
    ['running', '下载中'],
    ['wait', '下载中'],
    ['error', '下载中'],
    ['ready', '下载中'],
  ])('status %s reads %s', (status, word) => expect(statusWord(status)).toBe(word))
})

describe('refresh', () => {
  it('null data is an empty list; failures toast and keep the last list', async () => {
    const answers: (Response<DownloadRecord[] | null> | Error)[] = [
      ok([row('a')]),
      fail('engine stopped'),
      fail(''),
      new Error('network error'),
      ok(null),
    ]
    const { page, toasts } = setup({
      RecordList: vi.fn(async () => {
        const next = answers.shift()!
        if (next instanceof Error) throw next
        return next
      }),
    })
    await page.refresh()
    expect(page.records.value.map((r) => r.id)).toEqual(['a'])
    for (let i = 0; i < 3; i++) await page.refresh()
    expect(page.records.value.map((r) => r.id)).toEqual(['a'])
    expect(toasts).toEqual(['error:engine stopped', 'error:获取下载记录失败', 'error:获取下载记录请求失败'])
    await page.refresh()
    expect(page.records.value).toEqual([])
  })

  it('an answer overtaken by a later one is dropped', async () => {
    const slow = deferred<Response<DownloadRecord[] | null>>()
    const fast = deferred<Response<DownloadRecord[] | null>>()
    const queue = [slow.promise, fast.promise]
    const { page } = setup({ RecordList: () => queue.shift()! })
    const first = page.refresh()
    const second = page.refresh()
    fast.resolve(ok([row('new')]))
    await second
    slow.resolve(ok([row('old')]))
    await first
    expect(page.records.value.map((r) => r.id)).toEqual(['new'])
  })

  it('the total speed adds the rows on their way and is empty when all are done', async () => {
    const { page } = setup({
      RecordList: async () =>
        ok([
          row('a', { speed: 1024 }),
          row('b', { speed: 512, status: 'pause' }),
          row('c', { speed: 9999, progress: 100, status: 'done' }),
        ]),
    })
    await page.refresh()
    expect(page.totalSpeed.value).toBe('1.50 KB/s')
    page.records.value = [row('c', { progress: 100, status: 'done', speed: 5 })]
    expect(page.totalSpeed.value).toBe('')
  })
})

describe('speed graph samples', () => {
  it('one sample of the rows on their way per applied answer, the last minute kept', async () => {
    let speed = 0
    const answers: (Response<DownloadRecord[] | null> | Error)[] = []
    const { page } = setup({
      RecordList: vi.fn(async () => {
        const next = answers.shift()
        if (next instanceof Error) throw next
        return next ?? ok([row('a', { speed: ++speed }), row('d', { speed: 7777, progress: 100, status: 'done' })])
      }),
    })
    await page.refresh()
    expect(page.showGraph.value).toBe(true)
    // A failed answer adds no sample.
    answers.push(fail('engine stopped'), new Error('network error'))
    await page.refresh()
    await page.refresh()
    expect(page.speedSamples.value).toEqual([1])
    for (let i = 0; i < SPEED_SAMPLES + 5; i++) await page.refresh()
    expect(page.speedSamples.value).toHaveLength(SPEED_SAMPLES)
    expect(page.speedSamples.value.at(-1)).toBe(SPEED_SAMPLES + 6)
    expect(page.speedSamples.value[0]).toBe(7)
  })

  it('is not drawn while the last minute saw no speed', async () => {
    const { page } = setup({ RecordList: async () => ok([row('a', { speed: 0 })]) })
    await page.refresh()
    expect(page.speedSamples.value).toEqual([0])
    expect(page.showGraph.value).toBe(false)
  })
})

describe('file check', () => {
  it.each([
    { verify: undefined, status: 'done', tag: null, button: false },
    { verify: '', status: 'done', tag: null, button: false },
    { verify: 'pending', status: 'running', tag: null, button: false },
    { verify: 'pending', status: 'done', tag: null, button: true },
    { verify: 'checking', status: 'done', tag: '校验中', button: false },
    { verify: 'ok', status: 'done', tag: '已校验', button: true },
    { verify: 'failed', status: 'done', tag: '校验失败', button: true },
  ] as const)('$verify on a $status row: tag $tag, button $button', (c) => {
    const r = row('a', { verify: c.verify, status: c.status })
    expect(verifyTag(r)?.text ?? null).toBe(c.tag)
    expect(canVerify(r)).toBe(c.button)
  })

  it.each([
    { answer: ok(null), started: true, toast: [], shown: 'checking' },
    { answer: fail('该任务没有可用的校验值'), started: false, toast: ['error:该任务没有可用的校验值'], shown: 'failed' },
    { answer: new Error('network error'), started: false, toast: ['error:校验请求失败'], shown: 'failed' },
  ])('a check answered $answer.msg', async (c) => {
    const TaskVerify = vi.fn(async () => {
      if (c.answer instanceof Error) throw c.answer
      return c.answer
    })
    const { page, toasts } = setup({
      TaskVerify,
      RecordList: async () => ok([row('a', { status: 'done', progress: 100, verify: 'failed' })]),
    })
    await page.refresh()
    expect(await page.verify('a')).toBe(c.started)
    expect(TaskVerify).toHaveBeenCalledWith('a')
    expect(toasts).toEqual(c.toast)
    expect(page.records.value[0].verify).toBe(c.shown)
  })
})

describe('pause and continue', () => {
  const cases = [
    { from: 'pause', method: 'ContinueTask', answer: ok(null), to: 'running', toast: 'success:继续下载' },
    { from: 'running', method: 'PausedTask', answer: ok(null), to: 'pause', toast: 'success:暂停成功' },
    { from: 'wait', method: 'PausedTask', answer: ok(null), to: 'pause', toast: 'success:暂停成功' },
    { from: 'running', method: 'PausedTask', answer: fail('task not found'), to: 'running', toast: 'error:task not found' },
    { from: 'pause', method: 'ContinueTask', answer: fail('unsupported protocol'), to: 'pause', toast: 'error:unsupported protocol' },
    { from: 'running', method: 'PausedTask', answer: new Error('HTTP 500'), to: 'running', toast: 'error:操作请求失败' },
  ] as const
  it.each(cases)('$from via $method answering $answer.msg → $to', async (c) => {
    const answer = vi.fn(async () => {
      if (c.answer instanceof Error) throw c.answer
      return c.answer
    })
    const { page, toasts, logged, deps } = setup({
      RecordList: async () => ok([row('t', { status: c.from })]),
      [c.method]: answer,
    })
    await page.refresh()
    await page.togglePause(page.records.value[0])
    expect(answer).toHaveBeenCalledWith('t')
    const other = c.method === 'PausedTask' ? deps.ContinueTask : deps.PausedTask
    expect(other).not.toHaveBeenCalled()
    expect(page.records.value[0].status).toBe(c.to)
    expect(toasts).toEqual([c.toast])
    if (c.answer instanceof Error) expect(logged).toEqual([['操作失败:', c.answer]])
  })

  it('a refresh asked before the pause does not undo it; the next one does as the engine says', async () => {
    const held = deferred<Response<DownloadRecord[] | null>>()
    let engine = 'running'
    let first = true
    const { page } = setup({
      RecordList: () => (first ? ((first = false), held.promise) : Promise.resolve(ok([row('t', { status: engine })]))),
    })
    page.records.value = [row('t')]
    const stale = page.refresh()
    await page.togglePause(page.records.value[0])
    held.resolve(ok([row('t', { status: 'running' })]))
    await stale
    expect(page.records.value[0].status).toBe('pause')
    engine = 'error'
    await page.refresh()
    expect(page.records.value[0].status).toBe('error')
  })
})

describe('delete', () => {
  const cases = [
    { keepFiles: true, force: 'false', answer: ok(null), closes: true, toast: 'success:删除成功' },
    { keepFiles: false, force: 'true', answer: ok(null), closes: true, toast: 'success:删除成功' },
    { keepFiles: true, force: 'false', answer: fail('permission denied'), closes: false, toast: 'error:permission denied' },
    { keepFiles: true, force: 'false', answer: fail(''), closes: false, toast: 'error:删除失败' },
    { keepFiles: false, force: 'true', answer: new Error('network error'), closes: false, toast: 'error:删除请求失败' },
  ] as const
  it.each(cases)('keep files $keepFiles sends $force; answer $answer.msg', async (c) => {
    const DeleteTask = vi.fn(async () => {
      if (c.answer instanceof Error) throw c.answer
      return c.answer
    })
    const remaining = c.closes ? [row('b')] : [row('a'), row('b')]
    const RecordList = vi.fn(async () => ok<DownloadRecord[] | null>([row('a'), row('b')]))
    const { page, toasts } = setup({ DeleteTask, RecordList })
    await page.refresh()
    RecordList.mockImplementation(async () => ok(remaining))
    expect(await page.remove('a', c.keepFiles)).toBe(c.closes)
    expect(DeleteTask).toHaveBeenCalledWith('a', c.force)
    expect(toasts).toEqual([c.toast])
    // Success refreshes at once; failure asks nothing more.
    expect(RecordList).toHaveBeenCalledTimes(c.closes ? 2 : 1)
    await vi.waitFor(() => expect(page.records.value.map((r) => r.id)).toEqual(remaining.map((r) => r.id)))
  })
})

describe('a task\'s own limit', () => {
  it.each([
    { kb: 512, bytes: 524288, answer: ok(null), took: true, toast: 'success:已限速 512.00 KB/s', limit: 524288 },
    { kb: 0, bytes: 0, answer: ok(null), took: true, toast: 'success:已取消限速', limit: 0 },
    { kb: 1.5, bytes: 1536, answer: fail('任务不存在：a'), took: false, toast: 'error:任务不存在：a', limit: 2048 },
    { kb: 8, bytes: 8192, answer: new Error('network error'), took: false, toast: 'error:设置限速请求失败', limit: 2048 },
  ])('$kb KB/s sends $bytes bytes', async (c) => {
    const TaskSetLimit = vi.fn(async () => {
      if (c.answer instanceof Error) throw c.answer
      return c.answer
    })
    const { page, toasts } = setup({ TaskSetLimit, RecordList: vi.fn(async () => ok([row('a', { limit: 2048 })])) })
    await page.refresh()
    expect(await page.setLimit('a', c.kb)).toBe(c.took)
    expect(TaskSetLimit).toHaveBeenCalledWith('a', c.bytes)
    expect(toasts).toEqual([c.toast])
    expect(page.records.value[0].limit).toBe(c.limit)
  })

  it('a negative or unreadable number is not sent', async () => {
    const { page, deps, toasts } = setup()
    expect(await page.setLimit('a', -1)).toBe(false)
    expect(await page.setLimit('a', Number('abc'))).toBe(false)
    expect(deps.TaskSetLimit).not.toHaveBeenCalled()
    expect(toasts).toEqual(['error:请输入不小于 0 的数字', 'error:请输入不小于 0 的数字'])
  })

  it('the row names a limit only when it has one', () => {
    expect(limitText(row('a', { limit: 1048576 }))).toBe('限速 1.00 MB/s')
    expect(limitText(row('a', { limit: 0 }))).toBe('')
    expect(limitText(row('a'))).toBe('')
  })
})

describe('poller', () => {
  function fakeTimers() {
    let fn: (() => void) | null = null
    const timers: Timers = {
      setInterval: vi.fn((f: () => void, ms: number) => {
        expect(ms).toBe(1000)
        fn = f
        return 1
      }),
      clearInterval: vi.fn(() => (fn = null)),
    }
    return { timers, tick: () => fn?.(), active: () => fn !== null }
  }

  it('runs at once, then on every tick, skips ticks while a run is out, and stops for good', async () => {
    const t = fakeTimers()
    let pending = deferred<void>()
    const task = vi.fn(() => pending.promise)
    const poller = createPoller(task, 1000, t.timers)
    poller.start()
    poller.start()
    expect(task).toHaveBeenCalledTimes(1)
    expect(t.timers.setInterval).toHaveBeenCalledTimes(1)
    t.tick() // the first run is still out
    expect(task).toHaveBeenCalledTimes(1)
    pending.resolve()
    await pending.promise
    await Promise.resolve()
    pending = deferred<void>()
    t.tick()
    expect(task).toHaveBeenCalledTimes(2)
    poller.stop()
    expect(t.active()).toBe(false)
    expect(poller.running).toBe(false)
    poller.start() // coming back to the page starts it again
    expect(task).toHaveBeenCalledTimes(2) // the earlier run is still out
    expect(poller.running).toBe(true)
  })
})

describe('finished downloads', () => {
  it('toasts rows that ended since the last refresh, not those found ended', async () => {
    let list = [row('a'), row('b', { status: 'wait' }), row('c', { status: 'done' }), row('d', { status: 'pause' })]
    const { page, toasts } = setup({ RecordList: vi.fn(async () => ok<DownloadRecord[] | null>(list)) })
    await page.refresh()
    expect(toasts).toEqual([])
    list = [
      row('a', { status: 'done' }),
      row('b', { status: 'error' }),
      row('c', { status: 'done' }),
      row('d', { status: 'pause' }),
      row('e', { status: 'done' }),
    ]
    await page.refresh()
    expect(toasts).toEqual(['success:下载完成：a.bin', 'error:下载失败：b.bin'])
    await page.refresh()
    expect(toasts).toHaveLength(2)
  })

  it.each([
    ['running', 'done', 'done'],
    ['wait', 'error', 'failed'],
    ['error', 'done', 'done'], // continued after a failure, finished before the next look
    ['done', 'done', ''],
    ['error', 'error', ''],
    ['pause', 'running', ''],
  ])('%s → %s is told as %s', (before, after, want) => {
    const { done, failed } = finishedSince([row('x', { status: before })], [row('x', { status: after })])
    expect(done.length ? 'done' : failed.length ? 'failed' : '').toBe(want)
  })
})

describe('open folder', () => {
  it('is offered for finished rows in the window only and reports a refusal', async () => {
    const inBrowser = setup()
    expect(inBrowser.page.canOpenFolder(row('a', { status: 'done' }))).toBe(false)
    const TaskOpenFolder = vi.fn(async () => fail('文件夹不存在：/x'))
    const { page, toasts } = setup({ inWindow: true, TaskOpenFolder })
    expect(page.canOpenFolder(row('a', { status: 'done' }))).toBe(true)
    expect(page.canOpenFolder(row('a', { status: 'running' }))).toBe(false)
    await page.openFolder('a')
    expect(TaskOpenFolder).toHaveBeenCalledWith('a')
    expect(toasts).toEqual(['error:文件夹不存在：/x'])
  })
})

describe('an expired drive link', () => {
  it.each([
    { what: 'expired, waiting for the user', fields: { status: 'error', link_expired: true, msg: '链接已过期' }, button: true, text: '链接已过期' },
    { what: 'another file behind the new link', fields: { status: 'error', msg: '文件已变化' }, button: false, text: '文件已变化' },
    { what: 'a failure without a text', fields: { status: 'error' }, button: false, text: '下载失败' },
    { what: 'running again', fields: { status: 'running', link_expired: false }, button: false, text: '' },
    { what: 'a stale flag on a running row', fields: { status: 'running', link_expired: true }, button: false, text: '' },
  ])('$what: button $button, text "$text"', ({ fields, button, text }) => {
    const r = row('a', fields)
    expect(isLinkExpired(r)).toBe(button)
    expect(failureText(r)).toBe(text)
  })

  it('the button asks once for the row, which then runs again', async () => {
    const answer = deferred<Response>()
    const TaskRefreshLink = vi.fn(() => answer.promise)
    const { page, toasts } = setup({
      TaskRefreshLink,
      RecordList: vi.fn(async () => ok([row('a', { status: 'error', link_expired: true, msg: '链接已过期' })])),
    })
    await page.refresh()
    const first = page.refreshLink('a')
    // A second click while the first is out costs nothing more.
    expect(await page.refreshLink('a')).toBe(false)
    expect(page.renewing.value.has('a')).toBe(true)
    answer.resolve(ok(null))
    expect(await first).toBe(true)
    expect(TaskRefreshLink).toHaveBeenCalledTimes(1)
    expect(TaskRefreshLink).toHaveBeenCalledWith('a')
    expect(page.records.value[0]).toMatchObject({ status: 'running', link_expired: false })
    expect(isLinkExpired(page.records.value[0])).toBe(false)
    expect(page.renewing.value.has('a')).toBe(false)
    expect(toasts).toEqual(['success:已重新获取链接，继续下载'])
  })

  it('a refusal toasts the program text and keeps the row', async () => {
    const cases = [
      { answer: async () => fail('文件已变化'), toast: 'error:文件已变化' },
      { answer: async () => fail(''), toast: 'error:重新获取链接失败' },
      {
        answer: async (): Promise<Response> => {
          throw new Error('down')
        },
        toast: 'error:重新获取链接请求失败',
      },
    ]
    for (const c of cases) {
      const RecordList = vi.fn(async () => ok([row('a', { status: 'error', link_expired: true })]))
      const { page, toasts } = setup({ TaskRefreshLink: vi.fn(c.answer), RecordList })
      await page.refresh()
      expect(await page.refreshLink('a')).toBe(false)
      expect(toasts).toEqual([c.toast])
      expect(isLinkExpired(page.records.value[0])).toBe(true)
      expect(page.renewing.value.has('a')).toBe(false)
    }
  })
})
