// Page benchmark: the real executable in headless mode, looked at by
// Debian's Chromium over loopback. Prints, never asserts:
//
// 1. the entry route's weight: the script and style the browser fetched to
//    show "/", as sent (compressed) and unpacked;
// 2. time to the first page shown: from the start of navigation to the
//    first frame after the routed page is in the document and rendered,
//    cold (fresh browser context, nothing cached) and warm (reload), and
//    when the page is live (its script has taken it over); the same, cold,
//    for a deep link ("/download-progress");
// 3. the download manager with 20 running rows that all change every
//    second: the share of the page's main thread spent busy (the browser's
//    own task-duration counter) and its memory after garbage collection
//    over the run (script heap, DOM nodes, event listeners).
//
// The record list of (3) is answered by the benchmark in place of the
// executable, so every row moves on each refresh (the engine would queue
// all but five of 20 tasks).
//
//   cd tests/e2e && ../../scripts/loopback.sh node ../../bench/pages_bench.mjs [--minutes N] [--loads N]
//
// --minutes: length of run (3), default 1 (10 for the full check);
// --loads: navigations measured in (2), default 10.
import { parseArgs } from 'node:util'
import { launchBrowser, newPage, startCorvel, startFeed } from '../tests/e2e/lib/harness.mjs'

const { values: opts } = parseArgs({
  options: { minutes: { type: 'string', default: '1' }, loads: { type: 'string', default: '10' } },
})
const minutes = Number(opts.minutes)
const loads = Number(opts.loads)

const kb = (bytes) => (bytes / 1024).toFixed(1) + ' KB'
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const feed = await startFeed()
feed.tag = 'v1.3.7' // no update notice
const corvel = await startCorvel(feed.url)
const browser = await launchBrowser()
try {
  await entryWeight()
  await firstPageShown()
  await deepLinkShown()
  await downloadsPage()
} finally {
  await browser.close()
  await corvel.stop()
  await feed.close()
}

async function entryWeight() {
  const page = await newPage(browser)
  await page.goto(corvel.url('/'))
  await page.locator('.app-layout__main > :first-child').waitFor()
  await page.waitForLoadState('networkidle')
  const files = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .filter((e) => /\.(js|css)$/.test(new URL(e.name).pathname))
      .map((e) => ({ name: new URL(e.name).pathname, sent: e.encodedBodySize, size: e.decodedBodySize })),
  )
  const sent = files.reduce((s, f) => s + f.sent, 0)
  const size = files.reduce((s, f) => s + f.size, 0)
  console.log('entry route "/": script and style')
  for (const f of files) console.log(`  ${f.name.padEnd(40)} ${kb(f.sent).padStart(10)} sent  ${kb(f.size).padStart(10)} unpacked`)
  console.log(`  total${' '.repeat(35)} ${kb(sent).padStart(10)} sent  ${kb(size).padStart(10)} unpacked   (target ≤ 150 KB sent)`)
  await page.context().close()
}

// Records, once the routed page is in the document and rendered, the first
// frame after it. Rendered: the page files carry "/" drawn in advance, kept
// hidden at other addresses until the app replaces it, and hidden markup is
// not a page shown.
function markShown(selector) {
  new MutationObserver((_, observer) => {
    const page = document.querySelector(selector)
    if (!page?.checkVisibility()) return
    observer.disconnect()
    requestAnimationFrame(() => (window.__shown = performance.now()))
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] })
}

// Shown, and live: when the app had taken the page over ("app-live", set by
// the page's script; a build without it is live when it shows its page).
async function loadTimes(page) {
  await page.waitForFunction(() => window.__shown !== undefined)
  await page.waitForFunction(() => document.readyState === 'complete')
  // FCP is reported once the frame is on screen; it waits for the rasters.
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0)
  return page.evaluate(() => {
    const live = performance.getEntriesByName('app-live')[0]
    const ended = (re) => performance.getEntriesByType('resource').find((e) => re.test(e.name))?.responseEnd ?? NaN
    return {
      shown: window.__shown,
      live: live ? live.startTime : window.__shown,
      html: performance.getEntriesByType('navigation')[0].responseEnd,
      css: ended(/\/assets\/index-[^/]*\.css$/),
      js: ended(/\/assets\/index-[^/]*\.js$/),
      fcp: performance.getEntriesByName('first-contentful-paint')[0].startTime,
    }
  })
}

// Where a cold load's time goes: the page, style sheet and entry script
// received, the first contentful paint on screen, the app live.
function timeline(times) {
  const at = (key) => median(times.map((t) => t[key])).toFixed(0)
  console.log(
    `  cold, medians: page received ${at('html')} ms, style ${at('css')} ms, script ${at('js')} ms,` +
      ` first contentful paint ${at('fcp')} ms, live ${at('live')} ms`,
  )
}

