'use strict'

// The broker against an independent MQTT client (the "mqtt" package) and,
// where a client library would hide what matters, raw packets.

const { test, before, after } = require('node:test')
const assert = require('node:assert/strict')
const net = require('net')
const tls = require('tls')
const mqtt = require('mqtt')
const mqttPacket = require('mqtt-packet')
const { startPlatform, eventually, sleep, WAIT_MS } = require('../testing/helpers')

const A = { imei: '866123456789012', username: 'xrv-device', password: 'xrv-device-secret' }
const B = { imei: '866000000000002', username: 'device-b', password: 'secret-b' }

let p

before(async () => {
  p = await startPlatform({ devices: [A, B] }, { tag: 'mqtt' })
})

after(async () => {
  const r = await p.stop()
  assert.equal(r.code, 0)
})

function tlsOptions (dev, extra = {}) {
  return {
    ca: p.ca,
    cert: p.pki('client.crt'),
    key: p.pki('client.key'),
    servername: 'localhost',
    rejectUnauthorized: true,
    clientId: dev.imei,
    username: dev.username,
    password: dev.password,
    protocolVersion: 4,
    reconnectPeriod: 0,
    // The CONNACK is waited for, not a time: a loaded machine took over 5 s.
    connectTimeout: WAIT_MS,
    ...extra
  }
}

function connectTls (dev, extra) {
  return mqtt.connectAsync(`mqtts://${p.mqtts.host}:${p.mqtts.port}`, tlsOptions(dev, extra))
}

function closed (client) {
  return new Promise(resolve => {
    if (!client.connected) return resolve()
    client.once('close', resolve)
  })
}

function nextMessage (client) {
  return new Promise(resolve => client.once('message', (topic, payload, packet) => resolve({ topic, payload, packet })))
}

async function connectionOf (clientId, since = 0) {
  const { connections } = await p.control('GET', `/mqtt/connections?clientId=${clientId}&since=${since}`)
  return connections[connections.length - 1]
}

async function lastSeq (route, key) {
  const r = await p.control('GET', route)
  const list = r[key]
  return list.length ? list[list.length - 1].seq : 0
}

test('a TLS client trusting the test CA connects and the control interface shows its CONNECT fields', async () => {
  const client = await connectTls(A, {
    keepalive: 30,
    clean: false,
    will: { topic: `device/${A.imei}/status`, payload: Buffer.from('offline'), qos: 1, retain: true }
  })
  try {
    const rec = await eventually(async () => {
      const r = await connectionOf(A.imei)
      return r && r.state === 'connected' && r
    }, 5000, 'connection record')
    assert.equal(rec.transport, 'tls')
    assert.equal(rec.clientCert, A.imei)
    assert.equal(rec.protocolId, 'MQTT')
    assert.equal(rec.protocolVersion, 4)
    assert.equal(rec.username, A.username)
    assert.equal(Buffer.from(rec.passwordBase64, 'base64').toString(), A.password)
    assert.equal(rec.keepalive, 30)
    assert.equal(rec.clean, false)
    assert.equal(rec.returnCode, 0)
    assert.deepEqual(rec.will, {
      topic: `device/${A.imei}/status`,
      payloadBase64: Buffer.from('offline').toString('base64'),
      qos: 1,
      retain: true
    })
  } finally {
    await client.endAsync()
  }
})

test('CONNECT is refused with its return code', async t => {
  const cases = [
    { name: 'wrong password', dev: { ...A, password: 'wrong' }, code: 4 },
    { name: 'user name of another device', dev: { ...A, username: B.username, password: B.password }, code: 4 },
    { name: 'no password', dev: { ...A, password: undefined }, code: 4 },
    { name: 'unknown client identifier', dev: { ...A, imei: '111111111111111' }, code: 2 }
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const since = await lastSeq('/mqtt/connections', 'connections')
      await assert.rejects(connectTls(c.dev), err => err.code === c.code)
      const rec = await connectionOf(c.dev.imei, since)
      assert.equal(rec.state, 'refused')
      assert.equal(rec.returnCode, c.code)
    })
  }
})

