import { computed, ref, shallowRef } from 'vue'
import { FileList, IsLogin, QueryAdStatus, Start, type BaiduEntry } from '../../api'
import {
  idText,
  useBrowserDialogs,
  useFileBrowser,
  type BrowserModel,
} from '../../components/FileBrowser/use-file-browser'
import { isShortId } from '../../utils/share-link'
import { messageOr } from '../../utils/text'
import { toast } from '../../utils/toast'

export const BAIDU_PAGE_SIZE = 50

// The drive sends isdir as 1 or "1" for a folder.
export const isBaiduFolder = (e: BaiduEntry) => idText(e.isdir) === '1'

export function useBaiduBrowser(
  share: { surl: string; password: string },
  api = { FileList, IsLogin, QueryAdStatus, Start },
): BrowserModel {
  // The share's numbers, from the last root listing; sub-folders need them.
  const uk = ref('')
  const shareId = ref('')
  const chosen = shallowRef<BaiduEntry | null>(null)
  const dialogs = useBrowserDialogs()

  // Folders are named by their path in the share; the root by "".
  const browser = useFileBrowser<BaiduEntry, string>({
    root: '',
    pageSize: BAIDU_PAGE_SIZE,
    async fetch(dir, page) {
      // The short id goes into the drive's addresses as it is.
      if (!isShortId(share.surl)) return { ok: false, message: '无效的百度网盘链接' }
      // Every page of the root is a root listing (without uk and shareId):
      // the drive lists the root only that way, and answers them afresh.
      const root = dir === ''
      const res = await api.FileList(
        String(page),
        root ? '' : uk.value,
        root ? '' : shareId.value,
        dir,
        share.surl,
        share.password,
      )
      if (res.code !== 0) return { ok: false, message: '文件夹解析失败' }
      const entries = res.data?.list ?? []
      return {
        ok: true,
        listed: {
          entries,
          page,
          total: entries.length,
          commit() {
            if (!root) return
            uk.value = idText(res.data.uk)
            shareId.value = idText(res.data.share_id)
          },
        },
      }
    },
  })

  const chosenId = computed(() => (chosen.value ? idText(chosen.value.fs_id) : null))

  return {
    ...dialogs,
    rows: computed(() =>
      browser.entries.value.map((e) => ({
        key: idText(e.fs_id),
        name: e.server_filename,
        isDir: isBaiduFolder(e),
        chosen: idText(e.fs_id) === chosenId.value,
      })),
    ),
    crumbNames: browser.crumbNames,
    page: browser.page,
    total: browser.total,
    pageSize: BAIDU_PAGE_SIZE,
    rowDownload: false,
    start: browser.openRoot,
    openRoot: browser.openRoot,
    openCrumb: browser.openCrumb,
    openPage: browser.openPage,
    clickRow(i) {
      const entry = browser.entries.value[i]
      if (isBaiduFolder(entry)) return browser.openChild(entry.server_filename, entry.path)
      chosen.value = entry
      dialogs.confirm.name = entry.server_filename
      dialogs.confirm.visible = true
    },
    downloadRow() {},
    confirmDownload: () =>
      dialogs.act(async () => {
        const file = chosen.value
        if (!file || !(await dialogs.loggedIn(api.IsLogin))) return
        const allowance = await api.QueryAdStatus()
        if (allowance.code !== 0) return toast.error('查询广告状态失败, 请联系作者')
        if ((allowance.data ?? 0) <= 0) return dialogs.openLogin(true)
        dialogs.confirm.visible = false
        toast.success('开始下载文件: ' + file.server_filename)
        const res = await api.Start(shareId.value, uk.value, idText(file.fs_id), file.md5)
        if (res.code === 0) toast.success('获取直链成功，开始下载')
        else toast.error(messageOr(res.msg, '获取直链失败'))
      }),
  }
}
