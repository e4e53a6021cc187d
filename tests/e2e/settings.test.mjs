// The settings page (download folder, the page's own folder picker in
// headless mode, the window's dialog otherwise) and the feedback page.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { mkdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import {
  DRIVE_VARS,
  callMethod,
  isCall,
  launchBrowser,
  newPage,
  screenshot,
  startCorvel,
  startFeed,
  startFixture,
} from './lib/harness.mjs'

const COOKIE = '__pus=qp1; __kp=qk1'
const SCENARIO = {
  quark: { cookie: [['__pus', 'qp1'], ['__kp', 'qk1']], entries: [{ path: '/picked.bin', id: 'fPicked' }] },
  files: { generated: [{ name: 'picked.bin', size: 200003, seed: 7 }] },
}

const field = (page) => page.getByPlaceholder('请选择下载目录')
const toast = (page, text) => page.locator('.el-message', { hasText: text })
const picker = (page) => page.locator('.el-dialog.folder-picker')
const entries = (page) => picker(page).locator('.folder-picker__entry:not(.is-parent)').allInnerTexts()
const storedPath = async (corvel) => (await callMethod(corvel, 'DownloadPath')).data

describe('settings and feedback', () => {
  let feed, fixture, corvel, browser, stored, target
  before(async () => {
    feed = await startFeed()
    feed.tag = 'v1.3.7' // no update notice over the pages
    fixture = await startFixture()
    await fixture.setScenario(SCENARIO)
    const vars = Object.fromEntries(DRIVE_VARS.quark.map((name) => [name, fixture.url]))
    corvel = await startCorvel(feed.url, { vars })
    stored = join(corvel.home, 'stored')
    target = join(corvel.home, '下载 目标')
    mkdirSync(stored)
    mkdirSync(join(target, 'inner'), { recursive: true })
    mkdirSync(join(corvel.home, '.hidden'))
    await callMethod(corvel, 'DownloadSetDirectory', [stored])
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await corvel?.stop()
    await fixture?.stop()
    await feed?.close()
  })

  async function openSettings() {
    const page = await newPage(browser)
    await page.goto(corvel.url('/setting'))
    return page
  }

  test('the field shows the stored folder; clearing it is undone by coming back', async () => {
    const page = await openSettings()
    await assertField(page, stored)
    assert.equal(await page.locator('.el-form-item__label').first().innerText(), '下载目录')
    await screenshot(page, 'setting')

    await page.locator('.setting__clear').click()
    assert.equal(await field(page).inputValue(), '')
    assert.equal(await page.locator('.setting__clear').count(), 0, 'no clear icon on an empty field')
    assert.equal(await storedPath(corvel), stored)

    await page.locator('.side-menu__item', { hasText: '下载管理' }).click()
    await page.locator('.downloads').waitFor()
    await page.locator('.side-menu__item', { hasText: '设置' }).click()
    await assertField(page, stored)
    await page.context().close()
  })

  test('the headless folder picker chooses a folder that the next download lands in', async () => {
    const page = await openSettings()
    await assertField(page, stored)
    await page.getByRole('button', { name: '浏览' }).click()
    // Opens at the current download folder.
    await picker(page).locator('.el-breadcrumb__item', { hasText: 'stored' }).waitFor()
    assert.deepEqual(await entries(page), [])

    await picker(page).locator('.folder-picker__entry.is-parent').click()
    await picker(page).getByText('下载 目标').waitFor()
    // The home folder also holds what the executable made there (its data folder).
    const listed = await entries(page)
    assert.deepEqual(listed, [...listed].sort(), 'sorted')
    assert.deepEqual(listed.filter((n) => ['stored', '下载 目标', '.hidden'].includes(n)), ['stored', '下载 目标'])
    await screenshot(page, 'setting-folder-picker')

    await picker(page).getByText('下载 目标').click()
    // By its entry: "inner" is also a crumb and part of the current path
    // while that folder is open, until the listing of the one clicked back
    // to has come.
    const inner = picker(page).locator('.folder-picker__entry', { hasText: 'inner' })
    await inner.click()
    await picker(page).getByText('此文件夹下没有子文件夹').waitFor()
    await picker(page).locator('.el-breadcrumb__item', { hasText: '下载 目标' }).click()
    await inner.waitFor()

    const sent = page.waitForRequest(isCall('DownloadSetDirectory'))
    await picker(page).getByRole('button', { name: '选择此文件夹' }).click()
    assert.deepEqual((await sent).postDataJSON(), [target])
    await toast(page, '下载目录已更新').waitFor()
    await picker(page).waitFor({ state: 'hidden' })
    assert.equal(await field(page).inputValue(), target)
    assert.equal(await storedPath(corvel), target)

    // A download started now goes to the chosen folder.
    await callMethod(corvel, 'QuarkGetUserInfo', [COOKIE])
    await callMethod(corvel, 'QuarkDownload', [[{ fid: 'fPicked', isFile: true, file_name: 'picked.bin' }]])
    await page.locator('.side-menu__item', { hasText: '下载管理' }).click()
    await page.locator('.download-row', { hasText: 'picked.bin' }).getByText('已完成').waitFor()
    const files = await fetch(fixture.url + '/__fixture/files').then((res) => res.json())
    const want = files.find((f) => f.name === 'picked.bin').sha256
    const got = createHash('sha256').update(readFileSync(join(target, 'picked.bin'))).digest('hex')
    assert.equal(got, want)

    // Put back for the other tests.
    await callMethod(corvel, 'DownloadSetDirectory', [stored])
    await page.context().close()
  })

  test('a folder that has gone is refused and nothing changes', async () => {
    const page = await openSettings()
    await assertField(page, stored)
    const gone = join(corvel.home, 'gone')
    mkdirSync(gone)
    await page.getByRole('button', { name: '浏览' }).click()
    await picker(page).locator('.folder-picker__entry.is-parent').click()
    await picker(page).getByText('gone').click()
    await picker(page).locator('.el-breadcrumb__item', { hasText: 'gone' }).waitFor()
    rmSync(gone, { recursive: true })
    await picker(page).getByRole('button', { name: '选择此文件夹' }).click()
    await toast(page, `文件夹不存在：${gone}`).waitFor()
    assert.ok(await picker(page).isVisible(), 'the picker stays open')
    assert.equal(await field(page).inputValue(), stored)
    assert.equal(await storedPath(corvel), stored)
    await page.context().close()
  })

  test('in the window "浏览" asks the shell for its dialog instead', async () => {
    const page = await newPage(browser)
    // The window's message handler, carried over HTTP to this executable
    // (which, being headless, has no dialog to show and says so).
    await page.addInitScript(() => {
      window.webkit = {
        messageHandlers: {
          corvel: {
            postMessage: async (text) => {
              const { method, args } = JSON.parse(text)
              const res = await fetch('/api/ApiGroup/' + method, {
                method: 'POST',
                headers: { Authorization: 'Bearer ' + sessionStorage.getItem('corvelToken') },
                body: JSON.stringify(args),
              })
              return res.text()
            },
          },
        },
      }
    })
    await page.goto(corvel.url('/setting'))
    await assertField(page, stored)
    const asked = page.waitForRequest(isCall('DownloadSelectDirectory'))
    await page.getByRole('button', { name: '浏览' }).click()
    await asked
    await toast(page, '无界面模式下无法打开文件夹选择对话框').waitFor()
    assert.equal(await picker(page).count(), 0, 'no page-side picker in the window')
    assert.equal(await field(page).inputValue(), stored)
    await page.context().close()
  })

  test('engine settings are stored as typed; a bad proxy address is refused and changes nothing', async () => {
    const page = await openSettings()
    const item = (label) => page.locator('.setting__engine .el-form-item', { hasText: label })
    const number = (label) => item(label).locator('input')
    await number('同时下载任务数').waitFor()
    assert.equal(await number('同时下载任务数').inputValue(), '5')
    assert.equal(await number('默认连接数').inputValue(), '16')

    await number('同时下载任务数').fill('2')
    await number('全局下载限速').fill('512')
    assert.equal(await number('扩展脚本时限').inputValue(), '30')
    await number('扩展脚本时限').fill('90')
    await item('代理').getByText('手动设置').click()
    await item('主机:端口').locator('input').fill('127.0.0.1:3128')
    await item('用户名').locator('input').fill('me')
    await item('密码').locator('input').fill('pw-1')
    await screenshot(page, 'settings-engine')
    await page.getByRole('button', { name: '保存' }).click()
    await toast(page, '下载设置已保存').waitFor()

    const saved = (await callMethod(corvel, 'EngineConfigGet')).data
    assert.equal(saved.maxRunning, 2)
    assert.equal(saved.extra.downloadLimit, 512 * 1024)
    assert.equal(saved.extra.scriptTimeLimit, 90)
    assert.deepEqual(saved.proxy, { enable: true, system: false, scheme: 'http', host: '127.0.0.1:3128', usr: 'me', pwd: '' })
    assert.equal(await item('密码').locator('input').inputValue(), '', 'the password is never shown')
    assert.equal(await item('密码').locator('input').getAttribute('placeholder'), '已保存，留空则不修改')

    await number('同时下载任务数').fill('7')
    await item('主机:端口').locator('input').fill('127.0.0.1:99999')
    await page.getByRole('button', { name: '保存' }).click()
    await toast(page, 'proxy.host').waitFor()
    const after = (await callMethod(corvel, 'EngineConfigGet')).data
    assert.equal(after.maxRunning, 2, 'the valid value sent beside the bad one is not stored')
    assert.equal(after.proxy.host, '127.0.0.1:3128')
    await callMethod(corvel, 'EngineConfigPut', [{ maxRunning: 5, proxy: { enable: false } }])
    await page.context().close()
  })

  test('the feedback page shows its built-in picture and text', async () => {
    const page = await newPage(browser)
    const origins = new Set()
    page.on('request', (req) => origins.add(new URL(req.url()).origin))
    await page.goto(corvel.url('/'))
    await page.getByRole('link', { name: '意见反馈' }).click()
    const picture = page.getByAltText('微信二维码')
    await picture.waitFor()
    await page.waitForFunction(() => document.querySelector('img[alt="微信二维码"]')?.complete)
    assert.ok(await picture.evaluate((img) => img.naturalWidth > 0), 'the picture loads')
    await page.getByText('软件还处于快速迭代过程中，使用过程中遇到问题微信联系交流').waitFor()
    assert.deepEqual([...origins], [corvel.origin], 'nothing fetched from elsewhere')
    await screenshot(page, 'feedback')
    await page.context().close()
  })
})

async function assertField(page, want) {
  await page.waitForFunction(
    (want) => document.querySelector('input[placeholder="请选择下载目录"]')?.value === want,
    want,
  )
}
