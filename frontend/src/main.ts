import { createApp } from 'vue'
// The base variables and the services' styles every page can reach (a toast
// or a dialog box may come from any page); components bring their own style.
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-message.css'
import 'element-plus/theme-chalk/el-message-box.css'
import 'element-plus/theme-chalk/el-notification.css'
import App from './App.vue'
import { captureToken } from './api'
import { createAppRouter } from './router'

// Before the router exists: it reads the address once when it is created.
captureToken()

createApp(App).use(createAppRouter()).mount('#app')
