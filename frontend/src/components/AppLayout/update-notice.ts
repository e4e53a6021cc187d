// The notification component with its style, fetched only when there is a
// newer release to tell of.
export function showUpdateNotice(url: string): void {
  ElNotification({
    type: 'success',
    title: '发现新版本',
    message: '检测到新版本可用，下载链接：' + url,
    // stays until closed so the address can be read and copied
    duration: 0,
  })
}
