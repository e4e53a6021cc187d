// The download manager against real engine tasks: two small files that
// finish at once and a large one that the file host serves slowly, so it
// stays running (and can be paused) for as long as the tests need.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import {
  DRIVE_VARS,
  callMethod,
  isCall,
  launchBrowser,
  newPage,
  screenshot,
  settle,
  startCorvel,
  startFeed,
  startFixture,
} from './lib/harness.mjs'

const COOKIE = '__pus=qp1; __kp=qk1'
const GB = 1024 * 1024 * 1024
const SCENARIO = {
  quark: {
    cookie: [['__pus', 'qp1'], ['__kp', 'qk1']],
    entries: [
      { path: '/big.bin', id: 'fBig' },
      { path: '/small.bin', id: 'fSmall' },
      { path: '/mid.bin', id: 'fMid' },
    ],
  },
  files: {
    generated: [
      // 128 connections at 2 KB/s each: running for hours, never done here
      { name: 'big.bin', size: GB, seed: 3, rate: 2048 },
      { name: 'small.bin', size: 1023, seed: 1 },
      { name: 'mid.bin', size: 1536, seed: 2 },
    ],
  },
}

const rowOf = (page, name) => page.locator('.download-row', { hasText: name })
const toast = (page, text) => page.locator('.el-message', { hasText: text })
// The next RecordList answer whose record of id satisfies want.
const recordAnswer = (page, id, want) =>
  page.waitForResponse(async (res) => {
    if (!isCall('RecordList')(res)) return false
    const body = await res.json()
    return Array.isArray(body.data) && body.data.some((r) => r.id === id && want(r))
  })

