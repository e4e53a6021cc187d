import { describe, expect, it, vi } from 'vitest'
import type { EngineConfig, Response } from '../../../api'
import { configOf, createEngineSettings, formOf, type EngineSettingsDeps } from '../use-engine-settings'

const stored = (): EngineConfig => ({
  downloadDir: '/home/u/Downloads',
  maxRunning: 5,
  protocolConfig: {
    http: { userAgent: 'UA', connections: 16, useServerCtime: false },
    bt: { listenPort: 0, trackers: [], seedKeep: false, seedRatio: 1, seedTime: 7200 },
  },
  extra: { downloadLimit: 2097152 },
  proxy: { enable: true, system: false, scheme: 'socks5', host: '127.0.0.1:1080', usr: 'me', pwd: '' },
})

function setup(overrides: Partial<EngineSettingsDeps> = {}) {
  const toasts: string[] = []
  const deps: EngineSettingsDeps = {
    EngineConfigGet: vi.fn(async () => ({ code: 0, data: stored(), msg: 'success' })),
    EngineConfigPut: vi.fn(async () => ({ code: 0, data: null, msg: 'success' })),
    toast: { success: (m) => toasts.push('success:' + m), error: (m) => toasts.push('error:' + m) },
    log: () => {},
    ...overrides,
  }
  return { deps, toasts, page: createEngineSettings(deps) }
}

describe('the form and the stored record', () => {
  it('shows limits in KB/s, seeding in minutes and the proxy as one choice', () => {
    const f = formOf(stored())
    expect(f).toMatchObject({ maxRunning: 5, connections: 16, limitKB: 2048, scriptSeconds: 30, seedMinutes: 120, proxyMode: 'manual' })
    expect(formOf({ ...stored(), extra: { downloadLimit: 0, scriptTimeLimit: 90 } }).scriptSeconds).toBe(90)
    expect(f.pwd).toBe('')
    expect(formOf({ ...stored(), proxy: { ...stored().proxy, system: true } }).proxyMode).toBe('system')
    expect(formOf({ ...stored(), proxy: { ...stored().proxy, enable: false } }).proxyMode).toBe('off')
  })

  it.each([
    { mode: 'off', enable: false, system: false },
    { mode: 'system', enable: true, system: true },
    { mode: 'manual', enable: true, system: false },
  ] as const)('sends back bytes, seconds and proxy mode $mode', ({ mode, enable, system }) => {
    const f = { ...formOf(stored()), limitKB: 512, scriptSeconds: 45, seedMinutes: 30, proxyMode: mode, host: ' h:8080 ' }
    const c = configOf(f)
    expect(c.extra).toEqual({ downloadLimit: 524288, scriptTimeLimit: 45 })
    expect(c.protocolConfig?.bt).toEqual({ seedKeep: false, seedRatio: 1, seedTime: 1800 })
    expect(c.proxy).toMatchObject({ enable, system, host: 'h:8080', pwd: '' })
    expect(c).not.toHaveProperty('downloadDir')
  })
})

describe('保存', () => {
  it('stores, says so and shows what was stored', async () => {
    const { page, deps, toasts } = setup()
    await page.load()
    expect(page.hasPassword.value).toBe(true)
    page.form.maxRunning = 2
    page.form.pwd = 'typed'
    await page.save()
    expect(deps.EngineConfigPut).toHaveBeenCalledWith(expect.objectContaining({ maxRunning: 2 }))
    expect(vi.mocked(deps.EngineConfigPut).mock.calls[0][0].proxy?.pwd).toBe('typed')
    expect(toasts).toEqual(['success:下载设置已保存'])
    expect(page.form.pwd).toBe('') // reloaded: the password is never shown
  })

  it.each([
    { answer: { code: 7, data: null, msg: '设置无效：proxy.host 应为“主机:端口”' }, toast: 'error:设置无效：proxy.host 应为“主机:端口”' },
    { answer: new Error('HTTP 502'), toast: 'error:保存下载设置失败' },
  ] as { answer: Response | Error; toast: string }[])('a refusal keeps what the user typed: $toast', async (c) => {
    const { page, toasts } = setup({
      EngineConfigPut: vi.fn(async () => {
        if (c.answer instanceof Error) throw c.answer
        return c.answer
      }),
    })
    await page.load()
    page.form.host = 'bad host'
    await page.save()
    expect(toasts).toEqual([c.toast])
    expect(page.form.host).toBe('bad host')
    expect(page.saving.value).toBe(false)
  })

  it('a failed load leaves the form hidden', async () => {
    const { page, toasts } = setup({ EngineConfigGet: vi.fn(async () => ({ code: 7, data: null, msg: '' })) })
    await page.load()
    expect(page.loaded.value).toBe(false)
    expect(toasts).toEqual(['error:加载下载设置失败'])
  })
})
