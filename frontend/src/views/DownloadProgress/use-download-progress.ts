// The download manager's logic: formatting of sizes, speeds and remaining
// times, the once-a-second refresh of the record list (and the total speed
// sampled at each one for the header's graph), and the pause, continue,
// delete and checksum actions. Calls and toasts come in as dependencies so
// the logic runs without a page.
import { computed, ref } from 'vue'
import * as api from '../../api'
import type { DownloadRecord, Response } from '../../api'
import { pushSample } from '../../components/SpeedGraph/speed-graph'

export const REFRESH_MS = 1000
// The header's graph covers the last minute, one sample per refresh.
export const SPEED_SAMPLES = 60

const KB = 1024
const MB = KB * 1024
const GB = MB * 1024

// Bytes as the list writes them: "1023 B", "1.50 KB", "12.00 MB", "1.00 GB".
export function formatSize(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0
  if (n < KB) return `${n} B`
  if (n < MB) return `${(n / KB).toFixed(2)} KB`
  if (n < GB) return `${(n / MB).toFixed(2)} MB`
  return `${(n / GB).toFixed(2)} GB`
}

export function formatSpeed(bytesPerSecond: number): string {
  return formatSize(Math.round(bytesPerSecond)) + '/s'
}

// The time the rest of the file takes at the current speed; "--" while it
// cannot be told (no speed, size unknown).
export function formatRemaining(size: number, progress: number, speed: number): string {
  if (!(size > 0) || !(speed > 0) || !Number.isFinite(progress)) return '--'
  const left = (size * (100 - Math.min(Math.max(progress, 0), 100))) / 100
  const s = Math.ceil(left / speed)
  if (s < 60) return `${s}秒`
  if (s < 3600) return `${Math.floor(s / 60)}分${s % 60}秒`
  if (s < 86400) return `${Math.floor(s / 3600)}小时${Math.floor((s % 3600) / 60)}分`
  return `${Math.floor(s / 86400)}天${Math.floor((s % 86400) / 3600)}小时`
}

export function statusWord(status: string): string {
  if (status === 'done') return '已完成'
  if (status === 'pause') return '已暂停'
  return '下载中'
}

// A row at 100 % is complete whatever its status says: no pause button.
export const isComplete = (r: DownloadRecord): boolean => r.progress === 100
// Speed and remaining time are shown only for rows still on their way.
export const isActive = (r: DownloadRecord): boolean => !isComplete(r) && r.status !== 'done'

// A failed task whose drive link expired and waits for the user to get a
// new one ("重新获取链接").
export const isLinkExpired = (r: DownloadRecord): boolean => r.status === 'error' && r.link_expired === true

// What a failed row says about its failure; "" for other rows.
export function failureText(r: DownloadRecord): string {
  if (r.status !== 'error') return ''
  if (r.link_expired) return '链接已过期'
  return r.msg || '下载失败'
}

// A finished torrent still sharing its data with peers.
export const isSeeding = (r: DownloadRecord): boolean => r.status === 'done' && r.seeding === true

// Bytes sent to peers over the size of what was fetched, two decimals
// ("0.00" while nothing was sent or the size is unknown).
export function uploadRatio(r: DownloadRecord): string {
  const size = Number(r.file_size)
  const sent = Number(r.uploaded)
  if (!(size > 0) || !(sent > 0)) return '0.00'
  return (sent / size).toFixed(2)
}

// "限速 512.00 KB/s" for a row with a limit of its own, "" without.
export function limitText(r: DownloadRecord): string {
  const limit = Number(r.limit) || 0
  return limit > 0 ? '限速 ' + formatSpeed(limit) : ''
}

// The tag beside the status for a file check: under way or its outcome.
export function verifyTag(r: DownloadRecord): { text: string; type: 'info' | 'success' | 'danger' } | null {
  if (r.verify === 'checking') return { text: '校验中', type: 'info' }
  if (r.verify === 'ok') return { text: '已校验', type: 'success' }
  if (r.verify === 'failed') return { text: '校验失败', type: 'danger' }
  return null
}

// A finished task whose checksum is known can be checked (again), unless
// a check is under way.
export const canVerify = (r: DownloadRecord): boolean => r.status === 'done' && !!r.verify && r.verify !== 'checking'

// The summed speed of the rows still on their way, bytes per second.
export const activeSpeed = (rows: DownloadRecord[]): number =>
  rows.filter(isActive).reduce((sum, r) => sum + (Number(r.speed) || 0), 0)

