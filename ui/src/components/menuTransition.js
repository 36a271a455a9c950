// A closing menu stays on screen while it fades out: for that moment it is
// inert, so Tab right after Escape goes on to the next control instead of
// back into the menu.
export const MENU_TRANSITION = {
  onExit: (node) => {
    node.inert = true
  },
  onExited: (node) => {
    node.inert = false
  },
}

export const MENU_SLOT_PROPS = { transition: MENU_TRANSITION }