test('a client certificate from another CA is refused, and the broker is not trusted through another CA', async () => {
  const since = await lastSeq('/mqtt/connections', 'connections')
  await assert.rejects(connectTls(A, { cert: p.pki('foreign-client.crt'), key: p.pki('foreign-client.key') }))
  const { connections } = await p.control('GET', `/mqtt/connections?since=${since}`)
  assert.ok(connections.some(c => c.state === 'tls-refused'), 'the broker records the refusal')
  assert.ok(!connections.some(c => c.state === 'connected' || c.state === 'accepted'))

  await assert.rejects(connectTls(A, { ca: p.pki('foreign-ca.crt') }), /self[- ]signed|unable to verify|certificate/i)
})

test('the broker speaks TLS 1.2 and refuses a client that offers only TLS 1.3', async () => {
  const version = await new Promise((resolve, reject) => {
    const s = tls.connect({ host: p.mqtts.host, port: p.mqtts.port, ca: p.ca, servername: 'localhost' }, () => {
      const v = s.getProtocol()
      s.destroy()
      resolve(v)
    })
    s.on('error', reject)
  })
  assert.equal(version, 'TLSv1.2')
  await assert.rejects(new Promise((resolve, reject) => {
    const s = tls.connect({ host: p.mqtts.host, port: p.mqtts.port, ca: p.ca, servername: 'localhost', minVersion: 'TLSv1.3' }, resolve)
    s.on('error', reject)
  }))
})

test('a device can neither subscribe to nor publish on another device\'s topics', async () => {
  const a = await connectTls(A)
  const b = await connectTls(B)
  try {
    const topics = [`device/${A.imei}/#`, `device/${B.imei}/#`, 'device/+/action', '#', `device/${A.imei}`]
    // The client library turns a SUBACK holding a refusal into an error that
    // carries the packet.
    const err = await a.subscribeAsync(Object.fromEntries(topics.map(t => [t, { qos: 1 }]))).then(() => null, e => e)
    assert.ok(err && err.packet, 'some subscriptions are refused')
    assert.deepEqual(err.packet.granted, [1, 128, 128, 128, 128])

    await b.subscribeAsync(`device/${B.imei}/#`, { qos: 0 })
    // Each subscription names the connection it came on.
    const { subscriptions } = await p.control('GET', `/mqtt/subscriptions?clientId=${B.imei}`)
    assert.equal(subscriptions[subscriptions.length - 1].connSeq, (await connectionOf(B.imei)).seq)
    let leaked = false
    b.on('message', () => { leaked = true })
    // A publish outside its own topics costs the device its connection.
    const gone = closed(a)
    a.publish(`device/${B.imei}/action`, 'intrusion', { qos: 0 })
    await gone
    await sleep(200)
    assert.equal(leaked, false)
    const { messages } = await p.control('GET', `/mqtt/published?clientId=${A.imei}&topic=device/${B.imei}/action`)
    assert.equal(messages.length, 1)
    assert.equal(messages[0].allowed, false)
  } finally {
    a.end(true)
    await b.endAsync()
  }
})

test('messages of every QoS reach the subscriber and the control interface lists them', async () => {
  const a = await connectTls(A)
  try {
    await a.subscribeAsync(`device/${A.imei}/#`, { qos: 2 })
    const since = await lastSeq('/mqtt/published', 'messages')
    for (const qos of [0, 1, 2]) {
      const payload = Buffer.from([0x00, 0xff, qos, 0x80, 0x0a])
      const got = nextMessage(a)
      await a.publishAsync(`device/${A.imei}/report`, payload, { qos })
      const m = await got
      assert.equal(m.topic, `device/${A.imei}/report`)
      assert.deepEqual(m.payload, payload)
      assert.equal(m.packet.qos, qos)
    }
    const { messages } = await p.control('GET', `/mqtt/published?clientId=${A.imei}&since=${since}`)
    assert.deepEqual(messages.map(m => [m.topic, m.qos, Buffer.from(m.payloadBase64, 'base64')]), [0, 1, 2].map(q =>
      [`device/${A.imei}/report`, q, Buffer.from([0x00, 0xff, q, 0x80, 0x0a])]))
    assert.ok(messages.every(m => m.allowed && !m.will))
  } finally {
    await a.endAsync()
  }
})

