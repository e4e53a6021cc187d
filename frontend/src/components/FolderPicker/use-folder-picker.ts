// The page's own folder picker, for headless mode where the shell cannot
// show a folder dialog: it walks the folders of the machine the program
// runs on through DownloadListDirectories and stores the choice with
// DownloadSetDirectory, which checks it.
import { computed, ref } from 'vue'
import * as api from '../../api'
import type { FolderListing, Response } from '../../api'

export interface FolderPickerDeps {
  DownloadListDirectories: (path: string) => Promise<Response<FolderListing | null>>
  DownloadSetDirectory: (path: string) => Promise<Response<string | null>>
  toastError: (message: string) => void
  log: (...args: unknown[]) => void
}

export interface Crumb {
  label: string
  path: string
}

// "/a/b" → "/", "/a", "/a/b", each named by its last element ("/" for the root).
export function breadcrumb(path: string): Crumb[] {
  const crumbs: Crumb[] = [{ label: '/', path: '/' }]
  let at = ''
  for (const name of path.split('/')) {
    if (!name) continue
    at += '/' + name
    crumbs.push({ label: name, path: at })
  }
  return crumbs
}

// Folder names never hold "/", so joining is plain.
export function childPath(parent: string, name: string): string {
  return parent.endsWith('/') ? parent + name : parent + '/' + name
}

export function createFolderPicker(deps: FolderPickerDeps) {
  const listing = ref<FolderListing | null>(null)
  const loading = ref(false)
  const saving = ref(false)
  // Only the answer to the last folder asked for is shown.
  let asked = 0

  // Shows the folder at path ("" the current download folder). A refused or
  // failed listing keeps the folder shown before.
  async function open(path: string): Promise<void> {
    const call = ++asked
    loading.value = true
    try {
      const res = await deps.DownloadListDirectories(path)
      if (call !== asked) return
      if (res.code === 0 && res.data && Array.isArray(res.data.dirs)) listing.value = res.data
      else deps.toastError((res.code !== 0 && res.msg) || '读取文件夹失败')
    } catch (err) {
      if (call !== asked) return
      deps.log('读取文件夹失败:', err)
      deps.toastError('读取文件夹请求失败')
    } finally {
      if (call === asked) loading.value = false
    }
  }

  const path = computed(() => listing.value?.path ?? '')
  const parent = computed(() => listing.value?.parent ?? '')
  const dirs = computed(() => listing.value?.dirs ?? [])
  const crumbs = computed(() => (listing.value ? breadcrumb(listing.value.path) : []))

  const enter = (name: string) => open(childPath(path.value, name))
  const up = () => (parent.value ? open(parent.value) : Promise.resolve())

  // Stores the folder shown; its stored form when taken, null when refused.
  async function choose(): Promise<string | null> {
    if (!listing.value || saving.value) return null
    saving.value = true
    try {
      const res = await deps.DownloadSetDirectory(listing.value.path)
      if (res.code === 0 && typeof res.data === 'string') return res.data
      deps.toastError(res.msg || '选择下载目录失败')
      return null
    } catch (err) {
      deps.log('选择下载目录失败:', err)
      deps.toastError('选择下载目录失败')
      return null
    } finally {
      saving.value = false
    }
  }

  return { listing, loading, saving, path, parent, dirs, crumbs, open, enter, up, choose }
}

export const bridgeCalls = {
  DownloadListDirectories: api.DownloadListDirectories,
  DownloadSetDirectory: api.DownloadSetDirectory,
}
