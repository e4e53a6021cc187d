import { createApp } from 'vue'
// The base variables; components and the services (toast, dialog box,
// notification) bring their own style with them when they are first used.
import 'element-plus/theme-chalk/base.css'
import App from './App.vue'
import { captureToken } from './api'
import { createAppRouter } from './router'

// Before the router exists: it reads the address once when it is created.
captureToken()

createApp(App).use(createAppRouter()).mount('#app')