function line(label, times) {
  const shown = times.map((t) => t.shown)
  const live = times.map((t) => t.live)
  console.log(
    `  ${label}: median ${median(shown).toFixed(0)} ms, max ${Math.max(...shown).toFixed(0)} ms;` +
      ` live: median ${median(live).toFixed(0)} ms, max ${Math.max(...live).toFixed(0)} ms`,
  )
}

// `loads` fresh browser contexts opening `address` cold (and, with warm,
// reloading it once), each page counted as shown when `shownSelector` is
// rendered and visible.
async function loadsOf(address, shownSelector, { warm = false } = {}) {
  const times = { cold: [], warm: [] }
  for (let i = 0; i < loads; i++) {
    const page = await newPage(browser)
    await page.addInitScript(markShown, shownSelector)
    await page.goto(corvel.url(address))
    times.cold.push(await loadTimes(page))
    if (warm) {
      await page.reload()
      times.warm.push(await loadTimes(page))
    }
    await page.context().close()
  }
  return times
}

async function firstPageShown() {
  const { cold, warm } = await loadsOf('/', '.app-layout__main > :first-child', { warm: true })
  console.log(`first page shown, from navigation (${loads} loads; target < 300 ms)`)
  line('cold', cold)
  line('warm', warm)
  timeline(cold)
}

// Another address typed or reloaded: the downloads page, cold.
async function deepLinkShown() {
  const { cold } = await loadsOf('/download-progress', '.app-layout__main > .downloads')
  console.log(`"/download-progress" shown, from navigation (${loads} loads)`)
  line('cold', cold)
}

async function downloadsPage() {
  const page = await newPage(browser)
  // 20 rows, all running, each a little further on every answer.
  let tick = 0
  await page.route('**/api/ApiGroup/RecordList', (route) => {
    tick++
    const data = Array.from({ length: 20 }, (_, i) => ({
      id: `task-${String(i).padStart(2, '0')}`,
      file_name: `file-${i}.bin`,
      file_size: (i + 1) * 104857600,
      progress: Math.min(99.99, Math.round((tick * (i + 1) * 0.37) % 100 * 100) / 100),
      status: 'running',
      update_at: new Date().toISOString(),
      speed: 1048576 + ((tick * 7919 * (i + 1)) % 4194304),
    }))
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ code: 0, data, msg: 'success' }) })
  })
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const metrics = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics')
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]))
  }
  const sample = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    const m = await metrics()
    return { heap: m.JSHeapUsedSize, nodes: m.Nodes, listeners: m.JSEventListeners }
  }

  await page.goto(corvel.url('/download-progress'))
  await page.locator('.download-row').nth(19).waitFor()
  // Let the first refreshes and lazy work settle before measuring.
  const warmUntil = tick + 5
  while (tick < warmUntil) await page.waitForResponse((res) => res.url().endsWith('/RecordList'))

  const start = await metrics()
  const samples = [await sample()]
  const runMs = minutes * 60_000
  const every = Math.min(10_000, runMs / 6)
  const began = Date.now()
  // Samples are taken as refreshes come in, so the run is paced by the
  // page's own timer.
  let nextSample = began + every
  while (Date.now() - began < runMs) {
    await page.waitForResponse((res) => res.url().endsWith('/RecordList'))
    if (Date.now() >= nextSample) {
      samples.push(await sample())
      nextSample += every
    }
  }
  const end = await metrics()
  const wall = end.Timestamp - start.Timestamp
  const busy = end.TaskDuration - start.TaskDuration
  const script = end.ScriptDuration - start.ScriptDuration
  const layout = end.LayoutDuration + end.RecalcStyleDuration - start.LayoutDuration - start.RecalcStyleDuration
  const first = samples[1] ?? samples[0]
  const last = samples.at(-1)
  console.log(`download manager, 20 running rows, refresh every second (${minutes} min, ${tick} answers)`)
  console.log(
    `  main thread busy ${((100 * busy) / wall).toFixed(2)} % of ${wall.toFixed(0)} s` +
      ` (script ${((100 * script) / wall).toFixed(2)} %, style+layout ${((100 * layout) / wall).toFixed(2)} %; target < 5 %)`,
  )
  console.log('  after garbage collection, per sample: heap KB / DOM nodes / listeners')
  console.log('   ', samples.map((s) => `${(s.heap / 1024).toFixed(0)}/${s.nodes}/${s.listeners}`).join('  '))
  console.log(
    `  heap from the first full sample to the last: ${((last.heap - first.heap) / 1024).toFixed(1)} KB,` +
      ` nodes ${last.nodes - first.nodes}, listeners ${last.listeners - first.listeners} (target: no growth)`,
  )
  await page.context().close()
}
