// Header bar: avatar with the account menu, the product name and the
// user's nickname.
import { memo, useCallback, useRef, useState } from 'react'
import AppBar from '@mui/material/AppBar'
import Avatar from '@mui/material/Avatar'
import Box from '@mui/material/Box'
import Button from '@mui/material/Button'
import IconButton from '@mui/material/IconButton'
import Menu from '@mui/material/Menu'
import MenuItem from '@mui/material/MenuItem'
import Toolbar from '@mui/material/Toolbar'
import Typography from '@mui/material/Typography'
import { revokeToken } from '../service/client.js'
import { authHeaders, clearToken } from '../service/token.js'
import { clearDraft } from '../state/draft.js'
import { useDeferredMount } from '../hooks/useDeferredMount.js'
import { useNoteCopy } from '../state/noteCopyStore.jsx'
import { useOutbox } from '../state/outboxStore.jsx'
import { exportNotes } from '../state/exportNotes.js'
import { isSignedIn, useStore } from '../state/store.jsx'
import { MENU_SLOT_PROPS } from './menuTransition.js'
import SignOutConfirm from './SignOutConfirm.jsx'
import ExportProgress from './ExportProgress.jsx'

export const PRODUCT_NAME = 'Quorvi'
// A disabled button is greyed; this one only ever is while empty.
const NICKNAME_SX = { '&.Mui-disabled': { color: 'inherit' } }

function HeaderBar() {
  const { user, setUser, showDialog } = useStore()
  // The avatar button the account menu hangs from. The header outlives the
  // layout switch, so an anchor recorded while signed out opens the menu as
  // soon as the user signs in.
  const [anchorEl, setAnchorEl] = useState(null)
  const signedIn = isSignedIn(user)
  // The closed menu mounts after sign-in rather than with it: mounted cold
  // with the signed-in window, it held that window's first frame. A click
  // that comes first mounts it open.
  const menuMounted = useDeferredMount(signedIn)
  // The menu opens inside the page's header, the landmark it belongs to,
  // rather than loose at the end of the page.
  const boxRef = useRef(null)
  const menuContainer = useCallback(() => boxRef.current?.closest('header') ?? document.body, [])

  const outbox = useOutbox()
  const noteCopy = useNoteCopy()
  // Notes waiting to be sent when the user asked to sign out; 0 when not asking.
  const [confirmCount, setConfirmCount] = useState(0)

  // The export under way (its AbortController), how far it got (null while
  // none is fetching) and the count of the last one written.
  const exportRun = useRef(null)
  const [exportProgress, setExportProgress] = useState(null)
  const [exported, setExported] = useState(null)

  const startExport = async () => {
    setAnchorEl(null)
    if (exportRun.current) return
    const controller = new AbortController()
    exportRun.current = controller
    setExported(null)
    const result = await exportNotes({
      signal: controller.signal,
      onChosen: () => setExportProgress(0),
      onProgress: setExportProgress,
    })
    exportRun.current = null
    setExportProgress(null)
    if (result.outcome === 'written') setExported(result.count)
    // Signed out meanwhile: the account's export simply ends.
    else if (result.outcome === 'failed' && !controller.signal.reason?.signedOut) {
      showDialog('导出失败：' + result.reason)
    }
  }
  const cancelExport = () => exportRun.current?.abort()

  const signOut = () => {
    const waiting = outbox.waiting()
    if (waiting > 0 && confirmCount === 0) {
      setAnchorEl(null)
      setConfirmCount(waiting)
      return
    }
    setConfirmCount(0)
    exportRun.current?.abort({ signedOut: true })
    // Taken before the token goes: the service ends the session once the
    // local sign-out is done, unwaited.
    const sessionHeaders = authHeaders()
    // The unsent text goes with the account, and so do the queued notes and
    // the local copy of its notes.
    outbox.discard()
    if (signedIn) {
      clearDraft(user.id)
      noteCopy.discard(user.id)
    }
    setUser({})
    clearToken()
    setAnchorEl(null)
    revokeToken(sessionHeaders)
  }

  return (
    <Box sx={{ flexGrow: 1 }} ref={boxRef}>
      <ExportProgress
        progress={exportProgress}
        done={exported}
        onCancel={cancelExport}
        onDoneClose={() => setExported(null)}
      />
      <SignOutConfirm count={confirmCount} onCancel={() => setConfirmCount(0)} onConfirm={signOut} />
      {/* The page's own header element is the banner: the bar is not a second
          one inside it. */}
      <AppBar position="static" component="div">
        <Toolbar>
          <IconButton
            size="large"
            edge="start"
            color="inherit"
            aria-label="menu"
            sx={{ mr: 2 }}
            onClick={(event) => setAnchorEl(event.currentTarget)}
          >
            <Avatar src={user?.avatar_url} alt={user?.nickname} />
          </IconButton>
          {signedIn && (menuMounted || anchorEl) && (
            <Menu
              sx={{ mt: '38px' }}
              anchorEl={anchorEl}
              anchorOrigin={{ vertical: 'top', horizontal: 'right' }}
              transformOrigin={{ vertical: 'top', horizontal: 'right' }}
              keepMounted
              container={menuContainer}
              disableScrollLock
              slotProps={MENU_SLOT_PROPS}
              open={Boolean(anchorEl)}
              onClose={() => setAnchorEl(null)}
            >
              <MenuItem onClick={startExport}>导出笔记</MenuItem>
              <MenuItem onClick={signOut}>退出登录</MenuItem>
            </Menu>
          )}
          <Typography variant="h6" component="div" sx={{ flexGrow: 1 }}>
            {PRODUCT_NAME}
          </Typography>
          {/* Empty while signed out: then it is no control at all, rather than
              a nameless one in the tab order. */}
          <Button
            color="inherit"
            disabled={!user?.nickname}
            aria-hidden={!user?.nickname || undefined}
            sx={NICKNAME_SX}
          >
            {user?.nickname}
          </Button>
        </Toolbar>
      </AppBar>
    </Box>
  )
}

// Takes no props: a list answer, which renders the app again, leaves it be.
export default memo(HeaderBar)
