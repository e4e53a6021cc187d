import { onScopeDispose, ref, watch } from 'vue'
import { Login, QueryAdStatus, QueryLoginStatus } from '../../api'
import { toast } from '../../utils/toast'

export const POLL_INTERVAL_MS = 1000
// A picture that arrives sooner than this never shows the placeholder.
export const PLACEHOLDER_DELAY_MS = 500

export interface LoginDialogInputs {
  visible: boolean
  adMode: boolean
}

export interface LoginDialogApi {
  Login: typeof Login
  QueryLoginStatus: typeof QueryLoginStatus
  QueryAdStatus: typeof QueryAdStatus
}

// One login attempt's scene: a random UUID without its hyphens.
export function newSceneId(): string {
  return crypto.randomUUID().replace(/-/g, '')
}

// The flows of the login dialog. Each time the inputs change while the
// dialog is visible a new flow starts and the one before it is abandoned;
// hiding the dialog or leaving the page abandons it too, so no poll outlives
// the dialog that asked for it.
export function useLoginDialog(
  inputs: () => LoginDialogInputs,
  close: () => void,
  api: LoginDialogApi = { Login, QueryLoginStatus, QueryAdStatus },
) {
  const qrPicture = ref('')
  const loading = ref(false)
  const showPlaceholder = ref(false)
  let flow = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  let placeholderTimer: ReturnType<typeof setTimeout> | undefined

  function stop() {
    flow++
    clearTimeout(timer)
    clearTimeout(placeholderTimer)
    loading.value = false
    showPlaceholder.value = false
  }

  function later(alive: () => boolean, next: () => void) {
    timer = setTimeout(() => alive() && next(), POLL_INTERVAL_MS)
  }

  async function loginFlow(alive: () => boolean) {
    qrPicture.value = ''
    loading.value = true
    placeholderTimer = setTimeout(() => {
      if (alive() && loading.value) showPlaceholder.value = true
    }, PLACEHOLDER_DELAY_MS)
    const scene = newSceneId()
    try {
      const res = await api.Login(scene)
      if (!alive()) return
      if (res.code === 0) qrPicture.value = 'data:image/png;base64,' + (res.data ?? '')
    } catch (err) {
      if (!alive()) return
      console.error('获取登录二维码失败:', err)
    }
    clearTimeout(placeholderTimer)
    loading.value = false
    showPlaceholder.value = false

    const poll = async () => {
      let res
      try {
        res = await api.QueryLoginStatus(scene)
      } catch (err) {
        console.error('查询登录状态失败:', err)
        return
      }
      if (!alive() || res.code !== 0) return
      if (res.msg === 'pending') return later(alive, poll)
      toast.success('登录成功')
      close()
    }
    await poll()
  }

  async function adFlow(alive: () => boolean) {
    const poll = async () => {
      let res
      try {
        res = await api.QueryAdStatus()
      } catch (err) {
        console.error('查询广告状态失败:', err)
        return
      }
      if (!alive() || res.code !== 0) return
      // Only a positive allowance lets a download through.
      if ((res.data ?? 0) > 0) {
        toast.success('获取奖励成功')
        close()
        return
      }
      later(alive, poll)
    }
    await poll()
  }

  watch(
    () => {
      const { visible, adMode } = inputs()
      return [visible, adMode] as const
    },
    ([visible, adMode]) => {
      stop()
      if (!visible) return
      const mine = flow
      const alive = () => mine === flow && inputs().visible
      void (adMode ? adFlow(alive) : loginFlow(alive))
    },
    { immediate: true },
  )
  onScopeDispose(stop)

  return { qrPicture, loading, showPlaceholder }
}
