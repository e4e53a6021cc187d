// The "新建下载" dialog's logic: a link typed in (http(s), magnet, a .torrent
// path or file: URL) or a .torrent file chosen from disk (sent as a data
// URI), resolved by the program into a name, a size and a file list; then
// the folder, the connections (HTTP only) and the files to fetch, and the
// task is created. Calls and toasts come in as dependencies so the logic
// runs without a page.
import { computed, ref } from 'vue'
import * as api from '../../api'
import type { ResolvedFile, ResolvedLink, Response } from '../../api'

export const DEFAULT_CONNECTIONS = 16
export const MAX_CONNECTIONS = 128
export const TORRENT_MIME = 'application/x-bittorrent'

export const isHttpLink = (link: string): boolean => /^https?:\/\//i.test(link.trim())

// A .torrent's bytes as the data URI the program takes.
export function torrentDataUri(bytes: Uint8Array): string {
  let binary = ''
  // In slices: one call with every byte as an argument overflows the stack.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  }
  return `data:${TORRENT_MIME};base64,${btoa(binary)}`
}

// "cd1/01.flac" for a file in a folder of the resource, "cover.jpg" at its top.
export const filePath = (f: ResolvedFile): string => (f.path ? `${f.path}/${f.name}` : f.name)

// Connections as the program takes them: a whole number from 1 to 128.
export function clampConnections(n: number): number {
  if (!Number.isFinite(n)) return DEFAULT_CONNECTIONS
  return Math.min(Math.max(Math.round(n), 1), MAX_CONNECTIONS)
}

// The download folder setting as the dialog shows it: "" while none was
// chosen ("./" is the program's working directory, not the user's choice).
export const shownFolder = (stored: string | null | undefined): string =>
  !stored || stored === '.' || stored === './' ? '' : stored

export interface NewDownloadDeps {
  ResolveLink: (link: string) => Promise<Response<ResolvedLink | null>>
  CreateDownload: (resolveId: string, folder: string, connections: number, selectFiles: number[]) => Promise<Response<string | null>>
  DownloadPath: () => Promise<Response<string | null>>
  toast: { success(message: string): void; error(message: string): void }
  log: (...args: unknown[]) => void
}

export function createNewDownload(deps: NewDownloadDeps) {
  const link = ref('')
  // A .torrent chosen from disk stands in for the link while it is set.
  const torrentName = ref('')
  const torrentData = ref('')
  const folder = ref('')
  const connections = ref(DEFAULT_CONNECTIONS)
  const resolved = ref<ResolvedLink | null>(null)
  const selected = ref<boolean[]>([])
  const resolving = ref(false)
  const creating = ref(false)
  // Only the answer for the source asked last is taken.
  let asked = 0

  const source = computed(() => torrentData.value || link.value.trim())
  const http = computed(() => !torrentData.value && isHttpLink(link.value))
  const files = computed<ResolvedFile[]>(() => resolved.value?.files ?? [])
  // A torrent's files are chosen one by one; an HTTP link is one file.
  const choosesFiles = computed(() => resolved.value !== null && !http.value && files.value.length > 0)
  const selectedCount = computed(() => selected.value.filter(Boolean).length)
  const selectedSize = computed(() =>
    files.value.reduce((sum, f, i) => (selected.value[i] ? sum + (Number(f.size) || 0) : sum), 0),
  )
  const allSelected = computed(() => files.value.length > 0 && selectedCount.value === files.value.length)

  // Anything resolved belongs to the source it came from.
  function forget() {
    ++asked
    resolved.value = null
    selected.value = []
    resolving.value = false
  }

  // The dialog opens empty, at the current download folder.
  async function open(): Promise<void> {
    link.value = ''
    torrentName.value = ''
    torrentData.value = ''
    connections.value = DEFAULT_CONNECTIONS
    forget()
    folder.value = ''
    try {
      const res = await deps.DownloadPath()
      if (res.code === 0) folder.value = shownFolder(typeof res.data === 'string' ? res.data : '')
    } catch (err) {
      deps.log('读取下载目录失败:', err)
    }
  }

  function setLink(value: string) {
    link.value = value
    torrentName.value = ''
    torrentData.value = ''
    forget()
  }

  async function resolve(): Promise<boolean> {
    const what = source.value
    if (!what) {
      deps.toast.error('请输入下载链接或选择种子文件')
      return false
    }
    const call = ++asked
    resolving.value = true
    resolved.value = null
    try {
      const res = await deps.ResolveLink(what)
      if (call !== asked) return false
      if (res.code !== 0 || !res.data) {
        deps.toast.error(res.msg || '解析链接失败')
        return false
      }
      resolved.value = res.data
      selected.value = (res.data.files ?? []).map(() => true)
      return true
    } catch (err) {
      if (call !== asked) return false
      deps.log('解析链接失败:', err)
      deps.toast.error('解析链接请求失败')
      return false
    } finally {
      if (call === asked) resolving.value = false
    }
  }

  // A .torrent file chosen from disk: read here, sent as a data URI, and
  // resolved at once.
  async function chooseTorrent(file: { name: string; arrayBuffer(): Promise<ArrayBuffer> }): Promise<boolean> {
    let data: string
    try {
      data = torrentDataUri(new Uint8Array(await file.arrayBuffer()))
    } catch (err) {
      deps.log('读取种子文件失败:', err)
      deps.toast.error('读取种子文件失败')
      return false
    }
    link.value = ''
    forget()
    torrentName.value = file.name
    torrentData.value = data
    return resolve()
  }

  function selectAll(on: boolean) {
    selected.value = files.value.map(() => on)
  }

  // What CreateDownload gets for the files: empty when every file is chosen.
  const selection = computed(() =>
    allSelected.value ? [] : selected.value.flatMap((on, i) => (on ? [i] : [])),
  )

  // Creates the task; its id when made, null otherwise (the dialog stays).
  async function start(): Promise<string | null> {
    const r = resolved.value
    if (!r || creating.value) return null
    if (choosesFiles.value && selectedCount.value === 0) {
      deps.toast.error('请至少选择一个文件')
      return null
    }
    creating.value = true
    try {
      const res = await deps.CreateDownload(
        r.id,
        folder.value.trim(),
        http.value ? clampConnections(connections.value) : 0,
        choosesFiles.value ? selection.value : [],
      )
      if (res.code !== 0 || typeof res.data !== 'string') {
        deps.toast.error(res.msg || '创建下载失败')
        return null
      }
      // The resolve is used up: another start needs a new one.
      forget()
      deps.toast.success('已开始下载')
      return res.data
    } catch (err) {
      deps.log('创建下载失败:', err)
      deps.toast.error('创建下载请求失败')
      return null
    } finally {
      creating.value = false
    }
  }

  return {
    link,
    torrentName,
    folder,
    connections,
    resolved,
    selected,
    resolving,
    creating,
    http,
    files,
    choosesFiles,
    selectedCount,
    selectedSize,
    allSelected,
    selection,
    open,
    setLink,
    resolve,
    chooseTorrent,
    selectAll,
    start,
  }
}

export const bridgeCalls = {
  ResolveLink: api.ResolveLink,
  CreateDownload: api.CreateDownload,
  DownloadPath: api.DownloadPath,
}
