import { build, defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import AutoImport from 'unplugin-auto-import/vite'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { brotliCompressSync, constants } from 'node:zlib'

// Brotli copies of the built text files ("<file>.br"), made once here at the
// best quality so that the headless server sends them as they are: it need
// not compress a file the first time a browser asks for it, which cost the
// first page load after every start. Only files that gain are kept.
function precompress() {
  let outDir = ''
  const text = /\.(html|js|mjs|css|json|svg|txt)$/
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)],
    )
  return {
    name: 'corvel-precompress',
    apply: (_, env) => env.command === 'build' && !env.isSsrBuild,
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir)
    },
    closeBundle() {
      for (const file of walk(outDir)) {
        if (!text.test(file)) continue
        const data = readFileSync(file)
        if (data.length < 1024) continue
        const br = brotliCompressSync(data, {
          params: {
            [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
            [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
            [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
          },
        })
        if (br.length < data.length) writeFileSync(`${file}.br`, br)
      }
    },
  }
}

// Draws the entry route "/" into the built index.html (src/entry-server.ts):
// a server build of the app, run here once, its markup put inside #app.
// Done when the page files are written and before they are compressed
// (closeBundle), so the brotli copy is of the final page.
const SLOT = '<div id="app"><!--prerendered--></div>'
function prerender() {
  let config
  return {
    name: 'corvel-prerender',
    apply: (_, env) => env.command === 'build' && !env.isSsrBuild,
    configResolved(resolved) {
      config = resolved
    },
    async writeBundle() {
      const ssrDir = mkdtempSync(join(tmpdir(), 'corvel-prerender-'))
      try {
        await build({
          configFile: config.configFile,
          root: config.root,
          mode: config.mode,
          logLevel: 'warn',
          build: { ssr: 'src/entry-server.ts', outDir: ssrDir, emptyOutDir: true },
          // one self-contained module: Element Plus's style imports are
          // resolved (and dropped) by the build, not by Node
          ssr: { noExternal: true },
        })
        const entry = readdirSync(ssrDir).find((name) => /^entry-server\.m?js$/.test(name))
        const { render } = await import(pathToFileURL(join(ssrDir, entry)).href)
        const markup = await render()
        const file = resolve(config.root, config.build.outDir, 'index.html')
        const page = readFileSync(file, 'utf8')
        if (!page.includes(SLOT)) throw new Error(`index.html has no ${SLOT} to draw the first page into`)
        writeFileSync(file, page.replace(SLOT, `<div id="app" data-prerendered>${markup}</div>`))
      } finally {
        rmSync(ssrDir, { recursive: true, force: true })
      }
    },
  }
}

// The executable serves these files at app://localhost/ (window) and at
// http://127.0.0.1:PORT/ (headless), so every asset URL is absolute from "/".
//
// Element Plus is imported per component (with its style) where a page uses
// it, so a route carries only the components it shows: `<el-…>` tags and the
// ElMessage / ElMessageBox / ElNotification services are resolved at build
// time. Type declarations of what was resolved go to src/*.d.ts for vue-tsc.
export default defineConfig({
  base: '/',
  plugins: [
    vue(),
    AutoImport({
      resolvers: [ElementPlusResolver()],
      dts: 'src/auto-imports.d.ts',
    }),
    Components({
      resolvers: [ElementPlusResolver()],
      dts: 'src/components.d.ts',
    }),
    prerender(),
    precompress(),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    include: ['src/**/__tests__/*.test.ts'],
    environment: 'node',
  },
})
