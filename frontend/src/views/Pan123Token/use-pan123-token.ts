import { ref } from 'vue'
import type { RouteLocationRaw } from 'vue-router'
import { OneTwoThreeGetToken, OneTwoThreeLogin } from '../../api'
import { messageOr } from '../../utils/text'
import { toast } from '../../utils/toast'

export function usePan123Token(go: (to: RouteLocationRaw) => unknown, api = { OneTwoThreeGetToken, OneTwoThreeLogin }) {
  const token = ref('')
  const busy = ref(false)

  // The token that passed last time, unless the user typed one meanwhile.
  const ready = api
    .OneTwoThreeGetToken()
    .then((res) => {
      if (res.code !== 0) return toast.error(messageOr(res.msg, '读取Token失败'))
      if (typeof res.data === 'string' && !token.value) token.value = res.data
    })
    .catch((err) => {
      console.error('读取123网盘Token失败:', err)
      toast.error('请求失败')
    })

  return {
    token,
    busy,
    ready,
    async login() {
      const text = token.value.trim()
      // Blanks alone are no token either; the drive would only refuse them.
      if (!text) return toast.warning('请输入Token')
      if (busy.value) return
      busy.value = true
      try {
        const res = await api.OneTwoThreeLogin(text)
        if (res.code !== 0) return toast.error(messageOr(res.msg, '登录失败'))
        toast.success('登录成功')
        go('/pan123-file-browser')
      } catch (err) {
        console.error('123网盘登录失败:', err)
        toast.error('登录失败')
      } finally {
        busy.value = false
      }
    },
  }
}
