'use strict'

// The HTTPS side: one TLS port (server certificate of the test CA) for the
// bootstrap, log upload, cell-location and eSIM status services. A test may
// script how the next answers of a path go: another status or body, a
// delay, a stall, a redirect, delivery in chunks, or a cut connection.

const fs = require('fs')
const https = require('https')
const { Journal } = require('./records')
const { listenTcp } = require('./listen')
const { ROUTES, refuse } = require('./endpoints')
const { expand } = require('./template')
const { Smdp } = require('./smdp')

const SCRIPT_KEYS = ['path', 'status', 'body', 'contentType', 'headers', 'delayMs', 'stall', 'stallMs', 'close',
  'redirect', 'redirectStatus', 'chunked', 'chunkSize', 'chunkDelayMs', 'times']

// The SM-DP+ shares the HTTPS port (and its server certificate of the test CA).
const SMDP_ROUTE = { path: '/xrv-smdp/download', method: 'POST' }

function sleep (ms) {
  return new Promise(resolve => setTimeout(resolve, ms))
}

function checkScript (s) {
  if (s === null || typeof s !== 'object') throw new Error('a script is an object')
  for (const k of Object.keys(s)) if (!SCRIPT_KEYS.includes(k)) throw new Error(`unknown script member ${k}`)
  if (typeof s.path !== 'string' || !(s.path === '*' || s.path.startsWith('/'))) {
    throw new Error('script.path must be a path or "*"')
  }
  const ints = { status: [100, 599], delayMs: [0, 600000], stallMs: [0, 600000], redirectStatus: [300, 399], chunkSize: [1, 1 << 20], chunkDelayMs: [0, 60000], times: [0, 1e9] }
  for (const [k, [lo, hi]] of Object.entries(ints)) {
    if (s[k] !== undefined && (!Number.isInteger(s[k]) || s[k] < lo || s[k] > hi)) {
      throw new Error(`script.${k} must be an integer from ${lo} to ${hi}`)
    }
  }
  if (s.redirect !== undefined && typeof s.redirect !== 'string') throw new Error('script.redirect must be a URL')
  if (s.headers !== undefined && (s.headers === null || typeof s.headers !== 'object')) throw new Error('script.headers must be an object')
  return { times: 1, ...s }
}

class HttpsEndpoints {
  constructor ({ cfg, pki, devices, hosts, log, vars }) {
    this.cfg = cfg
    this.pki = pki
    this.hosts = hosts
    this.log = log
    this.port = cfg.ports.https
    this.servers = []
    this.requests = new Journal(2000)
    this.scripts = []
    this.extraTokens = { logUpload: [], lbs: [], esim: [] }
    this.smdp = new Smdp(cfg)
    this.ctx = {
      cfg,
      devices,
      vars,
      accepted: name => this.acceptedTokens(name),
      acceptToken: (name, token) => { if (!this.extraTokens[name].includes(token)) this.extraTokens[name].push(token) }
    }
  }

  acceptedTokens (name) {
    const listed = expand(this.cfg[name].acceptTokens || [], this.ctx.vars())
    return listed.concat(this.extraTokens[name])
  }

  addScript (s) {
    const entry = checkScript(s)
    this.scripts.push(entry)
    return entry
  }

  clearScripts () {
    this.scripts = []
  }

  // The first script for this path (or for every path) still to be used.
  takeScript (path) {
    const i = this.scripts.findIndex(s => s.path === path || s.path === '*')
    if (i < 0) return null
    const s = this.scripts[i]
    if (s.times > 0) {
      s.times -= 1
      if (s.times === 0) this.scripts.splice(i, 1)
    }
    return s
  }

  async start () {
    const options = {
      key: fs.readFileSync(this.pki.serverKey),
      cert: fs.readFileSync(this.pki.serverCert),
      minVersion: this.cfg.https.tlsMinVersion
    }
    for (const host of this.hosts) {
      const server = https.createServer(options, (req, res) => {
        this.handle(req, res).catch(err => {
          this.log('HTTPS', `answer failed: ${err.message}`)
          res.destroy()
        })
      })
      server.on('tlsClientError', err => this.log('HTTPS', `TLS handshake refused: ${err.code || err.message}`))
      this.port = await listenTcp(server, host, this.port)
      this.servers.push(server)
    }
    this.log('HTTPS', `listening on port ${this.port}`)
  }