test('a message published through the control interface reaches the device byte for byte', async () => {
  const a = await connectTls(A)
  try {
    await a.subscribeAsync(`device/${A.imei}/#`, { qos: 1 })
    const bytes = Buffer.from([0x08, 0x01, 0x12, 0x00, 0xfe, 0x7f])
    const got = nextMessage(a)
    await p.control('POST', '/mqtt/publish', { topic: `device/${A.imei}/action`, payloadBase64: bytes.toString('base64'), qos: 1 })
    const m = await got
    assert.equal(m.topic, `device/${A.imei}/action`)
    assert.deepEqual(m.payload, bytes)
    assert.equal(m.packet.qos, 1)

    await assert.rejects(p.control('POST', '/mqtt/publish', { topic: 'device/#', payload: 'x' }), err => err.status === 400)
    await assert.rejects(p.control('POST', '/mqtt/publish', { topic: 'device/x/y', qos: 3 }), err => err.status === 400)
  } finally {
    await a.endAsync()
  }
})

test('a platform message says how many of the device\'s connections it reached: none while it is not subscribed', async () => {
  const fields = { txid: '1', type: 22, cid: 'c' }
  const send = () => p.control('POST', '/dqn/action', { imei: A.imei, fields })
  assert.equal((await send()).receivers, 0, 'no connection at all')
  const a = await connectTls(A)
  try {
    assert.equal((await send()).receivers, 0, 'connected, not subscribed')
    // Another device's subscription takes nothing of A's topics.
    const b = await connectTls(B)
    await b.subscribeAsync(`device/${B.imei}/#`, { qos: 0 })
    await a.subscribeAsync(`device/${A.imei}/+`, { qos: 0 })
    const got = nextMessage(a)
    assert.equal((await send()).receivers, 1)
    assert.equal((await got).topic, `device/${A.imei}/action`)
    await a.unsubscribeAsync(`device/${A.imei}/+`)
    assert.equal((await send()).receivers, 0, 'unsubscribed')
    await b.endAsync()
  } finally {
    await a.endAsync()
  }
  assert.equal((await send()).receivers, 0, 'disconnected')
})

test('each platform message handed to a connection is journalled with its txid and connection, and the end with its time', async () => {
  const since = await lastSeq('/mqtt/deliveries', 'deliveries')
  const send = txid => p.control('POST', '/dqn/action', { imei: A.imei, fields: { txid, type: 22, cid: 'c' } })
  await send('40')
  const a = await connectTls(A)
  let conn
  try {
    await a.subscribeAsync(`device/${A.imei}/#`, { qos: 0 })
    conn = await connectionOf(A.imei)
    for (const txid of ['41', '42']) {
      const got = nextMessage(a)
      await send(txid)
      await got
    }
    // A message of the platform without a txid is journalled too.
    const got = nextMessage(a)
    await p.control('POST', '/dqn/config/get', { imei: A.imei })
    await got
  } finally {
    await a.endAsync()
  }
  await send('43')
  const ended = await eventually(async () => {
    const c = await connectionOf(A.imei, conn.seq - 1)
    return c.closedAtMs !== null ? c : null
  }, 5000, 'the connection\'s end')
  const { deliveries } = await p.control('GET', `/mqtt/deliveries?clientId=${A.imei}&since=${since}`)
  // Nothing sent while no connection took it (40, 43) was handed to one.
  assert.deepEqual(deliveries.map(d => [d.txid, d.connection, d.topic]), [
    ['41', conn.seq, `device/${A.imei}/action`],
    ['42', conn.seq, `device/${A.imei}/action`],
    [null, conn.seq, `device/${A.imei}/config/get`]
  ])
  assert.ok(deliveries.every(d => d.atMs <= ended.closedAtMs), 'each handed over before the end')
})

test('a retained message reaches a device that subscribes later', async () => {
  const topic = `device/${B.imei}/config/set`
  await p.control('POST', '/mqtt/publish', { topic, payload: 'interval=60', qos: 1, retain: true })
  const b = await connectTls(B)
  try {
    const got = nextMessage(b)
    await b.subscribeAsync(`device/${B.imei}/#`, { qos: 1 })
    const m = await got
    assert.equal(m.topic, topic)
    assert.equal(m.payload.toString(), 'interval=60')
    assert.equal(m.packet.retain, true)
  } finally {
    await b.endAsync()
    await p.control('POST', '/mqtt/publish', { topic, payload: '', qos: 0, retain: true })
  }
})

