'use strict'

// The four HTTPS services the system calls. Each handler checks what the
// device sends (method, headers, query or body) and answers as the device
// expects; a request that fails a check gets a 4xx answer and the reason is
// kept in the request journal. Handlers return
//   { status, body, contentType, verdict }
// and never write to the connection themselves.

const { bootstrapKey, keyMatches } = require('./bootstrap-key')
const { expand } = require('./template')

// An accepted request's answer; an object body is sent as JSON text.
function accept (status, body, contentType) {
  return { status, body: typeof body === 'string' ? body : JSON.stringify(body), contentType, verdict: 'ok' }
}

function refuse (status, reason) {
  return { status, body: JSON.stringify({ code: status, msg: reason }), contentType: 'application/json', verdict: reason }
}

function mediaType (req) {
  const v = req.headers['content-type']
  return typeof v === 'string' ? v.split(';')[0].trim().toLowerCase() : null
}

// Missing Content-Type: 400; another type: 415.
function checkContentType (req, want) {
  const t = mediaType(req)
  if (t === null) return refuse(400, 'missing Content-Type header')
  if (t !== want) return refuse(415, `Content-Type must be ${want}`)
  return null
}

function checkToken (value, accepted, name) {
  if (typeof value !== 'string' || value.length === 0) return refuse(401, `missing ${name} header`)
  if (!accepted.includes(value)) return refuse(401, `${name} not accepted`)
  return null
}

function parseJson (buf) {
  try {
    return JSON.parse(buf.toString('utf8'))
  } catch (_) {
    return undefined
  }
}

function answerFrom (given, vars) {
  const body = expand(given.body === undefined ? '' : given.body, vars)
  return accept(Number.isInteger(given.status) ? given.status : 200, body,
    given.contentType || (typeof body === 'string' ? 'text/plain' : 'application/json'))
}

// GET /bootstrap/v2?sn=…&bootstrapKey=…&mcc=…&type=…
function bootstrap (ctx, req, url) {
  const bad = checkContentType(req, 'application/json')
  if (bad) return bad
  const q = url.searchParams
  for (const name of ['sn', 'bootstrapKey', 'mcc']) {
    if (!q.has(name)) return refuse(400, `missing query parameter ${name}`)
  }
  const sn = q.get('sn')
  const mcc = q.get('mcc')
  if (!/^[0-9]{1,16}$/.test(sn)) return refuse(400, 'sn is not an IMEI')
  if (!/^[0-9]{1,3}$/.test(mcc)) return refuse(400, 'mcc is not a mobile country code')
  const cfg = ctx.cfg.bootstrap
  const device = ctx.devices.get(sn)
  if (!device && cfg.knownDevicesOnly) return refuse(403, 'unknown device')
  if (!keyMatches(q.get('bootstrapKey'), bootstrapKey(sn, cfg.keyPrefix, cfg.keySuffix))) {
    return refuse(403, 'bootstrap key does not match')
  }
  const answers = cfg.answers
  const answer = Object.prototype.hasOwnProperty.call(answers, mcc) ? answers[mcc] : answers['*']
  // A scenario withdraws an answer with null.
  if (answer === undefined || answer === null) return refuse(404, `no settings for mcc ${mcc}`)
  const view = device
    ? ctx.devices.templateView(device)
    : { imei: sn, username: '', password: '', encryptType: 0, encryptKey: '' }
  return accept(200, expand(answer, { ...ctx.vars(), device: view, request: { sn, mcc } }), 'application/json')
}

// POST /api/log/upload: the plain log text with the logging credential,
// the company code and the model.
function logUpload (ctx, req, url, body) {
  const bad = checkContentType(req, 'text/plain') ||
    checkToken(req.headers['api-authorization'], ctx.accepted('logUpload'), 'Api-Authorization')
  if (bad) return bad
  const company = req.headers.company
  if (typeof company !== 'string' || company.length === 0) return refuse(400, 'missing company header')
  const model = req.headers.model
  if (typeof model !== 'string') return refuse(400, 'missing model header')
  if (model !== ctx.cfg.logUpload.model) return refuse(400, `unknown model ${model}`)
  return accept(200, { code: 0, msg: 'ok', lines: body.toString('utf8').split('\n').filter(l => l.length).length }, 'application/json')
}

const CELL_MEMBERS = ['cid', 'lac', 'mcc', 'mnc', 'signalStrength']

// POST /api/lbs/locate: one serving cell in "cellTowers".
function lbsLocate (ctx, req, url, body) {
  const bad = checkContentType(req, 'application/json') ||
    checkToken(req.headers.authorization, ctx.accepted('lbs'), 'Authorization')
  if (bad) return bad
  const doc = parseJson(body)
  if (doc === undefined) return refuse(400, 'body is not JSON')
  const towers = doc && doc.cellTowers
  if (!Array.isArray(towers) || towers.length !== 1 || towers[0] === null || typeof towers[0] !== 'object') {
    return refuse(400, 'cellTowers must hold one cell')
  }
  const cell = towers[0]
  const keys = Object.keys(cell)
  if (keys.length !== CELL_MEMBERS.length || !CELL_MEMBERS.every((k, i) => keys[i] === k)) {
    return refuse(400, `a cell holds ${CELL_MEMBERS.join(', ')} in this order`)
  }
  if (!CELL_MEMBERS.every(k => Number.isInteger(cell[k]))) return refuse(400, 'cell values must be integers')
  // The cell id may exceed 2^53: take it from the text, not from the number.
  const m = /"cid"\s*:\s*([0-9]+)/.exec(body.toString('utf8'))
  const cid = m ? m[1] : String(cell.cid)
  const cells = ctx.cfg.lbs.cells || {}
  const where = Object.prototype.hasOwnProperty.call(cells, cid) ? cells[cid] : ctx.cfg.lbs.location
  if (!where) return refuse(404, `cell ${cid} unknown`)
  // The device reads this answer by position: each key, its quote, a blank,
  // a colon and a blank before the number, and one blank before the brace
  // that closes "location".
  return accept(200, `{"location": {"lat" : ${where.lat}, "lng" : ${where.lng} }, "accuracy" : 560}`, 'application/json')
}

// POST /v1/esim/status: the eUICC's identity and the serving country.
function esimStatus (ctx, req, url, body) {
  const bad = checkContentType(req, 'application/json') ||
    checkToken(req.headers['api-token'], ctx.accepted('esim'), 'API-Token')
  if (bad) return bad
  const doc = parseJson(body)
  if (doc === undefined || doc === null || typeof doc !== 'object' || Array.isArray(doc)) {
    return refuse(400, 'body is not a JSON object')
  }
  for (const k of ['eid', 'iccid', 'mcc']) {
    if (typeof doc[k] !== 'string') return refuse(400, `${k} must be a text`)
  }
  return answerFrom(ctx.cfg.esim.answer, { ...ctx.vars(), request: doc })
}

// A token handed out in an "apitoken" answer is the device's token from then on.
function esimAfterAnswer (ctx, answerBody) {
  const doc = parseJson(Buffer.from(answerBody))
  if (doc && doc.operation === 'apitoken' && typeof doc.token === 'string') ctx.acceptToken('esim', doc.token)
}

const ROUTES = [
  { path: '/bootstrap/v2', method: 'GET', handle: bootstrap },
  { path: '/api/log/upload', method: 'POST', handle: logUpload },
  { path: '/api/lbs/locate', method: 'POST', handle: lbsLocate },
  { path: '/v1/esim/status', method: 'POST', handle: esimStatus, after: esimAfterAnswer }
]

module.exports = { ROUTES, refuse }