  readBody (req) {
    const limit = this.cfg.https.maxBodyBytes
    return new Promise((resolve, reject) => {
      const parts = []
      let n = 0
      let tooLong = false
      req.on('data', chunk => {
        n += chunk.length
        if (n > limit) tooLong = true
        else parts.push(chunk)
      })
      req.on('end', () => resolve(tooLong ? null : Buffer.concat(parts)))
      req.on('error', reject)
    })
  }

  async handle (req, res) {
    req.socket.setNoDelay(true)
    const url = new URL(req.url, 'https://localhost')
    const body = await this.readBody(req)
    const route = url.pathname === SMDP_ROUTE.path ? SMDP_ROUTE : ROUTES.find(r => r.path === url.pathname)
    let answer
    if (body === null) answer = refuse(413, 'body too long')
    else if (!route) answer = refuse(404, 'no such service')
    else if (req.method !== route.method) answer = { ...refuse(405, `use ${route.method}`), headers: { Allow: route.method } }
    else if (route === SMDP_ROUTE) answer = this.smdp.download(this.ctx, req, url, body)
    else answer = route.handle(this.ctx, req, url, body)

    const script = this.takeScript(url.pathname)
    const rec = this.requests.add({
      method: req.method,
      path: url.pathname,
      query: url.search.slice(1),
      headers: pairs(req.rawHeaders),
      bodyBase64: (body || Buffer.alloc(0)).toString('base64'),
      verdict: answer.verdict,
      status: answer.status,
      scripted: script !== null
    })
    // The query may carry the bootstrap key: only the path is logged.
    this.log('HTTPS', `${req.method} ${url.pathname} -> ${answer.status} ${answer.verdict}${script ? ' (scripted)' : ''}`)

    if (script) answer = await this.applyScript(script, answer, req, res, rec)
    if (answer === null) return
    if (route && route.after) route.after(this.ctx, answer.body)
    await this.send(res, answer, script)
  }

  // Returns the answer to send, or null when the script keeps or cuts the
  // connection instead.
  async applyScript (s, answer, req, res, rec) {
    if (s.delayMs) await sleep(s.delayMs)
    if (s.close) {
      rec.status = 0
      req.socket.destroy()
      return null
    }
    if (s.stall || s.stallMs) {
      rec.status = 0
      if (s.stallMs) setTimeout(() => req.socket.destroy(), s.stallMs).unref()
      return null
    }
    const out = { ...answer, headers: { ...(answer.headers || {}), ...(s.headers || {}) } }
    if (s.redirect !== undefined) {
      out.status = s.redirectStatus || 302
      // "self" sends the client back to the same URL; the next request then
      // meets the next script, or the service itself.
      out.headers.Location = s.redirect === 'self' ? req.url : expand(s.redirect, this.ctx.vars())
      out.body = ''
      out.contentType = 'text/plain'
    }
    if (s.status !== undefined) out.status = s.status
    if (s.body !== undefined) {
      const b = expand(s.body, this.ctx.vars())
      out.body = typeof b === 'string' ? b : JSON.stringify(b)
      out.contentType = typeof b === 'string' ? 'text/plain' : 'application/json'
    }
    if (s.contentType !== undefined) out.contentType = s.contentType
    rec.status = out.status
    return out
  }

  async send (res, answer, script) {
    const body = Buffer.from(answer.body || '')
    res.on('error', () => {})
    res.statusCode = answer.status
    res.setHeader('Content-Type', answer.contentType)
    for (const [k, v] of Object.entries(answer.headers || {})) res.setHeader(k, v)
    if (!script || !script.chunked) {
      res.setHeader('Content-Length', body.length)
      res.end(body)
      return
    }
    // Chunked delivery with a pause between chunks, so that the client sees
    // the body in several deliveries.
    const size = script.chunkSize || 16
    const pause = script.chunkDelayMs === undefined ? 20 : script.chunkDelayMs
    res.flushHeaders()
    for (let off = 0; off < body.length; off += size) {
      if (res.destroyed) return
      res.write(body.subarray(off, off + size))
      if (off + size < body.length) await sleep(pause)
    }
    res.end()
  }

  async close () {
    for (const s of this.servers) {
      s.close()
      s.closeAllConnections()
    }
    this.servers = []
  }
}

function pairs (raw) {
  const out = []
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i], raw[i + 1]])
  return out
}

module.exports = { HttpsEndpoints, checkScript }
