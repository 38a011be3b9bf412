'use strict'

// The platform's side of the device messages: the schemas are the daemon's own
// .proto files, loaded at run time; payloads of a device with payload security
// (encryptType 1) are AES-128-GCM with its key and the shared nonce, sent as base64
// of ciphertext followed by the 16-byte tag.

const crypto = require('crypto')
const path = require('path')
const protobuf = require('protobufjs')

const PROTO_FILE = path.join(__dirname, '..', '..', '..', 'quor_framework_pc', 'pc_client', 'lib', 'xrv_protobuf',
  'xrv_mqtt_msg.proto')
// The platform's fixed payload nonce, the device's default setting.
const PAYLOAD_NONCE = Buffer.from('DQN-XRV-IV01', 'ascii')

let rootCache = null
function root () {
  // The schema's own field names (cmd_continue, not cmdContinue).
  if (!rootCache) rootCache = new protobuf.Root().loadSync(PROTO_FILE, { keepCase: true })
  return rootCache
}

// The message of each topic under "device/<imei>/".
const KINDS = {
  action: 'mqtt.Command.item',
  'action/result': 'mqtt.Command.CommandResult',
  'config/set': 'mqtt.Config.item',
  'config/get': null,
  'config/get/result': 'mqtt.Config.item',
  'config/set/result': 'mqtt.Config.ConfigResult',
  info: 'mqtt.Info.item',
  report: 'mqtt.Report.item',
  passthrough: 'mqtt.Passthrough.item'
}

function type (name) {
  return root().lookupType(name)
}

function suffixOf (topic) {
  const m = /^device\/([^/]+)\/(.+)$/.exec(topic)
  return m ? { imei: m[1], suffix: m[2] } : null
}

// Only the fields a payload holds: an absent field stays absent, a zero shows.
function toPlain (t, msg) {
  return t.toObject(msg, { longs: String, enums: Number, defaults: false, arrays: false })
}

function encode (typeName, fields) {
  const t = type(typeName)
  const err = t.verify(fields)
  if (err) throw new Error(`${typeName}: ${err}`)
  return Buffer.from(t.encode(t.fromObject(fields)).finish())
}

function decode (typeName, bytes) {
  const t = type(typeName)
  return toPlain(t, t.decode(bytes))
}

function keyOf (device) {
  if (!device || device.encryptType !== 1) return null
  if (!/^[0-9a-fA-F]{32}$/.test(device.encryptKey || '')) return null
  return Buffer.from(device.encryptKey, 'hex')
}

function seal (device, plain) {
  const key = keyOf(device)
  if (!key) return plain
  const c = crypto.createCipheriv('aes-128-gcm', key, PAYLOAD_NONCE)
  const body = Buffer.concat([c.update(plain), c.final(), c.getAuthTag()])
  return Buffer.from(body.toString('base64'), 'ascii')
}

function open (device, wire) {
  const key = keyOf(device)
  if (!key) return wire
  const sealed = Buffer.from(wire.toString('ascii'), 'base64')
  if (sealed.length < 16) throw new Error('sealed payload shorter than its tag')
  const d = crypto.createDecipheriv('aes-128-gcm', key, PAYLOAD_NONCE)
  d.setAuthTag(sealed.subarray(sealed.length - 16))
  return Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()])
}

// One publication of a device, decoded by its kind, with the time the broker took it.
function describe (entry, devices) {
  const where = suffixOf(entry.topic)
  const out = { seq: entry.seq, time: entry.time, atMs: entry.atMs, topic: entry.topic, kind: where ? where.suffix : null }
  const typeName = where ? KINDS[where.suffix] : undefined
  if (!typeName) return out
  try {
    const wire = Buffer.from(entry.payloadBase64 || '', 'base64')
    out.fields = decode(typeName, open(devices.get(where.imei), wire))
  } catch (err) {
    out.error = err.message
  }
  return out
}

function need (cond, msg, BadRequest) {
  if (!cond) throw new BadRequest(msg)
}

// Control operations: publish to a device built from JSON fields, list its
// publications decoded.
function dqnRoutes (p, BadRequest) {
  const { broker, devices } = p
  const send = async (imei, suffix, typeName, fields) => {
    need(typeof imei === 'string' && /^[0-9A-Za-z]{1,24}$/.test(imei), 'imei must be the device\'s IMEI', BadRequest)
    need(fields === undefined || (fields && typeof fields === 'object' && !Array.isArray(fields)), 'fields must be an object', BadRequest)
    need(broker.running, 'the broker is stopped', BadRequest)
    let plain
    try {
      plain = typeName ? encode(typeName, fields || {}) : Buffer.alloc(0)
    } catch (err) {
      throw new BadRequest(err.message)
    }
    const payload = seal(devices.get(imei), plain)
    const topic = `device/${imei}/${suffix}`
    // At QoS 0 a publication that no connected subscriber takes is gone: the
    // answer says how many it went to, so that a caller can tell.
    const receivers = broker.receivers(topic)
    const txid = fields && typeof fields.txid === 'string' ? fields.txid : null
    await broker.publish({ topic, payload, qos: 0, retain: false, txid })
    return { topic, length: payload.length, receivers }
  }
  return {
    'POST /dqn/action': b => send(b.imei, 'action', KINDS.action, b.fields),
    'POST /dqn/config/set': b => send(b.imei, 'config/set', KINDS['config/set'], b.fields),
    'POST /dqn/config/get': b => send(b.imei, 'config/get', null),
    'GET /dqn/published': (b, q) => {
      const imei = q.get('imei')
      need(imei !== null, 'imei is needed', BadRequest)
      const since = q.get('since') === null ? 0 : parseInt(q.get('since'), 10)
      need(Number.isInteger(since) && since >= 0, 'since must be a sequence number', BadRequest)
      const prefix = `device/${imei}/`
      const list = broker.published.list(e => e.topic.startsWith(prefix), since)
      return { messages: list.map(e => describe(e, devices)) }
    }
  }
}

module.exports = { dqnRoutes, encode, decode, seal, open, KINDS, PAYLOAD_NONCE, PROTO_FILE }
