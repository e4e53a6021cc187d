import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The executable serves these files at app://localhost/ (window) and at
// http://127.0.0.1:PORT/ (headless), so every asset URL is absolute from "/".
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Element Plus is installed whole; the bundle is embedded in the binary,
    // so its size only matters on disk.
    chunkSizeWarningLimit: 1500,
  },
})
