// Headless mode guards the bound methods with a bearer token. The executable
// hands it to the page once, as ?token=… in the URL it prints; the page keeps
// it for the tab's lifetime and takes it out of the address bar so it is not
// bookmarked, shared or left in the history.
const STORAGE_KEY = 'corvelToken'

// Must run before the router reads the location, or the token would end up in
// the first route's query.
export function captureToken(): void {
  const url = new URL(window.location.href)
  const token = url.searchParams.get('token')
  if (token === null) return
  sessionStorage.setItem(STORAGE_KEY, token)
  url.searchParams.delete('token')
  window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash)
}

export function getToken(): string {
  return sessionStorage.getItem(STORAGE_KEY) ?? ''
}
