// Starts the real executable in headless mode against a local release feed,
// and Debian's Chromium to look at its pages.
import { execFileSync, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { once } from 'node:events'
import { createHash } from 'node:crypto'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { connect, createServer as createTcpServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
export const CORVEL_BIN = process.env.CORVEL_BIN || join(repo, 'build/corvel')
// Built beside the executable: starts it with every outside address at a
// loopback port that refuses connections, except the fixtures named.
export const OFFLINE_BIN = process.env.CORVEL_OFFLINE_BIN || join(dirname(CORVEL_BIN), 'corvel_offline')
// The imitated outside services (the four drives, the back-end, the file host).
export const FIXTURE_BIN = process.env.CORVEL_FIXTURE_BIN || join(dirname(CORVEL_BIN), 'corvel_fixture')
// The address variables each drive's pages need pointed at the fixture program.
export const DRIVE_VARS = {
  baidu: ['CORVEL_BAIDU_URL', 'CORVEL_BACKEND_URL'],
  quark: ['CORVEL_QUARK_API_URL', 'CORVEL_QUARK_ACCOUNT_URL'],
  uc: ['CORVEL_UC_API_URL', 'CORVEL_UC_ORIGIN'],
  pan123: ['CORVEL_PAN123_URL'],
}
export const FEED_PATH = '/api/v5/repos/brennick/quillmark/releases/latest'
export const DEB_URL = 'http://127.0.0.1/dl/corvel_1.3.8_amd64.deb'
const READY_LINE = /^Corvel listening on (http:\/\/[^/\s]+)\/$/

// The release feed. `tag` and `status` may be changed between page loads: the
// executable reads the feed on every update check. `hits` counts the reads.
export async function startFeed() {
  const feed = { tag: 'v1.3.8', status: 200, hits: 0 }
  const server = createServer((req, res) => {
    if (req.method !== 'GET' || req.url !== FEED_PATH) return res.writeHead(404).end()
    feed.hits++
    if (feed.status !== 200) return res.writeHead(feed.status).end('feed unavailable')
    const release = {
      tag_name: feed.tag,
      assets: [
        { name: 'a.zip', browser_download_url: 'http://127.0.0.1/a.zip' },
        { name: 'corvel_1.3.8_amd64.deb', browser_download_url: DEB_URL },
      ],
    }
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(release))
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  feed.url = `http://127.0.0.1:${server.address().port}`
  feed.close = () => {
    server.closeAllConnections()
    return new Promise((done) => server.close(done))
  }
  return feed
}

// Starts the fixture program on a free loopback port. Its control interface:
// setScenario (replace, or merge into, the scenario), requests (the requests
// it received, oldest first, optionally only those of one path) and
// clearRequests.
export async function startFixture(args = []) {
  if (!existsSync(FIXTURE_BIN)) throw new Error(`${FIXTURE_BIN} not found: build it first or set CORVEL_FIXTURE_BIN`)
  const child = spawn(FIXTURE_BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  child.stderr.on('data', (chunk) => (output = (output + chunk).slice(-8000)))
  const exited = new Promise((done) => child.once('exit', (code, signal) => done([code, signal])))
  const url = await new Promise((ready, fail) => {
    const timer = setTimeout(() => fail(new Error(`${FIXTURE_BIN} did not report its address in 30 s:\n${output}`)), 30_000)
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^Fixture listening on (http:\/\/127\.0\.0\.1:\d+)\/$/.exec(line)
      if (match) {
        clearTimeout(timer)
        ready(match[1])
      }
    })
    exited.then(([code, signal]) => {
      clearTimeout(timer)
      fail(new Error(`${FIXTURE_BIN} exited (${code ?? signal}) before listening:\n${output}`))
    })
  }).catch((err) => {
    child.kill('SIGKILL')
    throw err
  })
  const control = async (method, path, body) => {
    const res = await fetch(url + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await res.text()
    if (!res.ok) throw new Error(`fixture ${method} ${path}: HTTP ${res.status} ${text}`)
    return text ? JSON.parse(text) : null
  }
  return {
    url,
    setScenario: (scenario, { merge = false } = {}) =>
      control('POST', merge ? '/__fixture/scenario?merge=1' : '/__fixture/scenario', scenario),
    requests: (path = '') =>
      control('GET', path ? `/__fixture/requests?path=${encodeURIComponent(path)}` : '/__fixture/requests'),
    clearRequests: () => control('DELETE', '/__fixture/requests'),
    scenario: () => control('GET', '/__fixture/scenario'),
    // What the services have handed out (tokens and their allowances, ...).
    state: () => control('GET', '/__fixture/state'),
    // The SHA-256 of the file served under /files/<name>.
    async sha256(name) {
      const file = (await control('GET', '/__fixture/files')).find((f) => f.name === name)
      if (!file) throw new Error(`the fixture serves no file ${name}`)
      return file.sha256
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM')
        await exited
      }
    },
  }
}

// Runs `corvel --headless` on a free loopback port with a fresh data folder
// and home, the release feed at feedUrl and every other outside service at a
// refusing loopback port, and resolves once it announces its address.
// `vars` points more address variables somewhere (e.g. each of
// DRIVE_VARS.quark at a fixture program's url).
export async function startCorvel(feedUrl, { vars = {} } = {}) {
  for (const [bin, name] of [[CORVEL_BIN, 'CORVEL_BIN'], [OFFLINE_BIN, 'CORVEL_OFFLINE_BIN']]) {
    if (!existsSync(bin)) throw new Error(`${bin} not found: build it first or set ${name}`)
  }
  const home = mkdtempSync(join(tmpdir(), 'corvel-e2e-'))
  const dataDir = join(home, 'data')
  const token = randomBytes(16).toString('hex')
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'share') }
  env.CORVEL_TOKEN = token

  const assignments = Object.entries(vars).map(([name, value]) => `${name}=${value}`)
  const args = [`CORVEL_GITEE_URL=${feedUrl}`, ...assignments, '--', CORVEL_BIN, '--headless', '--listen', '127.0.0.1:0']
  const child = spawn(OFFLINE_BIN, [...args, '--data-dir', dataDir], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let output = ''
  const keep = (text) => (output = (output + text).slice(-8000))
  child.stderr.on('data', (chunk) => keep(chunk.toString()))
  // Keep draining stdout after the ready line: the engine logs there.
  const lines = createInterface({ input: child.stdout })
  const exited = new Promise((done) => child.once('exit', (code, signal) => done([code, signal])))

  const origin = await new Promise((ready, fail) => {
    const timer = setTimeout(() => {
      fail(new Error(`${CORVEL_BIN} did not report its address in 30 s:\n${output}`))
    }, 30_000)
    lines.on('line', (line) => {
      keep(line + '\n')
      const match = READY_LINE.exec(line)
      if (match) {
        clearTimeout(timer)
        ready(match[1])
      }
    })
    child.once('error', (err) => {
      clearTimeout(timer)
      fail(err)
    })
    exited.then(([code, signal]) => {
      clearTimeout(timer)
      fail(new Error(`${CORVEL_BIN} exited (${code ?? signal}) before listening:\n${output}`))
    })
  }).catch((err) => {
    child.kill('SIGKILL')
    rmSync(home, { recursive: true, force: true })
    throw err
  })

  return {
    origin,
    token,
    home,
    // Nobody chose a download folder: the engine saves into the working
    // directory, which is the data folder.
    downloadDir: dataDir,
    // Calls a bound method the way the page does; resolves with the envelope.
    async call(method, args = []) {
      const res = await fetch(`${origin}/api/ApiGroup/${method}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify(args),
      })
      return res.json()
    },
    // The address the executable prints for the user: the page takes the token from it.
    url: (path = '/') => {
      const url = new URL(path, origin)
      url.searchParams.set('token', token)
      return url.href
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM')
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000)
        await exited
        clearTimeout(timer)
      }
      rmSync(home, { recursive: true, force: true })
    },
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

// A page in a fresh context (its own storage), sized like the window, that
// records what the page writes to the console. Unless `announcement` is set,
// the announcement counts as dismissed for good, so its modal dialog stays out
// of the way of tests about other things.
export async function newPage(browser, { announcement = false, ...contextOptions } = {}) {
  const context = await browser.newContext({ viewport: { width: 1296, height: 900 }, ...contextOptions })
  context.setDefaultTimeout(10_000)
  if (!announcement) await context.addInitScript(() => localStorage.setItem('announcementVersion', '1.0'))
  const page = await context.newPage()
  page.consoleLines = []
  page.on('console', (msg) => page.consoleLines.push(msg.text()))
  return page
}

export const isCall = (method) => (response) => new URL(response.url()).pathname === `/api/ApiGroup/${method}`

// The answers to the two calls every load of the layout makes, in this order.
export const layoutCalls = (page) =>
  Promise.all([page.waitForResponse(isCall('Information')), page.waitForResponse(isCall('CheckUpdate'))])

// Lets promise callbacks and the render that follows them run.
export function settle(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
}

// The update feed (answering `tag` as the newest release when given), the
// executable (with `vars` in its environment) and a browser: what the tests
// of the page shell need. stop() ends all three.
export async function startShellRig({ tag, vars } = {}) {
  const feed = await startFeed()
  if (tag) feed.tag = tag
  let corvel, browser
  const rig = {
    feed,
    async stop() {
      await browser?.close()
      await corvel?.stop()
      await feed.close()
    },
  }
  try {
    rig.corvel = corvel = await startCorvel(feed.url, { vars })
    rig.browser = browser = await launchBrowser()
  } catch (err) {
    await rig.stop()
    throw err
  }
  return rig
}

// The fixture program with a scenario, and the shell rig with the named
// drives' addresses (and the back-end's, which every download asks first)
// pointed at it. stop() ends them all.
export async function startDriveRig(drives, scenario) {
  const fixture = await startFixture()
  try {
    if (scenario) await fixture.setScenario(scenario)
    const vars = { CORVEL_BACKEND_URL: fixture.url }
    for (const drive of drives) for (const name of DRIVE_VARS[drive]) vars[name] = fixture.url
    // No newer release: no update notice over the pages.
    const rig = await startShellRig({ tag: 'v1.3.7', vars })
    const stopShell = rig.stop
    return Object.assign(rig, {
      fixture,
      async stop() {
        await stopShell()
        await fixture.stop()
      },
    })
  } catch (err) {
    await fixture.stop()
    throw err
  }
}

// A fresh page (see newPage) opened at path with the executable's token.
export async function openPage(rig, path) {
  const page = await newPage(rig.browser)
  await page.goto(rig.corvel.url(path))
  return page
}

// The next call of a bound method the page makes (while `action` runs, when
// given): its arguments and its answer.
export async function nextCall(page, method, action) {
  const answer = page.waitForResponse(isCall(method))
  await action?.()
  const res = await answer
  return { args: JSON.parse(res.request().postData()), body: await res.json() }
}

// Records every bound-method call the page makes from now on, by name.
export function recordCalls(page) {
  const calls = []
  page.on('request', (req) => {
    const { pathname } = new URL(req.url())
    if (pathname.startsWith('/api/ApiGroup/')) {
      calls.push({ method: pathname.slice('/api/ApiGroup/'.length), args: JSON.parse(req.postData() ?? '[]') })
    }
  })
  return { all: calls, of: (method) => calls.filter((c) => c.method === method).map((c) => c.args) }
}

// The toast with exactly this text.
export const toastOf = (page, text) => page.locator('.el-message').filter({ has: page.getByText(text, { exact: true }) })

// Waits for the toast with exactly this text. A toast lasts three seconds:
// start waiting before the action that shows it.
export const waitToast = (page, text) => toastOf(page, text).first().waitFor()

// Waits for these toasts (started before `action`).
export async function toastsOf(page, texts, action) {
  const shown = Promise.all(texts.map((text) => waitToast(page, text)))
  await action?.()
  await shown
}

// The download named `name`, once it is done (its record polled as the
// downloads page does); fails as soon as it fails.
export async function downloaded(corvel, name, { timeoutMs = 30_000 } = {}) {
  const deadline = Date.now() + timeoutMs
  let last
  while (Date.now() < deadline) {
    last = await corvel.call('RecordList')
    const record = (last.data ?? []).find((r) => r.file_name === name)
    if (record?.status === 'error') throw new Error(`download ${name} failed: ${JSON.stringify(record)}`)
    if (record?.status === 'done') return record
    await new Promise((next) => setTimeout(next, 100))
  }
  throw new Error(`download ${name} not done in ${timeoutMs} ms: ${JSON.stringify(last)}`)
}

export const sha256File = (path) => createHash('sha256').update(readFileSync(path)).digest('hex')

// Screenshots of the pages, as the window shows them, kept as test artefacts
// to be looked at.
export const ARTIFACTS = process.env.CORVEL_ARTIFACTS || join(repo, 'test-artifacts')
export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  await settle(page)
  // Transitions run to their end first: a dialog is shown as it settles.
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), animations: 'disabled' })
}

// Calls a bound method of a running executable directly, the way the page's
// bridge does, and resolves with its envelope (for setting up what a test
// needs without going through the pages); a non-zero code rejects.
export async function callMethod(corvel, method, args = []) {
  const res = await fetch(`${corvel.origin}/api/ApiGroup/${method}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${corvel.token}` },
    body: JSON.stringify(args),
  })
  const body = await res.json()
  if (body.code !== 0) throw new Error(`${method}(${JSON.stringify(args)}): HTTP ${res.status} ${JSON.stringify(body)}`)
  return body
}

// Presses a download control while logged out of the back-end: the login
// dialog shows the QR code, the fixture confirms it on the second poll, the
// dialog closes with "登录成功", and the control is pressed again.
export async function logInAndRetry(page, press) {
  const dialog = page.locator('.el-dialog.login-dialog')
  const loggedIn = waitToast(page, '登录成功')
  await press()
  await dialog.getByAltText('登录二维码').waitFor()
  await loggedIn
  await dialog.waitFor({ state: 'hidden' })
  await press()
}

// A loopback rig of real BitTorrent peers: torrents made with mktorrent, an
// opentracker that answers only for the torrents it was told about, and one
// aria2c seeder per torrent. Every wait is for a condition, with a deadline;
// stop() ends exactly the processes it started.
const freePort = () =>
  new Promise((done, fail) => {
    const server = createTcpServer()
    server.once('error', fail)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => done(port))
    })
  })

const accepts = (port) =>
  new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port })
    socket.once('connect', () => {
      socket.destroy()
      done(true)
    })
    socket.once('error', () => done(false))
  })

async function until(what, cond, ms = 20_000) {
  const deadline = Date.now() + ms
  while (Date.now() < deadline) {
    if (await cond()) return
    await new Promise((next) => setTimeout(next, 50))
  }
  throw new Error(`${what} not ready in ${ms} ms`)
}

// Bytes of a file of `size` from a seed, the same for the same seed.
export function writeRandomFile(path, size, seed) {
  mkdirSync(dirname(path), { recursive: true })
  const bytes = Buffer.alloc(size)
  let x = seed >>> 0 || 1
  for (let i = 0; i < size; i++) {
    x ^= x << 13
    x ^= x >>> 17
    x ^= x << 5
    bytes[i] = x & 0xff
  }
  writeFileSync(path, bytes)
}

// The info-hash (hex) of a torrent file, as aria2c reads it.
export function infoHashOf(torrentPath) {
  const shown = execFileSync('/usr/bin/aria2c', ['-S', torrentPath], { encoding: 'utf8' })
  const match = /Info Hash: ([0-9a-f]{40})/i.exec(shown)
  if (!match) throw new Error(`no info hash for ${torrentPath}:\n${shown}`)
  return match[1].toLowerCase()
}

// Starts the tracker and seeds each source (a file or folder inside
// seedDir), with torrents of 32 KiB pieces written into workDir. Answers
// { announce, torrents: [{ path, hash, magnet }], stop() }.
export async function startBtRig(seedDir, sources, workDir) {
  const children = []
  const trackerDir = mkdtempSync(join(tmpdir(), 'corvel-tracker-'))
  const rig = {
    torrents: [],
    async stop() {
      await Promise.all(
        children.map(async (child) => {
          if (child.exitCode !== null || child.signalCode !== null) return
          const gone = once(child, 'exit')
          child.kill('SIGTERM')
          const timer = setTimeout(() => child.kill('SIGKILL'), 10_000)
          await gone
          clearTimeout(timer)
        }),
      )
      rmSync(trackerDir, { recursive: true, force: true })
    },
  }
  const start = (bin, args) => {
    const child = spawn(bin, args, { stdio: ['ignore', 'ignore', 'pipe'] })
    child.stderr.on('data', () => {})
    children.push(child)
    return child
  }
  try {
    const trackerPort = await freePort()
    rig.announce = `http://127.0.0.1:${trackerPort}/announce`
    for (const [i, source] of sources.entries()) {
      const path = join(workDir, `t${i}.torrent`)
      rmSync(path, { force: true })
      execFileSync('/usr/bin/mktorrent', ['-a', rig.announce, '-l', '15', '-o', path, join(seedDir, source)], { stdio: 'ignore' })
      const hash = infoHashOf(path)
      const magnet = `magnet:?xt=urn:btih:${hash}&dn=${encodeURIComponent(source)}&tr=${encodeURIComponent(rig.announce)}`
      rig.torrents.push({ path, hash, magnet })
    }
    // It reads the list after dropping to "nobody".
    chmodSync(trackerDir, 0o755)
    writeFileSync(join(trackerDir, 'whitelist.txt'), rig.torrents.map((t) => t.hash + '\n').join(''), { mode: 0o644 })
    const port = String(trackerPort)
    start('/usr/bin/opentracker', ['-i', '127.0.0.1', '-p', port, '-P', port, '-d', trackerDir, '-w', 'whitelist.txt', '-u', 'nobody'])
    await until('opentracker', () => accepts(trackerPort))
    for (const t of rig.torrents) {
      const listen = await freePort()
      start('/usr/bin/aria2c', [
        '--quiet=true',
        '--interface=127.0.0.1',
        `--dir=${seedDir}`,
        '--enable-dht=false',
        '--enable-dht6=false',
        '--bt-enable-lpd=false',
        '--enable-peer-exchange=false',
        `--listen-port=${listen}`,
        '--file-allocation=none',
        '--summary-interval=0',
        '--console-log-level=error',
        '--seed-ratio=0.0',
        '--bt-seed-unverified=true',
        '--check-integrity=false',
        t.path,
      ])
      await until('aria2c seeder', () => accepts(listen))
    }
  } catch (err) {
    await rig.stop()
    throw err
  }
  return rig
}
