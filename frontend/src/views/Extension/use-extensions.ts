// The extensions page's logic: the installed list, installing from a folder
// or a Git address, enabling and disabling, the upgrade check and upgrade,
// deleting (after the user confirms) and each extension's settings, edited
// in a form and sent typed. Every change reloads the list, so the page shows
// what the catalogue stored, not what was asked for.
import { reactive, ref } from 'vue'
import * as api from '../../api'
import type { ExtensionRecord, ExtensionSetting, ExtensionValue, Response } from '../../api'

export interface ExtensionsDeps {
  ExtensionList: () => Promise<Response<ExtensionRecord[] | null>>
  ExtensionInstall: (source: string, devMode: 'true' | 'false') => Promise<Response<ExtensionRecord | null>>
  ExtensionUpgradeCheck: (identity: string) => Promise<Response<string | null>>
  ExtensionUpgrade: (identity: string) => Promise<Response>
  ExtensionSwitch: (identity: string, enabled: 'true' | 'false') => Promise<Response>
  ExtensionDelete: (identity: string) => Promise<Response>
  ExtensionUpdateSettings: (identity: string, settings: Record<string, ExtensionValue>) => Promise<Response>
  // Resolves true when the user agrees.
  confirm: (message: string) => Promise<boolean>
  toast: { success(message: string): void; error(message: string): void }
  log: (...args: unknown[]) => void
}

// What a settings form field holds: the input's own value, which for a
// number field may still be text (or empty) until it is checked.
export type FieldValue = string | number | boolean | null | undefined

// The engine takes an absolute path for a folder on this machine and
// anything else for a Git address; a development install only exists for a
// folder.
export const isLocalFolder = (source: string) => source.trim().startsWith('/')

// The form's starting value for a setting: its stored value as the input
// for its type shows it.
export function fieldOf(s: ExtensionSetting): FieldValue {
  const v = s.value
  if (s.options?.length) return v
  switch (s.type) {
    case 'number': {
      if (typeof v === 'number') return v
      const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
      return Number.isFinite(n) ? n : undefined
    }
    case 'boolean':
      return v === true || v === 'true'
    default:
      return v === null || v === undefined ? '' : String(v)
  }
}

const blank = (v: FieldValue) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '')

// A field's value as its setting's type, or the reason it is not one. An
// empty number field clears the setting (null), an empty text field stores
// "", unless the setting is required.
export function typedValue(s: ExtensionSetting, v: FieldValue): { value: ExtensionValue } | { error: string } {
  const name = s.title || s.name
  if (blank(v)) {
    if (s.required) return { error: `请填写「${name}」` }
    return { value: s.type === 'string' && typeof v === 'string' ? v : null }
  }
  switch (s.type) {
    case 'number': {
      const n = typeof v === 'number' ? v : typeof v === 'string' ? Number(v.trim()) : NaN
      return Number.isFinite(n) ? { value: n } : { error: `「${name}」应为数字` }
    }
    case 'boolean':
      if (typeof v === 'boolean') return { value: v }
      if (v === 'true' || v === 'false') return { value: v === 'true' }
      return { error: `「${name}」应为是或否` }
    case 'string':
      return { value: String(v) }
    default:
      return { error: `「${name}」的类型 ${String(s.type)} 无法设置` }
  }
}

// Every setting of the record as its type, or the first field that is not.
export function settingsPayload(
  settings: ExtensionSetting[],
  form: Record<string, FieldValue>,
): { values: Record<string, ExtensionValue> } | { error: string } {
  const values: Record<string, ExtensionValue> = {}
  for (const s of settings) {
    const r = typedValue(s, form[s.name])
    if ('error' in r) return r
    values[s.name] = r.value
  }
  return { values }
}

