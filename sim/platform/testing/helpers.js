'use strict'

// Starts the real platform command in a temporary run root and talks to it
// the way a test of the system does: through its ready line, its control
// interface and its services.

const fs = require('fs')
const os = require('os')
const path = require('path')
const http = require('http')
const https = require('https')
const { spawn } = require('child_process')

const PROGRAM = path.join(__dirname, '..', 'bin', 'xrv-platform')

// How long a test waits for what it waits for: a CONNACK, an answer, a state
// of the platform. A wait ends as soon as its event comes; the bound is there
// for a hang, far beyond what a machine loaded with builds and other test
// runs takes (a TLS client's CONNACK once took over 5 s there).
const WAIT_MS = 120000

function tempRoot (tag) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `xrv-platform-${tag}-`))
}

function splitHostPort (text) {
  const i = text.lastIndexOf(':')
  return { host: text.slice(0, i).replace(/^\[|\]$/g, ''), port: parseInt(text.slice(i + 1), 10) }
}

// Runs the platform; resolves once its ready line was read.
async function startPlatform (overlay = null, { args = [], tag = 'test' } = {}) {
  const root = tempRoot(tag)
  const argv = ['--root', root]
  if (overlay) {
    const file = path.join(root, 'config.json')
    fs.writeFileSync(file, JSON.stringify(overlay))
    argv.push('--config', file)
  }
  const proc = spawn(PROGRAM, argv.concat(args), { stdio: ['pipe', 'pipe', 'pipe'] })
  let stderr = ''
  proc.stderr.on('data', d => { stderr += d })
  const exited = new Promise(resolve => proc.on('exit', (code, signal) => resolve({ code, signal })))
  const line = await new Promise((resolve, reject) => {
    let buf = ''
    // Generous: a loaded machine can take tens of seconds to start it; the
    // wait ends at once when the line comes or the platform ends.
    const timer = setTimeout(() => reject(new Error(`no ready line within ${WAIT_MS / 1000} s`)), WAIT_MS)
    proc.stdout.on('data', d => {
      buf += d
      const nl = buf.indexOf('\n')
      if (nl >= 0) {
        clearTimeout(timer)
        resolve(buf.slice(0, nl))
      }
    })
    exited.then(r => {
      clearTimeout(timer)
      reject(new Error(`platform exited early (${r.code}): ${stderr}`))
    })
  })
  const info = JSON.parse(line)
  const p = {
    root,
    proc,
    info,
    exited,
    stderr: () => stderr,
    ca: fs.readFileSync(info.ca),
    pki: name => fs.readFileSync(path.join(info.pki, name)),
    mqtts: splitHostPort(info.mqtts),
    mqtt: splitHostPort(info.mqtt),
    https: splitHostPort(info.https),
    ntp: splitHostPort(info.ntp),
    control: (method, route, body) => control(info.control, method, route, body),
    async stop () {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM')
      const r = await exited
      fs.rmSync(root, { recursive: true, force: true })
      return r
    }
  }
  return p
}

function control (base, method, route, body) {
  return new Promise((resolve, reject) => {
    const text = body === undefined ? '' : JSON.stringify(body)
    const req = http.request(base + route, { method, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } }, res => {
      const parts = []
      res.on('data', c => parts.push(c))
      res.on('end', () => {
        const json = JSON.parse(Buffer.concat(parts).toString('utf8'))
        if (res.statusCode !== 200) {
          const err = new Error(`control ${method} ${route}: ${res.statusCode} ${json.error}`)
          err.status = res.statusCode
          return reject(err)
        }
        resolve(json)
      })
    })
    req.on('error', reject)
    req.end(text)
  })
}

// One HTTPS request to the platform; resolves with status, headers, the
// body and the pieces in which the body arrived.
function httpsRequest (p, { method = 'GET', path: route, headers = {}, body, ca = p.ca, timeoutMs = WAIT_MS }) {
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: p.https.host,
      port: p.https.port,
      method,
      path: route,
      headers,
      ca,
      servername: 'localhost',
      agent: false
    }, res => {
      const chunks = []
      res.on('data', c => chunks.push(c))
      res.on('end', () => resolve({
        status: res.statusCode,
        headers: res.headers,
        body: Buffer.concat(chunks).toString('utf8'),
        chunks: chunks.length
      }))
      res.on('error', reject)
    })
    req.setTimeout(timeoutMs, () => req.destroy(new Error('timeout')))
    req.on('error', reject)
    req.end(body)
  })
}

function sleep (ms) {
  return new Promise(resolve => setTimeout(resolve, ms))
}

// Polls until fn() returns a truthy value; fails after timeoutMs.
async function eventually (fn, timeoutMs = WAIT_MS, what = 'condition') {
  const end = Date.now() + timeoutMs
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(25)
  }
}

// Whether a process still exists.
function alive (pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch (err) {
    return err.code === 'EPERM'
  }
}

module.exports = { startPlatform, httpsRequest, control, sleep, eventually, alive, tempRoot, PROGRAM, WAIT_MS }
