import { ref, watch } from 'vue'
import type { RouteLocationRaw } from 'vue-router'
import { BAIDU_WEB_HOST } from '../../config/drives'
import { baiduShortId, findShareLink } from '../../utils/share-link'
import { toast } from '../../utils/toast'

export function useBaiduLink(go: (to: RouteLocationRaw) => unknown) {
  const link = ref('')
  const code = ref('')
  const noticeOpen = ref(false)

  // Whatever is pasted, the field keeps only the share link; a "?pwd=" that
  // came with it fills the code field.
  watch(
    link,
    (text) => {
      if (!text) return
      const found = findShareLink(text, BAIDU_WEB_HOST)
      if (!found) return
      link.value = found.link
      if (found.pwd !== null) code.value = found.pwd
    },
    { flush: 'sync' },
  )

  return {
    link,
    code,
    noticeOpen,
    parse() {
      if (!link.value.trim()) return toast.error('请输入百度网盘链接')
      noticeOpen.value = true
    },
    agree() {
      noticeOpen.value = false
      const surl = baiduShortId(link.value)
      if (!surl) return toast.error('无效的百度网盘链接')
      go({ name: 'FileBrowser', query: { surl, password: code.value.trim() } })
    },
  }
}
