// UC Cloud Drive from the link page to a finished download, and the link
// page's warnings, against the imitated drive and back-end.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import {
  downloaded,
  logInAndRetry,
  newPage,
  nextCall,
  openPage,
  recordCalls,
  screenshot,
  settle,
  sha256File,
  startDriveRig,
  toastsOf,
} from './lib/harness.mjs'

const COOKIE = '__uid=u1; __puus=up1'
let rig
before(async () => {
  rig = await startDriveRig(['uc'], {
    uc: {
      cookie: [
        ['__uid', 'u1'],
        ['__puus', 'up1'],
      ],
      shares: [
        {
          pwd_id: 's1share',
          passcode: 'ab12',
          title: 'first',
          entries: [
            { path: '/docs', dir: true, id: 'd1' },
            { path: '/docs/u1.txt', id: 'u1f' },
            { path: '/top.txt', id: 'topf' },
          ],
        },
      ],
    },
    files: {
      generated: [
        { name: 'u1.txt', size: 2000, seed: 25 },
        { name: 'top.txt', size: 70000, seed: 26 },
      ],
    },
  })
})
after(() => rig?.stop())

const rows = (page) => page.locator('.file-browser__row')
const row = (page, name) => rows(page).filter({ has: page.getByText(name, { exact: true }) })
const confirmDialog = (page) => page.getByRole('dialog', { name: '下载确认' })

test('UC link page: no link says "无效的UC网盘链接", no cookie asks for it', async () => {
  const page = await newUcPage()
  const calls = recordCalls(page)
  const link = page.getByPlaceholder('请输入UC网盘分享链接')
  const parse = page.getByRole('button', { name: '解析链接' })
  await toastsOf(page, ['无效的UC网盘链接'], () => parse.click())
  await link.fill('https://drive.uc.cn/s/s1share')
  await page.getByPlaceholder('请输入Cookie').fill('')
  await toastsOf(page, ['请填写完整的链接、提取码和Cookie信息'], () => parse.click())
  await settle(page)
  assert.equal(new URL(page.url()).pathname, '/uc')
  assert.deepEqual(calls.of('UcDetail'), [])
  await page.context().close()
})

test('UC: a pasted link with its code and a cookie, a folder, then the file on disk', async () => {
  const page = await newUcPage()
  const link = page.getByPlaceholder('请输入UC网盘分享链接')
  await link.fill('我用UC网盘分享了文件 https://drive.uc.cn/s/s1share?pwd=ab12#/list/share 点击链接保存')
  assert.equal(await link.inputValue(), 'https://drive.uc.cn/s/s1share')
  assert.equal(await page.getByPlaceholder('请输入提取码').inputValue(), 'ab12')
  await page.getByPlaceholder('请输入Cookie').fill(COOKIE)
  await screenshot(page, 'uc-link')

  const listed = toastsOf(page, ['文件夹解析成功'])
  const root = await nextCall(page, 'UcDetail', () => page.getByRole('button', { name: '解析链接' }).click())
  assert.deepEqual(root.args, ['s1share', 'ab12', '0', COOKIE, 1])
  await listed
  // The cookie is not written into the address.
  const url = new URL(page.url())
  assert.equal(url.pathname + url.search, '/UCFileBrowser?surl=s1share&password=ab12')
  // ... and a reload still lists with it.
  const again = await nextCall(page, 'UcDetail', () => page.reload())
  assert.deepEqual(again.args, ['s1share', 'ab12', '0', COOKIE, 1])

  const open = await nextCall(page, 'UcDetail', () => row(page, 'docs').click())
  assert.deepEqual(open.args, ['s1share', 'ab12', 'd1', COOKIE, 1])
  await row(page, 'u1.txt').click()
  await confirmDialog(page).getByText('u1.txt').waitFor()
  await screenshot(page, 'uc-browser')
  const token = open.body.data.list.find((e) => e.fid === 'u1f').share_fid_token
  const start = () => confirmDialog(page).getByRole('button', { name: '开始下载' }).click()
  const toasts = toastsOf(page, ['开始下载文件: u1.txt', '获取直链成功，开始下载'])
  const download = await nextCall(page, 'UcDownload', () => logInAndRetry(page, start))
  assert.deepEqual(download.args, ['s1share', COOKIE, ['u1f'], [token]])
  await toasts
  await confirmDialog(page).waitFor({ state: 'hidden' })

  await downloaded(rig.corvel, 'u1.txt')
  assert.equal(sha256File(join(rig.corvel.downloadDir, 'u1.txt')), await rig.fixture.sha256('u1.txt'))
  await page.context().close()
})

// The UC page, once the stored cookie it asks for on creation has arrived.
async function newUcPage() {
  const page = await newPage(rig.browser)
  await nextCall(page, 'UcGetCookie', () => page.goto(rig.corvel.url('/uc')))
  await settle(page)
  return page
}
