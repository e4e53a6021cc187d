// The short feedback every page gives. Page logic goes through this module,
// so its tests can watch what the user would have been told.
//
// The message component (and its style) is fetched on the first toast, not
// with the first page: no page shows one before the user acts. Toasts still
// appear in the order they were asked for: each waits on the same import.
type Kind = 'success' | 'warning' | 'error'

let message: Promise<typeof import('./message')> | undefined

function show(type: Kind, text: string): void {
  message ??= import('./message')
  void message.then(({ showMessage }) => showMessage(type, text))
}

export const toast = {
  success: (message: string) => show('success', message),
  warning: (message: string) => show('warning', message),
  error: (message: string) => show('error', message),
}
