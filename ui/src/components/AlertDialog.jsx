// The one place where components report a problem to the user: a modal
// dialog showing the store's `dialogText`.
import { memo } from 'react'
import Button from '@mui/material/Button'
import Dialog from '@mui/material/Dialog'
import DialogActions from '@mui/material/DialogActions'
import DialogContent from '@mui/material/DialogContent'
import DialogContentText from '@mui/material/DialogContentText'
import DialogTitle from '@mui/material/DialogTitle'
import { useStore } from '../state/store.jsx'

function AlertDialog() {
  const { isDialogOpen, dialogText, dialogAction, hideDialog } = useStore()
  // Backdrop click, Escape and the button all close the same way.
  const close = () => hideDialog()
  const act = () => {
    hideDialog()
    dialogAction.run()
  }

  return (
    <Dialog
      open={isDialogOpen}
      onClose={close}
      aria-labelledby="alert-dialog-title"
      aria-describedby="alert-dialog-description"
    >
      <DialogTitle id="alert-dialog-title">提示</DialogTitle>
      <DialogContent>
        <DialogContentText id="alert-dialog-description" sx={{ minWidth: '200px' }}>
          {dialogText}
        </DialogContentText>
      </DialogContent>
      <DialogActions>
        {dialogAction && <Button onClick={act}>{dialogAction.label}</Button>}
        {/* Enter closes it as well as Escape; focus then goes back to where it
            was before the dialog opened. */}
        <Button onClick={close} autoFocus>
          知道了
        </Button>
      </DialogActions>
    </Dialog>
  )
}

// Takes no props: a list answer, which renders the app again, leaves it be.
export default memo(AlertDialog)
