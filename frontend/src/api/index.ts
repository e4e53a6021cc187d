// One function per bound method of ApiGroup, arguments in the method's order.
import { call } from './transport'
import type {
  BaiduFileList,
  DownloadRecord,
  DownloadReq123List,
  EngineConfig,
  ExtensionRecord,
  ExtensionValue,
  FolderListing,
  Pan123Listing,
  QuarkDownloadReq,
  QuarkListing,
  ResolvedLink,
  Response,
  UcShareData,
} from './types'

export type * from './types'
export { captureToken } from './token'
export { hasWindowBridge } from './transport'

type Answer<T = unknown> = Promise<Response<T>>

// Baidu Netdisk
export const FileList = (page: string, uk: string, shareId: string, dir: string, surl: string, pwd: string): Answer<BaiduFileList> =>
  call('FileList', [page, uk, shareId, dir, surl, pwd])
export const Start = (shareId: string, uk: string, fsId: string, md5: string): Answer =>
  call('Start', [shareId, uk, fsId, md5])

// Account service
export const Login = (sceneId: string): Answer<string | null> => call('Login', [sceneId])
export const QueryLoginStatus = (sceneId: string): Answer => call('QueryLoginStatus', [sceneId])
export const QueryAdStatus = (): Answer<number | null> => call('QueryAdStatus', [])
export const IsLogin = (): Answer => call('IsLogin', [])

// Download records
export const RecordList = (): Answer<DownloadRecord[] | null> => call('RecordList', [])
export const PausedTask = (id: string): Answer => call('PausedTask', [id])
export const ContinueTask = (id: string): Answer => call('ContinueTask', [id])
export const DeleteTask = (id: string, force: 'true' | 'false'): Answer => call('DeleteTask', [id, force])
// The task's own speed limit in bytes per second; 0 lifts it.
export const TaskSetLimit = (id: string, bytesPerSecond: number): Answer => call('TaskSetLimit', [id, bytesPerSecond])
// Checks a finished task's file against its listed checksum (again).
export const TaskVerify = (id: string): Answer => call('TaskVerify', [id])
// Opens the task's folder in the system's file manager (desktop window only).
export const TaskOpenFolder = (id: string): Answer => call('TaskOpenFolder', [id])
// A fresh link for a task whose drive link expired; the task then goes on.
export const TaskRefreshLink = (id: string): Answer => call('TaskRefreshLink', [id])

// Quark Cloud Drive
export const QuarkList = (folderId: string, page: string): Answer<QuarkListing> => call('QuarkList', [folderId, page])
export const QuarkDownload = (reqs: QuarkDownloadReq[]): Answer => call('QuarkDownload', [reqs])
export const QuarkGetUserInfo = (cookie: string): Answer => call('QuarkGetUserInfo', [cookie])
export const QuarkGetCookie = (): Answer<string | null> => call('QuarkGetCookie', [])

// 123pan
export const OneTwoThreeDownload = (reqs: DownloadReq123List[]): Answer => call('OneTwoThreeDownload', [reqs])
export const OneTwoThreeGetToken = (): Answer<string | null> => call('OneTwoThreeGetToken', [])
export const OneTwoThreeList = (folderId: string, page: string): Answer<Pan123Listing> => call('OneTwoThreeList', [folderId, page])
export const OneTwoThreeLogin = (token: string): Answer => call('OneTwoThreeLogin', [token])

// UC Cloud Drive
export const UcDetail = (surl: string, password: string, folderId: string, cookie: string, page: number): Answer<UcShareData> =>
  call('UcDetail', [surl, password, folderId, cookie, page])
export const UcDownload = (surl: string, cookie: string, fids: string[], shareFidTokens: string[]): Answer =>
  call('UcDownload', [surl, cookie, fids, shareFidTokens])
export const UcGetCookie = (): Answer<string | null> => call('UcGetCookie', [])

// Version, update check and download folder
export const CheckUpdate = (): Answer<string> => call('CheckUpdate', [])
export const Information = (): Answer<string> => call('Information', [])
export const DownloadPath = (): Answer<string | null> => call('DownloadPath', [])
export const DownloadSelectDirectory = (): Answer<string> => call('DownloadSelectDirectory', [])
// The page's own folder picker, where the shell has no folder dialog
// (headless mode): "" lists the current download folder.
export const DownloadListDirectories = (path: string): Answer<FolderListing> => call('DownloadListDirectories', [path])
export const DownloadSetDirectory = (path: string): Answer<string> => call('DownloadSetDirectory', [path])

// Engine settings
export const EngineConfigGet = (): Answer<EngineConfig> => call('EngineConfigGet', [])
export const EngineConfigPut = (config: Partial<EngineConfig>): Answer => call('EngineConfigPut', [config])
// A new download from any link: an http(s) URL, a magnet link, a .torrent
// path or file: URL, or a .torrent's bytes as a data URI. folder "" is the
// current download folder, connections 0 the protocol's default, selectFiles
// empty every file; answers the new task's id.
export const ResolveLink = (link: string): Answer<ResolvedLink | null> => call('ResolveLink', [link])
export const CreateDownload = (resolveId: string, folder: string, connections: number, selectFiles: number[]): Answer<string | null> =>
  call('CreateDownload', [resolveId, folder, connections, selectFiles])

// Extensions. source: an absolute folder on this machine (devMode "true"
// runs it from there instead of a copy) or a Git address, optionally with
// "#folder" inside the repository. ExtensionUpgradeCheck answers the newer
// version, "" when there is none. settings: name → value of the setting's
// type, null clears it.
export const ExtensionList = (): Answer<ExtensionRecord[] | null> => call('ExtensionList', [])
export const ExtensionInstall = (source: string, devMode: 'true' | 'false'): Answer<ExtensionRecord | null> =>
  call('ExtensionInstall', [source, devMode])
export const ExtensionUpgradeCheck = (identity: string): Answer<string | null> => call('ExtensionUpgradeCheck', [identity])
export const ExtensionUpgrade = (identity: string): Answer => call('ExtensionUpgrade', [identity])
export const ExtensionSwitch = (identity: string, enabled: 'true' | 'false'): Answer => call('ExtensionSwitch', [identity, enabled])
export const ExtensionDelete = (identity: string): Answer => call('ExtensionDelete', [identity])
export const ExtensionUpdateSettings = (identity: string, settings: Record<string, ExtensionValue>): Answer =>
  call('ExtensionUpdateSettings', [identity, settings])
