// The "新建下载" dialog as a new user meets it: an HTTP link from the file
// host, a magnet link and a .torrent file chosen from disk, each resolved,
// started and downloaded by the real executable; torrents from a real
// aria2c seeder through an opentracker on loopback.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import {
  callMethod,
  downloaded,
  isCall,
  launchBrowser,
  newPage,
  recordCalls,
  screenshot,
  sha256File,
  startBtRig,
  startCorvel,
  startFeed,
  startFixture,
  toastOf,
  writeRandomFile,
} from './lib/harness.mjs'

const SCENARIO = { files: { generated: [{ name: 'report.pdf', size: 2_000_003, seed: 9 }] } }

describe('new download dialog', () => {
  let feed, fixture, corvel, browser, bt, seedDir, workDir, folder
  before(async () => {
    feed = await startFeed()
    feed.tag = 'v1.3.7' // no update notice over the page
    fixture = await startFixture()
    await fixture.setScenario(SCENARIO)
    seedDir = mkdtempSync(join(tmpdir(), 'corvel-seed-'))
    workDir = mkdtempSync(join(tmpdir(), 'corvel-torrents-'))
    // Two torrents: one for the magnet link, one for the file from disk.
    writeRandomFile(join(seedDir, 'Album/01.flac'), 300_000, 1)
    writeRandomFile(join(seedDir, 'Album/cover.jpg'), 70_001, 2)
    writeRandomFile(join(seedDir, 'Album/extra/bonus.flac'), 50_000, 3)
    writeRandomFile(join(seedDir, 'Photos/a.jpg'), 120_000, 4)
    writeRandomFile(join(seedDir, 'Photos/b.jpg'), 90_000, 5)
    bt = await startBtRig(seedDir, ['Album', 'Photos'], workDir)
    corvel = await startCorvel(feed.url)
    folder = join(corvel.home, 'downloads')
    mkdirSync(folder)
    await callMethod(corvel, 'DownloadSetDirectory', [folder])
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await corvel?.stop()
    await bt?.stop()
    await fixture?.stop()
    await feed?.close()
    for (const dir of [seedDir, workDir]) if (dir) rmSync(dir, { recursive: true, force: true })
  })

  async function openDialog() {
    const page = await newPage(browser)
    await page.goto(corvel.url('/download-progress'))
    await page.getByRole('button', { name: '新建下载' }).click()
    const dialog = page.locator('.el-dialog.new-download')
    await dialog.waitFor()
    // Opens at the current download folder.
    await page.waitForFunction(
      (want) => document.querySelector('.new-download__folder input')?.value === want,
      folder,
    )
    return { page, dialog }
  }

  // Presses "开始下载" and answers the arguments CreateDownload was sent
  // and the new task's id; the dialog closes and the row shows up.
  async function startDownload(page, dialog, name) {
    const sent = page.waitForResponse(isCall('CreateDownload'))
    const toast = toastOf(page, '已开始下载').first().waitFor()
    await dialog.getByRole('button', { name: '开始下载' }).click()
    const res = await sent
    const body = await res.json()
    assert.equal(body.code, 0, JSON.stringify(body))
    await toast
    await dialog.waitFor({ state: 'hidden' })
    await page.locator('.download-row', { hasText: name }).waitFor()
    return { args: JSON.parse(res.request().postData()), id: body.data }
  }

  test('an HTTP link: name, size and connections, then the file downloads', async () => {
    const { page, dialog } = await openDialog()
    const link = `${fixture.url}/files/report.pdf`
    assert.equal(await dialog.locator('.new-download__connections').count(), 0, 'no connections before a link')
    await dialog.getByPlaceholder('http(s) 链接、磁力链接或 .torrent 文件路径').fill(link)
    const connections = dialog.locator('.new-download__connections input')
    assert.equal(await connections.inputValue(), '16')
    await connections.fill('8')
    await connections.press('Tab')
    const resolved = page.waitForResponse(isCall('ResolveLink'))
    await dialog.getByRole('button', { name: '解析' }).click()
    await resolved
    assert.equal(await dialog.locator('.new-download__name').innerText(), 'report.pdf')
    assert.equal(await dialog.locator('.new-download__size').innerText(), '1.91 MB')
    assert.equal(await dialog.locator('.new-download__files').count(), 0, 'no file list for one HTTP file')
    await screenshot(page, 'new-download-http')

    const { args, id } = await startDownload(page, dialog, 'report.pdf')
    assert.deepEqual(args.slice(1), [folder, 8, []])
    const record = await downloaded(corvel, 'report.pdf')
    assert.equal(record.id, id)
    assert.equal(sha256File(join(folder, 'report.pdf')), await fixture.sha256('report.pdf'))
    await page.context().close()
  })

  test('a folder browsed for one download leaves the download folder setting alone', async () => {
    mkdirSync(join(folder, 'movies'), { recursive: true })
    const { page, dialog } = await openDialog()
    const calls = recordCalls(page)
    await dialog.getByRole('button', { name: '浏览' }).click()
    const picker = page.locator('.el-dialog.folder-picker')
    // Opens at the folder in the field.
    await picker.locator('.folder-picker__current', { hasText: folder }).waitFor()
    await picker.locator('.folder-picker__entry', { hasText: 'movies' }).click()
    await picker.locator('.folder-picker__current', { hasText: join(folder, 'movies') }).waitFor()
    await picker.getByRole('button', { name: '选择此文件夹' }).click()
    await picker.waitFor({ state: 'hidden' })
    assert.equal(await dialog.locator('.new-download__folder input').inputValue(), join(folder, 'movies'))
    assert.deepEqual(calls.of('DownloadSetDirectory'), [])
    assert.equal((await callMethod(corvel, 'DownloadPath')).data, folder)
    await page.context().close()
  })

  test('a link nothing takes is refused with its reason', async () => {
    const { page, dialog } = await openDialog()
    await dialog.getByPlaceholder('http(s) 链接、磁力链接或 .torrent 文件路径').fill('ftp://127.0.0.1/a.iso')
    const shown = toastOf(page, '不支持的链接').first().waitFor()
    await dialog.getByRole('button', { name: '解析' }).click()
    await shown
    assert.ok(await dialog.getByRole('button', { name: '开始下载' }).isDisabled())
    await page.context().close()
  })

  test('a magnet link: the file list with boxes and the selected size; only those files come', async () => {
    const { page, dialog } = await openDialog()
    const [album] = bt.torrents
    await dialog.getByPlaceholder('http(s) 链接、磁力链接或 .torrent 文件路径').fill(album.magnet)
    assert.equal(await dialog.locator('.new-download__connections').count(), 0, 'connections are for HTTP only')
    // Asked twice (the user pressed again): the first answer, which nobody
    // creates from, holds the second up in nothing.
    for (let i = 0; i < 2; i++) {
      const resolved = page.waitForResponse(isCall('ResolveLink'), { timeout: 70_000 })
      await dialog.getByRole('button', { name: '解析' }).click()
      const body = await (await resolved).json()
      assert.equal(body.code, 0, JSON.stringify(body))
    }
    assert.equal(await dialog.locator('.new-download__name').innerText(), 'Album')
    const rows = dialog.locator('.new-download__file-row')
    assert.deepEqual((await rows.locator('.el-checkbox').allInnerTexts()).sort(), [
      '01.flac',
      'cover.jpg',
      'extra/bonus.flac',
    ])
    assert.equal(await dialog.locator('.new-download__selected').innerText(), '已选 3 个文件，共 410.16 KB')
    await rows.filter({ hasText: 'cover.jpg' }).locator('.el-checkbox').click()
    assert.equal(await dialog.locator('.new-download__selected').innerText(), '已选 2 个文件，共 341.80 KB')
    await screenshot(page, 'new-download-magnet')

    const names = await rows.locator('.el-checkbox').allInnerTexts()
    const { args } = await startDownload(page, dialog, 'Album')
    const want = ['01.flac', 'extra/bonus.flac'].map((n) => names.indexOf(n)).sort()
    assert.deepEqual(args.slice(1), [folder, 0, want])
    await downloaded(corvel, 'Album', { timeoutMs: 90_000 })
    for (const f of ['Album/01.flac', 'Album/extra/bonus.flac']) {
      assert.equal(sha256File(join(folder, f)), sha256File(join(seedDir, f)), f)
    }
    const cover = join(folder, 'Album/cover.jpg')
    assert.ok(!existsSync(cover) || sha256File(cover) !== sha256File(join(seedDir, 'Album/cover.jpg')), 'cover.jpg not fetched whole')
    // Done and seeding: the row shows its upload ratio.
    const row = page.locator('.download-row', { hasText: 'Album' })
    assert.match(await row.locator('.download-row__ratio').innerText(), /^做种中 · 分享率 \d+\.\d\d$/)
    await screenshot(page, 'download-seeding')
    await page.context().close()
  })

  test('a .torrent file chosen from disk is sent as a data URI and downloads', async () => {
    const { page, dialog } = await openDialog()
    const [, photos] = bt.torrents
    const resolved = page.waitForRequest(isCall('ResolveLink'))
    await dialog.locator('input[type=file]').setInputFiles(photos.path)
    const [link] = JSON.parse((await resolved).postData())
    assert.match(link, /^data:application\/x-bittorrent;base64,[A-Za-z0-9+/]+=*$/)
    await dialog.locator('.new-download__name', { hasText: 'Photos' }).waitFor()
    assert.equal(
      await dialog.getByPlaceholder('http(s) 链接、磁力链接或 .torrent 文件路径').inputValue(),
      `种子文件：${photos.path.split('/').pop()}`,
    )
    assert.equal(await dialog.locator('.new-download__selected').innerText(), '已选 2 个文件，共 205.08 KB')

    const { args } = await startDownload(page, dialog, 'Photos')
    assert.deepEqual(args.slice(1), [folder, 0, []])
    await downloaded(corvel, 'Photos', { timeoutMs: 60_000 })
    for (const f of ['Photos/a.jpg', 'Photos/b.jpg']) {
      assert.equal(sha256File(join(folder, f)), sha256File(join(seedDir, f)), f)
    }
    await page.context().close()
  })
})
