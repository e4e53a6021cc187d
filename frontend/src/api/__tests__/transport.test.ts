import { afterEach, describe, expect, it, vi } from 'vitest'
import { call } from '../transport'

const envelope = { code: 7, data: null, msg: '参数错误' }

function stubWindow(handler?: { postMessage: (text: string) => Promise<unknown> }) {
  const storage = new Map<string, string>([['corvelToken', 'secret']])
  vi.stubGlobal('window', { webkit: handler ? { messageHandlers: { corvel: handler } } : undefined })
  vi.stubGlobal('sessionStorage', { getItem: (k: string) => storage.get(k) ?? null })
}

afterEach(() => vi.unstubAllGlobals())

describe('call over HTTP (headless)', () => {
  const cases: { name: string; status: number; body: string; expect: 'resolve' | RegExp }[] = [
    { name: 'success envelope', status: 200, body: JSON.stringify({ code: 0, data: 1, msg: '' }), expect: 'resolve' },
    { name: 'argument error answered as 400', status: 400, body: JSON.stringify(envelope), expect: 'resolve' },
    { name: 'wrong token', status: 401, body: 'unauthorized', expect: /HTTP 401/ },
    { name: 'unknown method', status: 404, body: JSON.stringify(envelope), expect: /HTTP 404/ },
    { name: 'not JSON', status: 200, body: '<html>', expect: /HTTP 200/ },
    { name: 'JSON without code', status: 200, body: '{"data":1}', expect: /HTTP 200/ },
  ]
  it.each(cases)('$name', async (c) => {
    stubWindow()
    const fetch = vi.fn(async () => new Response(c.body, { status: c.status }))
    vi.stubGlobal('fetch', fetch)
    const answer = call('RecordList', ['a', 1])
    if (c.expect === 'resolve') await expect(answer).resolves.toEqual(JSON.parse(c.body))
    else await expect(answer).rejects.toThrow(c.expect)
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('/api/ApiGroup/RecordList')
    expect(init.body).toBe('["a",1]')
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer secret')
  })

  it('a network failure rejects with the method named', async () => {
    stubWindow()
    vi.stubGlobal('fetch', async () => Promise.reject(new TypeError('Failed to fetch')))
    await expect(call('Information', [])).rejects.toThrow('Information: network error: Failed to fetch')
  })
})

describe('call through the window', () => {
  it('sends method and arguments as one JSON text and reads the envelope back', async () => {
    const sent: string[] = []
    stubWindow({ postMessage: async (text) => (sent.push(text), JSON.stringify(envelope)) })
    await expect(call('FileList', ['1'])).resolves.toEqual(envelope)
    expect(JSON.parse(sent[0])).toEqual({ method: 'FileList', args: ['1'] })
  })

  it.each([['not JSON'], [42], [JSON.stringify({ msg: 'x' })]])('rejects a reply without an envelope: %s', async (reply) => {
    stubWindow({ postMessage: async () => reply })
    await expect(call('FileList', [])).rejects.toThrow('FileList: the window answered without an envelope')
  })
})
