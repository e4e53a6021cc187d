// A failure's own message, or the page's text when it brought none.
export const messageOr = (msg: string | undefined | null, fallback: string) => (msg ? msg : fallback)
