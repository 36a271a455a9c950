// A note waiting in the outbox, shown as a card at the end of the list:
// marked "等待发送" (it has no time from the service yet), with the
// service's message when it refused the note, and a menu to send it now or
// drop it.
import { memo, useState } from 'react'
import Card from '@mui/material/Card'
import CardContent from '@mui/material/CardContent'
import CardHeader from '@mui/material/CardHeader'
import IconButton from '@mui/material/IconButton'
import Menu from '@mui/material/Menu'
import MenuItem from '@mui/material/MenuItem'
import Typography from '@mui/material/Typography'
import MoreVertIcon from '@mui/icons-material/MoreVert'
import { MENU_SLOT_PROPS } from './menuTransition.js'
import NoteText from './NoteText.jsx'

const MENU_SX = { mt: '38px' }
const TOP_RIGHT = { vertical: 'top', horizontal: 'right' }

export const WAITING_LABEL = '等待发送'

function QueuedNoteCard({ entry, onRetry, onRemove, menuContainer }) {
  const [anchorEl, setAnchorEl] = useState(null)
  const close = () => setAnchorEl(null)
  const retry = () => {
    close()
    onRetry(entry.key)
  }
  const remove = () => {
    close()
    onRemove(entry.key)
  }

  return (
    <Card className="item queued" data-outbox-key={entry.key}>
      <CardHeader
        subheader={WAITING_LABEL}
        action={
          <>
            <IconButton aria-label="settings" onClick={(event) => setAnchorEl(event.currentTarget)}>
              <MoreVertIcon />
            </IconButton>
            <Menu
              sx={MENU_SX}
              anchorEl={anchorEl}
              anchorOrigin={TOP_RIGHT}
              transformOrigin={TOP_RIGHT}
              container={menuContainer}
              disableScrollLock
              slotProps={MENU_SLOT_PROPS}
              open={Boolean(anchorEl)}
              onClose={close}
            >
              <MenuItem onClick={retry}>立即重试</MenuItem>
              <MenuItem onClick={remove}>删除</MenuItem>
            </Menu>
          </>
        }
      />
      <CardContent>
        {entry.error !== null && (
          <Typography variant="caption" color="error" component="p" className="outbox-error">
            {entry.error}
          </Typography>
        )}
        <NoteText content={entry.content} />
      </CardContent>
    </Card>
  )
}

export default memo(QueuedNoteCard)