test('the will is published when the connection is dropped, and only the named client is dropped', async () => {
  const a = await connectTls(A, { will: { topic: `device/${A.imei}/status`, payload: Buffer.from('gone'), qos: 1, retain: false } })
  const b = await connectTls(B)
  try {
    const since = await lastSeq('/mqtt/published', 'messages')
    const gone = closed(a)
    const r = await p.control('POST', '/mqtt/drop', { clientId: A.imei })
    assert.equal(r.dropped, 1)
    await gone
    const will = await eventually(async () => {
      const { messages } = await p.control('GET', `/mqtt/published?clientId=${A.imei}&since=${since}`)
      return messages.find(m => m.will)
    }, WAIT_MS, 'will message')
    assert.equal(will.topic, `device/${A.imei}/status`)
    assert.equal(Buffer.from(will.payloadBase64, 'base64').toString(), 'gone')
    assert.equal(b.connected, true)
    await b.publishAsync(`device/${B.imei}/info`, 'still here', { qos: 1 })
  } finally {
    a.end(true)
    await b.endAsync()
  }
})

// A connection of its own: the CONNECT, written at sentAt, and its CONNACK.
function rawConnect (keepalive) {
  return new Promise((resolve, reject) => {
    let sentAt = 0
    const sock = net.connect(p.mqtt.port, p.mqtt.host, () => {
      sentAt = Date.now()
      sock.write(mqttPacket.generate({
        cmd: 'connect', protocolId: 'MQTT', protocolVersion: 4, clean: true, keepalive,
        clientId: A.imei, username: A.username, password: Buffer.from(A.password)
      }))
    })
    const parser = mqttPacket.parser({ protocolVersion: 4 })
    parser.on('packet', pk => {
      if (pk.cmd === 'connack') resolve({ sock, connack: pk, sentAt })
    })
    sock.on('data', d => parser.parse(d))
    sock.on('error', reject)
  })
}

test('keep-alive: a client that stays silent is cut, one that pings stays', async () => {
  const { sock, connack, sentAt } = await rawConnect(1)
  assert.equal(connack.returnCode, 0)
  const closed = await new Promise(resolve => sock.on('close', () => resolve(Date.now())))
  // The broker counts from the CONNECT, which left after sentAt.
  assert.ok(closed - sentAt >= 1000, 'not cut before one keep-alive period')
  assert.equal((await connectionOf(A.imei)).keepaliveExpired, true)

  // The pinging client's keep-alive leaves its pings room on a loaded machine:
  // it pings after 10 s of silence, and the broker waits one and a half times that.
  const c = await mqtt.connectAsync(`mqtt://${p.mqtt.host}:${p.mqtt.port}`, {
    clientId: B.imei, username: B.username, password: B.password, protocolVersion: 4, reconnectPeriod: 0, keepalive: 10,
    connectTimeout: WAIT_MS
  })
  try {
    // Two pings: the second comes past the time the broker would have cut a
    // client whose first ping it did not count.
    const rec = await eventually(async () => {
      const r = await connectionOf(B.imei)
      return r && (r.pings >= 2 || !c.connected) && r
    }, WAIT_MS, 'the broker counting two pings')
    assert.equal(c.connected, true)
    assert.ok(rec.pings >= 2, `the broker counts the pings it received (${rec.pings})`)
    assert.equal(rec.transport, 'tcp')
    assert.equal(rec.state, 'connected')
    assert.equal(rec.keepaliveExpired, false)
  } finally {
    await c.endAsync()
  }
})

test('client-certificate modes: require refuses a client without certificate, none does not ask', async () => {
  try {
    await p.control('POST', '/mqtt/client-cert', { mode: 'require' })
    await assert.rejects(connectTls(A, { cert: undefined, key: undefined }))
    const ok = await connectTls(A)
    await ok.endAsync()

    await p.control('POST', '/mqtt/client-cert', { mode: 'none' })
    const since = await lastSeq('/mqtt/connections', 'connections')
    const plain = await connectTls(A)
    await plain.endAsync()
    assert.equal((await connectionOf(A.imei, since)).clientCert, null)
  } finally {
    await p.control('POST', '/mqtt/client-cert', { mode: 'optional' })
  }
  const back = await connectTls(A, { cert: undefined, key: undefined })
  await back.endAsync()
})

