import { ref } from 'vue'
import type { RouteLocationRaw } from 'vue-router'
import { QuarkGetCookie, QuarkGetUserInfo } from '../../api'
import { messageOr } from '../../utils/text'
import { toast } from '../../utils/toast'

export function useQuarkCookie(go: (to: RouteLocationRaw) => unknown, api = { QuarkGetCookie, QuarkGetUserInfo }) {
  const cookie = ref('')
  const busy = ref(false)

  // The cookie checked last time, unless the user typed one meanwhile.
  const ready = api
    .QuarkGetCookie()
    .then((res) => {
      if (res.code !== 0) return toast.error(messageOr(res.msg, '读取Cookie失败'))
      if (typeof res.data === 'string' && !cookie.value) cookie.value = res.data
    })
    .catch((err) => {
      console.error('读取夸克Cookie失败:', err)
      toast.error('请求失败')
    })

  return {
    cookie,
    busy,
    ready,
    // The browser opens even with a refused cookie: the one stored before
    // may still list.
    async parse() {
      if (busy.value) return
      busy.value = true
      try {
        const res = await api.QuarkGetUserInfo(cookie.value.trimEnd())
        if (res.code !== 0) toast.error('无效的Cookie')
      } catch (err) {
        console.error('校验夸克Cookie失败:', err)
        toast.error('请求失败')
      } finally {
        busy.value = false
      }
      go({ name: 'QuarkFileBrowser' })
    },
  }
}
