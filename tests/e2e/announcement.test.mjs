// The announcement: at most once per UTC day, never again once "不再显示" was
// ticked. Its state lives only in the page's local storage.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { newPage, settle, startShellRig } from './lib/harness.mjs'

let rig, feed, corvel, browser
before(async () => {
  rig = await startShellRig()
  ;({ feed, corvel, browser } = rig)
})
after(() => rig?.stop())

const stored = (page) =>
  page.evaluate(() => ({
    version: localStorage.getItem('announcementVersion'),
    lastShown: localStorage.getItem('announcementLastShown'),
  }))

test('the announcement opens once per UTC day until it is dismissed for good', async () => {
  // East of UTC, so a local-date mistake shows: 23:30 UTC is already the next
  // morning in Shanghai.
  const page = await newPage(browser, { announcement: true, timezoneId: 'Asia/Shanghai' })
  const dialog = page.getByRole('dialog', { name: '系统公告' })
  // Whether the start is to show it is settled once the first page is
  // mounted; the version arrives over the bridge after that. A due
  // announcement's dialog is fetched then, so it is waited for.
  const startAt = async (isoTime, due) => {
    await page.clock.setFixedTime(new Date(isoTime))
    await page.goto(corvel.url('/'))
    await page.locator('.app-footer').getByText('v1.3.7').waitFor()
    await settle(page)
    if (due) await dialog.waitFor()
    return dialog.isVisible()
  }

  assert.equal(await startAt('2025-03-01T23:30:00Z', true), true, 'first start')
  assert.deepEqual(await stored(page), { version: null, lastShown: '2025-03-01' })
  assert.equal(await dialog.locator('h3').innerText(), '欢迎使用我们的系统')
  assert.deepEqual(await dialog.locator('p').allInnerTexts(), [
    '尊敬的用户，感谢您使用我们的程序。',
    '由于百度解析使用的是会员账号，无法做到24小时可用！！',
    '如果您有任何问题或建议，请随时联系我们。',
  ])
  const picture = dialog.getByAltText('公告图片')
  await picture.waitFor()
  assert.ok(await picture.evaluate((img) => img.complete && img.naturalWidth > 0), 'the picture loads')
  const box = dialog.getByRole('checkbox', { name: '不再显示' })
  assert.equal(await box.isChecked(), false)
  await dialog.getByRole('button', { name: '我知道了' }).click()
  await dialog.waitFor({ state: 'hidden' })
  assert.deepEqual(await stored(page), { version: null, lastShown: '2025-03-01' })

  assert.equal(await startAt('2025-03-01T23:59:00Z', false), false, 'same UTC day')

  assert.equal(await startAt('2025-03-02T00:10:00Z', true), true, 'next UTC day')
  assert.equal((await stored(page)).lastShown, '2025-03-02')
  await dialog.getByText('不再显示').click()
  await dialog.locator('.el-dialog__headerbtn').click()
  await dialog.waitFor({ state: 'hidden' })
  assert.deepEqual(await stored(page), { version: '1.0', lastShown: '2025-03-02' })

  assert.equal(await startAt('2025-03-05T09:00:00Z', false), false, 'dismissed for good')
  assert.equal((await stored(page)).lastShown, '2025-03-02')

  // A dismissal of another announcement version does not hide this one.
  await page.evaluate(() => localStorage.setItem('announcementVersion', '0.9'))
  assert.equal(await startAt('2025-03-05T09:05:00Z', true), true, 'older version dismissed')
  await page.context().close()
})
