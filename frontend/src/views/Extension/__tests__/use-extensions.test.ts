import { describe, expect, it, vi } from 'vitest'
import type { ExtensionRecord, ExtensionSetting, Response } from '../../../api'
import { fail, ok, toastSpy } from '../../../test-support/answers'
import { createExtensions, fieldOf, settingsPayload, typedValue, type ExtensionsDeps } from '../use-extensions'

const setting = (over: Partial<ExtensionSetting>): ExtensionSetting => ({
  name: 'token',
  title: '令牌',
  description: '',
  required: false,
  type: 'string',
  value: '',
  options: null,
  ...over,
})

const record = (over: Partial<ExtensionRecord> = {}): ExtensionRecord => ({
  identity: 'tester@demo',
  name: 'demo',
  author: 'tester',
  title: '演示扩展',
  description: '',
  icon: '',
  version: '1.0.0',
  homepage: '',
  repository: null,
  scripts: [],
  settings: [setting({}), setting({ name: 'count', title: '次数', type: 'number', value: 1 })],
  disabled: false,
  devMode: false,
  devPath: '',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...over,
})

type Answer = Response | Error
// A stand-in for any bound method: answers with the envelope or rejects.
const answer = (a: Answer) => async () => {
  if (a instanceof Error) throw a
  return a as Response<never>
}

function setup(overrides: Partial<ExtensionsDeps> = {}, confirmed = true) {
  const { toast, said } = toastSpy()
  const deps: ExtensionsDeps = {
    ExtensionList: vi.fn(async () => ok([record()])),
    ExtensionInstall: vi.fn(async () => ok(record())),
    ExtensionUpgradeCheck: vi.fn(async () => ok('')),
    ExtensionUpgrade: vi.fn(async () => ok(null)),
    ExtensionSwitch: vi.fn(async () => ok(null)),
    ExtensionDelete: vi.fn(async () => ok(null)),
    ExtensionUpdateSettings: vi.fn(async () => ok(null)),
    confirm: vi.fn(async () => confirmed),
    toast,
    log: () => {},
    ...overrides,
  }
  return { deps, said, page: createExtensions(deps) }
}

describe('the list', () => {
  it.each([
    { answer: ok([record()]) as Answer, shown: 1, said: [] },
    { answer: ok(null), shown: 0, said: [] },
    { answer: fail('扩展目录无法读取'), shown: 0, said: [['error', '扩展目录无法读取']] },
    { answer: fail(''), shown: 0, said: [['error', '加载扩展列表失败']] },
    { answer: new Error('HTTP 401'), shown: 0, said: [['error', '加载扩展列表失败，请稍后重试']] },
  ])('answer $answer.msg → $shown shown', async (c) => {
    const { page, said } = setup({ ExtensionList: vi.fn(answer(c.answer)) })
    await page.refresh()
    expect(page.extensions.value).toHaveLength(c.shown)
    expect(page.loaded.value).toBe(c.answer instanceof Error ? false : c.answer.code === 0)
    expect(said).toEqual(c.said)
  })
})

describe('安装', () => {
  it.each([
    { source: ' /home/u/demo ', dev: true, sent: ['/home/u/demo', 'true'] },
    { source: '/home/u/demo', dev: false, sent: ['/home/u/demo', 'false'] },
    // a development install only exists for a folder
    { source: 'https://example.com/owner/repo#ext', dev: true, sent: ['https://example.com/owner/repo#ext', 'false'] },
  ])('$source (开发模式 $dev) is sent as $sent', async (c) => {
    const { page, deps, said } = setup()
    page.source.value = c.source
    page.devMode.value = c.dev
    await page.install()
    expect(deps.ExtensionInstall).toHaveBeenCalledWith(...c.sent)
    expect(said).toEqual([['success', '扩展「演示扩展」已安装']])
    expect(page.source.value).toBe('')
    expect(page.devMode.value).toBe(false)
    expect(deps.ExtensionList).toHaveBeenCalledTimes(1)
    expect(page.extensions.value.map((e) => e.identity)).toEqual(['tester@demo'])
  })

  it.each([
    { answer: fail('manifest.json not found') as Answer, toast: 'manifest.json not found' },
    { answer: fail(''), toast: '安装扩展失败' },
    { answer: new Error('network error'), toast: '安装扩展失败，请稍后重试' },
  ])('a failure ($toast) keeps the source and the list', async (c) => {
    const { page, deps, said } = setup({ ExtensionInstall: vi.fn(answer(c.answer)) })
    page.source.value = '/home/u/demo'
    await page.install()
    expect(said).toEqual([['error', c.toast]])
    expect(page.source.value).toBe('/home/u/demo')
    expect(page.installing.value).toBe(false)
    expect(deps.ExtensionList).not.toHaveBeenCalled()
  })

  it('an empty source is not sent', async () => {
    const { page, deps, said } = setup()
    page.source.value = '   '
    await page.install()
    expect(deps.ExtensionInstall).not.toHaveBeenCalled()
    expect(said).toEqual([['error', '请填写 Git 地址或本地文件夹']])
  })
})

