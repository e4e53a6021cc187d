// Share links as users paste them: often inside a sentence the drive's
// "copy link" button wrote, sometimes with the extraction code appended.

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// The first share link of the drive's web host in text, and the code of a
// "?pwd=" right after it (null when there is none).
export function findShareLink(text: string, host: string): { link: string; pwd: string | null } | null {
  const match = new RegExp(`https://${escapeRegExp(host)}/s/[A-Za-z0-9_-]+(?:\\?pwd=([A-Za-z0-9_]+))?`).exec(text)
  if (!match) return null
  const pwd = match[1] ?? null
  const link = pwd === null ? match[0] : match[0].slice(0, match[0].length - '?pwd='.length - pwd.length)
  return { link, pwd }
}

// The share id: the run of letters, digits, "_" and "-" after "/s/".
export function shareId(link: string): string | null {
  return /\/s\/([A-Za-z0-9_-]+)/.exec(link)?.[1] ?? null
}

// Baidu Netdisk names a share by its id without the first character.
export function baiduShortId(link: string): string | null {
  const id = shareId(link)
  return id && id.length > 1 ? id.slice(1) : null
}

// What Baidu's list and verify requests can carry unescaped.
export const isShortId = (text: string) => /^[A-Za-z0-9_-]+$/.test(text)
