import { ElMessage } from 'element-plus'

// The short feedback every page gives. Page logic goes through this module,
// so its tests can watch what the user would have been told.
export const toast = {
  success: (message: string) => void ElMessage({ type: 'success', message }),
  warning: (message: string) => void ElMessage({ type: 'warning', message }),
  error: (message: string) => void ElMessage({ type: 'error', message }),
}
