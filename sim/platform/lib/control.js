'use strict'

// The control interface for tests: plain HTTP with JSON bodies on the
// loopback address only. One row per operation; dispatch by lookup.

const http = require('http')
const { listenTcp } = require('./listen')
const { CLIENT_CERT_MODES, NTP_MODES } = require('./config')
const { dqnRoutes } = require('./dqn')

class BadRequest extends Error {}

function need (cond, msg) {
  if (!cond) throw new BadRequest(msg)
}

function payloadOf (b) {
  const given = ['payload', 'payloadBase64', 'payloadHex'].filter(k => b[k] !== undefined)
  need(given.length <= 1, 'give one of payload, payloadBase64, payloadHex')
  if (b.payloadBase64 !== undefined) {
    need(typeof b.payloadBase64 === 'string' && /^[A-Za-z0-9+/]*={0,2}$/.test(b.payloadBase64), 'payloadBase64 is not base64')
    return Buffer.from(b.payloadBase64, 'base64')
  }
  if (b.payloadHex !== undefined) {
    need(typeof b.payloadHex === 'string' && /^([0-9a-fA-F]{2})*$/.test(b.payloadHex), 'payloadHex is not hexadecimal')
    return Buffer.from(b.payloadHex, 'hex')
  }
  need(b.payload === undefined || typeof b.payload === 'string', 'payload must be a text')
  return Buffer.from(b.payload || '', 'utf8')
}

function sinceOf (q) {
  const v = q.get('since')
  if (v === null) return 0
  need(/^[0-9]+$/.test(v), 'since must be a sequence number')
  return parseInt(v, 10)
}

function byField (q, name, field = name) {
  const v = q.get(name)
  return e => v === null || e[field] === v
}

