// Quark Cloud Drive from the cookie page to a finished download, against the
// imitated drive and back-end.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import {
  downloaded,
  logInAndRetry,
  nextCall,
  openPage,
  screenshot,
  sha256File,
  startDriveRig,
  toastsOf,
} from './lib/harness.mjs'

const COOKIE = '__pus=qp1; __kp=qk1'
let rig
before(async () => {
  rig = await startDriveRig(['quark'], {
    quark: {
      cookie: [
        ['__pus', 'qp1'],
        ['__kp', 'qk1'],
      ],
      entries: [
        { path: '/A', dir: true, id: 'fidA' },
        { path: '/A/a.txt', id: 'fidAa' },
        { path: '/r.txt', id: 'fidR' },
      ],
    },
    files: {
      generated: [
        { name: 'a.txt', size: 150001, seed: 21 },
        { name: 'r.txt', size: 40999, seed: 23 },
      ],
    },
  })
})
after(() => rig?.stop())

const rows = (page) => page.locator('.file-browser__row')
const row = (page, name) => rows(page).filter({ has: page.getByText(name, { exact: true }) })
const chosen = async (page, name) => (await row(page, name).getAttribute('class')).includes('is-chosen')

test('Quark: a cookie, its folders, and a file from its row button to the disk', async () => {
  const page = await openPage(rig, '/quark')
  await page.getByPlaceholder('请输入夸克网盘 Cookie').fill(COOKIE + '  \n')
  await screenshot(page, 'quark-cookie')
  const listed = toastsOf(page, ['文件夹解析成功'])
  const check = await nextCall(page, 'QuarkGetUserInfo', () => page.getByRole('button', { name: '解析链接' }).click())
  assert.deepEqual(check.args, [COOKIE])
  await listed
  assert.equal(new URL(page.url()).pathname, '/quark-file-browser')
  assert.deepEqual(await rows(page).locator('.file-browser__name').allInnerTexts(), ['A', 'r.txt'])

  const open = await nextCall(page, 'QuarkList', () => row(page, 'A').click())
  assert.deepEqual(open.args, ['fidA', '1'])
  await row(page, 'a.txt').waitFor()
  await page.locator('.file-browser__crumb', { hasText: '根目录' }).click()
  await row(page, 'r.txt').waitFor()

  // A file row toggles its choice.
  await row(page, 'r.txt').click()
  assert.equal(await chosen(page, 'r.txt'), true)
  await screenshot(page, 'quark-browser')
  await row(page, 'r.txt').click()
  assert.equal(await chosen(page, 'r.txt'), false)

  const button = row(page, 'r.txt').getByRole('button', { name: '下载' })
  const toasts = toastsOf(page, ['开始下载文件: r.txt', '获取直链成功，开始下载'])
  const download = await nextCall(page, 'QuarkDownload', () => logInAndRetry(page, () => button.click()))
  assert.deepEqual(download.args, [[{ fid: 'fidR', isFile: true, file_name: 'r.txt' }]])
  await toasts
  assert.equal(await chosen(page, 'r.txt'), true)

  await downloaded(rig.corvel, 'r.txt')
  assert.equal(sha256File(join(rig.corvel.downloadDir, 'r.txt')), await rig.fixture.sha256('r.txt'))
  await page.context().close()
})

test('Quark: a refused cookie says "无效的Cookie" and still opens the browser', async () => {
  const page = await openPage(rig, '/quark')
  await page.getByPlaceholder('请输入夸克网盘 Cookie').fill('__pus=expired')
  await toastsOf(page, ['无效的Cookie'], () => page.getByRole('button', { name: '解析链接' }).click())
  await page.getByText('文件浏览').waitFor()
  assert.equal(new URL(page.url()).pathname, '/quark-file-browser')
  await page.context().close()
})
