// When the announcement is shown: at most once per UTC day, and never again
// once dismissed for this version. Kept apart from the dialog so that a start
// that does not show it never fetches the dialog's code.

// Raising VERSION shows the announcement again to users who ticked "不再显示".
const VERSION = '1.0'
const VERSION_KEY = 'announcementVersion'
const LAST_SHOWN_KEY = 'announcementLastShown'

// True when the announcement is due now; it then counts as shown today.
export function takeAnnouncementTurn(): boolean {
  const today = new Date().toISOString().slice(0, 10)
  if (localStorage.getItem(VERSION_KEY) === VERSION || localStorage.getItem(LAST_SHOWN_KEY) === today) return false
  localStorage.setItem(LAST_SHOWN_KEY, today)
  return true
}

export function dismissAnnouncementForGood(): void {
  localStorage.setItem(VERSION_KEY, VERSION)
}
