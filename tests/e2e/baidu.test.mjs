// Baidu Netdisk from the link page to a finished download, and the link
// page's, browser's and pager's edge cases, against the imitated share and
// back-end.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import {
  downloaded,
  newPage,
  nextCall,
  openPage,
  recordCalls,
  screenshot,
  settle,
  sha256File,
  startDriveRig,
  toastOf,
  toastsOf,
} from './lib/harness.mjs'

// The default share (fixture1, code abcd: 资料/, readme.txt, 资料/sample.bin,
// 资料/文本/ whose isdir is the text "1", 资料/文本/note.txt) and a share of
// 130 files at its root.
const MANY = 130
let rig
before(async () => {
  rig = await startDriveRig(['baidu'])
  const scenario = await rig.fixture.scenario()
  const many = Array.from({ length: MANY }, (_, i) => ({
    path: `/f${String(i).padStart(3, '0')}.txt`,
    server_filename: `f${String(i).padStart(3, '0')}.txt`,
    isdir: 0,
    category: 4,
    fs_id: 800000000000 + i,
    md5: 'ab'.repeat(16),
    file: 'readme.txt',
  }))
  scenario.baidu.shares.push({ surl: 'many', pwd: 'mm11', share_id: 5500, uk: 6600, entries: many })
  // A new login comes with no allowance: the first download needs the
  // advertisement.
  scenario.backend = { allowance: 0 }
  await rig.fixture.setScenario(scenario)
})
after(() => rig?.stop())

const rows = (page) => page.locator('.file-browser__row')
const rowNames = (page) => rows(page).locator('.file-browser__name').allInnerTexts()
const crumbs = (page) => page.locator('.file-browser__crumbs .file-browser__crumb')
const row = (page, name) => rows(page).filter({ has: page.getByText(name, { exact: true }) })
const loginDialog = (page) => page.locator('.el-dialog.login-dialog')
const confirmDialog = (page) => page.getByRole('dialog', { name: '下载确认' })

test('Baidu: a pasted share text, the notice, login, the advertisement, then the file on disk', async () => {
  const page = await openPage(rig, '/')
  await screenshot(page, 'baidu-link')
  await page.getByRole('button', { name: '使用教程' }).click()
  await page.getByRole('dialog', { name: '使用教程' }).getByText('https://').waitFor()
  await screenshot(page, 'baidu-tutorial')
  await page.getByRole('dialog', { name: '使用教程' }).getByRole('button', { name: 'Close' }).click()

  // Words before and after, the code appended: only the link stays, the
  // code lands in its own field.
  const link = page.getByPlaceholder('请输入百度网盘分享链接')
  await link.fill('链接: https://pan.baidu.com/s/1fixture1?pwd=abcd 复制这段内容后打开百度网盘App')
  assert.equal(await link.inputValue(), 'https://pan.baidu.com/s/1fixture1')
  assert.equal(await page.getByPlaceholder('请输入提取码').inputValue(), 'abcd')

  await page.getByRole('button', { name: '解析链接' }).click()
  const notice = page.getByRole('dialog', { name: '用户须知' })
  await notice.getByText('重要提示：').waitFor()
  await screenshot(page, 'baidu-notice')
  const listed = toastsOf(page, ['文件夹解析成功'])
  const root = await nextCall(page, 'FileList', () => notice.getByRole('button', { name: '同意并继续' }).click())
  assert.deepEqual(root.args, ['1', '', '', '', 'fixture1', 'abcd'])
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/file-browser?surl=fixture1&password=abcd')
  await listed
  assert.deepEqual(await rowNames(page), ['资料', 'readme.txt'])
  await screenshot(page, 'baidu-browser')

  // Not logged in: the QR code, confirmed by the second poll.
  await row(page, 'readme.txt').click()
  await confirmDialog(page).getByText('readme.txt').waitFor()
  await screenshot(page, 'baidu-confirm')
  const loggedIn = toastsOf(page, ['登录成功'])
  await confirmDialog(page).getByRole('button', { name: '开始下载' }).click()
  await loginDialog(page).getByAltText('登录二维码').waitFor()
  await screenshot(page, 'login-qr')
  await loggedIn
  await loginDialog(page).waitFor({ state: 'hidden' })
  assert.ok(await confirmDialog(page).isVisible(), 'the confirmation stays open')
  // The scene the picture was asked for is the one polled.
  const login = (await rig.fixture.requests('/bounty_desk/qrcode'))[0]
  const polls = await rig.fixture.requests('/bounty_desk/login')
  const scene = login.query.find(([k]) => k === 'scene')[1]
  assert.match(scene, /^[0-9a-f]{32}$/)
  assert.ok(polls.length >= 2 && polls.every((r) => r.query.some(([k, v]) => k === 'scene' && v === scene)))

  // Logged in without allowance: the advertisement, until the allowance
  // becomes 3 (the dialog polls every second).
  await confirmDialog(page).getByRole('button', { name: '开始下载' }).click()
  await loginDialog(page).getByAltText('广告').waitFor()
  await loginDialog(page).getByText('看广告获取三次下载机会').waitFor()
  await screenshot(page, 'login-advertisement')
  const [token] = Object.keys((await rig.fixture.state()).allowances)
  await toastsOf(page, ['获取奖励成功'], () =>
    rig.fixture.setScenario({ backend: { allowance: 0, tokens: [{ token, allowance: 3 }] } }, { merge: true }),
  )
  await loginDialog(page).waitFor({ state: 'hidden' })
  assert.ok(await confirmDialog(page).isVisible(), 'the confirmation is still open')

  const toasts = toastsOf(page, ['开始下载文件: readme.txt', '获取直链成功，开始下载'])
  const start = await nextCall(page, 'Start', () => confirmDialog(page).getByRole('button', { name: '开始下载' }).click())
  assert.deepEqual(start.args, ['4400112233', '1100998877', '700000000002', '3f1a2b4c5d6e7f8091a2b3c4d5e6f708'])
  await toasts
  await confirmDialog(page).waitFor({ state: 'hidden' })
  assert.equal(await row(page, 'readme.txt').getAttribute('class').then((c) => c.includes('is-chosen')), true)

  await downloaded(rig.corvel, 'readme.txt')
  assert.equal(sha256File(join(rig.corvel.downloadDir, 'readme.txt')), await rig.fixture.sha256('readme.txt'))
  await page.context().close()
})

