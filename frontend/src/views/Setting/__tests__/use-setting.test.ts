import { describe, expect, it, vi } from 'vitest'
import type { Response } from '../../../api'
import { createSetting, type SettingDeps } from '../use-setting'

type Answer = Response<string | null> | Error
const reply = (a: Answer) => async () => {
  if (a instanceof Error) throw a
  return a
}

function setup(overrides: Partial<SettingDeps>) {
  const toasts: string[] = []
  const logged: string[] = []
  const deps: SettingDeps = {
    DownloadPath: vi.fn(reply({ code: 0, data: null, msg: '' })),
    DownloadSelectDirectory: vi.fn(reply({ code: 0, data: '/srv/dl', msg: 'success' })),
    hasWindowBridge: () => true,
    openPicker: vi.fn(),
    toast: { success: (m) => toasts.push('success:' + m), error: (m) => toasts.push('error:' + m) },
    log: (first) => logged.push(String(first)),
    ...overrides,
  }
  return { deps, toasts, logged, page: createSetting(deps) }
}

describe('loading the stored folder', () => {
  it.each([
    { answer: { code: 0, data: '/home/u/下载', msg: 'success' }, field: '/home/u/下载', toasts: [], logged: [] },
    { answer: { code: 0, data: null, msg: '' }, field: '', toasts: [], logged: [] },
    { answer: { code: 7, data: null, msg: 'database is locked' }, field: '', toasts: [], logged: [] },
    { answer: new Error('HTTP 401'), field: '', toasts: ['error:加载设置失败'], logged: ['加载设置失败:'] },
  ] as { answer: Answer; field: string; toasts: string[]; logged: string[] }[])('$answer.msg', async (c) => {
    const { page, toasts, logged } = setup({ DownloadPath: reply(c.answer) })
    await page.load()
    expect(page.downloadPath.value).toBe(c.field)
    expect(toasts).toEqual(c.toasts)
    expect(logged).toEqual(c.logged)
  })
})

describe('浏览', () => {
  it.each([
    { answer: { code: 0, data: '/srv/dl', msg: 'success' }, field: '/srv/dl', toast: 'success:下载目录已更新' },
    { answer: { code: 7, data: null, msg: '未选择文件夹' }, field: '/old', toast: 'error:未选择文件夹' },
    { answer: { code: 7, data: null, msg: '' }, field: '/old', toast: 'error:选择下载目录失败' },
    { answer: new Error('window gone'), field: '/old', toast: 'error:选择下载目录失败' },
  ] as { answer: Answer; field: string; toast: string }[])('window dialog answering $answer.msg', async (c) => {
    const { page, toasts, deps } = setup({ DownloadSelectDirectory: vi.fn(reply(c.answer)) })
    page.downloadPath.value = '/old'
    await page.browse()
    expect(deps.DownloadSelectDirectory).toHaveBeenCalledOnce()
    expect(deps.openPicker).not.toHaveBeenCalled()
    expect(page.downloadPath.value).toBe(c.field)
    expect(toasts).toEqual([c.toast])
  })

  it('without the window the page picker opens instead, and its choice lands like the dialog one', async () => {
    const { page, toasts, deps } = setup({ hasWindowBridge: () => false })
    await page.browse()
    expect(deps.openPicker).toHaveBeenCalledOnce()
    expect(deps.DownloadSelectDirectory).not.toHaveBeenCalled()
    page.chosen('/srv/new')
    expect(page.downloadPath.value).toBe('/srv/new')
    expect(toasts).toEqual(['success:下载目录已更新'])
  })
})

it('clearing empties the field without any call', async () => {
  const { page, deps } = setup({ DownloadPath: reply({ code: 0, data: '/srv/dl', msg: 'success' }) })
  await page.load()
  page.clear()
  expect(page.downloadPath.value).toBe('')
  expect(deps.DownloadSelectDirectory).not.toHaveBeenCalled()
})
