// The envelope every bound method answers with: code 0 is success, 7 a
// failure (data null), -1 only "需要登录" from QueryAdStatus.
export interface Response<T = unknown> {
  code: number
  data: T
  msg: string
}

export interface QuarkDownloadReq {
  fid: string
  isFile: boolean
  file_name: string
}

export interface DownloadReq123 {
  driveId: number
  etag: string
  fileId: number
  s3keyFlag: string
  type: number
  fileName: string
  size: number
}

export interface DownloadReq123List {
  downloadReq123: DownloadReq123
  is_file: boolean
}

// One row of the download manager, as RecordList answers it.
export interface DownloadRecord {
  id: string
  file_name: string
  file_size: number
  progress: number
  status: string
  update_at: string
  // bytes per second, as the engine measured it at its last refresh
  speed: number
  // done and still sharing with peers (BitTorrent); uploaded counts the
  // bytes sent over the task's life
  seeding?: boolean
  // the task's own speed limit, bytes per second; 0 or missing: none
  limit?: number
  uploaded?: number
  // the check of the file against the checksum its drive listed: "" none
  // known, "pending" not checked yet, then "checking", "ok" or "failed";
  // shown beside the status, which it never changes
  verify?: '' | 'pending' | 'checking' | 'ok' | 'failed'
  // why the task failed (status "error"), and whether its drive link expired
  // and waits for the user to get a new one (it costs an allowance unit)
  msg?: string
  link_expired?: boolean
}

// What a link holds, as ResolveLink answers it; id is what CreateDownload
// takes. size 0: not known yet.
export interface ResolvedFile {
  name: string
  path: string // folder inside the resource, "" at its top
  size: number
}

export interface ResolvedLink {
  id: string
  name: string
  size: number
  files: ResolvedFile[] | null
}

// The folders below one folder, for the page's own folder picker.
// The engine's stored settings, as EngineConfigGet answers them and
// EngineConfigPut takes them (any subset of the keys).
export interface EngineConfig {
  downloadDir: string
  maxRunning: number
  protocolConfig: {
    http: { userAgent: string; connections: number; useServerCtime: boolean }
    bt: { listenPort: number; trackers: string[]; seedKeep: boolean; seedRatio: number; seedTime: number }
    [protocol: string]: Record<string, unknown>
  }
  // downloadLimit: bytes per second for all downloads together, 0 = none
  // scriptTimeLimit: seconds one extension script run may take (1 to 600)
  extra: { downloadLimit: number; scriptTimeLimit?: number; [key: string]: unknown }
  // pwd is never sent back: "" keeps the stored password
  proxy: { enable: boolean; system: boolean; scheme: string; host: string; usr: string; pwd: string }
}

export interface FolderListing {
  path: string // absolute
  parent: string // "" at "/"
  dirs: string[] // names, sorted, hidden ones left out
}

// What the drives' listing methods answer in `data`, as far as the pages
// read it. Lists the drive left out arrive as null.

// One entry of a Baidu Netdisk share. fs_id and isdir come as the drive sent
// them: a number or a text.
export interface BaiduEntry {
  fs_id: number | string
  isdir: number | string
  path: string
  server_filename: string
  md5: string
}

export interface BaiduFileList {
  errno: number
  list: BaiduEntry[] | null
  share_id: number
  uk: number
}

export interface QuarkEntry {
  fid: string
  file_name: string
  dir: boolean
  size: number
}

export interface QuarkListing {
  code: number
  message: string
  data: { list: QuarkEntry[] | null }
  metadata: { _size: number; _page: number; _total: number }
}

export interface UcEntry {
  fid: string
  file_name: string
  file_type: number
  size: number
  share_fid_token: string
}

export interface UcShareData {
  list: UcEntry[] | null
}

export interface Pan123Entry {
  FileId: number
  FileName: string
  Type: number
  Size: number
  Etag: string
  S3KeyFlag: string
}

// The drive's own code travels as it came: a number or a text.
export interface Pan123Listing {
  code: number | string
  message: string
  data: { Next: string; Total: number; InfoList: Pan123Entry[] | null }
}

// The extension catalogue's records, as ExtensionList answers them and
// ExtensionInstall answers the one installed.
export type ExtensionSettingType = 'string' | 'number' | 'boolean'
export type ExtensionValue = string | number | boolean | null

export interface ExtensionOption {
  label: string
  value: ExtensionValue
}

// value: the manifest's default until the user sets one; stored as the
// setting's type, null when unset (or not readable as that type).
export interface ExtensionSetting {
  name: string
  title: string
  description: string
  required: boolean
  type: ExtensionSettingType
  value: ExtensionValue
  options: ExtensionOption[] | null
}

export interface ExtensionScript {
  event: string
  match: { urls: string[] | null; labels: string[] | null } | null
  entry: string // relative to the extension's folder
}

export interface ExtensionRecord {
  identity: string // author@name, or name alone
  name: string
  author: string
  title: string
  description: string
  icon: string
  version: string
  homepage: string
  // where upgrades come from; null for one installed from a folder
  repository: { url: string; directory: string } | null
  scripts: ExtensionScript[] | null
  settings: ExtensionSetting[] | null
  disabled: boolean
  // devMode: runs from devPath, the folder it was installed from, unchanged
  devMode: boolean
  devPath: string
  createdAt: string
  updatedAt: string
}
