// The extensions page against the real catalogue: installing from a folder
// (copied, or run in place in development mode) or from a Git repository
// served on loopback, the enabled switch, the upgrade check and upgrade, the
// settings dialog and deleting.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { once } from 'node:events'
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { callMethod, launchBrowser, newPage, screenshot, startCorvel, startFeed, waitToast } from './lib/harness.mjs'

const MANIFEST = {
  name: 'demo',
  author: 'tester',
  title: '演示扩展',
  description: '给下载加上演示用的请求头',
  version: '1.0.0',
  scripts: [{ event: 'onStart', match: { urls: ['*://*/*'] }, entry: 'index.js' }],
  settings: [
    { name: 'token', title: '令牌', type: 'string', value: '' },
    { name: 'count', title: '次数', type: 'number', value: 1 },
  ],
}

// An extension folder with its manifest and script; `manifest` null leaves
// the manifest out.
function writeExtension(folder, manifest = MANIFEST) {
  mkdirSync(folder, { recursive: true })
  if (manifest) writeFileSync(join(folder, 'manifest.json'), JSON.stringify(manifest))
  writeFileSync(join(folder, 'index.js'), 'events.onStart(async (ctx) => { ctx.req.headers["X-Demo"] = "1" })\n')
  return folder
}

// A smart-HTTP Git server on loopback: every request runs `git http-backend`
// as a CGI program over the repositories below root (root/a/b.git is served
// as /a/b.git; a working repository of that name serves as well).
async function startGitServer(root) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    const env = {
      PATH: process.env.PATH,
      HOME: root,
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_PROJECT_ROOT: root,
      GIT_HTTP_EXPORT_ALL: '1',
      REQUEST_METHOD: req.method,
      PATH_INFO: decodeURIComponent(url.pathname),
      QUERY_STRING: url.search.slice(1),
      CONTENT_TYPE: req.headers['content-type'] ?? '',
      REMOTE_ADDR: '127.0.0.1',
    }
    if (req.headers['content-encoding']) env.HTTP_CONTENT_ENCODING = req.headers['content-encoding']
    if (req.headers['git-protocol']) env.GIT_PROTOCOL = req.headers['git-protocol']
    const cgi = spawn('git', ['http-backend'], { env, stdio: ['pipe', 'pipe', 'ignore'] })
    // A backend that ends before reading the whole request is answered below.
    cgi.stdin.on('error', () => {})
    req.pipe(cgi.stdin)
    const chunks = []
    cgi.stdout.on('data', (c) => chunks.push(c))
    const [code] = await once(cgi, 'close')
    const reply = Buffer.concat(chunks)
    const end = reply.indexOf('\r\n\r\n')
    if (code !== 0 || end < 0) return res.writeHead(500).end()
    let status = 200
    const headers = {}
    for (const line of reply.subarray(0, end).toString().split('\r\n')) {
      const colon = line.indexOf(':')
      const [name, value] = [line.slice(0, colon).trim(), line.slice(colon + 1).trim()]
      if (name.toLowerCase() === 'status') status = parseInt(value, 10)
      else headers[name] = value
    }
    res.writeHead(status, headers).end(reply.subarray(end + 4))
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      server.closeAllConnections()
      return new Promise((done) => server.close(done))
    },
  }
}

// Commits everything in the working repository `folder` (made on first use),
// with no user or system configuration.
function commitAll(folder, message) {
  const git = (...args) =>
    execFileSync('git', ['-c', 'user.name=tester', '-c', 'user.email=tester@127.0.0.1', ...args], {
      cwd: folder,
      env: { PATH: process.env.PATH, HOME: folder, GIT_CONFIG_NOSYSTEM: '1' },
      stdio: 'ignore',
    })
  if (!existsSync(join(folder, '.git'))) git('init', '-q')
  git('add', '-A')
  git('commit', '-q', '-m', message)
}

const installed = async (corvel) => (await callMethod(corvel, 'ExtensionList')).data
const row = (page, title) => page.locator('.extension-row', { hasText: title })

