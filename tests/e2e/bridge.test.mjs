// The page-side bridge to the bound methods: its token, its HTTP contract
// with the executable, and the window transport.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { DEB_URL, layoutCalls, newPage, settle, startShellRig } from './lib/harness.mjs'

let rig, feed, corvel, browser
before(async () => {
  rig = await startShellRig()
  ;({ feed, corvel, browser } = rig)
})
after(() => rig?.stop())

const footerVersion = (page) => page.locator('.app-footer__version')

test('the token leaves the address bar and keeps authorising calls after a reload', async () => {
  const page = await newPage(browser)
  const path = '/file-browser?surl=AbC&password=x1'
  // Both calls the shell makes on every load must be let through.
  const load = async (navigate) => {
    const answers = layoutCalls(page)
    await navigate()
    assert.deepEqual((await answers).map((res) => res.status()), [200, 200])
    await footerVersion(page).getByText('v1.3.7').waitFor()
    assert.equal(page.url(), corvel.origin + path)
  }

  await load(() => page.goto(corvel.url(path)))
  assert.equal(await page.evaluate(() => sessionStorage.getItem('corvelToken')), corvel.token)
  await load(() => page.reload())

  // A tab that never saw the token is refused; the bridge rejects, the page
  // logs the failed check and keeps its built-in version.
  const stranger = await page.context().newPage()
  const messages = []
  stranger.on('console', (msg) => messages.push(msg.text()))
  const refused = layoutCalls(stranger)
  await stranger.goto(corvel.origin + '/')
  assert.deepEqual((await refused).map((res) => res.status()), [401, 401])
  await settle(stranger)
  assert.ok(
    messages.some((m) => m.startsWith('检查更新失败:') && m.includes('401')),
    `console: ${JSON.stringify(messages)}`,
  )
  assert.equal(await footerVersion(stranger).innerText(), 'v1.0.0')
  assert.equal(await stranger.locator('.el-notification').count(), 0)
  await page.context().close()
})

test('the executable answers malformed calls as the bridge expects', async () => {
  const page = await newPage(browser)
  await page.goto(corvel.url('/'))
  await footerVersion(page).getByText('v1.3.7').waitFor()
  const cases = [
    { method: 'FileList', args: [1, 2, 3, 4, 5, 6], status: 400, code: 7 },
    { method: 'FileList', args: ['1'], status: 400, code: 7 },
    { method: 'DeleteTask', args: ['id', true], status: 400, code: 7 },
    { method: 'Information', args: [], status: 200, code: 0 },
    { method: 'Information', args: [], auth: 'Bearer wrong', status: 401 },
    { method: 'Information', args: [], auth: null, status: 401 },
    { method: 'NoSuchMethod', args: [], status: 404 },
  ]
  for (const { method, args, auth, status, code } of cases) {
    const answer = await page.evaluate(
      async ({ method, args, auth }) => {
        const headers = { 'Content-Type': 'application/json' }
        const token = sessionStorage.getItem('corvelToken')
        if (auth !== null) headers.Authorization = auth ?? 'Bearer ' + token
        const res = await fetch('/api/ApiGroup/' + method, { method: 'POST', headers, body: JSON.stringify(args) })
        const text = await res.text()
        let body = null
        try { body = JSON.parse(text) } catch {}
        return { status: res.status, body }
      },
      { method, args, auth },
    )
    const label = `${method} ${JSON.stringify(args)} ${auth}`
    assert.equal(answer.status, status, label)
    if (code === undefined) continue
    assert.equal(answer.body?.code, code, label)
    assert.equal(typeof answer.body.msg, 'string', label)
    if (code !== 0) assert.equal(answer.body.data, null, label)
  }
  await page.context().close()
})

test('the bridge resolves a 400 envelope like any failure instead of rejecting', async () => {
  const page = await newPage(browser)
  // Send the page's own calls with an argument too many: the executable
  // refuses them with 400 and a code-7 envelope.
  await page.route(/\/api\/ApiGroup\/(CheckUpdate|Information)$/, (route) => route.continue({ postData: '[42]' }))
  const answers = layoutCalls(page)
  await page.goto(corvel.url('/'))
  for (const answer of await answers) {
    assert.equal(answer.status(), 400)
    assert.equal((await answer.json()).code, 7)
  }
  await settle(page)
  assert.deepEqual(page.consoleLines.filter((line) => line.includes('失败')), [])
  assert.equal(await page.locator('.el-notification').count(), 0)
  assert.equal(await footerVersion(page).innerText(), 'v1.0.0')
  await page.context().close()
})

test('inside the window the bridge posts to the script message handler', async () => {
  const page = await newPage(browser)
  // Stand in for the window shell: the handler takes the JSON message and
  // resolves with the envelope's JSON text, here fetched from the executable.
  await page.addInitScript((token) => {
    window.sentMessages = []
    window.webkit = {
      messageHandlers: {
        corvel: {
          postMessage(message) {
            window.sentMessages.push(JSON.parse(message))
            const { method, args } = JSON.parse(message)
            return fetch('/api/ApiGroup/' + method, {
              method: 'POST',
              headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
              body: JSON.stringify(args),
            }).then((res) => res.text())
          },
        },
      },
    }
  }, corvel.token)
  // No token in the address: only the window transport can succeed.
  await page.goto(corvel.origin + '/')
  await footerVersion(page).getByText('v1.3.7').waitFor()
  await page.locator('.el-notification').getByText(DEB_URL, { exact: false }).waitFor()
  const sent = await page.evaluate(() => window.sentMessages)
  assert.deepEqual(
    sent.map((m) => m.method).sort(),
    ['CheckUpdate', 'Information'],
  )
  assert.ok(sent.every((m) => Array.isArray(m.args) && m.args.length === 0))
  await page.context().close()
})
