// Addresses the drive pages show or match, kept in one place. The web hosts
// are those of the executable's default drive addresses, so a link copied
// from the drive's own web site is the one the pages recognise.
export const BAIDU_WEB_HOST = 'pan.baidu.com'
export const UC_WEB_HOST = 'drive.uc.cn'

// Shown (never fetched) in each entry page's "使用教程" dialog.
export const TUTORIAL_URLS = {
  baidu: 'https://gitee.com/brennick/quillmark/wikis/baidu',
  quark: 'https://gitee.com/brennick/quillmark/wikis/quark',
  uc: 'https://gitee.com/brennick/quillmark/wikis/uc',
  pan123: 'https://gitee.com/brennick/quillmark/wikis/pan123',
} as const
