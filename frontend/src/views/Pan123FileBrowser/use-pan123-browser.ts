import { computed, shallowRef } from 'vue'
import { IsLogin, OneTwoThreeDownload, OneTwoThreeList, type DownloadReq123List, type Pan123Entry } from '../../api'
import {
  useBrowserDialogs,
  useFileBrowser,
  type BrowserModel,
} from '../../components/FileBrowser/use-file-browser'
import { messageOr } from '../../utils/text'
import { toast } from '../../utils/toast'

export const PAN123_PAGE_SIZE = 100

// What OneTwoThreeDownload takes for one entry.
export function downloadRequest(e: Pan123Entry): DownloadReq123List {
  return {
    downloadReq123: {
      driveId: 0,
      etag: e.Etag,
      fileId: e.FileId,
      s3keyFlag: e.S3KeyFlag,
      type: e.Type,
      fileName: e.FileName,
      size: e.Size,
    },
    is_file: e.Type === 0,
  }
}

// The drive's own code inside a listing: 0 or "0" is a real listing.
const driveOk = (code: number | string | undefined) => code === undefined || String(code) === '0'

// The account's own drive; the token travels through the settings.
export function usePan123Browser(api = { IsLogin, OneTwoThreeDownload, OneTwoThreeList }): BrowserModel {
  const chosen = shallowRef<{ id: string; name: string } | null>(null)
  const dialogs = useBrowserDialogs()

  // Folders are named by their FileId; the root is 0.
  const browser = useFileBrowser<Pan123Entry, number>({
    root: 0,
    pageSize: PAN123_PAGE_SIZE,
    async fetch(id, page) {
      const res = await api.OneTwoThreeList(String(id), String(page))
      // A refused token comes back as a successful call carrying the
      // drive's refusal: that is no listing either.
      if (res.code !== 0 || !driveOk(res.data?.code)) return { ok: false, message: '文件夹解析失败' }
      const entries = res.data?.data?.InfoList ?? []
      return { ok: true, listed: { entries, page, total: res.data?.data?.Total ?? entries.length } }
    },
  })

  return {
    ...dialogs,
    rows: computed(() =>
      browser.entries.value.map((e) => ({
        key: String(e.FileId),
        name: e.FileName,
        isDir: e.Type === 1,
        chosen: String(e.FileId) === chosen.value?.id,
      })),
    ),
    crumbNames: browser.crumbNames,
    page: browser.page,
    total: browser.total,
    pageSize: PAN123_PAGE_SIZE,
    rowDownload: true,
    start: browser.openRoot,
    openRoot: browser.openRoot,
    openCrumb: browser.openCrumb,
    openPage: browser.openPage,
    clickRow(i) {
      const entry = browser.entries.value[i]
      if (entry.Type === 1) return browser.openChild(entry.FileName, entry.FileId)
      const id = String(entry.FileId)
      chosen.value = chosen.value?.id === id ? null : { id, name: entry.FileName }
    },
    downloadRow: (i) =>
      dialogs.act(async () => {
        const entry = browser.entries.value[i]
        if (!(await dialogs.loggedIn(api.IsLogin))) return
        toast.success('开始下载文件: ' + entry.FileName)
        const res = await api.OneTwoThreeDownload([downloadRequest(entry)])
        if (res.code === 0) toast.success('获取直链成功，开始下载')
        else toast.error(messageOr(res.msg, '获取直链失败'))
      }),
    confirmDownload() {},
  }
}