describe('enabled switch', () => {
  it.each([
    { on: false, sent: 'false', answer: ok(null) as Answer, said: [['success', '扩展已停用']] },
    { on: true, sent: 'true', answer: ok(null), said: [['success', '扩展已启用']] },
    { on: false, sent: 'false', answer: fail('extension not found'), said: [['error', 'extension not found']] },
    { on: true, sent: 'true', answer: fail(''), said: [['error', '启用扩展失败']] },
  ])('to $on answered $answer.code: $said', async (c) => {
    const { page, deps, said } = setup({ ExtensionSwitch: vi.fn(answer(c.answer)) })
    await page.setEnabled(record(), c.on)
    expect(deps.ExtensionSwitch).toHaveBeenCalledWith('tester@demo', c.sent)
    expect(said).toEqual(c.said)
    // the switch shows what is stored, also after a refusal
    expect(deps.ExtensionList).toHaveBeenCalledTimes(1)
    expect(page.busy['tester@demo']).toBe(false)
  })
})

describe('检查更新 and 升级', () => {
  it.each([
    { answer: ok('') as Answer, newer: undefined, said: [['success', '已是最新版本']] },
    { answer: ok('1.2.0'), newer: '1.2.0', said: [] },
    { answer: fail('git clone failed: repository not found'), newer: undefined, said: [['error', 'git clone failed: repository not found']] },
    { answer: new Error('HTTP 502'), newer: undefined, said: [['error', '检查更新失败，请稍后重试']] },
  ])('answer $answer.data → newer $newer', async (c) => {
    const { page, said } = setup({ ExtensionUpgradeCheck: vi.fn(answer(c.answer)) })
    await page.checkUpgrade(record())
    expect(page.newer['tester@demo']).toBe(c.newer)
    expect(said).toEqual(c.said)
  })

  it('an upgrade clears the notice and reloads the list; a refusal keeps the notice', async () => {
    const { page, deps, said } = setup({ ExtensionUpgradeCheck: vi.fn(async () => ok('1.2.0')) })
    await page.checkUpgrade(record())
    vi.mocked(deps.ExtensionUpgrade).mockResolvedValueOnce(fail('folder "ext" not found in the repository'))
    await page.upgrade(record())
    expect(page.newer['tester@demo']).toBe('1.2.0')
    expect(deps.ExtensionList).not.toHaveBeenCalled()
    await page.upgrade(record())
    expect(page.newer['tester@demo']).toBeUndefined()
    expect(deps.ExtensionList).toHaveBeenCalledTimes(1)
    expect(said).toEqual([
      ['error', 'folder "ext" not found in the repository'],
      ['success', '扩展「演示扩展」已升级'],
    ])
  })
})

describe('删除', () => {
  it.each([
    { confirmed: true, answer: ok(null) as Answer, deleted: true, reloaded: 1, said: [['success', '扩展「演示扩展」已删除']] },
    { confirmed: false, answer: ok(null), deleted: false, reloaded: 0, said: [] },
    { confirmed: true, answer: fail(''), deleted: true, reloaded: 0, said: [['error', '删除扩展失败']] },
  ])('confirmed $confirmed, answered $answer.code', async (c) => {
    const { page, deps, said } = setup({ ExtensionDelete: vi.fn(answer(c.answer)) }, c.confirmed)
    await page.remove(record())
    expect(deps.confirm).toHaveBeenCalledWith('确定删除扩展「演示扩展」吗？')
    expect(vi.mocked(deps.ExtensionDelete).mock.calls).toEqual(c.deleted ? [['tester@demo']] : [])
    expect(deps.ExtensionList).toHaveBeenCalledTimes(c.reloaded)
    expect(said).toEqual(c.said)
  })
})

