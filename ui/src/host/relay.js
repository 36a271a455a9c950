// Page half of the host's HTTP relay: every request to the note service goes
// through the host, which checks the URL against its scope and performs it.
import { invokeCommand } from './invoke.js'

// Calls carrying `__hostModule` go to the host's built-in service group of
// that name; the command name is fixed and ignored by the host.
export const RELAY_GROUP = 'http'
export const RELAY_COMMAND = 'http|request'

// How the host returns a response body.
export const ResponseKind = Object.freeze({
  JSON: 1,
  Text: 2,
  Binary: 3,
})

// What relayFetch resolves to: the host's response record plus `ok`.
export class RelayResponse {
  constructor(record) {
    this.url = record.url
    this.status = record.status
    this.ok = record.status >= 200 && record.status < 300
    this.headers = record.headers
    this.rawHeaders = record.rawHeaders
    this.data = record.data
  }
}

// The body record for a JSON request body.
export function jsonBody(value) {
  return { type: 'Json', payload: value }
}

function callRelay(message) {
  return invokeCommand(RELAY_COMMAND, { __hostModule: RELAY_GROUP, message })
}

// The page's relay client, created on first use and kept for the page's life.
let relayClient

export async function relayFetch(url, options = {}) {
  let client = relayClient
  if (client === undefined) {
    // Concurrent first calls each create one; the last to finish is kept.
    client = await callRelay({ cmd: 'createClient' })
    relayClient = client
  }

  const request = { url, method: options.method || 'GET' }
  for (const [name, value] of Object.entries(options)) {
    // An undefined member would vanish from the call record anyway; skipping
    // it here keeps the defaults above instead of dropping them.
    if (value !== undefined) request[name] = value
  }

  let wantsJson = false
  if (request.responseType === undefined || request.responseType === null ||
      request.responseType === ResponseKind.JSON) {
    // The host hands back text; the JSON is parsed here so that a non-JSON
    // answer to a failed request still arrives as its text.
    request.responseType = ResponseKind.Text
    wantsJson = true
  }

  const record = await callRelay({ cmd: 'httpRequest', client, options: request })
  const response = new RelayResponse(record)

  if (wantsJson) {
    try {
      response.data = JSON.parse(response.data)
    } catch (error) {
      if (response.ok && response.data === '') {
        response.data = {}
      } else if (response.ok) {
        throw new Error(
          `Failed to parse response \`${response.data}\` as JSON: ${error.message};\n` +
            'try setting the `responseType` option to `ResponseKind.Text` or ' +
            '`ResponseKind.Binary` if the API does not return a JSON response.',
        )
      }
      // A failed request keeps its body as text.
    }
  }
  return response
}

