import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import AutoImport from 'unplugin-auto-import/vite'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'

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
