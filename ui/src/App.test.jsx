import { render, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import App from './App.jsx'
import { APP_ID, SERVICE_URL } from './config.js'

describe('App frame skeleton', () => {
  it('renders the column with a header bar titled Quorvi and an empty main', () => {
    const { container } = render(<App />)
    const app = container.querySelector(':scope > div.app')
    expect(app).not.toBeNull()
    expect([...app.children].map((el) => el.tagName)).toEqual(['HEADER', 'MAIN'])
    const header = app.querySelector('header')
    expect(header.querySelector('.MuiAppBar-root .MuiToolbar-root')).not.toBeNull()
    expect(screen.getByText('Quorvi')).toBeInTheDocument()
    expect(header).toContainElement(screen.getByText('Quorvi'))
    expect(app.querySelector('main')).toBeEmptyDOMElement()
  })
})

describe('build settings', () => {
  it('are the fixed test values under Vitest', () => {
    expect(SERVICE_URL).toBe('https://notes.test')
    expect(APP_ID).toBe('12345')
  })
})
