// The dialog component with its style, in a chunk of its own (LazyDialog).
import 'element-plus/es/components/dialog/style/css'
export { ElDialog as default } from 'element-plus/es'
