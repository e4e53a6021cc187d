import { ref, watch } from 'vue'
import type { LocationQuery, RouteLocationRaw } from 'vue-router'
import { UcGetCookie } from '../../api'
import { UC_WEB_HOST } from '../../config/drives'
import { queryText } from '../../utils/route-query'
import { findShareLink, shareId } from '../../utils/share-link'
import { toast } from '../../utils/toast'

// The cookie is a credential: it reaches the browser in the history entry's
// state, never in the address, which is kept in the history and shown in the
// address bar. An address that carries one is still honoured.
export function ucCookieOf(query: LocationQuery, state: unknown): string {
  const fromState = (state as { ucCookie?: unknown } | null)?.ucCookie
  return queryText(query.cookie) || (typeof fromState === 'string' ? fromState : '')
}

export function useUcLink(go: (to: RouteLocationRaw) => unknown, api = { UcGetCookie }) {
  const link = ref('')
  const code = ref('')
  const cookie = ref('')

  watch(
    link,
    (text) => {
      if (!text) return
      const found = findShareLink(text, UC_WEB_HOST)
      if (!found) return
      link.value = found.link
      if (found.pwd !== null) code.value = found.pwd
    },
    { flush: 'sync' },
  )

  // The cookie given last time, unless the user typed one meanwhile.
  const ready = api
    .UcGetCookie()
    .then((res) => {
      if (res.code === 0 && typeof res.data === 'string' && !cookie.value) cookie.value = res.data
    })
    .catch((err) => {
      console.error('读取UC网盘Cookie失败:', err)
      toast.error('请求失败')
    })

  return {
    link,
    code,
    cookie,
    ready,
    parse() {
      const surl = shareId(link.value)
      if (!surl) return toast.error('无效的UC网盘链接')
      const text = cookie.value.trim()
      if (!text) return toast.warning('请填写完整的链接、提取码和Cookie信息')
      go({ name: 'UCFileBrowser', query: { surl, password: code.value.trim() }, state: { ucCookie: text } })
    },
  }
}
