// Asked before signing out while notes wait in the outbox: signing out
// drops them with the rest of the user's local data.
import { useRef } from 'react'
import Button from '@mui/material/Button'
import Dialog from '@mui/material/Dialog'
import DialogActions from '@mui/material/DialogActions'
import DialogContent from '@mui/material/DialogContent'
import DialogContentText from '@mui/material/DialogContentText'

export default function SignOutConfirm({ count, onCancel, onConfirm }) {
  // The text stays as it was while the closed dialog fades out.
  const shown = useRef(count)
  if (count > 0) shown.current = count
  return (
    <Dialog open={count > 0} onClose={onCancel} aria-describedby="sign-out-confirm-text">
      <DialogContent>
        <DialogContentText id="sign-out-confirm-text">
          {`有 ${shown.current} 条笔记尚未发送，退出登录将丢弃它们`}
        </DialogContentText>
      </DialogContent>
      <DialogActions>
        {/* The default: Enter and Escape change nothing. */}
        <Button onClick={onCancel} autoFocus>
          取消
        </Button>
        <Button onClick={onConfirm} color="error">
          仍然退出
        </Button>
      </DialogActions>
    </Dialog>
  )
}
