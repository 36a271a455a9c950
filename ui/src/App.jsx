// The app frame skeleton, still without state: the column with
// its header bar and an empty main area. Later work adds the state store,
// the alert dialog, the account menu and the working panels.
import AppBar from '@mui/material/AppBar'
import Box from '@mui/material/Box'
import Toolbar from '@mui/material/Toolbar'
import Typography from '@mui/material/Typography'

export const PRODUCT_NAME = 'Quorvi'

export default function App() {
  return (
    <div className="app">
      <header>
        <Box sx={{ flexGrow: 1 }}>
          <AppBar position="static">
            <Toolbar>
              <Typography variant="h6" component="div" sx={{ flexGrow: 1 }}>
                {PRODUCT_NAME}
              </Typography>
            </Toolbar>
          </AppBar>
        </Box>
      </header>
      <main />
    </div>
  )
}
