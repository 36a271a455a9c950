import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('./invoke.js', () => ({ invokeCommand: vi.fn() }))

// Each test gets a fresh module, as after a page reload: no relay client yet.
let invokeCommand
let relay
beforeEach(async () => {
  vi.resetModules()
  ;({ invokeCommand } = await import('./invoke.js'))
  invokeCommand.mockReset()
  relay = await import('./relay.js')
})

function record(status, data, extra = {}) {
  return { url: 'https://notes.test/x', status, headers: {}, rawHeaders: {}, data, ...extra }
}

// A host double: createClient hands out 7, 8, ...; httpRequest answers with
// `answer(message)`.
function hostAnswering(answer) {
  let nextClient = 7
  invokeCommand.mockImplementation(async (cmd, args) => {
    expect(cmd).toBe('http|request')
    expect(args.__hostModule).toBe('http')
    const { message } = args
    if (message.cmd === 'createClient') return nextClient++
    if (message.cmd === 'httpRequest') return answer(message)
    throw new Error(`unexpected ${message.cmd}`)
  })
}

function messages() {
  return invokeCommand.mock.calls.map(([, args]) => args.message)
}

describe('relay client', () => {
  it('is created on first use and reused afterwards', async () => {
    hostAnswering(() => record(200, '{}'))
    await relay.relayFetch('https://notes.test/a')
    await relay.relayFetch('https://notes.test/b')
    const sent = messages()
    expect(sent.map((m) => m.cmd)).toEqual(['createClient', 'httpRequest', 'httpRequest'])
    expect(sent[0]).toEqual({ cmd: 'createClient' })
    expect(sent[1].client).toBe(7)
    expect(sent[2].client).toBe(7)
  })

  it('is created by each of two concurrent first calls; the last creation wins', async () => {
    const creations = []
    invokeCommand.mockImplementation((cmd, { message }) => {
      if (message.cmd === 'createClient') {
        return new Promise((resolve) => creations.push(resolve))
      }
      return Promise.resolve(record(200, '{}'))
    })
    const first = relay.relayFetch('https://notes.test/1')
    const second = relay.relayFetch('https://notes.test/2')
    await vi.waitFor(() => expect(creations).toHaveLength(2))
    creations[1](21)
    creations[0](20)
    await Promise.all([first, second])
    await relay.relayFetch('https://notes.test/3')
    const requests = messages().filter((m) => m.cmd === 'httpRequest')
    expect(requests.map((m) => [m.options.url, m.client])).toEqual([
      ['https://notes.test/2', 21],
      ['https://notes.test/1', 20],
      ['https://notes.test/3', 20],
    ])
  })

  it('passes a rejected creation on unchanged', async () => {
    invokeCommand.mockRejectedValue('some host text')
    await expect(relay.relayFetch('https://notes.test/')).rejects.toBe('some host text')
  })
})

describe('request record', () => {
  it.each([
    ['defaults', {}, { method: 'GET', responseType: 2 }],
    ['method given', { method: 'POST' }, { method: 'POST', responseType: 2 }],
    ['undefined members are skipped', { method: undefined, headers: undefined }, { method: 'GET', responseType: 2 }],
    ['url member overrides the argument', { url: 'https://notes.test/other' }, { url: 'https://notes.test/other', method: 'GET', responseType: 2 }],
    ['JSON kind asked for explicitly', { responseType: 1 }, { method: 'GET', responseType: 2 }],
    ['Text kept', { responseType: 3 }, { method: 'GET', responseType: 3 }],
    [
      'other members pass through',
      { headers: { a: 'b' }, body: sampleJsonBody(), timeout: 5, query: { q: '1' } },
      { method: 'GET', responseType: 2, headers: { a: 'b' }, body: { type: 'Json', payload: { x: 1 } }, timeout: 5, query: { q: '1' } },
    ],
  ])('%s', async (_name, options, expected) => {
    hostAnswering(() => record(200, '"x"'))
    await relay.relayFetch('https://notes.test/path', options)
    const request = messages().find((m) => m.cmd === 'httpRequest')
    expect(request.options).toEqual({ url: 'https://notes.test/path', ...expected })
  })

  it('jsonBody wraps any value', () => {
    expect(relay.jsonBody([1, 'a'])).toEqual({ type: 'Json', payload: [1, 'a'] })
  })
})

// jsonBody's output, written out so the table above does not depend on it.
function sampleJsonBody() {
  return { type: 'Json', payload: { x: 1 } }
}

describe('response', () => {
  it.each([
    ['JSON object, ok', 200, '{"code":0}', true, { code: 0 }],
    ['JSON parsed whatever the status', 404, '{"code":1}', false, { code: 1 }],
    ['ok and empty gives an empty object', 200, '', true, {}],
    ['204 and empty gives an empty object', 204, '', true, {}],
    ['not ok keeps non-JSON text', 500, 'Internal failure', false, 'Internal failure'],
    ['not ok keeps empty text', 502, '', false, ''],
    ['299 is ok', 299, '1', true, 1],
    ['300 is not ok', 300, 'moved', false, 'moved'],
    ['199 is not ok', 199, 'early', false, 'early'],
  ])('%s', async (_name, status, body, ok, data) => {
    hostAnswering(() => record(status, body, { headers: { a: 'b' }, rawHeaders: { a: ['a', 'b'] } }))
    const response = await relay.relayFetch('https://notes.test/x')
    expect(response).toBeInstanceOf(relay.RelayResponse)
    expect(response).toEqual(
      expect.objectContaining({
        url: 'https://notes.test/x',
        status,
        ok,
        data,
        headers: { a: 'b' },
        rawHeaders: { a: ['a', 'b'] },
      }),
    )
  })

  it('rejects ok non-JSON text with the parse error and the hint', async () => {
    hostAnswering(() => record(200, 'not json'))
    const error = await relay.relayFetch('https://notes.test/x').catch((e) => e)
    expect(error).toBeInstanceOf(Error)
    let parserMessage
    try {
      JSON.parse('not json')
    } catch (e) {
      parserMessage = e.message
    }
    expect(error.message.startsWith(
      `Failed to parse response \`not json\` as JSON: ${parserMessage};\n`,
    )).toBe(true)
    expect(error.message).toMatch(/ResponseKind\.Text/)
    expect(error.message).toMatch(/ResponseKind\.Binary/)
  })

  it.each([
    ['Text', 2, 'not json'],
    ['Binary', 3, [1, 2, 255]],
  ])('leaves %s data alone', async (_name, responseType, data) => {
    hostAnswering(() => record(200, data))
    const response = await relay.relayFetch('https://notes.test/x', { responseType })
    expect(response.data).toEqual(data)
  })

  it('passes a rejection of the request on unchanged', async () => {
    const text = 'url not allowed on the configured scope: http://evil.test/'
    hostAnswering(() => Promise.reject(text))
    await expect(relay.relayFetch('http://evil.test/')).rejects.toBe(text)
  })
})
