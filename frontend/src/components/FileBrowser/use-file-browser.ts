import { computed, reactive, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import type { Response } from '../../api'
import { toast } from '../../utils/toast'

// One level of the breadcrumb: the folder's name and what the drive calls it
// (a path, a folder id). The stack of levels is the browser's whole position,
// so a name holding "/" or two folders of the same name cannot confuse it.
export interface Crumb<F> {
  name: string
  folder: F
}

// A listed entry as the shared list shows it.
export interface Row {
  key: string
  name: string
  isDir: boolean
  chosen: boolean
}

export interface Listed<E> {
  entries: E[]
  page: number
  total: number
  // Drive state that belongs to this answer (Baidu's uk and shareId); run
  // only when the answer is shown.
  commit?: () => void
}

// A drive's listing call: the page it got, or the text of the error toast.
export type ListOutcome<E> = { ok: true; listed: Listed<E> } | { ok: false; message: string }

export interface FileBrowserOptions<E, F> {
  root: F
  pageSize: number
  fetch: (folder: F, page: number) => Promise<ListOutcome<E>>
}

// The pager's total. A drive whose total is the length of the current answer
// can report less than the pages before the current one hold; a pager given
// that total would move itself back to its last page and ask for a listing
// nobody chose. The current page is always kept within the total.
export function pagerTotal(total: number, page: number, pageSize: number): number {
  return Math.max(total, (page - 1) * pageSize + 1, 0)
}

// Breadcrumb, entries and pager of one drive's browser. The position
// (folder, breadcrumb, page) moves only with an answer that is shown: a
// listing that fails keeps what was on screen, and of several listings in
// flight only the one asked for last is shown.
export function useFileBrowser<E, F>(options: FileBrowserOptions<E, F>) {
  const entries = shallowRef<E[]>([])
  const crumbs = ref([]) as Ref<Crumb<F>[]>
  const folder = shallowRef(options.root) as Ref<F>
  const page = ref(1)
  const total = ref(1)
  let latest = 0

  async function open(target: F, path: Crumb<F>[], pageNo: number): Promise<boolean> {
    const ticket = ++latest
    let outcome: ListOutcome<E>
    try {
      outcome = await options.fetch(target, pageNo)
    } catch (err) {
      if (ticket === latest) {
        console.error('列表请求失败:', err)
        toast.error('请求失败')
      }
      return false
    }
    if (ticket !== latest) return false
    if (!outcome.ok) {
      toast.error(outcome.message)
      return false
    }
    const { listed } = outcome
    listed.commit?.()
    entries.value = listed.entries
    page.value = listed.page
    total.value = listed.total
    folder.value = target
    crumbs.value = path
    toast.success('文件夹解析成功')
    return true
  }

  return {
    entries,
    crumbs,
    folder,
    page,
    total,
    crumbNames: computed(() => crumbs.value.map((c) => c.name)),
    openRoot: () => open(options.root, [], 1),
    openCrumb: (i: number) => open(crumbs.value[i].folder, crumbs.value.slice(0, i + 1), 1),
    openChild: (name: string, child: F) => open(child, [...crumbs.value, { name, folder: child }], 1),
    openPage: (p: number) => open(folder.value, crumbs.value, p),
  }
}

// The dialogs every browser owns, and the steps its downloads share.
export function useBrowserDialogs() {
  const login = reactive({ visible: false, adMode: false })
  const confirm = reactive({ visible: false, name: '' })
  let busy = false

  function openLogin(adMode: boolean) {
    login.adMode = adMode
    login.visible = true
  }

  return {
    login,
    confirm,
    openLogin,
    // The back-end login every download needs first; the login dialog
    // opens when it is missing.
    async loggedIn(isLogin: () => Promise<Response>): Promise<boolean> {
      if ((await isLogin()).code === 0) return true
      openLogin(false)
      return false
    },
    // One download action at a time: a second press while the first is
    // still on its way is ignored instead of asking for the link twice.
    async act(action: () => Promise<unknown>) {
      if (busy) return
      busy = true
      try {
        await action()
      } catch (err) {
        console.error('下载请求失败:', err)
        toast.error('请求失败')
      } finally {
        busy = false
      }
    },
  }
}

// The text of a number or text the drive sent as an id: integers in plain
// decimal (never an exponent), texts unchanged.
export function idText(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) {
    return Number.isInteger(value) ? BigInt(value).toString() : String(value)
  }
  return ''
}

// What the shared browser page shows and what its controls call. Each drive
// builds one in its use-<drive>-browser.ts.
export interface BrowserModel {
  rows: ComputedRef<Row[]>
  crumbNames: ComputedRef<string[]>
  page: Ref<number>
  total: Ref<number>
  pageSize: number
  // Quark and 123pan: a download button at the end of each row.
  rowDownload: boolean
  login: { visible: boolean; adMode: boolean }
  confirm: { visible: boolean; name: string }
  start: () => unknown
  openRoot: () => unknown
  openCrumb: (i: number) => unknown
  openPage: (p: number) => unknown
  clickRow: (i: number) => unknown
  downloadRow: (i: number) => unknown
  confirmDownload: () => unknown
}
