import { createApp } from 'vue'
import ElementPlus from 'element-plus'
import App from './App.vue'
import { captureToken } from './api'
import { createAppRouter } from './router'

// Before the router exists: it reads the address once when it is created.
captureToken()

createApp(App).use(ElementPlus).use(createAppRouter()).mount('#app')