describe('extensions page', () => {
  let feed, corvel, browser, work, gitServer
  before(async () => {
    feed = await startFeed()
    feed.tag = 'v1.3.7' // no update notice over the page
    corvel = await startCorvel(feed.url)
    browser = await launchBrowser()
    work = mkdtempSync(join(tmpdir(), 'corvel-ext-'))
    gitServer = await startGitServer(join(work, 'git'))
  })
  after(async () => {
    await gitServer?.close()
    await browser?.close()
    await corvel?.stop()
    await feed?.close()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  async function openExtensions() {
    const page = await newPage(browser)
    await page.goto(corvel.url('/'))
    await page.locator('.side-menu__item', { hasText: '扩展' }).click()
    await page.locator('.extensions').waitFor()
    return page
  }

  async function install(page, source, { dev = false } = {}) {
    await page.locator('.extensions__source input').fill(source)
    if (dev) await page.locator('.extensions__install .el-checkbox').click()
    await page.getByRole('button', { name: '安装' }).click()
  }

  test('install from a folder, switch off, change settings, delete', async () => {
    const folder = writeExtension(join(work, 'demo'))
    const page = await openExtensions()
    await page.getByText('暂无扩展').waitFor()

    await install(page, folder)
    await waitToast(page, '扩展「演示扩展」已安装')
    const r = row(page, '演示扩展')
    await r.waitFor()
    assert.equal(await r.locator('.extension-row__version').innerText(), 'v1.0.0')
    await r.getByText('作者：tester').waitFor()
    await r.getByText('给下载加上演示用的请求头').waitFor()
    assert.equal(await r.getByText('开发模式').count(), 0, 'a copied install is no development install')
    assert.equal(await page.locator('.extensions__source input').inputValue(), '', 'the field is emptied')
    let [stored] = await installed(corvel)
    assert.deepEqual([stored.identity, stored.disabled, stored.devMode], ['tester@demo', false, false])
    await screenshot(page, 'extensions')

    // Installed from a folder: nothing to upgrade from.
    await r.getByRole('button', { name: '检查更新' }).click()
    await waitToast(page, '已是最新版本')
    assert.equal(await r.getByText('发现新版本').count(), 0)

    await r.locator('.extension-row__switch').click()
    await waitToast(page, '扩展已停用')
    ;[stored] = await installed(corvel)
    assert.equal(stored.disabled, true)
    await r.locator('.extension-row__switch:not(.is-checked)').waitFor()

    await r.getByRole('button', { name: '设置' }).click()
    const dialog = page.locator('.el-dialog.extension-settings')
    await dialog.getByText('「演示扩展」设置').waitFor()
    const input = (label) => dialog.locator('.el-form-item', { hasText: label }).locator('input')
    assert.equal(await input('次数').inputValue(), '1')
    await input('令牌').fill('abc 123')
    await input('次数').fill('3')
    await screenshot(page, 'extension-settings')
    await dialog.getByRole('button', { name: '保存' }).click()
    await waitToast(page, '设置已保存')
    await dialog.waitFor({ state: 'hidden' })
    ;[stored] = await installed(corvel)
    assert.deepEqual(
      stored.settings.map((s) => [s.name, s.value]),
      [
        ['token', 'abc 123'],
        ['count', 3],
      ],
    )
    assert.equal(stored.disabled, true, 'saving settings keeps the extension off')

    // Cancelling the confirmation keeps it; confirming deletes it.
    const box = page.locator('.extension-delete-box')
    await r.getByRole('button', { name: '删除' }).click()
    await box.getByText('确定删除扩展「演示扩展」吗？').waitFor()
    await box.getByRole('button', { name: '取消' }).click()
    // Gone from the page, so the next box is the only one the locator finds.
    await box.waitFor({ state: 'detached' })
    assert.equal((await installed(corvel)).length, 1)
    await r.getByRole('button', { name: '删除' }).click()
    await box.getByRole('button', { name: '删除' }).click()
    await waitToast(page, '扩展「演示扩展」已删除')
    await page.getByText('暂无扩展').waitFor()
    assert.deepEqual(await installed(corvel), [])
    assert.ok(existsSync(join(folder, 'manifest.json')), 'the source folder is left alone')
    await page.context().close()
  })

  test('a development install runs from its folder and is marked; a folder without a manifest is refused', async () => {
    const page = await openExtensions()
    await page.getByText('暂无扩展').waitFor()
    const checkbox = page.locator('.extensions__install .el-checkbox')

    const empty = writeExtension(join(work, 'no-manifest'), null)
    await install(page, empty)
    await waitToast(page, 'manifest.json not found')
    assert.equal(await page.locator('.extensions__source input').inputValue(), empty, 'what was typed stays')
    assert.deepEqual(await installed(corvel), [])

    // 开发模式 only applies to a folder.
    await page.locator('.extensions__source input').fill('https://127.0.0.1:1/owner/repo')
    await page.locator('.extensions__install .el-checkbox.is-disabled').waitFor()

    const folder = writeExtension(join(work, 'dev'), { ...MANIFEST, name: 'dev-demo', title: '开发中的扩展' })
    await install(page, folder, { dev: true })
    await waitToast(page, '扩展「开发中的扩展」已安装')
    await row(page, '开发中的扩展').locator('.extension-row__dev', { hasText: '开发模式' }).waitFor()
    const [stored] = await installed(corvel)
    assert.deepEqual([stored.identity, stored.devMode, stored.devPath], ['tester@dev-demo', true, folder])
    assert.equal(await checkbox.locator('input').isChecked(), false, 'the check box is cleared after an install')

    await callMethod(corvel, 'ExtensionDelete', [stored.identity])
    assert.ok(existsSync(join(folder, 'manifest.json')), 'deleting a development install leaves its folder')
    await page.context().close()
  })

  test('installed from a Git address: the upgrade check finds a newer version and 升级 installs it', async () => {
    // Upgrades come from where the manifest says it lives.
    const address = `${gitServer.url}/owner/demo`
    const release = (version, description) => ({ ...MANIFEST, version, description, repository: { url: address, directory: '' } })
    const repo = writeExtension(join(work, 'git', 'owner', 'demo.git'), release('1.0.0', MANIFEST.description))
    commitAll(repo, 'version 1.0.0')
    const page = await openExtensions()
    await page.getByText('暂无扩展').waitFor()

    await install(page, address)
    await waitToast(page, '扩展「演示扩展」已安装')
    const r = row(page, '演示扩展')
    await r.waitFor()
    let [stored] = await installed(corvel)
    assert.equal(stored.repository?.url, address)
    await r.getByRole('button', { name: '检查更新' }).click()
    await waitToast(page, '已是最新版本')

    writeExtension(repo, release('1.1.0', '新版本的说明'))
    commitAll(repo, 'version 1.1.0')
    await r.getByRole('button', { name: '检查更新' }).click()
    await r.getByText('发现新版本 1.1.0').waitFor()
    assert.equal((await installed(corvel))[0].version, '1.0.0', 'checking changes nothing')
    await screenshot(page, 'extension-newer')

    await r.getByRole('button', { name: '升级' }).click()
    await waitToast(page, '扩展「演示扩展」已升级')
    await r.getByText('新版本的说明').waitFor()
    assert.equal(await r.locator('.extension-row__version').innerText(), 'v1.1.0')
    assert.equal(await r.getByText('发现新版本').count(), 0)
    ;[stored] = await installed(corvel)
    assert.equal(stored.version, '1.1.0')

    // The repository has gone: the check's refusal is shown as it came.
    rmSync(repo, { recursive: true, force: true })
    await r.getByRole('button', { name: '检查更新' }).click()
    await page.locator('.el-message--error', { hasText: 'git clone failed' }).waitFor()
    await callMethod(corvel, 'ExtensionDelete', [stored.identity])
    await page.context().close()
  })
})
