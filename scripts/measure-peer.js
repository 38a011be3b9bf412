#!/usr/bin/env node
'use strict'

// The platform's side of the measured runs (scripts/measure.sh): each command
// prints one JSON line.
//   connack  --control URL --imei IMEI --timeout S
//       waits, looking every 10 ms, for the broker's CONNACK 0 to that client id;
//       prints the wall-clock time (ms) it was seen.
//   puback   --ready FILE --imei IMEI --count N
//       a client of its own (a device added for the measurement) publishes QoS 1
//       over TLS to the same broker N times; prints the PUBACK round trips (ms);
//       then the platform publishes N times to that client's topic through its
//       control interface, as it sends actions; prints those deliveries (ms).
//   action   --control URL --imei IMEI --count N [--type T] [--param1 TEXT] [--param2 TEXT]
//       the platform sends N actions; each round trip ends when the broker's
//       journal holds the device's action result with the same txid; prints them (ms).
//       (The older form: its figure holds the control interface's HTTP and the
//       journal's polling besides the device.)
//   roundtrip --ready FILE --imei IMEI --username U --password P --count N --actions LIST
//       the platform's side as an MQTT client of the broker (over TLS, with the
//       device's credentials and a client id of its own: the platform run must
//       not require the IMEI as client id) publishes each action of LIST itself
//       and waits for its result on "device/<imei>/action/result"; in the same
//       rounds a measurement device of its own publishes QoS 1 and waits for the
//       PUBACK. LIST is comma-separated type[:param1[:param2]], e.g. "0:4:BEEF,22".
//       Prints per kind: the client's round trip (ms, sub-millisecond), and for
//       the actions the broker's own span from its receipt of the action to its
//       receipt of the result (the journal's atMs), which leaves out the legs
//       between this client and the broker; and each kind's ratio to PUBACK.
//   warm     --ready FILE
//       connects a measurement device of its own to the broker over TLS a few
//       times, so that the device's first connection does not meet a broker still
//       compiling its code paths (a platform in service is warm).
//   count    --control URL --imei IMEI
//       the device's publications, pings and connections so far.

const fs = require('fs')
const path = require('path')
const http = require('http')
const crypto = require('crypto')
const { createRequire } = require('module')

// The checkout whose platform and schemas the run uses (scripts/measure.sh --tree).
const REPO = process.env.XRV_TREE || path.resolve(__dirname, '..')
const PROTO_FILE = path.join(REPO, 'quor_framework_pc', 'pc_client', 'lib', 'xrv_protobuf', 'xrv_mqtt_msg.proto')
const platformRequire = createRequire(path.join(REPO, 'sim', 'platform', 'package.json'))

function args () {
  const a = { cmd: process.argv[2] }
  for (let i = 3; i < process.argv.length; i += 2) a[process.argv[i].replace(/^--/, '')] = process.argv[i + 1]
  return a
}

function control (base, method, route, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body))
    const req = http.request(new URL(route, base), {
      method, headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {}
    }, res => {
      const chunks = []
      res.on('data', c => chunks.push(c))
      res.on('end', () => {
        let b = null
        try { b = JSON.parse(Buffer.concat(chunks).toString('utf8')) } catch (err) { b = null }
        resolve({ status: res.statusCode, body: b })
      })
    })
    req.on('error', reject)
    if (data) req.write(data)
    req.end()
  })
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms))

function stats (xs) {
  const s = [...xs].sort((a, b) => a - b)
  const q = p => s[Math.min(s.length - 1, Math.floor(p * s.length))]
  return { n: s.length, min: s[0], median: q(0.5), p90: q(0.9), max: s[s.length - 1] }
}

async function connack (a) {
  const deadline = Date.now() + Number(a.timeout) * 1000
  while (Date.now() < deadline) {
    const r = await control(a.control, 'GET', '/mqtt/connections?clientId=' + encodeURIComponent(a.imei))
    const c = ((r.body && r.body.connections) || []).find(x => x.returnCode === 0)
    if (c) return { connackAtMs: Date.now(), seq: c.seq }
    await sleep(10)
  }
  return { connackAtMs: null, error: `no CONNACK 0 for ${a.imei} within ${a.timeout} s` }
}

