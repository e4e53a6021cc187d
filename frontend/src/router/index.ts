import { createRouter, type RouterHistory, type RouteRecordRaw } from 'vue-router'
import AppLayout from '../components/AppLayout/index.vue'
// The first page rides in the entry script, so it is fetched together with
// the shell instead of after it; every other page is fetched on its first
// visit.
import BaiduLink from '../views/BaiduLink/index.vue'

const routes: RouteRecordRaw[] = [
  {
    path: '/',
    component: AppLayout,
    children: [
      { path: '', name: 'Norvane', component: BaiduLink },
      { path: 'file-browser', name: 'FileBrowser', component: () => import('../views/BaiduFileBrowser/index.vue') },
      {
        path: 'download-progress',
        name: 'download-progress',
        component: () => import('../views/DownloadProgress/index.vue'),
      },
      { path: 'feedback', name: 'Feedback', component: () => import('../views/Feedback/index.vue') },
      { path: 'quark', name: 'QuarkParse', component: () => import('../views/QuarkCookie/index.vue') },
      {
        path: 'quark-file-browser',
        name: 'QuarkFileBrowser',
        component: () => import('../views/QuarkFileBrowser/index.vue'),
      },
      { path: 'pan123', name: 'Pan123', component: () => import('../views/Pan123Token/index.vue') },
      {
        path: 'pan123-file-browser',
        name: 'Pan123FileBrowser',
        component: () => import('../views/Pan123FileBrowser/index.vue'),
      },
      { path: 'uc', name: 'uc', component: () => import('../views/UcLink/index.vue') },
      { path: 'UCFileBrowser', name: 'UCFileBrowser', component: () => import('../views/UcFileBrowser/index.vue') },
      { path: 'extension', name: 'Extension', component: () => import('../views/Extension/index.vue') },
      { path: '/setting', name: 'Setting', component: () => import('../views/Setting/index.vue') },
    ],
  },
]

// The browser's address history in the page, a memory history when the entry
// route is drawn at build time.
export function createAppRouter(history: RouterHistory) {
  return createRouter({ history, routes })
}
