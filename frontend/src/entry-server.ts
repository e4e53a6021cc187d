// Draws the entry route "/" at build time, as a fresh profile sees it, for
// the built index.html (vite.config.js, prerender): the browser shows that
// markup as soon as the page and its style sheet are there, and main.ts takes
// it over once the script has run. Only what setup renders ends up in it:
// bridge calls, storage, timers and the address run in the browser alone
// (onMounted, main.ts).
import { createMemoryHistory } from 'vue-router'
import { renderToString } from 'vue/server-renderer'
import { ZINDEX_INJECTION_KEY } from 'element-plus/es'
import { makeApp } from './app'

export async function render(): Promise<string> {
  const { app, router } = makeApp(createMemoryHistory('/'), true)
  // Nothing on the first page takes a z-index when it is drawn; the browser
  // keeps Element Plus's own counter, shared with its toasts and boxes.
  app.provide(ZINDEX_INJECTION_KEY, { current: 0 })
  await router.push('/')
  await router.isReady()
  return ariaNames(await renderToString(app))
}

// Components that bind ARIA states as DOM properties (Element Plus's button:
// `ariaDisabled`) get them as aria-* attributes in the browser, but the
// server renderer writes such a name lower-cased as it is ("ariadisabled"),
// and taking the markup over sets no attribute. Written as the browser would.
function ariaNames(markup: string): string {
  return markup.replace(/ aria([a-z]+)=/g, ' aria-$1=')
}