async function puback (a) {
  const mqtt = platformRequire('mqtt')
  const ready = readReady(a.ready)
  // A device of the measurement's own, so the daemon's session is left alone.
  const { imei, password } = await measurementDevice(ready, '99')
  const client = mqtt.connect(tlsOptions(ready, { clientId: imei, username: 'measure', password }))
  await connected(client)
  const times = []
  const n = Number(a.count || 50)
  for (let i = 0; i < n; ++i) {
    const t = process.hrtime.bigint()
    await new Promise((resolve, reject) =>
      client.publish(`device/${imei}/report`, crypto.randomBytes(64), { qos: 1 }, err => (err ? reject(err) : resolve())))
    times.push(Number(process.hrtime.bigint() - t) / 1e6)
  }
  // The platform's own sending road, which every action takes before the device
  // sees it: POST /mqtt/publish -> the broker -> a subscribed client over TLS.
  const delivery = []
  await new Promise((resolve, reject) =>
    client.subscribe(`device/${imei}/action`, { qos: 0 }, err => (err ? reject(err) : resolve())))
  for (let i = 0; i < n; ++i) {
    const t = process.hrtime.bigint()
    const got = new Promise(resolve => client.once('message', resolve))
    const r = await control(ready.control, 'POST', '/mqtt/publish',
      { topic: `device/${imei}/action`, payloadBase64: crypto.randomBytes(16).toString('base64'), qos: 0 })
    if (r.status !== 200) throw new Error('the platform refused the publish: ' + JSON.stringify(r.body))
    await got
    delivery.push(Number(process.hrtime.bigint() - t) / 1e6)
  }
  client.end(true)
  return { pubackMs: stats(times), platformDeliveryMs: stats(delivery) }
}

let schemaRoot = null
function schemaType (name) {
  if (!schemaRoot) schemaRoot = new (platformRequire('protobufjs').Root)().loadSync(PROTO_FILE, { keepCase: true })
  return schemaRoot.lookupType(name)
}

function commandItem (fields) {
  const t = schemaType('mqtt.Command.item')
  return Buffer.from(t.encode(t.fromObject(fields)).finish())
}

// The txid of an action result, or null when the payload is not one.
function resultTxid (payloadBase64) {
  try {
    return schemaType('mqtt.Command.CommandResult').decode(Buffer.from(payloadBase64 || '', 'base64')).txid
  } catch (err) {
    return null
  }
}

async function action (a) {
  if (!fs.existsSync(PROTO_FILE)) return { error: 'no platform message schema in this tree: actions cannot be built' }
  const times = []
  const n = Number(a.count || 20)
  for (let i = 0; i < n; ++i) {
    const before = await control(a.control, 'GET', '/mqtt/published?clientId=' + encodeURIComponent(a.imei))
    const since = Math.max(0, ...((before.body && before.body.messages) || []).map(m => m.seq))
    // The device reads the txid as a number and echoes it as one.
    const txid = String(100000000 + crypto.randomInt(900000000))
    const fields = { time: String(Math.floor(Date.now() / 1000)), txid, type: Number(a.type || 0) }
    if (a.param1 !== undefined) fields.param1 = a.param1
    if (a.param2 !== undefined) fields.param2 = a.param2
    const sentAt = Date.now()
    const r = await control(a.control, 'POST', '/mqtt/publish',
      { topic: `device/${a.imei}/action`, payloadBase64: commandItem(fields).toString('base64'), qos: 0 })
    if (r.status !== 200) return { error: 'the platform refused the action: ' + JSON.stringify(r.body) }
    let got = null
    const deadline = Date.now() + 10000
    while (!got && Date.now() < deadline) {
      const p = await control(a.control, 'GET', `/mqtt/published?clientId=${encodeURIComponent(a.imei)}&since=${since}`)
      got = ((p.body && p.body.messages) || []).find(m => m.topic === `device/${a.imei}/action/result` &&
        resultTxid(m.payloadBase64) === txid)
      if (!got) await sleep(5)
    }
    if (!got) return { error: `no action result for txid ${txid} within 10 s`, done: times.length }
    times.push(Date.parse(got.time) - sentAt)
  }
  return { actionMs: stats(times), how: 'POST /mqtt/publish sent -> broker journal time of the action/result with its txid' }
}

