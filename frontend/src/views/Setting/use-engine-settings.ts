// The engine half of the settings page: running tasks, HTTP connections,
// the global download limit, BitTorrent seeding, the proxy and the time an
// extension script may run, in the units
// a person thinks in (KB/s, minutes), stored through EngineConfigPut. The
// proxy password is never shown: the field stays empty and "" keeps the
// stored one.
import { reactive, ref } from 'vue'
import * as api from '../../api'
import type { EngineConfig, Response } from '../../api'

export type ProxyMode = 'off' | 'system' | 'manual'

export interface EngineForm {
  maxRunning: number
  connections: number
  limitKB: number // KB/s for all downloads together, 0 = none
  scriptSeconds: number // the longest one extension script run may take
  seedKeep: boolean
  seedRatio: number
  seedMinutes: number
  proxyMode: ProxyMode
  scheme: string
  host: string
  usr: string
  pwd: string
}

export interface EngineSettingsDeps {
  EngineConfigGet: () => Promise<Response<EngineConfig | null>>
  EngineConfigPut: (config: Partial<EngineConfig>) => Promise<Response>
  toast: { success(message: string): void; error(message: string): void }
  log: (...args: unknown[]) => void
}

export function formOf(cfg: EngineConfig): EngineForm {
  const { http, bt } = cfg.protocolConfig
  const p = cfg.proxy
  return {
    maxRunning: cfg.maxRunning,
    connections: http.connections,
    limitKB: Math.round((Number(cfg.extra.downloadLimit) || 0) / 1024),
    scriptSeconds: Number(cfg.extra.scriptTimeLimit) || 30,
    seedKeep: bt.seedKeep,
    seedRatio: bt.seedRatio,
    seedMinutes: Math.round(bt.seedTime / 60),
    proxyMode: !p.enable ? 'off' : p.system ? 'system' : 'manual',
    scheme: p.scheme || 'http',
    host: p.host,
    usr: p.usr,
    pwd: '',
  }
}

// Only what the form edits: everything else stays as stored.
export function configOf(f: EngineForm): Partial<EngineConfig> {
  return {
    maxRunning: f.maxRunning,
    protocolConfig: {
      http: { connections: f.connections },
      bt: { seedKeep: f.seedKeep, seedRatio: f.seedRatio, seedTime: Math.round(f.seedMinutes * 60) },
    } as EngineConfig['protocolConfig'],
    extra: { downloadLimit: Math.round(f.limitKB * 1024), scriptTimeLimit: Math.round(f.scriptSeconds) },
    proxy: {
      enable: f.proxyMode !== 'off',
      system: f.proxyMode === 'system',
      scheme: f.scheme,
      host: f.host.trim(),
      usr: f.usr,
      pwd: f.pwd,
    },
  }
}

export function createEngineSettings(deps: EngineSettingsDeps) {
  const form = reactive<EngineForm>({
    maxRunning: 5,
    connections: 16,
    limitKB: 0,
    scriptSeconds: 30,
    seedKeep: false,
    seedRatio: 1,
    seedMinutes: 120,
    proxyMode: 'off',
    scheme: 'http',
    host: '',
    usr: '',
    pwd: '',
  })
  const loaded = ref(false)
  const saving = ref(false)
  // Whether a password is stored (it is kept while the field stays empty).
  const hasPassword = ref(false)

  async function load(): Promise<void> {
    try {
      const res = await deps.EngineConfigGet()
      if (res.code !== 0 || !res.data) {
        deps.toast.error(res.msg || '加载下载设置失败')
        return
      }
      Object.assign(form, formOf(res.data))
      hasPassword.value = res.data.proxy.usr !== ''
      loaded.value = true
    } catch (err) {
      deps.log('加载下载设置失败:', err)
      deps.toast.error('加载下载设置失败')
    }
  }

  async function save(): Promise<void> {
    if (saving.value) return
    saving.value = true
    try {
      const res = await deps.EngineConfigPut(configOf(form))
      if (res.code !== 0) {
        deps.toast.error(res.msg || '保存下载设置失败')
        return
      }
      // The form shows what was stored (the password field empty again)
      // before the user is told it is saved.
      await load()
      deps.toast.success('下载设置已保存')
    } catch (err) {
      deps.log('保存下载设置失败:', err)
      deps.toast.error('保存下载设置失败')
    } finally {
      saving.value = false
    }
  }

  return { form, loaded, saving, hasPassword, load, save }
}

export const engineBridgeCalls = {
  EngineConfigGet: api.EngineConfigGet,
  EngineConfigPut: api.EngineConfigPut,
}