test('broker faults: stop cuts and refuses connections, start serves again, restart comes back by itself', async () => {
  const a = await connectTls(A)
  const gone = closed(a)
  await p.control('POST', '/mqtt/broker', { action: 'stop' })
  await gone
  await assert.rejects(connectTls(A), err => err.code === 'ECONNREFUSED')
  await assert.rejects(mqtt.connectAsync(`mqtt://${p.mqtt.host}:${p.mqtt.port}`, { reconnectPeriod: 0, clientId: B.imei }),
    err => err.code === 'ECONNREFUSED')
  assert.equal((await p.control('GET', '/status')).brokerRunning, false)

  await p.control('POST', '/mqtt/broker', { action: 'start' })
  const again = await connectTls(A)
  const gone2 = closed(again)
  // The pause is the window in which a connection must be refused: it is long
  // enough that a loaded machine still tries within it (a window of 300 ms
  // was missed), and the broker is then waited for, not a time.
  const downMs = 10000
  const asked = Date.now()
  const r = await p.control('POST', '/mqtt/broker', { action: 'restart', downMs })
  assert.equal(r.running, false)
  // Tried at once, not after the old connection's close has been seen.
  const refused = assert.rejects(connectTls(A), err => err.code === 'ECONNREFUSED')
  await gone2
  await refused
  const back = await eventually(() => connectTls(A).catch(() => null), WAIT_MS, 'broker back')
  assert.ok(Date.now() - asked >= downMs, 'the broker kept down for its pause')
  await back.endAsync()
  assert.equal((await p.control('GET', '/status')).brokerRunning, true)
})

test('a broker that closes after CONNACK accepts each CONNECT and then ends the connection', async () => {
  const r = await p.control('POST', '/mqtt/broker', { action: 'close-after-connack' })
  assert.equal(r.closeAfterConnack, true)
  try {
    const since = await lastSeq('/mqtt/connections', 'connections')
    const c = await connectTls(A)
    await closed(c)
    const rec = await eventually(async () => {
      const x = await connectionOf(A.imei, since)
      return x && x.closedAt && x
    }, WAIT_MS, 'connection ended')
    assert.equal(rec.returnCode, 0)
    assert.equal(rec.state, 'closed-after-connack')
  } finally {
    const back = await p.control('POST', '/mqtt/broker', { action: 'keep-after-connack' })
    assert.equal(back.closeAfterConnack, false)
  }
  const c = await connectTls(A)
  assert.ok(c.connected)
  await c.endAsync()
})

// A TLS connection that sends one CONNECT and reports what came back before the
// broker closed it (a CONNACK ends it from this side).
function tlsConnectUntilClosed (dev) {
  return new Promise((resolve, reject) => {
    const packets = []
    const sock = tls.connect({
      host: p.mqtts.host, port: p.mqtts.port, ca: p.ca, servername: 'localhost',
      cert: p.pki('client.crt'), key: p.pki('client.key')
    }, () => {
      sock.write(mqttPacket.generate({
        cmd: 'connect', protocolId: 'MQTT', protocolVersion: 4, clean: true, keepalive: 30,
        clientId: dev.imei, username: dev.username, password: Buffer.from(dev.password)
      }))
    })
    const parser = mqttPacket.parser({ protocolVersion: 4 })
    parser.on('packet', pk => {
      packets.push(pk.cmd)
      if (pk.cmd === 'connack') sock.destroy()
    })
    sock.on('data', d => parser.parse(d))
    sock.on('close', () => resolve(packets))
    sock.on('error', err => { if (err.code !== 'ECONNRESET') reject(err) })
  })
}

