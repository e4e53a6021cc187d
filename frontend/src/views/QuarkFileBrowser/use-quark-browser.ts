import { computed, ref } from 'vue'
import { IsLogin, QuarkDownload, QuarkList, type QuarkEntry } from '../../api'
import { useBrowserDialogs, useFileBrowser, type BrowserModel } from '../../components/FileBrowser/use-file-browser'
import { toast } from '../../utils/toast'

export const QUARK_PAGE_SIZE = 50

// The account's own drive; the cookie travels through the settings.
export function useQuarkBrowser(api = { IsLogin, QuarkDownload, QuarkList }): BrowserModel {
  const chosenIds = ref<string[]>([])
  const dialogs = useBrowserDialogs()

  // Folders are named by their fid; the root by "".
  const browser = useFileBrowser<QuarkEntry, string>({
    root: '',
    pageSize: QUARK_PAGE_SIZE,
    async fetch(fid, page) {
      const res = await api.QuarkList(fid, String(page))
      if (res.code !== 0) return { ok: false, message: '文件夹解析失败' }
      const entries = res.data?.data?.list ?? []
      const meta = res.data?.metadata
      return { ok: true, listed: { entries, page: meta?._page || page, total: meta?._total ?? entries.length } }
    },
  })

  return {
    ...dialogs,
    rows: computed(() =>
      browser.entries.value.map((e) => ({
        key: e.fid,
        name: e.file_name,
        isDir: e.dir,
        chosen: chosenIds.value.includes(e.fid),
      })),
    ),
    crumbNames: browser.crumbNames,
    page: browser.page,
    total: browser.total,
    pageSize: QUARK_PAGE_SIZE,
    rowDownload: true,
    start: browser.openRoot,
    openRoot: browser.openRoot,
    openCrumb: browser.openCrumb,
    openPage: browser.openPage,
    clickRow(i) {
      const entry = browser.entries.value[i]
      if (entry.dir) return browser.openChild(entry.file_name, entry.fid)
      const ids = chosenIds.value
      chosenIds.value = ids.includes(entry.fid) ? ids.filter((id) => id !== entry.fid) : [...ids, entry.fid]
    },
    downloadRow: (i) =>
      dialogs.act(async () => {
        const entry = browser.entries.value[i]
        if (!(await dialogs.loggedIn(api.IsLogin))) return
        chosenIds.value = [entry.fid]
        toast.success('开始下载文件: ' + entry.file_name)
        const res = await api.QuarkDownload([{ fid: entry.fid, isFile: !entry.dir, file_name: entry.file_name }])
        if (res.code === 0) toast.success('获取直链成功，开始下载')
        else toast.error(res.msg + '，建议更新下夸克Cookie再进行尝试')
      }),
    confirmDownload() {},
  }
}
