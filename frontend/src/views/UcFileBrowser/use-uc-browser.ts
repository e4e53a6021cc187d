import { computed, shallowRef } from 'vue'
import { IsLogin, UcDetail, UcDownload, type UcEntry } from '../../api'
import {
  useBrowserDialogs,
  useFileBrowser,
  type BrowserModel,
} from '../../components/FileBrowser/use-file-browser'
import { messageOr } from '../../utils/text'
import { toast } from '../../utils/toast'

export const UC_PAGE_SIZE = 50

export function useUcBrowser(
  share: { surl: string; password: string; cookie: string },
  api = { IsLogin, UcDetail, UcDownload },
): BrowserModel {
  const chosen = shallowRef<UcEntry | null>(null)
  const dialogs = useBrowserDialogs()

  // Folders are named by their fid; the share's root is "0".
  const browser = useFileBrowser<UcEntry, string>({
    root: '0',
    pageSize: UC_PAGE_SIZE,
    async fetch(fid, page) {
      const res = await api.UcDetail(share.surl, share.password, fid, share.cookie, page)
      if (res.code !== 0) return { ok: false, message: messageOr(res.msg, '文件夹解析失败') }
      const entries = res.data?.list ?? []
      return { ok: true, listed: { entries, page, total: entries.length } }
    },
  })

  return {
    ...dialogs,
    rows: computed(() =>
      browser.entries.value.map((e) => ({
        key: e.fid,
        name: e.file_name,
        isDir: e.file_type === 0,
        chosen: e.fid === chosen.value?.fid,
      })),
    ),
    crumbNames: browser.crumbNames,
    page: browser.page,
    total: browser.total,
    pageSize: UC_PAGE_SIZE,
    rowDownload: false,
    start: browser.openRoot,
    openRoot: browser.openRoot,
    openCrumb: browser.openCrumb,
    openPage: browser.openPage,
    clickRow(i) {
      const entry = browser.entries.value[i]
      if (entry.file_type === 0) return browser.openChild(entry.file_name, entry.fid)
      chosen.value = entry
      dialogs.confirm.name = entry.file_name
      dialogs.confirm.visible = true
    },
    downloadRow() {},
    confirmDownload: () =>
      dialogs.act(async () => {
        const file = chosen.value
        if (!file || !(await dialogs.loggedIn(api.IsLogin))) return
        dialogs.confirm.visible = false
        toast.success('开始下载文件: ' + file.file_name)
        const res = await api.UcDownload(share.surl, share.cookie, [file.fid], [file.share_fid_token])
        if (res.code === 0) toast.success('获取直链成功，开始下载')
        else toast.error(messageOr(res.msg, '获取直链失败'))
      }),
  }
}
