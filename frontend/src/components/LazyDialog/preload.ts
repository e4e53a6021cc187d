// Fetches LazyDialog's code once the first page has been drawn and the page
// is idle, so that a first opening does not wait for it and the first page
// does not wait for it either.
export function preloadDialog(): void {
  const load = () => void import('./el-dialog')
  const whenIdle = () => ('requestIdleCallback' in window ? requestIdleCallback(load) : load())
  requestAnimationFrame(() => setTimeout(whenIdle))
}