function readReady (file) {
  return JSON.parse(fs.readFileSync(file, 'utf8').split('\n')[0])
}

// A device of the measurement's own on the platform (IMEI from the prefix and the clock).
async function measurementDevice (ready, prefix) {
  const imei = prefix + String(Date.now()).slice(-13)
  const password = crypto.randomBytes(12).toString('hex')
  const added = await control(ready.control, 'POST', '/mqtt/devices', { imei, username: 'measure', password })
  if (added.status !== 200) throw new Error('the platform refused the measurement device: ' + JSON.stringify(added.body))
  return { imei, password }
}

function tlsOptions (ready, extra) {
  const root = ready.root
  return {
    protocol: 'mqtts',
    host: ready.mqtts.replace(/:\d+$/, ''),
    port: Number(ready.mqtts.replace(/^.*:/, '')),
    protocolVersion: 4,
    ca: fs.readFileSync(path.join(root, 'etc', 'ca.crt')),
    cert: fs.readFileSync(path.join(root, 'etc', 'client.crt')),
    key: fs.readFileSync(path.join(root, 'etc', 'client.key')),
    rejectUnauthorized: true,
    reconnectPeriod: 0,
    keepalive: 60,
    ...extra
  }
}

function connected (client) {
  return new Promise((resolve, reject) => { client.once('connect', resolve); client.once('error', reject) })
}

function parseActions (list) {
  return String(list || '0:4:BEEF').split(',').filter(Boolean).map(item => {
    const [type, param1, param2] = item.split(':')
    return { type: Number(type), param1, param2, label: `type ${item}` }
  })
}

async function roundtrip (a) {
  if (!fs.existsSync(PROTO_FILE)) return { error: 'no platform message schema in this tree: actions cannot be built' }
  const mqtt = platformRequire('mqtt')
  const ready = readReady(a.ready)
  const n = Number(a.count || 20)
  const actions = parseActions(a.actions)

  // The measurement device, for the bare publish -> PUBACK.
  const { imei: benchImei, password: benchPassword } = await measurementDevice(ready, '98')
  const bench = mqtt.connect(tlsOptions(ready, { clientId: benchImei, username: 'measure', password: benchPassword }))
  await connected(bench)

  // The platform's side: the device's credentials, a client id of its own.
  const platformId = 'platform-' + crypto.randomBytes(4).toString('hex')
  const peer = mqtt.connect(tlsOptions(ready, { clientId: platformId, username: a.username, password: a.password }))
  await connected(peer)
  const resultTopic = `device/${a.imei}/action/result`
  await new Promise((resolve, reject) => peer.subscribe(resultTopic, { qos: 0 }, err => (err ? reject(err) : resolve())))
  const waiting = new Map()  // txid -> resolve
  peer.on('message', (topic, payload) => {
    if (topic !== resultTopic) return
    const txid = resultTxid(payload.toString('base64'))
    const done = waiting.get(txid)
    if (done) { waiting.delete(txid); done(process.hrtime.bigint()) }
  })

  const puback = []
  const perAction = actions.map(() => ({ client: [], txids: [] }))
  const ms = (t0, t1) => Number(t1 - t0) / 1e6
  for (let i = 0; i < n; ++i) {
    // One of each kind per round, so that the machine's load meets them alike.
    const t = process.hrtime.bigint()
    await new Promise((resolve, reject) =>
      bench.publish(`device/${benchImei}/report`, crypto.randomBytes(64), { qos: 1 }, err => (err ? reject(err) : resolve())))
    puback.push(ms(t, process.hrtime.bigint()))
    for (let k = 0; k < actions.length; ++k) {
      const act = actions[k]
      const txid = String(1000000 + crypto.randomInt(8999999))  // at most 7 digits: echoed whole
      const fields = { time: String(Math.floor(Date.now() / 1000)), txid, type: act.type, cid: 'measure' }
      if (act.param1 !== undefined) fields.param1 = act.param1
      if (act.param2 !== undefined) fields.param2 = act.param2
      const payload = commandItem(fields)
      const got = new Promise(resolve => waiting.set(txid, resolve))
      let timer
      const late = new Promise(resolve => { timer = setTimeout(() => resolve(null), 10000) })
      const t0 = process.hrtime.bigint()
      peer.publish(`device/${a.imei}/action`, payload, { qos: 0 })
      const t1 = await Promise.race([got, late])
      clearTimeout(timer)
      if (t1 === null) {
        waiting.delete(txid)
        bench.end(true)
        peer.end(true)
        return { error: `no action result for ${act.label}, txid ${txid}, within 10 s`, round: i }
      }
      perAction[k].client.push(ms(t0, t1))
      perAction[k].txids.push(txid)
    }
  }
  bench.end(true)
  peer.end(true)

  // The broker's span: its receipt of the action (published by this client) to
  // its receipt of the device's result with the same txid.
  const journal = await control(ready.control, 'GET', '/mqtt/published')
  const msgs = (journal.body && journal.body.messages) || []
  const sentAt = new Map()
  const resultAt = new Map()
  const actionTxid = b64 => {
    try { return schemaType('mqtt.Command.item').decode(Buffer.from(b64 || '', 'base64')).txid } catch (err) { return null }
  }
  for (const m of msgs) {
    if (m.clientId === platformId && m.topic === `device/${a.imei}/action`) sentAt.set(actionTxid(m.payloadBase64), m.atMs)
    if (m.clientId === a.imei && m.topic === resultTopic) {
      const txid = resultTxid(m.payloadBase64)
      if (!resultAt.has(txid)) resultAt.set(txid, m.atMs)
    }
  }
  const pubackStats = stats(puback)
  const out = { pubackMs: pubackStats, actions: [] }
  for (let k = 0; k < actions.length; ++k) {
    const broker = []
    for (const txid of perAction[k].txids) {
      const s = sentAt.get(txid)
      const r = resultAt.get(txid)
      if (typeof s === 'number' && typeof r === 'number') broker.push(r - s)
    }
    const client = stats(perAction[k].client)
    const b = broker.length ? stats(broker) : null
    out.actions.push({
      action: actions[k].label,
      clientMs: client,
      brokerMs: b,
      ratioToPuback: { client: client.median / pubackStats.median, broker: b ? b.median / pubackStats.median : null }
    })
  }
  out.how = 'medians compared; client: publish of the action -> its result at the platform client; ' +
    'broker: journal atMs of the action -> of its result; PUBACK: QoS 1 publish -> PUBACK of a measurement device'
  return out
}

