// How an export stands, without interrupting: "正在导出 N 条…" with a way to
// cancel while the notes are fetched, then "已导出 N 条笔记" for a moment.
import Button from '@mui/material/Button'
import Snackbar from '@mui/material/Snackbar'

const DONE_MS = 5000

export default function ExportProgress({ progress, done, onCancel, onDoneClose }) {
  if (progress !== null) {
    return (
      <Snackbar
        open
        message={`正在导出 ${progress} 条…`}
        action={
          <Button color="inherit" size="small" onClick={onCancel}>
            取消
          </Button>
        }
      />
    )
  }
  return (
    <Snackbar
      open={done !== null}
      autoHideDuration={DONE_MS}
      onClose={(_event, reason) => reason !== 'clickaway' && onDoneClose()}
      message={done === null ? '' : `已导出 ${done} 条笔记`}
    />
  )
}
