import type { Response } from './types'
import { getToken } from './token'

function isEnvelope(value: unknown): value is Response {
  return typeof value === 'object' && value !== null && typeof (value as Response).code === 'number'
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

// In the desktop window the shell's script message handler carries the call;
// the reply is the envelope's JSON text.
async function callWindow(handler: CorvelMessageHandler, method: string, args: unknown[]): Promise<Response> {
  const reply = await handler.postMessage(JSON.stringify({ method, args }))
  const body = typeof reply === 'string' ? parseJson(reply) : undefined
  if (!isEnvelope(body)) throw new Error(`${method}: the window answered without an envelope`)
  return body
}

// Headless mode: the same methods over HTTP. A 400 still carries a code-7
// envelope (wrong argument count or type) and is answered like any failure;
// 401, 404 and anything that is not an envelope reject.
async function callHttp(method: string, args: unknown[]): Promise<Response> {
  let res: globalThis.Response
  try {
    res = await fetch('/api/ApiGroup/' + method, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + getToken() },
      body: JSON.stringify(args),
    })
  } catch (err) {
    throw new Error(`${method}: network error: ${(err as Error).message}`)
  }
  const body = parseJson(await res.text())
  if ((res.ok || res.status === 400) && isEnvelope(body)) return body
  throw new Error(`${method}: HTTP ${res.status} ${res.statusText}`.trimEnd())
}

// True inside the desktop window, where the shell can show its own dialogs;
// false in a browser talking to headless mode.
export function hasWindowBridge(): boolean {
  return window.webkit?.messageHandlers?.corvel !== undefined
}

export function call<T>(method: string, args: unknown[]): Promise<Response<T>> {
  const handler = window.webkit?.messageHandlers?.corvel
  const answer = handler ? callWindow(handler, method, args) : callHttp(method, args)
  return answer as Promise<Response<T>>
}
