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
}

// The folders below one folder, for the page's own folder picker.
export interface FolderListing {
  path: string // absolute
  parent: string // "" at "/"
  dirs: string[] // names, sorted, hidden ones left out
}