function routes (p) {
  const { broker, https, ntp, devices } = p
  return {
    'GET /status': () => p.status(),

    'POST /mqtt/publish': async b => {
      need(typeof b.topic === 'string' && b.topic.length > 0 && !/[#+]/.test(b.topic), 'topic must be a topic name without wildcards')
      const qos = b.qos === undefined ? 0 : b.qos
      need([0, 1, 2].includes(qos), 'qos must be 0, 1 or 2')
      need(broker.running, 'the broker is stopped')
      await broker.publish({ topic: b.topic, payload: payloadOf(b), qos, retain: !!b.retain })
      return { ok: true }
    },
    'GET /mqtt/published': (b, q) => {
      const client = byField(q, 'clientId')
      const topic = byField(q, 'topic')
      return { messages: broker.published.list(e => client(e) && topic(e), sinceOf(q)) }
    },
    'GET /mqtt/connections': (b, q) => ({ connections: broker.connections.list(byField(q, 'clientId'), sinceOf(q)) }),
    'GET /mqtt/deliveries': (b, q) => ({ deliveries: broker.deliveries.list(byField(q, 'clientId'), sinceOf(q)) }),
    'GET /mqtt/subscriptions': (b, q) => ({ subscriptions: broker.subscriptions.list(byField(q, 'clientId'), sinceOf(q)) }),
    'POST /mqtt/drop': b => {
      need(b.clientId === undefined || typeof b.clientId === 'string', 'clientId must be a text')
      return { dropped: broker.drop(b.clientId) }
    },
    'POST /mqtt/broker': async b => {
      const actions = ['stop', 'start', 'restart', 'mute', 'unmute', 'close-after-connack', 'keep-after-connack',
        'close-on-connect', 'answer-connect']
      need(actions.includes(b.action), `action must be one of ${actions.join(', ')}`)
      const downMs = b.downMs === undefined ? 0 : b.downMs
      need(Number.isInteger(downMs) && downMs >= 0 && downMs <= 600000, 'downMs must be 0 to 600000')
      if (b.action === 'mute' || b.action === 'unmute') broker.muted = b.action === 'mute'
      if (b.action === 'close-after-connack' || b.action === 'keep-after-connack') {
        broker.closeAfterConnack = b.action === 'close-after-connack'
      }
      if (b.action === 'close-on-connect' || b.action === 'answer-connect') {
        broker.closeOnConnect = b.action === 'close-on-connect'
      }
      if (b.action === 'stop') await broker.stop()
      if (b.action === 'start') await broker.start()
      if (b.action === 'restart') {
        await broker.stop()
        // Answer at once; the broker comes back after the pause.
        p.later(downMs, () => broker.start())
      }
      return {
        running: broker.running,
        muted: broker.muted,
        closeAfterConnack: broker.closeAfterConnack,
        closeOnConnect: broker.closeOnConnect
      }
    },
    'POST /mqtt/devices': b => {
      try {
        devices.set(b)
      } catch (err) {
        throw new BadRequest(err.message)
      }
      return { ok: true }
    },
    'POST /mqtt/client-cert': async b => {
      need(CLIENT_CERT_MODES.includes(b.mode), `mode must be one of ${CLIENT_CERT_MODES.join(', ')}`)
      await broker.setClientCertMode(b.mode)
      return { mode: b.mode }
    },

    'POST /http/script': b => {
      const list = Array.isArray(b) ? b : [b]
      try {
        list.forEach(s => https.addScript(s))
      } catch (err) {
        throw new BadRequest(err.message)
      }
      return { pending: https.scripts.length }
    },
    'DELETE /http/script': () => {
      https.clearScripts()
      return { pending: 0 }
    },
    'GET /http/requests': (b, q) => ({ requests: https.requests.list(byField(q, 'path'), sinceOf(q)) }),

    'POST /smdp/profiles': b => {
      const list = Array.isArray(b) ? b : [b]
      try {
        list.forEach(p => https.smdp.add(p))
      } catch (err) {
        throw new BadRequest(err.message)
      }
      return { profiles: https.smdp.profiles.size }
    },
    'GET /smdp/downloads': (b, q) => ({ downloads: https.smdp.downloads.list(() => true, sinceOf(q)) }),

    'POST /ntp': b => {
      need(b.mode === undefined || NTP_MODES.includes(b.mode), `mode must be one of ${NTP_MODES.join(', ')}`)
      need(b.time === undefined || b.time === null || (Number.isInteger(b.time) && b.time >= 0), 'time must be Unix seconds or null')
      need(b.offsetSeconds === undefined || Number.isInteger(b.offsetSeconds), 'offsetSeconds must be an integer')
      need(b.shortLength === undefined || (Number.isInteger(b.shortLength) && b.shortLength >= 1 && b.shortLength < 48),
        'shortLength must be 1 to 47')
      ntp.set(b)
      return { mode: ntp.mode }
    },
    'GET /ntp/requests': (b, q) => ({ requests: ntp.requests.list(() => true, sinceOf(q)) }),

    'POST /reset': () => {
      broker.published.clear()
      broker.connections.clear()
      broker.subscriptions.clear()
      broker.deliveries.clear()
      https.requests.clear()
      https.clearScripts()
      https.smdp.clear()
      ntp.requests.clear()
      return { ok: true }
    },
    'POST /shutdown': () => {
      p.later(0, () => p.requestStop('control request'))
      return { ok: true }
    }
  }
}

function readJson (req) {
  return new Promise((resolve, reject) => {
    const parts = []
    let n = 0
    req.on('data', c => {
      n += c.length
      if (n <= 4 << 20) parts.push(c)
    })
    req.on('end', () => {
      if (n > 4 << 20) return reject(new BadRequest('body too long'))
      const text = Buffer.concat(parts).toString('utf8')
      if (text.trim() === '') return resolve({})
      try {
        resolve(JSON.parse(text))
      } catch (_) {
        reject(new BadRequest('body is not JSON'))
      }
    })
    req.on('error', reject)
  })
}

class Control {
  constructor (platform) {
    this.table = { ...routes(platform), ...dqnRoutes(platform, BadRequest) }
    this.log = platform.log
    this.server = http.createServer((req, res) => this.handle(req, res))
    this.server.keepAliveTimeout = 1000
  }

  async handle (req, res) {
    const url = new URL(req.url, 'http://localhost')
    const op = this.table[`${req.method} ${url.pathname}`]
    let status = 200
    let out
    try {
      if (!op) {
        status = 404
        out = { error: `no operation ${req.method} ${url.pathname}` }
      } else {
        const body = await readJson(req)
        out = await op(body, url.searchParams)
      }
    } catch (err) {
      status = err instanceof BadRequest ? 400 : 500
      out = { error: err.message }
      this.log('CONTROL', `${req.method} ${url.pathname} failed: ${err.message}`)
    }
    const text = JSON.stringify(out)
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) })
    res.end(text)
  }

  async start (host, port) {
    this.port = await listenTcp(this.server, host, port)
    return this.port
  }

  close () {
    this.server.close()
    this.server.closeAllConnections()
  }
}

module.exports = { Control }
