import { vi } from 'vitest'
import type { Response } from '../api'

// Envelopes as the bound methods answer them.
export const ok = <T>(data: T, msg = 'success'): Response<T> => ({ code: 0, data, msg })
export const fail = (msg: string, code = 7): Response<null> => ({ code, data: null, msg })

// A stand-in for the toast module: what the user was told, in order.
export function toastSpy() {
  const said: [kind: string, text: string][] = []
  const toast = {
    success: vi.fn((t: string) => void said.push(['success', t])),
    warning: vi.fn((t: string) => void said.push(['warning', t])),
    error: vi.fn((t: string) => void said.push(['error', t])),
  }
  return { toast, said }
}

// Lets every settled promise's callbacks run.
export const flush = () => new Promise<void>((done) => setTimeout(done, 0))