test('Baidu: sub-folders carry the root answer\'s uk and shareId, "根目录" asks without them, a failed listing changes nothing', async () => {
  const page = await newPage(rig.browser)
  await nextCall(page, 'FileList', () => page.goto(rig.corvel.url('/file-browser?surl=fixture1&password=abcd')))
  await row(page, 'readme.txt').waitFor()
  const calls = recordCalls(page)

  await row(page, '资料').click()
  await row(page, 'sample.bin').waitFor()
  // isdir "1" as text is a folder as well.
  assert.match(await row(page, '文本').getAttribute('class'), /is-dir/)
  await row(page, '文本').click()
  await row(page, 'note.txt').waitFor()
  assert.deepEqual(await crumbs(page).allInnerTexts(), ['根目录', '资料', '文本'])

  // A refused listing: the entries and the breadcrumb stay as they were.
  await rig.fixture.setScenario(
    { overrides: [{ path: '/share/list', body: '{"errno":-9,"list":[]}', content_type: 'application/json', times: 1 }] },
    { merge: true },
  )
  await toastsOf(page, ['文件夹解析失败'], () => crumbs(page).nth(1).click())
  assert.deepEqual(await rowNames(page), ['note.txt'])
  assert.deepEqual(await crumbs(page).allInnerTexts(), ['根目录', '资料', '文本'])
  await rig.fixture.setScenario({ overrides: [] }, { merge: true })

  await crumbs(page).nth(1).click()
  await row(page, 'sample.bin').waitFor()
  assert.deepEqual(await crumbs(page).allInnerTexts(), ['根目录', '资料'])
  await crumbs(page).first().click()
  await row(page, 'readme.txt').waitFor()
  assert.deepEqual(await crumbs(page).allInnerTexts(), ['根目录'])

  const share = ['fixture1', 'abcd']
  assert.deepEqual(calls.of('FileList'), [
    ['1', '1100998877', '4400112233', '/资料', ...share],
    ['1', '1100998877', '4400112233', '/资料/文本', ...share],
    ['1', '1100998877', '4400112233', '/资料', ...share],
    ['1', '1100998877', '4400112233', '/资料', ...share],
    ['1', '', '', '', ...share],
  ])
  await page.context().close()
})

test('Baidu: 100 entries fill two pager pages; a short second page keeps its place and lists nothing more', async () => {
  const page = await newPage(rig.browser)
  const calls = recordCalls(page)
  await nextCall(page, 'FileList', () => page.goto(rig.corvel.url('/file-browser?surl=many&password=mm11')))
  await row(page, 'f099.txt').waitFor()
  assert.equal(await rows(page).count(), 100)
  const pager = page.locator('.file-browser__pager .el-pager li')
  assert.deepEqual(await pager.allInnerTexts(), ['1', '2'])

  await nextCall(page, 'FileList', () => pager.nth(1).click())
  await row(page, 'f100.txt').waitFor()
  await settle(page)
  assert.equal(await rows(page).count(), MANY - 100)
  assert.deepEqual(await pager.allInnerTexts(), ['1', '2'])
  assert.equal(await page.locator('.file-browser__pager .el-pager li.is-active').innerText(), '2')
  // A listing the user asks for now is the next one the page makes: none
  // ran by itself in between.
  await nextCall(page, 'FileList', () => pager.nth(0).click())
  await row(page, 'f000.txt').waitFor()
  assert.deepEqual(calls.of('FileList'), [
    ['1', '', '', '', 'many', 'mm11'],
    ['2', '', '', '', 'many', 'mm11'],
    ['1', '', '', '', 'many', 'mm11'],
  ])
  await page.context().close()
})

test('Baidu link page: an empty link, a link without "/s/", and "取消"', async () => {
  const page = await openPage(rig, '/')
  const calls = recordCalls(page)
  const parse = page.getByRole('button', { name: '解析链接' })
  const notice = page.getByRole('dialog', { name: '用户须知' })

  await toastsOf(page, ['请输入百度网盘链接'], () => parse.click())
  assert.equal(await notice.isVisible(), false)

  await page.getByPlaceholder('请输入百度网盘分享链接').fill('https://pan.baidu.com/share/init?surl=AbC')
  await parse.click()
  await notice.getByRole('button', { name: '取消' }).click()
  await notice.waitFor({ state: 'hidden' })
  await parse.click()
  await toastsOf(page, ['无效的百度网盘链接'], () => notice.getByRole('button', { name: '同意并继续' }).click())
  assert.equal(new URL(page.url()).pathname, '/')
  assert.deepEqual(calls.of('FileList'), [])
  assert.equal(await toastOf(page, '无效的百度网盘链接').count(), 1)
  await page.context().close()
})
