// 123pan from the token page to a finished download, against the imitated
// drive and back-end.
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
  waitToast,
} from './lib/harness.mjs'

const TOKEN = 'Bearer t-123'
let rig
before(async () => {
  rig = await startDriveRig(['pan123'], {
    pan123: {
      tokens: [TOKEN],
      entries: [
        { path: '/A', dir: true, id: 5001 },
        { path: '/A/a.txt', id: 5004 },
        { path: '/r.txt', id: 5006 },
        { path: '/z.txt', id: 5007 },
      ],
    },
    files: {
      generated: [
        { name: 'a.txt', size: 1500, seed: 31 },
        { name: 'r.txt', size: 4099, seed: 32 },
        { name: 'z.txt', size: 300001, seed: 33 },
      ],
    },
  })
})
after(() => rig?.stop())

const rows = (page) => page.locator('.file-browser__row')
const row = (page, name) => rows(page).filter({ has: page.getByText(name, { exact: true }) })
const chosen = async (page, name) => (await row(page, name).getAttribute('class')).includes('is-chosen')

test('123pan: a refused and an empty token stay on the token page', async () => {
  const page = await openPage(rig, '/pan123')
  const field = page.getByPlaceholder('请输入123网盘 Token')
  await field.fill('   ')
  await toastsOf(page, ['请输入Token'], () => page.getByRole('button', { name: '登录' }).click())
  await field.fill('Bearer wrong')
  const login = await nextCall(page, 'OneTwoThreeLogin', () => page.getByRole('button', { name: '登录' }).click())
  assert.equal(login.body.code, 7)
  await waitToast(page, login.body.msg)
  assert.equal(new URL(page.url()).pathname, '/pan123')
  await page.context().close()
})

test('123pan: a token, its folders, and the pressed row downloaded while another is chosen', async () => {
  const page = await openPage(rig, '/pan123')
  await page.getByPlaceholder('请输入123网盘 Token').fill(` ${TOKEN}\n`)
  await screenshot(page, 'pan123-token')
  const toasts = toastsOf(page, ['登录成功', '文件夹解析成功'])
  const listing = nextCall(page, 'OneTwoThreeList')
  const login = await nextCall(page, 'OneTwoThreeLogin', () => page.getByRole('button', { name: '登录' }).click())
  assert.deepEqual(login.args, [TOKEN])
  const root = await listing
  assert.deepEqual(root.args, ['0', '1'])
  assert.equal(new URL(page.url()).pathname, '/pan123-file-browser')
  await toasts

  const open = await nextCall(page, 'OneTwoThreeList', () => row(page, 'A').click())
  assert.deepEqual(open.args, ['5001', '1'])
  await row(page, 'a.txt').waitFor()
  await page.locator('.file-browser__crumb', { hasText: '根目录' }).click()
  await row(page, 'z.txt').waitFor()

  await row(page, 'r.txt').click()
  assert.equal(await chosen(page, 'r.txt'), true)
  await screenshot(page, 'pan123-browser')
  const button = row(page, 'z.txt').getByRole('button', { name: '下载' })
  const toasts2 = toastsOf(page, ['开始下载文件: z.txt', '获取直链成功，开始下载'])
  const download = await nextCall(page, 'OneTwoThreeDownload', () => logInAndRetry(page, () => button.click()))
  const z = root.body.data.data.InfoList.find((e) => e.FileName === 'z.txt')
  assert.deepEqual(download.args, [
    [
      {
        downloadReq123: {
          driveId: 0,
          etag: z.Etag,
          fileId: 5007,
          s3keyFlag: z.S3KeyFlag,
          type: 0,
          fileName: 'z.txt',
          size: 300001,
        },
        is_file: true,
      },
    ],
  ])
  await toasts2

  await downloaded(rig.corvel, 'z.txt')
  assert.equal(sha256File(join(rig.corvel.downloadDir, 'z.txt')), await rig.fixture.sha256('z.txt'))
  await page.context().close()
})
