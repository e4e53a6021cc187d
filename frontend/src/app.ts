import { createApp, createSSRApp } from 'vue'
import type { RouterHistory } from 'vue-router'
import { ID_INJECTION_KEY } from 'element-plus/es'
import App from './App.vue'
import { createAppRouter } from './router'

// Element Plus numbers the ids it gives form controls; the page drawn at
// build time (entry-server.ts) and the page that takes it over in the browser
// must count from the same start, or the taken-over markup would not match.
const ID_PREFIX = 1024

// The app as both sides make it: `hydrate` for taking over the markup drawn
// at build time, otherwise a fresh mount.
export function makeApp(history: RouterHistory, hydrate: boolean) {
  const app = hydrate ? createSSRApp(App) : createApp(App)
  app.provide(ID_INJECTION_KEY, { prefix: ID_PREFIX, current: 0 })
  const router = createAppRouter(history)
  app.use(router)
  return { app, router }
}