export function createExtensions(deps: ExtensionsDeps) {
  const extensions = ref<ExtensionRecord[]>([])
  const loaded = ref(false)

  const source = ref('')
  const devMode = ref(false)
  const installing = ref(false)

  // identity → the newer version an upgrade check found
  const newer = reactive<Record<string, string>>({})
  // identities with a call under way, so a row's buttons show it
  const busy = reactive<Record<string, boolean>>({})

  const editing = ref<ExtensionRecord | null>(null)
  const form = reactive<Record<string, FieldValue>>({})
  const saving = ref(false)

  // Runs one call: the envelope's text on a refusal, the fallback when it
  // has none or the call itself failed. Resolves with the envelope on
  // success, undefined otherwise.
  async function attempt<T>(what: string, run: () => Promise<Response<T>>): Promise<Response<T> | undefined> {
    try {
      const res = await run()
      if (res.code === 0) return res
      deps.toast.error(res.msg || what)
    } catch (err) {
      deps.log(what + ':', err)
      deps.toast.error(what + '，请稍后重试')
    }
    return undefined
  }

  async function refresh(): Promise<void> {
    const res = await attempt('加载扩展列表失败', deps.ExtensionList)
    if (!res) return
    extensions.value = Array.isArray(res.data) ? res.data : []
    loaded.value = true
  }

  async function install(): Promise<void> {
    const from = source.value.trim()
    if (!from) return deps.toast.error('请填写 Git 地址或本地文件夹')
    if (installing.value) return
    installing.value = true
    const dev = devMode.value && isLocalFolder(from) ? 'true' : 'false'
    const res = await attempt('安装扩展失败', () => deps.ExtensionInstall(from, dev))
    installing.value = false
    if (!res) return
    source.value = ''
    devMode.value = false
    deps.toast.success(`扩展「${res.data?.title || from}」已安装`)
    await refresh()
  }

  async function setEnabled(ext: ExtensionRecord, enabled: boolean): Promise<void> {
    busy[ext.identity] = true
    const res = await attempt(enabled ? '启用扩展失败' : '停用扩展失败', () =>
      deps.ExtensionSwitch(ext.identity, enabled ? 'true' : 'false'),
    )
    if (res) deps.toast.success(enabled ? '扩展已启用' : '扩展已停用')
    // Also after a refusal: the switch goes back to what is stored.
    await refresh()
    busy[ext.identity] = false
  }

  async function checkUpgrade(ext: ExtensionRecord): Promise<void> {
    busy[ext.identity] = true
    const res = await attempt('检查更新失败', () => deps.ExtensionUpgradeCheck(ext.identity))
    busy[ext.identity] = false
    if (!res) return
    if (typeof res.data === 'string' && res.data !== '') {
      newer[ext.identity] = res.data
    } else {
      delete newer[ext.identity]
      deps.toast.success('已是最新版本')
    }
  }

  async function upgrade(ext: ExtensionRecord): Promise<void> {
    busy[ext.identity] = true
    const res = await attempt('升级扩展失败', () => deps.ExtensionUpgrade(ext.identity))
    if (res) {
      delete newer[ext.identity]
      deps.toast.success(`扩展「${ext.title}」已升级`)
      await refresh()
    }
    busy[ext.identity] = false
  }

  async function remove(ext: ExtensionRecord): Promise<void> {
    if (!(await deps.confirm(`确定删除扩展「${ext.title}」吗？`))) return
    busy[ext.identity] = true
    const res = await attempt('删除扩展失败', () => deps.ExtensionDelete(ext.identity))
    busy[ext.identity] = false
    if (!res) return
    delete newer[ext.identity]
    deps.toast.success(`扩展「${ext.title}」已删除`)
    await refresh()
  }

  function openSettings(ext: ExtensionRecord): void {
    for (const key of Object.keys(form)) delete form[key]
    for (const s of ext.settings ?? []) form[s.name] = fieldOf(s)
    editing.value = ext
  }

  function closeSettings(): void {
    editing.value = null
  }

  async function saveSettings(): Promise<void> {
    const ext = editing.value
    if (!ext || saving.value) return
    const payload = settingsPayload(ext.settings ?? [], form)
    if ('error' in payload) return deps.toast.error(payload.error)
    saving.value = true
    const res = await attempt('保存设置失败', () => deps.ExtensionUpdateSettings(ext.identity, payload.values))
    saving.value = false
    // A refusal keeps the dialog open with what the user typed.
    if (!res) return
    editing.value = null
    deps.toast.success('设置已保存')
    await refresh()
  }

  return {
    extensions,
    loaded,
    source,
    devMode,
    installing,
    newer,
    busy,
    editing,
    form,
    saving,
    refresh,
    install,
    setEnabled,
    checkUpgrade,
    upgrade,
    remove,
    openSettings,
    closeSettings,
    saveSettings,
  }
}

export const bridgeCalls = {
  ExtensionList: api.ExtensionList,
  ExtensionInstall: api.ExtensionInstall,
  ExtensionUpgradeCheck: api.ExtensionUpgradeCheck,
  ExtensionUpgrade: api.ExtensionUpgrade,
  ExtensionSwitch: api.ExtensionSwitch,
  ExtensionDelete: api.ExtensionDelete,
  ExtensionUpdateSettings: api.ExtensionUpdateSettings,
}
