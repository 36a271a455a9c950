import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import AlertDialog from './AlertDialog.jsx'
import { captureConsole, renderWithStore, resetClient } from '../testing/testSupport.jsx'

vi.mock('../service/client.js', { spy: true })

beforeEach(() => {
  resetClient(client)
  captureConsole()
})

describe('alert dialog', () => {
  it('is hidden until a problem is shown, then titled and described', () => {
    const { view } = renderWithStore(<AlertDialog />)
    expect(screen.queryByRole('dialog')).toBeNull()

    act(() => view.store.showDialog('内容不能为空'))
    const dialog = screen.getByRole('dialog', { name: '提示' })
    expect(dialog).toHaveAccessibleDescription('内容不能为空')
    expect(dialog).toHaveAttribute('aria-labelledby', 'alert-dialog-title')
    expect(dialog).toHaveAttribute('aria-describedby', 'alert-dialog-description')
    expect(screen.getByRole('button', { name: '知道了' })).toBeInTheDocument()
  })

  it('replaces the text when a second problem is shown', () => {
    const { view } = renderWithStore(<AlertDialog />)
    act(() => view.store.showDialog('删除失败：a'))
    act(() => view.store.showDialog('发布失败：b'))
    expect(screen.getAllByRole('dialog')).toHaveLength(1)
    expect(screen.getByRole('dialog')).toHaveAccessibleDescription('发布失败：b')
  })

  it.each([
    ['the button', () => fireEvent.click(screen.getByRole('button', { name: '知道了' }))],
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
    ['a backdrop click', () => {
      const backdrop = document.querySelector('.MuiBackdrop-root')
      fireEvent.mouseDown(backdrop)
      fireEvent.click(backdrop)
    }],
  ])('closes through hideDialog with %s', async (_, close) => {
    const { view } = renderWithStore(<AlertDialog />)
    act(() => view.store.showDialog('请先登录'))
    close()
    expect(view.store.isDialogOpen).toBe(false)
    expect(view.store.dialogText).toBe('')
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
  })
})
