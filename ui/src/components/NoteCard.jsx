// One note as a card: creation time, text, and a menu to delete it.
import { useState } from 'react'
import Card from '@mui/material/Card'
import CardContent from '@mui/material/CardContent'
import CardHeader from '@mui/material/CardHeader'
import IconButton from '@mui/material/IconButton'
import Menu from '@mui/material/Menu'
import MenuItem from '@mui/material/MenuItem'
import Typography from '@mui/material/Typography'
import MoreVertIcon from '@mui/icons-material/MoreVert'
import { deleteNote } from '../service/client.js'
import { useStore } from '../state/store.jsx'

export default function NoteCard({ note }) {
  const { fetchNotes, showDialog } = useStore()
  const [anchorEl, setAnchorEl] = useState(null)

  const remove = async () => {
    const res = await deleteNote(note.id)
    const { code, message, data } = res ?? {}
    console.log('delete note:', code, message, data)
    if (code !== 0) {
      // The menu stays open behind the dialog so the user can try again.
      showDialog('删除失败：' + (message ?? ''))
      return
    }
    // The card, and its menu with it, goes away when the new list arrives.
    await fetchNotes(0)
  }

  return (
    <Card className="item">
      <CardHeader
        subheader={note.ctime?.text}
        action={
          <>
            <IconButton aria-label="settings" onClick={(event) => setAnchorEl(event.currentTarget)}>
              <MoreVertIcon />
            </IconButton>
            <Menu
              sx={{ mt: '38px' }}
              anchorEl={anchorEl}
              anchorOrigin={{ vertical: 'top', horizontal: 'right' }}
              transformOrigin={{ vertical: 'top', horizontal: 'right' }}
              keepMounted
              open={Boolean(anchorEl)}
              onClose={() => setAnchorEl(null)}
            >
              <MenuItem onClick={remove}>删除</MenuItem>
            </Menu>
          </>
        }
      />
      <CardContent>
        <Typography variant="body2" sx={{ color: 'text.secondary', whiteSpace: 'pre-wrap' }}>
          {note.text?.content}
        </Typography>
      </CardContent>
    </Card>
  )
}