// What changed for the user between two refreshes: rows that came to be
// done or failed since (none on the first load).
export function finishedSince(
  before: DownloadRecord[],
  after: DownloadRecord[],
): { done: DownloadRecord[]; failed: DownloadRecord[] } {
  const was = new Map(before.map((r) => [r.id, r.status]))
  const ended = (r: DownloadRecord) => {
    const prev = was.get(r.id)
    return prev !== undefined && prev !== r.status
  }
  return {
    done: after.filter((r) => r.status === 'done' && ended(r)),
    failed: after.filter((r) => r.status === 'error' && ended(r)),
  }
}

export interface Toasts {
  success(message: string): void
  error(message: string): void
}

export interface DownloadDeps {
  RecordList: () => Promise<Response<DownloadRecord[] | null>>
  PausedTask: (id: string) => Promise<Response>
  ContinueTask: (id: string) => Promise<Response>
  DeleteTask: (id: string, force: 'true' | 'false') => Promise<Response>
  TaskSetLimit: (id: string, bytesPerSecond: number) => Promise<Response>
  TaskVerify: (id: string) => Promise<Response>
  TaskOpenFolder: (id: string) => Promise<Response>
  // Inside the desktop window, where a folder can be opened.
  inWindow: boolean
  TaskRefreshLink: (id: string) => Promise<Response>
  toast: Toasts
  log: (...args: unknown[]) => void
}

export interface Timers {
  setInterval: (fn: () => void, ms: number) => unknown
  clearInterval: (handle: unknown) => void
}

const realTimers: Timers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
}

// Runs task now and then every ms until stopped. A tick that comes while
// the last run is still going is skipped, so slow answers never pile up.
export function createPoller(task: () => Promise<void>, ms: number, timers: Timers = realTimers) {
  let handle: unknown = null
  let busy = false
  const tick = () => {
    if (busy) return
    busy = true
    task().finally(() => (busy = false))
  }
  return {
    start() {
      if (handle !== null) return
      tick()
      handle = timers.setInterval(tick, ms)
    },
    stop() {
      if (handle === null) return
      timers.clearInterval(handle)
      handle = null
    },
    get running() {
      return handle !== null
    },
  }
}