describe('download manager', () => {
  let feed, fixture, corvel, browser, folder
  const ids = {}
  before(async () => {
    feed = await startFeed()
    feed.tag = 'v1.3.7' // no newer release: its notice would cover the row buttons
    fixture = await startFixture()
    await fixture.setScenario(SCENARIO)
    const vars = Object.fromEntries(DRIVE_VARS.quark.map((name) => [name, fixture.url]))
    corvel = await startCorvel(feed.url, { vars })
    folder = join(corvel.home, 'downloads')
    mkdirSync(folder)
    await callMethod(corvel, 'DownloadSetDirectory', [folder])
    await callMethod(corvel, 'QuarkGetUserInfo', [COOKIE])
    for (const [fid, name] of [['fBig', 'big.bin'], ['fSmall', 'small.bin'], ['fMid', 'mid.bin']]) {
      await callMethod(corvel, 'QuarkDownload', [[{ fid, isFile: true, file_name: name }]])
    }
    for (const r of (await callMethod(corvel, 'RecordList')).data) ids[r.file_name] = r.id
    assert.deepEqual(Object.keys(ids).sort(), ['big.bin', 'mid.bin', 'small.bin'])
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await corvel?.stop()
    await fixture?.stop()
    await feed?.close()
  })

  async function openDownloads() {
    const page = await newPage(browser)
    await page.goto(corvel.url('/download-progress'))
    for (const name of ['small.bin', 'mid.bin']) {
      await rowOf(page, name).locator('.download-row__status', { hasText: '已完成' }).waitFor()
    }
    // The large file shows a measured speed once the engine has one.
    await page.locator('.downloads__total').waitFor()
    return page
  }

  test('rows show sizes, progress, status words, and buttons by progress', async () => {
    const page = await openDownloads()
    const cases = [
      { name: 'small.bin', size: '1023 B', done: true },
      { name: 'mid.bin', size: '1.50 KB', done: true },
      { name: 'big.bin', size: '1.00 GB', done: false },
    ]
    for (const c of cases) {
      const row = rowOf(page, c.name)
      assert.equal(await row.locator('.download-row__size').innerText(), c.size, c.name)
      assert.equal(await row.locator('.download-row__delete').count(), 1, `${c.name}: delete button`)
      assert.equal(await row.locator('.download-row__toggle').count(), c.done ? 0 : 1, `${c.name}: pause button`)
      assert.equal(await row.locator('.download-row__speed').count(), c.done ? 0 : 1, `${c.name}: speed`)
      if (c.done) {
        assert.equal(await row.locator('.download-row__progress').innerText(), '100%')
        assert.equal(await row.locator('.el-progress.is-success').count(), 1, `${c.name}: green bar`)
      }
    }
    const big = rowOf(page, 'big.bin')
    assert.equal(await big.locator('.download-row__status').innerText(), '下载中')
    assert.match(await big.locator('.download-row__speed').innerText(), /^\d+(\.\d\d)? (B|KB|MB)\/s$/)
    assert.match(await big.locator('.download-row__remaining').innerText(), /^剩余 (--|\d+(天|小时|分|秒).*)$/)
    assert.match(await page.locator('.downloads__total').innerText(), /^总速度 \d+(\.\d\d)? (B|KB|MB)\/s$/)
    // Newest first, as the engine answers.
    const names = await page.locator('.download-row__name').allInnerTexts()
    assert.deepEqual(names, ['mid.bin', 'small.bin', 'big.bin'])
    await screenshot(page, 'download-progress')
    await page.context().close()
  })

  test('pause and continue change the row at once and the engine agrees', async () => {
    const page = await openDownloads()
    const big = rowOf(page, 'big.bin')
    const toggle = big.locator('.download-row__toggle')
    const cases = [
      { method: 'PausedTask', toast: '暂停成功', word: '已暂停', status: 'pause', next: '继续下载' },
      { method: 'ContinueTask', toast: '继续下载', word: '下载中', status: 'running', next: '暂停下载' },
    ]
    for (const c of cases) {
      const sent = page.waitForRequest(isCall(c.method))
      const confirmed = recordAnswer(page, ids['big.bin'], (r) => r.status === c.status)
      await toggle.click()
      assert.deepEqual((await sent).postDataJSON(), [ids['big.bin']])
      await toast(page, c.toast).first().waitFor()
      await big.locator('.download-row__status', { hasText: c.word }).waitFor()
      await confirmed
      await settle(page)
      assert.equal(await big.locator('.download-row__status').innerText(), c.word)
      assert.equal(await toggle.getAttribute('aria-label'), c.next)
    }
    await page.context().close()
  })

  test('a running row takes a limit of its own, shows it, and can lift it', async () => {
    const page = await openDownloads()
    const big = rowOf(page, 'big.bin')
    for (const [typed, bytes, toastText, shown] of [
      ['64', 65536, '已限速 64.00 KB/s', '限速 64.00 KB/s'],
      ['0', 0, '已取消限速', null],
    ]) {
      await big.locator('.download-row__limit-button').click()
      const box = page.locator('.limit-box')
      await box.locator('input').fill(typed)
      const sent = page.waitForRequest(isCall('TaskSetLimit'))
      await box.getByRole('button', { name: '确定' }).click()
      assert.deepEqual((await sent).postDataJSON(), [ids['big.bin'], bytes])
      await toast(page, toastText).first().waitFor()
      await recordAnswer(page, ids['big.bin'], (r) => r.limit === bytes)
      await settle(page)
      if (shown) assert.equal(await big.locator('.download-row__limit').innerText(), shown)
      else assert.equal(await big.locator('.download-row__limit').count(), 0)
      if (shown) await screenshot(page, 'downloads-limit')
    }
    await page.context().close()
  })

  test('a failed refresh keeps the last list on screen', async () => {
    const page = await openDownloads()
    const before = await page.locator('.download-row__name').allInnerTexts()
    await page.route('**/api/ApiGroup/RecordList', (route) =>
      route.fulfill({ contentType: 'application/json', body: '{"code":7,"data":null,"msg":"引擎未就绪"}' }),
    { times: 1 })
    await toast(page, '引擎未就绪').waitFor()
    assert.deepEqual(await page.locator('.download-row__name').allInnerTexts(), before)
    await page.route('**/api/ApiGroup/RecordList', (route) => route.abort(), { times: 1 })
    await toast(page, '获取下载记录请求失败').waitFor()
    assert.deepEqual(await page.locator('.download-row__name').allInnerTexts(), before)
    // and the polling goes on
    await page.waitForResponse(isCall('RecordList'))
    await page.context().close()
  })

  test('the list refreshes every second only while the page is shown', async () => {
    const page = await newPage(browser)
    // The page's own counts of RecordList calls: made (counted when each call
    // is made, so read back it cannot miss one still on its way) and
    // settled (its answer read by the page). A refresh still being handled
    // makes the page skip a tick, so the test moves the clock only once the
    // page has read the last answer: the network's answer alone comes before
    // the page has handled it, and on a busy machine a tick moved then was
    // skipped.
    await page.addInitScript(() => {
      window.__recordListCalls = 0
      window.__recordListSettled = 0
      const fetch = window.fetch
      window.fetch = (input, init) => {
        if (!String(input).endsWith('/api/ApiGroup/RecordList')) return fetch(input, init)
        window.__recordListCalls++
        return fetch(input, init).then((res) => {
          const text = res.text.bind(res)
          // The page goes on in the same turn once this resolves.
          res.text = () => text().finally(() => window.__recordListSettled++)
          return res
        })
      }
    })
    const calls = () => page.evaluate(() => window.__recordListCalls)
    const settled = async (n) => {
      const deadline = Date.now() + 10_000
      while ((await page.evaluate(() => window.__recordListSettled)) < n) {
        if (Date.now() > deadline) throw new Error(`RecordList answers read: fewer than ${n}`)
      }
    }
    // Time stands still except when a test moves it: an installed clock
    // otherwise flows with the real one, and a slow machine would let the
    // page refresh on its own between two steps.
    // Paused well ahead of where it was installed: the installed clock
    // flows until then, and on a busy machine more than a moment passes.
    await page.clock.install({ time: 0 })
    await page.clock.pauseAt(60_000)
    await page.goto(corvel.url('/download-progress'))
    await settled(1)
    for (let i = 0; i < 2; i++) {
      await page.clock.runFor(1000)
      await settled(2 + i)
    }
    assert.equal(await calls(), 3)

    await page.locator('.side-menu__item', { hasText: '设置' }).click()
    await page.getByPlaceholder('请选择下载目录').waitFor()
    await page.clock.runFor(5000)
    assert.equal(await calls(), 3, 'no refresh after leaving the page')

    await page.locator('.side-menu__item', { hasText: '下载管理' }).click()
    await settled(4)
    await page.clock.runFor(1000)
    await settled(5)
    // Coming back is navigation inside the same document: the count goes
    // on, one call on arrival and one a second later.
    assert.equal(await calls(), 5)
    await page.context().close()
  })

  test('finished rows show their file check and ask for it again; the header draws the speed', async () => {
    const page = await openDownloads()
    // The fixture's link answer lists an MD5 that is not the file's: the
    // check fails beside a status that stays done.
    const small = rowOf(page, 'small.bin')
    await small.locator('.download-row__verify', { hasText: '校验失败' }).waitFor()
    assert.equal(await small.locator('.download-row__status').innerText(), '已完成')
    assert.equal(await rowOf(page, 'big.bin').locator('.download-row__verify-button').count(), 0)
    const sent = page.waitForRequest(isCall('TaskVerify'))
    await small.locator('.download-row__verify-button', { hasText: '校验' }).click()
    assert.deepEqual((await sent).postDataJSON(), [ids['small.bin']])
    await recordAnswer(page, ids['small.bin'], (r) => r.verify === 'failed')
    await small.locator('.download-row__verify', { hasText: '校验失败' }).waitFor()
    // The running download's speed, a line beside the total. A steady speed
    // draws a flat line, whose box has no height (to the browser, not
    // visible): the line is checked by its points, the graph by its box.
    await page.locator('.downloads__total svg.speed-graph').waitFor()
    const line = page.locator('.downloads__total svg.speed-graph polyline')
    await line.waitFor({ state: 'attached' })
    assert.ok((await line.getAttribute('points')).trim().split(/\s+/).length >= 2)
    await page.context().close()
  })

  // Last: it removes two of the rows the other tests look at.
  test('delete keeps the file while the box stays ticked and removes it when unticked', async () => {
    const page = await openDownloads()
    const cases = [
      { name: 'small.bin', untick: false, flag: 'false', fileKept: true },
      { name: 'mid.bin', untick: true, flag: 'true', fileKept: false },
    ]
    for (const c of cases) {
      assert.ok(existsSync(join(folder, c.name)), `${c.name} downloaded`)
      await rowOf(page, c.name).locator('.download-row__delete').click()
      const box = page.locator('.el-message-box')
      await box.getByText('确定要删除该下载记录吗？').waitFor()
      assert.equal(await box.locator('.el-message-box__title').innerText(), '删除确认')
      const keep = box.locator('.el-checkbox', { hasText: '保留已下载的文件' })
      assert.equal(await keep.locator('input').isChecked(), true, 'ticked when the box opens')
      if (c.name === 'small.bin') await screenshot(page, 'download-delete-confirm')
      if (c.untick) {
        await keep.click()
        assert.equal(await keep.locator('input').isChecked(), false)
      }
      const sent = page.waitForRequest(isCall('DeleteTask'))
      await box.getByRole('button', { name: '确定' }).click()
      assert.deepEqual((await sent).postDataJSON(), [ids[c.name], c.flag])
      await toast(page, '删除成功').first().waitFor()
      await box.waitFor({ state: 'hidden' })
      await rowOf(page, c.name).waitFor({ state: 'detached' })
      assert.equal(existsSync(join(folder, c.name)), c.fileKept, `${c.name} on disk`)
    }

    // A refused delete keeps the box open and no longer busy; "取消" then
    // sends nothing more and keeps the row.
    const deletes = []
    page.on('request', (req) => isCall('DeleteTask')(req) && deletes.push(req))
    await page.route(
      '**/api/ApiGroup/DeleteTask',
      (route) => route.fulfill({ contentType: 'application/json', body: '{"code":7,"data":null,"msg":"文件被占用"}' }),
      { times: 1 },
    )
    await rowOf(page, 'big.bin').locator('.download-row__delete').click()
    const box = page.locator('.el-message-box')
    const confirm = box.getByRole('button', { name: '确定' })
    await confirm.click()
    await toast(page, '文件被占用').waitFor()
    await page.waitForFunction(() => !document.querySelector('.el-message-box .el-button--primary.is-loading'))
    assert.ok(await box.isVisible(), 'the box stays open')
    await box.getByRole('button', { name: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
    await settle(page)
    assert.equal(deletes.length, 1, 'nothing sent after 取消')
    assert.equal(await rowOf(page, 'big.bin').count(), 1)
    await page.context().close()
  })
})
