// The frame around every page: side menu, main area, footer, update notice.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { DEB_URL, isCall, newPage, settle, startShellRig } from './lib/harness.mjs'

const MENU = [
  ['百度网盘', '/'],
  ['夸克网盘', '/quark'],
  ['123网盘', '/pan123'],
  ['UC网盘', '/uc'],
  ['扩展', '/extension'],
  ['设置', '/setting'],
  ['下载管理', '/download-progress'],
]

const activeLabels = (page) => page.locator('.side-menu__item.is-active').allInnerTexts()

describe('page shell', () => {
  let rig, feed, corvel, browser
  before(async () => {
    rig = await startShellRig()
    ;({ feed, corvel, browser } = rig)
  })
  after(() => rig?.stop())

  test('the side menu lists its seven entries and lights only the page shown', async () => {
    const page = await newPage(browser)
    await page.goto(corvel.url('/'))
    const items = page.locator('.side-menu__item')
    await items.first().waitFor()
    assert.equal(await page.locator('.side-menu__title').innerText(), 'Corvel')
    const menu = await items.evaluateAll((links) => links.map((a) => [a.innerText.trim(), a.getAttribute('href')]))
    assert.deepEqual(menu, MENU)
    assert.equal(await items.locator('svg').count(), MENU.length, 'every entry has an icon')

    // Each case is a full load of a deep link, so it also checks that the
    // executable answers every route's path with the page.
    const cases = [
      ['/', ['百度网盘']],
      ['/setting', ['设置']],
      ['/quark', ['夸克网盘']],
      ['/pan123', ['123网盘']],
      ['/uc', ['UC网盘']],
      ['/extension', ['扩展']],
      ['/download-progress', ['下载管理']],
      ['/file-browser?surl=AbC&password=x1', []],
      ['/quark-file-browser', []],
      ['/pan123-file-browser', []],
      ['/UCFileBrowser?surl=AbC&password=x1&cookie=c', []],
      ['/feedback', []],
    ]
    for (const [path, lit] of cases) {
      await page.goto(corvel.origin + path)
      await items.first().waitFor()
      assert.deepEqual(await activeLabels(page), lit, path)
    }

    // Client-side navigation moves the light along.
    await page.getByRole('link', { name: '设置' }).click()
    await page.waitForURL(corvel.origin + '/setting')
    assert.deepEqual(await activeLabels(page), ['设置'])
    await page.getByRole('link', { name: '百度网盘' }).click()
    await page.waitForURL(corvel.origin + '/')
    assert.deepEqual(await activeLabels(page), ['百度网盘'])
    const lit = page.locator('.side-menu__item.is-active')
    const style = await lit.evaluate((el) => {
      const { color, backgroundColor } = getComputedStyle(el)
      return { color, backgroundColor }
    })
    assert.equal(style.color, 'rgb(64, 158, 255)')
    assert.notEqual(style.backgroundColor, 'rgb(255, 255, 255)')
    await page.context().close()
  })

  test('side bar, main area and footer sit where the window expects them', async () => {
    const page = await newPage(browser)
    await page.goto(corvel.url('/'))
    await page.locator('.app-footer').waitFor()
    const box = (selector) => page.locator(selector).boundingBox()
    assert.deepEqual(await box('.side-menu'), { x: 20, y: 20, width: 180, height: 800 })
    const main = await box('.app-layout__main')
    assert.equal(main.x, 220)
    assert.equal(await page.locator('.app-layout__main').evaluate((el) => getComputedStyle(el).paddingLeft), '32px')
    assert.deepEqual(await box('.app-footer'), { x: 0, y: 840, width: 1296, height: 60 })
    await page.context().close()
  })

  test('the footer shows the executable version and links to the feedback page', async () => {
    const page = await newPage(browser)
    await page.goto(corvel.url('/setting'))
    await page.locator('.app-footer').getByText('v1.3.7', { exact: true }).waitFor()
    await page.locator('.app-footer').getByRole('link', { name: '意见反馈' }).click()
    await page.waitForURL(corvel.origin + '/feedback')
    await page.context().close()
  })

  test('an update notice appears once, and only for a newer release', async () => {
    const cases = [
      { feed: { tag: 'v1.3.8', status: 200 }, notices: ['检测到新版本可用，下载链接：' + DEB_URL] },
      { feed: { tag: '1.3.7', status: 200 }, notices: [] },
      { feed: { tag: 'v1.3.8', status: 404 }, notices: [] },
    ]
    for (const { feed: answer, notices } of cases) {
      Object.assign(feed, answer)
      const hitsBefore = feed.hits
      const page = await newPage(browser)
      const checked = page.waitForResponse(isCall('CheckUpdate'))
      await page.goto(corvel.url('/'))
      const envelope = await (await checked).json()
      await settle(page)
      const label = JSON.stringify(answer)
      assert.equal(envelope.code, notices.length ? 0 : 7, label)

      // Moving between pages keeps the layout: no second check, no second notice.
      await page.getByRole('link', { name: '设置' }).click()
      await page.waitForURL(corvel.origin + '/setting')
      await settle(page)
      const shown = page.locator('.el-notification')
      // The notice's code is fetched once the answer says there is a release.
      if (notices.length) await shown.first().waitFor()
      assert.deepEqual(await shown.locator('.el-notification__content').allInnerTexts(), notices, label)
      if (notices.length) assert.equal(await shown.locator('.el-notification__title').innerText(), '发现新版本')
      assert.equal(feed.hits - hitsBefore, 1, label)
      // A failed check is kept from the user, and is not an error of the page.
      assert.equal(await page.getByText('获取更新信息失败').count(), 0)
      assert.ok(!page.consoleLines.some((line) => line.includes('检查更新失败')), label)
      await page.context().close()
    }
  })
})
