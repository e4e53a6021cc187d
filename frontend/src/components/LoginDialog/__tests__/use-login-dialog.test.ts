import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, reactive } from 'vue'
import type { Response } from '../../../api'
import { fail, ok } from '../../../test-support/answers'

const { toast, said } = await vi.hoisted(async () => (await import('../../../test-support/answers')).toastSpy())
vi.mock('../../../utils/toast', () => ({ toast }))

import { newSceneId, useLoginDialog, type LoginDialogApi } from '../use-login-dialog'

type Reply = Response<unknown> | Error
// An API whose answers come from queues; the last reply of a queue keeps
// being answered.
function fakeApi(replies: { Login?: Reply[]; QueryLoginStatus?: Reply[]; QueryAdStatus?: Reply[] }) {
  const next = (queue: Reply[] | undefined) => {
    if (!queue?.length) throw new Error('unexpected call')
    const r = queue.length > 1 ? queue.shift()! : queue[0]
    return r instanceof Error ? Promise.reject(r) : Promise.resolve(r)
  }
  return {
    Login: vi.fn((_scene: string) => next(replies.Login)),
    QueryLoginStatus: vi.fn((_scene: string) => next(replies.QueryLoginStatus)),
    QueryAdStatus: vi.fn(() => next(replies.QueryAdStatus)),
  }
}

function mount(api: ReturnType<typeof fakeApi>, adMode = false) {
  const inputs = reactive({ visible: false, adMode })
  const close = vi.fn(() => (inputs.visible = false))
  const scope = effectScope()
  const state = scope.run(() => useLoginDialog(() => inputs, close, api as unknown as LoginDialogApi))!
  return { inputs, close, scope, state }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  said.length = 0
})

describe('login mode', () => {
  it('shows the scene\'s QR code and polls that scene every second until it is confirmed', async () => {
    const api = fakeApi({
      Login: [ok('QRDATA')],
      QueryLoginStatus: [ok(null, 'pending'), ok(null, 'pending'), ok('tok', 'success')],
    })
    const m = mount(api)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(0)
    expect(m.state.qrPicture.value).toBe('data:image/png;base64,QRDATA')
    const scene = api.Login.mock.calls[0][0]
    expect(scene).toMatch(/^[0-9a-f]{32}$/)
    expect(api.QueryLoginStatus).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(999)
    expect(api.QueryLoginStatus).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1001)
    expect(api.QueryLoginStatus.mock.calls).toEqual([[scene], [scene], [scene]])
    expect(said).toEqual([['success', '登录成功']])
    expect(m.close).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(api.QueryLoginStatus).toHaveBeenCalledTimes(3)
  })

  it.each([
    { name: 'a refused poll', reply: fail('请求失败') as Reply },
    { name: 'a thrown poll', reply: new Error('HTTP 401') },
  ])('$name stops the polling without a toast', async ({ reply }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const api = fakeApi({ Login: [fail('获取登录二维码失败')], QueryLoginStatus: [reply] })
    const m = mount(api)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(5000)
    // The picture failed, the poll ran all the same, once.
    expect(m.state.qrPicture.value).toBe('')
    expect(api.QueryLoginStatus).toHaveBeenCalledTimes(1)
    expect([said, m.close.mock.calls.length]).toEqual([[], 0])
  })

  it('the placeholder shows only when the picture takes longer than 500 ms', async () => {
    let answer!: (r: Response<unknown>) => void
    const api = fakeApi({ QueryLoginStatus: [ok(null, 'pending')] })
    api.Login.mockImplementation(() => new Promise((done) => (answer = done)))
    const m = mount(api)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(499)
    expect(m.state.showPlaceholder.value).toBe(false)
    await vi.advanceTimersByTimeAsync(2)
    expect(m.state.showPlaceholder.value).toBe(true)
    answer(ok('P'))
    await vi.advanceTimersByTimeAsync(0)
    expect([m.state.showPlaceholder.value, m.state.qrPicture.value]).toEqual([false, 'data:image/png;base64,P'])
    m.scope.stop()
  })

  it.each([
    { name: 'hidden', leave: (m: ReturnType<typeof mount>) => (m.inputs.visible = false) },
    { name: 'the page left', leave: (m: ReturnType<typeof mount>) => m.scope.stop() },
  ])('polling stops once the dialog is $name', async ({ leave }) => {
    const api = fakeApi({ Login: [ok('Q')], QueryLoginStatus: [ok(null, 'pending')] })
    const m = mount(api)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(2500)
    expect(api.QueryLoginStatus).toHaveBeenCalledTimes(3)
    leave(m)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(api.QueryLoginStatus).toHaveBeenCalledTimes(3)
  })

  it('opening it again asks for a new scene and polls only that one', async () => {
    const api = fakeApi({ Login: [ok('Q')], QueryLoginStatus: [ok(null, 'pending')] })
    const m = mount(api)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(500)
    m.inputs.visible = false
    await vi.advanceTimersByTimeAsync(0)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(3000)
    const [first, second] = api.Login.mock.calls.map((c) => c[0])
    expect(first).not.toBe(second)
    expect(api.QueryLoginStatus.mock.calls.map((c) => c[0])).toEqual([first, second, second, second, second])
  })
})

describe('advertisement mode', () => {
  it('polls the allowance every second until it is positive', async () => {
    const api = fakeApi({ QueryAdStatus: [ok(0), ok(null), ok(3)] })
    const m = mount(api, true)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(0)
    await vi.advanceTimersByTimeAsync(1000)
    expect(said).toEqual([])
    await vi.advanceTimersByTimeAsync(1000)
    expect(api.QueryAdStatus).toHaveBeenCalledTimes(3)
    expect(said).toEqual([['success', '获取奖励成功']])
    expect(m.close).toHaveBeenCalledTimes(1)
    expect(api.Login).not.toHaveBeenCalled()
  })

  it.each([
    { name: 'needs a login', reply: fail('需要登录', -1) as Reply, polls: 1, closed: 0 },
    { name: 'thrown', reply: new Error('HTTP 500'), polls: 1, closed: 0 },
    // a negative allowance lets no download through either
    { name: 'negative', reply: ok(-1), polls: 4, closed: 0 },
  ])('an answer that is $name', async ({ reply, polls, closed }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const api = fakeApi({ QueryAdStatus: [reply] })
    const m = mount(api, true)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(3500)
    expect(api.QueryAdStatus).toHaveBeenCalledTimes(polls)
    expect(m.close).toHaveBeenCalledTimes(closed)
    m.scope.stop()
  })

  it('switching modes while open abandons the login poll', async () => {
    const api = fakeApi({ Login: [ok('Q')], QueryLoginStatus: [ok(null, 'pending')], QueryAdStatus: [ok(0)] })
    const m = mount(api)
    m.inputs.visible = true
    await vi.advanceTimersByTimeAsync(0)
    m.inputs.adMode = true
    await vi.advanceTimersByTimeAsync(3000)
    expect(api.QueryLoginStatus).toHaveBeenCalledTimes(1)
    expect(api.QueryAdStatus).toHaveBeenCalledTimes(4)
    m.scope.stop()
  })
})

it('scene ids are 32 lower-case hex digits and differ', () => {
  const ids = new Set(Array.from({ length: 50 }, newSceneId))
  expect(ids.size).toBe(50)
  for (const id of ids) expect(id).toMatch(/^[0-9a-f]{32}$/)
})
