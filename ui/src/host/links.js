// The host's word that a link the user activated was not opened (refused,
// or the desktop could not launch it): window event with detail {reason}.
export const LINK_FAILED_EVENT = 'quorvi-link-failed'

export function linkFailureText(event) {
  return '无法打开链接：' + (event?.detail?.reason ?? '')
}
