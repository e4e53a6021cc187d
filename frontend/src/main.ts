// The base variables; components and the services (toast, dialog box,
// notification) bring their own style with them when they are first used.
import 'element-plus/theme-chalk/base.css'
import { createWebHistory } from 'vue-router'
import { captureToken } from './api'
import { makeApp } from './app'

// Before the router exists: it reads the address once when it is created.
captureToken()

// The built index.html carries the entry route "/" already drawn
// (entry-server.ts), and the server answers every other path with the same
// file. At "/" the app takes that markup over; elsewhere index.html's inline
// script has hidden it from the first frame and the app mounts in its place.
const root = document.getElementById('app')!
const html = document.documentElement
const takeOver = root.hasAttribute('data-prerendered') && !html.classList.contains('not-at-entry')
const { app, router } = makeApp(createWebHistory('/'), takeOver)

if (takeOver) {
  // The markup is live only once taken over; text typed before that is
  // given to the fields again (taking over resets them to the app's state).
  const typed = [...root.querySelectorAll('input')].map((input) => [input, input.value] as const)
  void router.isReady().then(() => {
    app.mount(root)
    for (const [input, value] of typed) {
      if (!value || input.value === value || !input.isConnected) continue
      input.value = value
      input.dispatchEvent(new Event('input', { bubbles: true }))
    }
    performance.mark('app-live')
  })
} else {
  app.mount(root)
  html.classList.remove('not-at-entry')
  performance.mark('app-live')
}
