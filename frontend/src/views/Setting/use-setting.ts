// The settings page's logic: the download folder as stored, chosen in the
// shell's folder dialog (window) or in the page's own folder picker
// (headless), and cleared on the page only.
import { ref } from 'vue'
import * as api from '../../api'
import type { Response } from '../../api'

export interface SettingDeps {
  DownloadPath: () => Promise<Response<string | null>>
  DownloadSelectDirectory: () => Promise<Response<string | null>>
  // Whether the shell can show its own folder dialog.
  hasWindowBridge: () => boolean
  openPicker: () => void
  toast: { success(message: string): void; error(message: string): void }
  log: (...args: unknown[]) => void
}

export function createSetting(deps: SettingDeps) {
  const downloadPath = ref('')

  async function load(): Promise<void> {
    try {
      const res = await deps.DownloadPath()
      if (res.code === 0) downloadPath.value = typeof res.data === 'string' ? res.data : ''
    } catch (err) {
      deps.log('加载设置失败:', err)
      deps.toast.error('加载设置失败')
    }
  }

  // A folder stored by either way of choosing it.
  function chosen(path: string) {
    downloadPath.value = path
    deps.toast.success('下载目录已更新')
  }

  async function browse(): Promise<void> {
    if (!deps.hasWindowBridge()) return deps.openPicker()
    try {
      const res = await deps.DownloadSelectDirectory()
      if (res.code === 0 && typeof res.data === 'string') chosen(res.data)
      else deps.toast.error(res.msg || '选择下载目录失败')
    } catch (err) {
      deps.log('选择下载目录失败:', err)
      deps.toast.error('选择下载目录失败')
    }
  }

  // The field only: the stored folder stays until another one is chosen.
  function clear() {
    downloadPath.value = ''
  }

  return { downloadPath, load, browse, chosen, clear }
}

export const bridgeCalls = {
  DownloadPath: api.DownloadPath,
  DownloadSelectDirectory: api.DownloadSelectDirectory,
  hasWindowBridge: api.hasWindowBridge,
}