test('a broker that closes on CONNECT takes the handshake and the CONNECT and ends the connection unanswered', async () => {
  const r = await p.control('POST', '/mqtt/broker', { action: 'close-on-connect' })
  assert.equal(r.closeOnConnect, true)
  try {
    const since = await lastSeq('/mqtt/connections', 'connections')
    assert.deepEqual(await tlsConnectUntilClosed(A), [])
    const rec = await eventually(async () => {
      const x = await connectionOf(A.imei, since)
      return x && x.closedAt && x
    }, WAIT_MS, 'connection ended')
    assert.equal(rec.transport, 'tls')
    assert.equal(rec.returnCode, null)
    assert.equal(rec.state, 'closed-on-connect')
  } finally {
    const back = await p.control('POST', '/mqtt/broker', { action: 'answer-connect' })
    assert.equal(back.closeOnConnect, false)
  }
  const c = await connectTls(A)
  assert.ok(c.connected)
  await c.endAsync()
})

test('a muted broker takes connections but leaves CONNECT unanswered', async () => {
  await p.control('POST', '/mqtt/broker', { action: 'mute' })
  try {
    const since = await lastSeq('/mqtt/connections', 'connections')
    // The broker's record of the CONNECT it took is waited for, and only then
    // does the client give up: a short CONNACK time-out could end the attempt
    // before its CONNECT left on a loaded machine.
    const client = mqtt.connect(`mqtts://${p.mqtts.host}:${p.mqtts.port}`, tlsOptions(A))
    let connacked = false
    client.on('connect', () => { connacked = true })
    client.on('error', () => {})
    try {
      await eventually(async () => {
        const x = await connectionOf(A.imei, since)
        return x && x.state === 'unanswered'
      }, WAIT_MS, 'the CONNECT taken and left unanswered')
      // No answer follows: none within the time the client gave it before.
      await sleep(600)
      const rec = await connectionOf(A.imei, since)
      assert.equal(rec.state, 'unanswered')
      assert.equal(rec.returnCode, null)
      assert.equal(connacked, false)
    } finally {
      client.end(true)
    }
  } finally {
    await p.control('POST', '/mqtt/broker', { action: 'unmute' })
  }
  const c = await connectTls(A)
  await c.endAsync()
})

test('each record carries the time of what it tells: a connection\'s CONNACK, its state and its end, a device\'s publication', async () => {
  const since = await lastSeq('/mqtt/connections', 'connections')
  const pubSince = await lastSeq('/mqtt/published', 'messages')
  await assert.rejects(connectTls({ ...A, password: 'wrong' }), err => err.code === 4)
  const client = await connectTls(A)
  let up
  try {
    up = await eventually(async () => {
      const r = await connectionOf(A.imei, since)
      return r && r.state === 'connected' && r
    }, 5000, 'connection record')
    await client.publishAsync(`device/${A.imei}/info`, Buffer.alloc(0))
  } finally {
    await client.endAsync()
  }
  const { connections } = await p.control('GET', `/mqtt/connections?clientId=${A.imei}&since=${since}`)
  const refused = connections.find(c => c.state === 'refused')
  assert.ok(refused, JSON.stringify(connections))
  assert.equal(typeof refused.connackAtMs, 'number')
  assert.ok(refused.atMs < refused.connackAtMs && refused.stateAtMs === refused.connackAtMs, JSON.stringify(refused))
  // Opened, answered, then connected, each on the journals' clock (to the
  // microsecond: steps of separate turns of the broker never share a time).
  assert.equal(typeof up.connackAtMs, 'number')
  assert.ok(up.atMs < up.connackAtMs && up.connackAtMs < up.stateAtMs, JSON.stringify(up))
  const ended = await eventually(async () => {
    const c = await connectionOf(A.imei, up.seq - 1)
    return c.state === 'closed' ? c : null
  }, 5000, 'the connection\'s end')
  assert.ok(ended.stateAtMs > up.stateAtMs && ended.closedAtMs > up.stateAtMs, JSON.stringify(ended))
  // A device's publication as the platform decodes it, with the broker's time of it.
  const { messages } = await p.control('GET', `/mqtt/published?clientId=${A.imei}&since=${pubSince}`)
  const decoded = await p.control('GET', `/dqn/published?imei=${A.imei}&since=${pubSince}`)
  assert.equal(messages.length, 1)
  assert.deepEqual(decoded.messages.map(m => [m.seq, m.kind, m.time, m.atMs]), messages.map(m => [m.seq, 'info', m.time, m.atMs]))
  assert.ok(messages[0].atMs >= up.connackAtMs)
})
