import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as client from '../service/client.js'
import { LINK_FAILED_EVENT } from '../host/links.js'
import { renderApp, resetClient } from '../testing/testSupport.jsx'
import NoteText, { MAX_LINK_LENGTH, splitLinks } from './NoteText.jsx'

vi.mock('../service/client.js', { spy: true })

beforeEach(() => resetClient(client))

// What each text becomes: plain strings and links as [shown text, href].
const link = (text, href = text) => ({ text, href })
const CASES = [
  ['plain text', '只是一句话', ['只是一句话']],
  ['an address alone', 'https://example.com/a?b=1', [link('https://example.com/a?b=1')]],
  ['an address without a path', 'http://example.com', [link('http://example.com', 'http://example.com/')]],
  ['upper-case scheme', 'HTTPS://EXAMPLE.COM/A', [link('HTTPS://EXAMPLE.COM/A', 'https://example.com/A')]],
  ['trailing full stop', 'see https://example.com.', ['see ', link('https://example.com', 'https://example.com/'), '.']],
  ['trailing comma and question mark', 'https://e.com/x, https://e.com/y?', [link('https://e.com/x'), ', ', link('https://e.com/y'), '?']],
  ['in brackets', '(https://example.com/x)', ['(', link('https://example.com/x'), ')']],
  ['in angle brackets', '<https://example.com/x>', ['<', link('https://example.com/x'), '>']],
  ['brackets inside the path', 'https://e.com/wiki/Foo_(bar) ok', [link('https://e.com/wiki/Foo_(bar)'), ' ok']],
  ['Chinese text around', '看看https://example.com/a?b=1吧。', ['看看', link('https://example.com/a?b=1'), '吧。']],
  ['Chinese brackets', '【https://example.com/x】', ['【', link('https://example.com/x'), '】']],
  ['Chinese comma after www', '访问www.example.com，谢谢', ['访问', link('www.example.com', 'https://www.example.com/'), '，谢谢']],
  ['bare www opens as https', 'www.example.com/p', [link('www.example.com/p', 'https://www.example.com/p')]],
  ['a Chinese host', 'https://例子.测试/路径 好', [link('https://例子.测试/路径', 'https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84'), ' 好']],
  ['mailto', '写信 mailto:ann@example.com。', ['写信 ', link('mailto:ann@example.com'), '。']],
  ['line breaks and spaces kept', 'a\n\n  https://e.com/x  \n\tb', ['a\n\n  ', link('https://e.com/x'), '  \n\tb']],
  ['javascript: never', 'javascript:alert(1)', ['javascript:alert(1)']],
  ['javascript: with a comment', 'javascript://example.com/%0aalert(1)', ['javascript://example.com/%0aalert(1)']],
  ['file: never', 'file:///etc/passwd', ['file:///etc/passwd']],
  ['quorvi: never', 'quorvi://localhost/index.html', ['quorvi://localhost/index.html']],
  ['data: never', 'data:text/html,<b>x</b>', ['data:text/html,<b>x</b>']],
  ['ftp never', 'ftp://example.com/f', ['ftp://example.com/f']],
  ['a bare domain is text', 'example.com', ['example.com']],
  ['a bare mail address is text', 'ann@example.com', ['ann@example.com']],
  ['www inside a word is text', 'awww.example.com', ['awww.example.com']],
  ['user and password are text', 'http://bank.example:pw@evil.example/', ['http://bank.example:pw@evil.example/']],
  ['HTML stays text', '<a href="https://e.com/">x</a>', ['<a href="', link('https://e.com/'), '">x</a>']],
]

describe('splitLinks', () => {
  it.each(CASES)('%s', (_, text, expected) => {
    const parts = splitLinks(text)
    expect(parts).toEqual(expected)
    expect(parts.map((part) => (typeof part === 'string' ? part : part.text)).join('')).toBe(text)
  })

  it('keeps a very long note exactly and finds every address in it', () => {
    const line = '第一行 https://example.com/p?q=1，再来一段很长的中文文字。\n'
    const text = line.repeat(2000)
    const parts = splitLinks(text)
    expect(parts.filter((part) => typeof part !== 'string')).toHaveLength(2000)
    expect(parts.map((part) => (typeof part === 'string' ? part : part.text)).join('')).toBe(text)
  })

  it('leaves an address the host would refuse for its length as text', () => {
    const at = 'https://e.com/' + 'a'.repeat(MAX_LINK_LENGTH - 'https://e.com/'.length)
    expect(splitLinks(at)).toEqual([link(at)])
    expect(splitLinks(at + 'a')).toEqual([at + 'a'])
  })
})

describe('NoteText', () => {
  it('shows the text as stored with its links in the tab order, named by their address', async () => {
    const content = '<b>不是粗体</b>\n见 www.example.com 和 javascript:alert(1)'
    const { container } = render(<NoteText content={content} />)
    const paragraph = container.firstChild
    expect(paragraph.textContent).toBe(content)
    expect(paragraph.querySelector('b')).toBeNull()
    const links = screen.getAllByRole('link')
    expect(links).toHaveLength(1)
    expect(links[0]).toHaveAccessibleName('https://www.example.com/')
    expect(links[0]).toHaveAttribute('href', 'https://www.example.com/')
    expect(links[0]).not.toHaveAttribute('target')
    await userEvent.tab()
    expect(links[0]).toHaveFocus()
  })
})

describe('a link that did not open', () => {
  it('shows the reason the host gives in the alert dialog', async () => {
    renderApp()
    act(() => {
      window.dispatchEvent(new CustomEvent(LINK_FAILED_EVENT, { detail: { reason: '没有可用的程序' } }))
    })
    expect(await screen.findByText('无法打开链接：没有可用的程序')).toBeVisible()
  })
})
