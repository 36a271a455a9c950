// Says, while the service cannot be reached, that the notes shown are the
// ones kept on this computer; a polite status, there only while it is true.
export const OFFLINE_TEXT = '离线：显示本机保存的笔记'

export default function OfflineNotice({ offline }) {
  return offline ? (
    <div role="status" className="offline">
      {OFFLINE_TEXT}
    </div>
  ) : null
}
