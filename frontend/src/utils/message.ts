// ElMessage with its style, in a chunk of its own (see toast.ts).
export function showMessage(type: 'success' | 'warning' | 'error', message: string): void {
  ElMessage({ type, message })
}