async function warm (a) {
  const mqtt = platformRequire('mqtt')
  const ready = readReady(a.ready)
  const { imei, password } = await measurementDevice(ready, '97')
  const times = []
  for (let i = 0; i < Number(a.count || 5); ++i) {
    const t = process.hrtime.bigint()
    const client = mqtt.connect(tlsOptions(ready, { clientId: imei, username: 'measure', password }))
    await connected(client)
    times.push(Number(process.hrtime.bigint() - t) / 1e6)
    await new Promise(resolve => client.end(false, {}, resolve))
  }
  return { warmConnectMs: times }
}

async function count (a) {
  const pub = await control(a.control, 'GET', '/mqtt/published?clientId=' + encodeURIComponent(a.imei))
  const con = await control(a.control, 'GET', '/mqtt/connections?clientId=' + encodeURIComponent(a.imei))
  const msgs = (pub.body && pub.body.messages) || []
  const byTopic = {}
  for (const m of msgs) byTopic[m.topic] = (byTopic[m.topic] || 0) + 1
  const conns = (con.body && con.body.connections) || []
  return { published: byTopic, connections: conns.length, pings: conns.reduce((s, c) => s + (c.pings || 0), 0) }
}

// The soak's driver (scripts/measure-soak.js) speaks to the platform the same way.
module.exports = { control, sleep, stats, schemaType, commandItem, resultTxid, readReady, tlsOptions, connected, platformRequire, PROTO_FILE }

if (require.main === module) {
  const COMMANDS = { connack, puback, action, roundtrip, warm, count }
  const a = args()
  if (!COMMANDS[a.cmd]) {
    process.stderr.write('usage: measure-peer.js connack|puback|action|roundtrip|warm|count --option value ...\n')
    process.exit(2)
  }
  COMMANDS[a.cmd](a).then(r => { process.stdout.write(JSON.stringify(r) + '\n') },
    err => { process.stdout.write(JSON.stringify({ error: err.message }) + '\n'); process.exitCode = 1 })
}