export function createDownloadProgress(deps: DownloadDeps, timers: Timers = realTimers) {
  const records = ref<DownloadRecord[]>([])
  // The total speed at each applied refresh, oldest first.
  const speedSamples = ref<number[]>([])
  // Answers are applied in the order their calls were made, and an answer to
  // a call made before a pause, continue or delete changed the list here
  // would undo that change, so it is dropped too.
  let issued = 0
  let applied = 0

  async function refresh(): Promise<void> {
    const call = ++issued
    try {
      const res = await deps.RecordList()
      if (call <= applied) return
      if (res.code === 0) {
        applied = call
        const before = records.value
        records.value = Array.isArray(res.data) ? res.data : []
        const { done, failed } = finishedSince(before, records.value)
        for (const r of done) deps.toast.success('下载完成：' + r.file_name)
        for (const r of failed) deps.toast.error('下载失败：' + r.file_name)
        speedSamples.value = pushSample(speedSamples.value, activeSpeed(records.value), SPEED_SAMPLES)
      } else {
        deps.toast.error(res.msg || '获取下载记录失败')
      }
    } catch {
      deps.toast.error('获取下载记录请求失败')
    }
  }

  function changedHere() {
    applied = issued
  }

  function setStatus(id: string, status: string) {
    const row = records.value.find((r) => r.id === id)
    if (row) row.status = status
    changedHere()
  }

  async function togglePause(record: DownloadRecord): Promise<void> {
    const id = record.id
    try {
      if (record.status === 'pause') {
        const res = await deps.ContinueTask(id)
        if (res.code !== 0) return deps.toast.error(res.msg || '操作失败')
        setStatus(id, 'running')
        deps.toast.success('继续下载')
      } else {
        const res = await deps.PausedTask(id)
        if (res.code !== 0) return deps.toast.error(res.msg || '操作失败')
        setStatus(id, 'pause')
        deps.toast.success('暂停成功')
      }
    } catch (err) {
      deps.log('操作失败:', err)
      deps.toast.error('操作请求失败')
    }
  }

  // Deletes a task; keepFiles leaves its downloaded file on disk. True when
  // done (the confirmation box may close), false when it stays open.
  async function remove(id: string, keepFiles: boolean): Promise<boolean> {
    try {
      const res = await deps.DeleteTask(id, keepFiles ? 'false' : 'true')
      if (res.code !== 0) {
        deps.toast.error(res.msg || '删除失败')
        return false
      }
      records.value = records.value.filter((r) => r.id !== id)
      changedHere()
      void refresh()
      deps.toast.success('删除成功')
      return true
    } catch {
      deps.toast.error('删除请求失败')
      return false
    }
  }

  // kb: KB per second, 0 lifts the limit. True when the engine took it.
  async function setLimit(id: string, kb: number): Promise<boolean> {
    const bytes = Math.round(kb * 1024)
    if (!Number.isFinite(bytes) || bytes < 0) {
      deps.toast.error('请输入不小于 0 的数字')
      return false
    }
    try {
      const res = await deps.TaskSetLimit(id, bytes)
      if (res.code !== 0) {
        deps.toast.error(res.msg || '设置限速失败')
        return false
      }
      const row = records.value.find((r) => r.id === id)
      if (row) row.limit = bytes
      deps.toast.success(bytes > 0 ? '已限速 ' + formatSpeed(bytes) : '已取消限速')
      return true
    } catch (err) {
      deps.log('设置限速失败:', err)
      deps.toast.error('设置限速请求失败')
      return false
    }
  }

  // Starts a check of the task's file; the row shows it under way at once.
  async function verify(id: string): Promise<boolean> {
    try {
      const res = await deps.TaskVerify(id)
      if (res.code !== 0) {
        deps.toast.error(res.msg || '校验失败')
        return false
      }
      const row = records.value.find((r) => r.id === id)
      if (row) row.verify = 'checking'
      changedHere()
      return true
    } catch (err) {
      deps.log('校验失败:', err)
      deps.toast.error('校验请求失败')
      return false
    }
  }

  // Opens the folder of a finished task in the system's file manager.
  async function openFolder(id: string): Promise<void> {
    try {
      const res = await deps.TaskOpenFolder(id)
      if (res.code !== 0) deps.toast.error(res.msg || '无法打开文件夹')
    } catch (err) {
      deps.log('打开文件夹失败:', err)
      deps.toast.error('打开文件夹请求失败')
    }
  }
  const canOpenFolder = (r: DownloadRecord): boolean => deps.inWindow && r.status === 'done'

  // Asks for a fresh link of a row whose link expired; the task goes on.
  // Only one ask per row at a time: each one may cost an allowance unit.
  const renewing = ref(new Set<string>())
  async function refreshLink(id: string): Promise<boolean> {
    if (renewing.value.has(id)) return false
    renewing.value.add(id)
    try {
      const res = await deps.TaskRefreshLink(id)
      if (res.code !== 0) {
        deps.toast.error(res.msg || '重新获取链接失败')
        void refresh()
        return false
      }
      const row = records.value.find((r) => r.id === id)
      if (row) row.link_expired = false
      setStatus(id, 'running')
      deps.toast.success('已重新获取链接，继续下载')
      return true
    } catch (err) {
      deps.log('重新获取链接失败:', err)
      deps.toast.error('重新获取链接请求失败')
      return false
    } finally {
      renewing.value.delete(id)
    }
  }

  const activeRows = computed(() => records.value.filter(isActive))
  // Shown while at least one row is on its way.
  const totalSpeed = computed(() => (records.value.some(isActive) ? formatSpeed(activeSpeed(records.value)) : ''))
  // The graph is drawn while the last minute saw any speed.
  const showGraph = computed(() => speedSamples.value.some((v) => v > 0))

  const poller = createPoller(refresh, REFRESH_MS, timers)
  return {
    records,
    totalSpeed,
    speedSamples,
    showGraph,
    verify,
    openFolder,
    canOpenFolder,
    refresh,
    togglePause,
    remove,
    setLimit,
    refreshLink,
    renewing,
    start: poller.start,
    stop: poller.stop,
    poller,
  }
}

export const bridgeCalls = {
  RecordList: api.RecordList,
  PausedTask: api.PausedTask,
  ContinueTask: api.ContinueTask,
  DeleteTask: api.DeleteTask,
  TaskSetLimit: api.TaskSetLimit,
  TaskVerify: api.TaskVerify,
  TaskOpenFolder: api.TaskOpenFolder,
  TaskRefreshLink: api.TaskRefreshLink,
}
