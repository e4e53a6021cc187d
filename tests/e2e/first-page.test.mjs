// The entry route "/" arrives drawn in index.html and is taken over by the
// script; every other address gets the same file and must never show it.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { layoutCalls, newPage, settle, startShellRig, waitToast } from './lib/harness.mjs'

let rig, corvel, browser
before(async () => {
  // No newer release: the update notice would race the announcement for the
  // next z-index.
  rig = await startShellRig({ tag: 'v1.3.7' })
  ;({ corvel, browser } = rig)
})
after(() => rig?.stop())

const live = (page) => page.waitForFunction(() => performance.getEntriesByName('app-live').length > 0)
const mismatches = (page) => page.consoleLines.filter((line) => /hydrat/i.test(line))

// The app's tree once settled, as the browser holds it: attributes in name
// order and styles as the browser reads them (the server writes them in its
// own order and spelling), without the comments and empty texts that mark
// fragments (markup taken over keeps the comments, a fresh mount has the
// texts).
const appTree = (page) =>
  page.locator('#app').evaluate((app) => {
    const walk = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return node.data
      if (node.nodeType !== Node.ELEMENT_NODE) return ''
      const attrs = [...node.attributes]
        .map((a) => [a.name, a.name === 'style' ? node.style.cssText : a.value])
        .filter(([name, value]) => name !== 'style' || value !== '')
        .sort(([a], [b]) => (a < b ? -1 : 1))
        .map(([name, value]) => ` ${name}="${value}"`)
      return `<${node.localName}${attrs.join('')}>${[...node.childNodes].map(walk).join('')}</${node.localName}>`
    }
    return [...app.childNodes].map(walk).join('')
  })

test('"/" is sent drawn and, taken over, is the very page a fresh mount makes', async () => {
  const sent = await (await fetch(corvel.origin + '/')).text()
  for (const text of ['百度网盘解析', '请输入百度网盘分享链接', '使用教程', '© Corvel 保留所有权利']) {
    assert.ok(sent.includes(text), `index.html carries ${text}`)
  }

  // A fresh profile, so the announcement is due, once taken over and once
  // mounted from nothing as a page without drawn markup is.
  const open = async (drawn) => {
    const page = await newPage(browser, { announcement: true })
    if (!drawn) {
      await page.route(corvel.origin + '/?*', async (route) => {
        const res = await route.fetch()
        const body = (await res.text()).replace(/<div id="app" data-prerendered>.*<\/div>/s, '<div id="app"></div>')
        await route.fulfill({ response: res, body })
      })
    }
    const calls = layoutCalls(page)
    await page.goto(corvel.url('/'))
    await live(page)
    await calls
    await page.getByRole('dialog', { name: '系统公告' }).waitFor()
    // its opening transition over, so both trees are compared at rest
    await page.waitForFunction(() => !document.querySelector('#app [class*="-enter"], #app [class*="-leave"]'))
    await settle(page)
    return page
  }
  const page = await open(true)
  const fresh = await open(false)
  assert.equal(await fresh.locator('[data-prerendered]').count(), 0, 'the drawn markup was left out')
  assert.equal(await appTree(page), await appTree(fresh))
  assert.deepEqual(mismatches(page), [])
  assert.equal(new URL(page.url()).search, '', 'the token left the address')

  // Live: the page's own handlers answer.
  await page.getByRole('dialog', { name: '系统公告' }).getByRole('button', { name: '我知道了' }).click()
  const toast = waitToast(page, '请输入百度网盘链接')
  await page.getByRole('button', { name: '解析链接' }).click()
  await toast
  await page.context().close()
  await fresh.context().close()
})

test('text typed before the script is live stays, and is read as typed afterwards', async () => {
  const page = await newPage(browser)
  let release
  const held = new Promise((resolve) => (release = resolve))
  await page.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
    await held
    await route.continue()
  })
  await page.goto(corvel.url('/'), { waitUntil: 'commit' })
  const link = page.getByPlaceholder('请输入百度网盘分享链接')
  await link.fill('链接: https://pan.baidu.com/s/1drawn?pwd=wxyz 复制这段内容后打开百度网盘App')
  assert.equal(await page.evaluate(() => performance.getEntriesByName('app-live').length), 0, 'typed before live')
  release()
  await live(page)
  // The share link is picked out of the text and its code moved to its field,
  // as for text typed into the live page.
  assert.equal(await link.inputValue(), 'https://pan.baidu.com/s/1drawn')
  assert.equal(await page.getByPlaceholder('请输入提取码').inputValue(), 'wxyz')
  assert.deepEqual(mismatches(page), [])
  await page.context().close()
})

test('other addresses never show the drawn "/" and mount their own page', async () => {
  const cases = [
    ['/setting', '下载目录'],
    ['/download-progress', '新建下载'],
    ['/feedback', '软件还处于快速迭代过程中，使用过程中遇到问题微信联系交流'],
    ['/file-browser?surl=AbC&password=x1', null],
  ]
  for (const [path, text] of cases) {
    const page = await newPage(browser)
    // Every frame: was the drawn entry page on screen?
    await page.addInitScript(() => {
      window.__entryShown = false
      const look = () => {
        const entry = document.querySelector('.drive-entry')
        if (entry?.checkVisibility()) window.__entryShown = true
        requestAnimationFrame(look)
      }
      requestAnimationFrame(look)
    })
    await page.goto(corvel.url(path))
    await live(page)
    if (text) await page.getByText(text, { exact: true }).first().waitFor()
    await page.locator('.side-menu').waitFor()
    await settle(page)
    assert.equal(await page.evaluate(() => window.__entryShown), false, path)
    assert.equal(await page.locator('.drive-entry').count(), 0, path)
    assert.equal(await page.evaluate(() => document.documentElement.className), '', path)
    assert.deepEqual(mismatches(page), [], path)
    await page.context().close()
  }
})