describe('settings values', () => {
  it.each([
    { s: setting({ type: 'number', value: 3 }), field: 3 },
    { s: setting({ type: 'number', value: '2.5' }), field: 2.5 },
    { s: setting({ type: 'number', value: 'abc' }), field: undefined },
    { s: setting({ type: 'number', value: null }), field: undefined },
    { s: setting({ type: 'boolean', value: 'true' }), field: true },
    { s: setting({ type: 'boolean', value: null }), field: false },
    { s: setting({ type: 'string', value: null }), field: '' },
    { s: setting({ type: 'string', value: 7 }), field: '7' },
    { s: setting({ type: 'number', value: 2, options: [{ label: '两次', value: 2 }] }), field: 2 },
  ])('stored $s.type $s.value shows as $field', ({ s, field }) => {
    expect(fieldOf(s)).toEqual(field)
  })

  it.each([
    { s: setting({ type: 'number' }), v: 5, want: { value: 5 } },
    { s: setting({ type: 'number' }), v: ' 2.5 ', want: { value: 2.5 } },
    { s: setting({ type: 'number' }), v: '12abc', want: { error: '「令牌」应为数字' } },
    { s: setting({ type: 'number' }), v: true, want: { error: '「令牌」应为数字' } },
    { s: setting({ type: 'number' }), v: null, want: { value: null } },
    { s: setting({ type: 'number', required: true }), v: undefined, want: { error: '请填写「令牌」' } },
    { s: setting({ type: 'boolean' }), v: false, want: { value: false } },
    { s: setting({ type: 'boolean' }), v: 'true', want: { value: true } },
    { s: setting({ type: 'boolean' }), v: 1, want: { error: '「令牌」应为是或否' } },
    { s: setting({ type: 'string' }), v: '', want: { value: '' } },
    { s: setting({ type: 'string', required: true }), v: '  ', want: { error: '请填写「令牌」' } },
    { s: setting({ type: 'string' }), v: 42, want: { value: '42' } },
    { s: setting({ type: 'number', options: [{ label: '两次', value: '2' }] }), v: '2', want: { value: 2 } },
  ])('$s.type field $v → $want', ({ s, v, want }) => {
    expect(typedValue(s, v)).toEqual(want)
  })

  it('the payload names every setting, or stops at the first bad one', () => {
    const settings = [setting({}), setting({ name: 'count', title: '次数', type: 'number' })]
    expect(settingsPayload(settings, { token: 'abc', count: '3' })).toEqual({ values: { token: 'abc', count: 3 } })
    expect(settingsPayload(settings, { token: 'abc', count: 'x' })).toEqual({ error: '「次数」应为数字' })
  })
})

describe('设置 dialog', () => {
  it('opens with the stored values and saves them typed', async () => {
    const { page, deps, said } = setup()
    page.openSettings(record())
    expect(page.editing.value?.identity).toBe('tester@demo')
    expect({ ...page.form }).toEqual({ token: '', count: 1 })
    page.form.token = 'secret'
    page.form.count = '4'
    await page.saveSettings()
    expect(deps.ExtensionUpdateSettings).toHaveBeenCalledWith('tester@demo', { token: 'secret', count: 4 })
    expect(said).toEqual([['success', '设置已保存']])
    expect(page.editing.value).toBeNull()
    expect(deps.ExtensionList).toHaveBeenCalledTimes(1)
  })

  it.each([
    { count: 'many', answer: ok(null) as Answer, sent: false, toast: '「次数」应为数字' },
    { count: 2, answer: fail('setting "count" takes a number, not "x"'), sent: true, toast: 'setting "count" takes a number, not "x"' },
    { count: 2, answer: new Error('network error'), sent: true, toast: '保存设置失败，请稍后重试' },
  ])('a refusal ($toast) keeps the dialog open', async (c) => {
    const { page, deps, said } = setup({ ExtensionUpdateSettings: vi.fn(answer(c.answer)) })
    page.openSettings(record())
    page.form.count = c.count
    await page.saveSettings()
    expect(vi.mocked(deps.ExtensionUpdateSettings).mock.calls.length).toBe(c.sent ? 1 : 0)
    expect(said).toEqual([['error', c.toast]])
    expect(page.editing.value?.identity).toBe('tester@demo')
    expect(page.form.count).toBe(c.count)
    expect(page.saving.value).toBe(false)
    expect(deps.ExtensionList).not.toHaveBeenCalled()
  })

  it('a second record does not inherit the first one’s fields', () => {
    const { page } = setup()
    page.openSettings(record())
    page.openSettings(record({ identity: 'other', settings: [setting({ name: 'on', type: 'boolean', value: true })] }))
    expect({ ...page.form }).toEqual({ on: true })
  })
})
