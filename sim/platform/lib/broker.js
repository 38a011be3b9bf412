'use strict'

// The MQTT 3.1.1 broker: the aedes broker from the npm registry, fed by a
// TLS listener (server certificate of the test CA, client certificates
// checked against that CA) and a plain TCP listener. Around it: the
// device's credentials, the rule that a device reaches only
// "device/<imei>/…", journals of connections, subscriptions and publishes,
// of the platform's own messages handed to each connection, and the faults a
// test can ask for (broker down and up, connections cut, CONNECTs left
// unanswered or closed on, connections closed after their CONNACK).

const fs = require('fs')
const net = require('net')
const tls = require('tls')
const aedesFactory = require('aedes')
const { Journal, nowMs } = require('./records')
const { listenTcp, closeTcp } = require('./listen')
const { credentialsMatch } = require('./devices')

const RC_IDENTIFIER_REJECTED = 2
const RC_BAD_USER_OR_PASSWORD = 4

function topicAllowed (imei, topic) {
  return typeof imei === 'string' && typeof topic === 'string' && topic.startsWith(`device/${imei}/`)
}

// Whether an MQTT topic filter takes a topic: "+" stands for one level, a
// closing "#" for any number of levels, the level above it included.
function filterTakes (filter, topic) {
  const f = filter.split('/')
  const t = topic.split('/')
  for (let i = 0; i < f.length; ++i) {
    if (f[i] === '#') return i === f.length - 1 && i <= t.length
    if (i >= t.length || (f[i] !== '+' && f[i] !== t[i])) return false
  }
  return f.length === t.length
}

// How many of the broker's clients a publication on topic reaches now: those
// connected with a subscription that takes it.
function receiversOf (clients, topic) {
  let n = 0
  for (const c of Object.values(clients || {})) {
    if (c && c.connected && Object.keys(c.subscriptions || {}).some(f => filterTakes(f, topic))) n++
  }
  return n
}

// A connection's state, with the time it took it on the clock of the journals'
// atMs: what a reader puts in the order things happened.
function setState (rec, state) {
  rec.state = state
  rec.stateAtMs = nowMs()
}

function b64 (buf) {
  return buf ? Buffer.from(buf).toString('base64') : null
}

function certSubject (socket) {
  if (typeof socket.getPeerCertificate !== 'function') return null
  const c = socket.getPeerCertificate()
  if (!c || !c.subject) return null
  return c.subject.CN || JSON.stringify(c.subject)
}

class Broker {
  constructor ({ cfg, pki, devices, hosts, log }) {
    this.cfg = cfg
    this.pki = pki
    this.devices = devices
    this.hosts = hosts
    this.log = log
    this.clientCertMode = cfg.mqtt.clientCert
    this.ports = { mqtts: cfg.ports.mqtts, mqtt: cfg.ports.mqtt }
    this.tlsServers = []
    this.tcpServers = []
    this.sockets = new Set()
    this.raw = new Set()
    this.running = false
    this.muted = false
    // A broker that takes every CONNECT and ends the connection right after its
    // CONNACK, as one that refuses what the device does next.
    this.closeAfterConnack = false
    // A broker that takes the TLS handshake and the CONNECT and ends the
    // connection without a CONNACK, as a listener that is no MQTT broker would.
    this.closeOnConnect = false
    this.connections = new Journal(2000)
    this.subscriptions = new Journal(5000)
    this.published = new Journal(10000)
    // The platform's own messages as the broker hands them to a connection: a
    // QoS 0 message given to a connection that ends before the device reads it
    // is lost, and a test tells such a loss from the device's own by this
    // record and the connection's end.
    this.deliveries = new Journal(20000)
    // What the platform said of each message it publishes (its txid), by the
    // payload's buffer, which the broker passes on to every delivery.
    this.labels = new WeakMap()
    this.aedes = aedesFactory({
      preConnect: (client, packet, cb) => this.onConnect(client, packet, cb),
      authenticate: (client, user, pass, cb) => this.authenticate(client, user, pass, cb),
      authorizeSubscribe: (client, sub, cb) => this.authorizeSubscribe(client, sub, cb),
      authorizePublish: (client, packet, cb) => this.authorizePublish(client, packet, cb),
      authorizeForward: (client, packet) => this.authorizeForward(client, packet)
    })
    this.aedes.on('clientReady', client => {
      const rec = client.conn && client.conn.xrvRecord
      if (rec) setState(rec, 'connected')
      this.log('MQTT', `client ${client.id} connected`)
      if (this.closeAfterConnack && client.conn) {
        if (rec) setState(rec, 'closed-after-connack')
        this.log('MQTT', `client ${client.id} closed right after its CONNACK`)
        const conn = client.conn
        setImmediate(() => conn.destroy())
      }
    })
    this.aedes.on('clientDisconnect', client => this.log('MQTT', `client ${client.id} disconnected`))
    this.aedes.on('keepaliveTimeout', client => {
      const rec = client.conn && client.conn.xrvRecord
      if (rec) rec.keepaliveExpired = true
      this.log('MQTT', `client ${client.id} keep-alive expired`)
    })
    // What a keep-alive test looks at from the broker's side: the client's pings.
    this.aedes.on('ping', (packet, client) => {
      const rec = client && client.conn && client.conn.xrvRecord
      if (rec) {
        rec.pings++
        rec.lastPingAt = new Date().toISOString()
      }
    })
  }

  tlsOptions () {
    const mode = this.clientCertMode
    return {
      key: fs.readFileSync(this.pki.serverKey),
      cert: fs.readFileSync(this.pki.serverCert),
      ca: fs.readFileSync(this.pki.caCert),
      minVersion: this.cfg.mqtt.tlsMinVersion,
      maxVersion: this.cfg.mqtt.tlsMaxVersion,
      requestCert: mode !== 'none',
      rejectUnauthorized: mode === 'require'
    }
  }

  track (socket, transport) {
    this.sockets.add(socket)
    const rec = this.connections.add({
      transport,
      remote: `${socket.remoteAddress}:${socket.remotePort}`,
      clientCert: transport === 'tls' ? certSubject(socket) : null,
      state: 'open',
      clientId: null,
      protocolId: null,
      protocolVersion: null,
      clean: null,
      keepalive: null,
      username: null,
      passwordBase64: null,
      will: null,
      returnCode: null,
      pings: 0,
      lastPingAt: null,
      keepaliveExpired: false,
      closedAt: null,
      closedAtMs: null,
      connackAtMs: null
    })
    rec.stateAtMs = rec.atMs
    socket.xrvRecord = rec
    socket.on('close', () => {
      this.sockets.delete(socket)
      rec.closedAt = new Date().toISOString()
      rec.closedAtMs = nowMs()
      if (rec.state === 'open' || rec.state === 'connected' || rec.state === 'accepted') setState(rec, 'closed')
    })
    socket.on('error', () => {})
    return rec
  }

  onTlsConnection (socket) {
    const rec = this.track(socket, 'tls')
    // Optional mode: a peer that offers no certificate is let in, but one
    // that offers a certificate the test CA did not sign is refused.
    if (this.clientCertMode === 'optional' && rec.clientCert !== null && !socket.authorized) {
      setState(rec, 'tls-refused')
      rec.error = String(socket.authorizationError)
      this.log('MQTT', `refused client certificate: ${rec.error}`)
      socket.destroy()
      return
    }
    this.aedes.handle(socket)
  }

  onTcpConnection (socket) {
    this.track(socket, 'tcp')
    this.aedes.handle(socket)
  }

  onTlsError (err, socket) {
    const rec = this.connections.add({
      transport: 'tls',
      remote: socket && socket.remoteAddress ? `${socket.remoteAddress}:${socket.remotePort}` : null,
      state: 'tls-refused',
      error: err.code || err.message,
      closedAt: new Date().toISOString()
    })
    rec.stateAtMs = rec.closedAtMs = rec.atMs
    this.log('MQTT', `TLS handshake refused: ${err.code || err.message}`)
  }

  onConnect (client, packet, cb) {
    const rec = client.conn && client.conn.xrvRecord
    if (rec) {
      Object.assign(rec, {
        clientId: packet.clientId,
        protocolId: packet.protocolId,
        protocolVersion: packet.protocolVersion,
        clean: packet.clean,
        keepalive: packet.keepalive,
        username: packet.username === undefined ? null : packet.username,
        passwordBase64: b64(packet.password),
        will: packet.will
          ? { topic: packet.will.topic, payloadBase64: b64(packet.will.payload), qos: packet.will.qos, retain: !!packet.will.retain }
          : null
      })
    }
    // A broker that closes on CONNECT ends the connection without an answer.
    if (this.closeOnConnect) {
      if (rec) setState(rec, 'closed-on-connect')
      this.log('MQTT', `CONNECT of ${packet.clientId} answered by closing the connection`)
      if (client.conn) client.conn.destroy()
      return
    }
    // A muted broker takes the CONNECT and never answers it.
    if (this.muted) {
      if (rec) setState(rec, 'unanswered')
      this.log('MQTT', `CONNECT of ${packet.clientId} left unanswered`)
      return
    }
    cb(null, true)
  }

  authenticate (client, username, password, cb) {
    const rec = client.conn && client.conn.xrvRecord
    const refuse = (code, why) => {
      if (rec) { setState(rec, 'refused'); rec.returnCode = code; rec.connackAtMs = rec.stateAtMs }
      this.log('MQTT', `CONNECT of ${client.id} refused: ${why}`)
      const err = new Error(why)
      err.returnCode = code
      cb(err, false)
    }
    let device
    if (this.cfg.mqtt.clientIdMustBeImei) {
      device = this.devices.get(client.id)
      if (!device) return refuse(RC_IDENTIFIER_REJECTED, 'unknown client identifier')
      if (!credentialsMatch(device, username, password)) return refuse(RC_BAD_USER_OR_PASSWORD, 'bad user name or password')
    } else {
      device = this.devices.findByCredentials(username, password)
      if (!device) return refuse(RC_BAD_USER_OR_PASSWORD, 'bad user name or password')
    }
    client.xrvImei = device.imei
    if (rec) { setState(rec, 'accepted'); rec.returnCode = 0; rec.imei = device.imei; rec.connackAtMs = rec.stateAtMs }
    cb(null, true)
  }

  authorizeSubscribe (client, sub, cb) {
    const ok = topicAllowed(client.xrvImei, sub.topic)
    // The connection it came on (its seq in the connections' journal): a
    // reader tells by it whether the subscription still holds.
    const rec = client.conn && client.conn.xrvRecord
    this.subscriptions.add({ clientId: client.id, connSeq: rec ? rec.seq : null, topic: sub.topic, qos: sub.qos, granted: ok ? sub.qos : 128 })
    if (!ok) this.log('MQTT', `subscription of ${client.id} to a foreign topic refused`)
    // A null subscription makes the broker answer 0x80 for this topic.
    cb(null, ok ? sub : null)
  }

  authorizePublish (client, packet, cb) {
    const imei = client ? client.xrvImei : null
    const ok = topicAllowed(imei, packet.topic)
    if (client) {
      this.published.add({
        clientId: client.id,
        topic: packet.topic,
        qos: packet.qos || 0,
        retain: !!packet.retain,
        dup: !!packet.dup,
        will: packet.cmd !== 'publish',
        allowed: ok,
        payloadBase64: b64(packet.payload || Buffer.alloc(0))
      })
    }
    if (ok) return cb(null)
    this.log('MQTT', `publish of ${client ? client.id : '(none)'} to a foreign topic refused`)
    cb(new Error('publish to a topic outside the device\'s own'))
  }

  // Each message the platform published, as it goes to one connection (the
  // write follows at once; on a connection that ends first it is lost).
  authorizeForward (client, packet) {
    const label = packet && packet.payload ? this.labels.get(packet.payload) : undefined
    if (label) {
      const rec = client.conn && client.conn.xrvRecord
      this.deliveries.add({
        connection: rec ? rec.seq : null,
        clientId: client.id,
        topic: packet.topic,
        txid: label.txid
      })
    }
    return packet
  }

  // Every accepted TCP connection, also one still in its TLS handshake, so
  // that a stop cuts them all.
  watchRaw (server) {
    server.on('connection', sock => {
      // Each MQTT packet goes out at once: with Nagle's rule a packet waits for
      // the peer's delayed ACK of the one before (up to 40 ms) when the peer
      // had nothing to send back, as a device receiving its own echo.
      sock.setNoDelay(true)
      this.raw.add(sock)
      sock.on('close', () => this.raw.delete(sock))
    })
    return server
  }

  makeTlsServer () {
    const s = tls.createServer(this.tlsOptions(), sock => this.onTlsConnection(sock))
    s.on('tlsClientError', (err, sock) => this.onTlsError(err, sock))
    return this.watchRaw(s)
  }

  async listenAll () {
    const mk = {
      tls: () => this.makeTlsServer(),
      tcp: () => this.watchRaw(net.createServer(sock => this.onTcpConnection(sock)))
    }
    for (const [kind, portName, list] of [['tls', 'mqtts', this.tlsServers], ['tcp', 'mqtt', this.tcpServers]]) {
      for (const host of this.hosts) {
        const server = mk[kind]()
        const port = await listenTcp(server, host, this.ports[portName], { again: this.listenedBefore })
        this.ports[portName] = port
        list.push(server)
      }
    }
  }

  async start () {
    if (this.running) return
    await this.listenAll()
    this.listenedBefore = true
    this.running = true
    this.log('MQTT', `broker listening, TLS port ${this.ports.mqtts}, TCP port ${this.ports.mqtt}`)
  }

  // Stops listening and cuts every connection, as a broker that goes down.
  async stop () {
    const servers = this.tlsServers.concat(this.tcpServers)
    this.tlsServers = []
    this.tcpServers = []
    const closing = servers.map(closeTcp)
    this.dropSockets(() => true)
    for (const sock of Array.from(this.raw)) sock.destroy()
    await Promise.all(closing)
    this.running = false
    this.log('MQTT', 'broker stopped')
  }

  dropSockets (match) {
    let n = 0
    for (const s of Array.from(this.sockets)) {
      const rec = s.xrvRecord
      if (match(rec)) {
        if (rec && rec.state === 'connected') setState(rec, 'dropped')
        s.destroy()
        n++
      }
    }
    return n
  }

  drop (clientId) {
    const n = this.dropSockets(rec => !clientId || (rec && rec.clientId === clientId))
    this.log('MQTT', `dropped ${n} connection(s)`)
    return n
  }

  async setClientCertMode (mode) {
    this.clientCertMode = mode
    if (!this.running) return
    // The certificate request is fixed per listener: open the TLS listener
    // anew on the same port. Live connections keep running; closing the old
    // listener frees the port at once.
    const old = this.tlsServers
    this.tlsServers = []
    for (const s of old) s.close()
    for (const host of this.hosts) {
      const s = this.makeTlsServer()
      await listenTcp(s, host, this.ports.mqtts, { again: true })
      this.tlsServers.push(s)
    }
  }

  // Clients that a publication on topic reaches at this moment.
  receivers (topic) {
    return receiversOf(this.aedes.clients, topic)
  }

  // txid names the message in the journal of deliveries (null: it has none).
  publish ({ topic, payload, qos, retain, txid = null }) {
    this.labels.set(payload, { txid })
    return new Promise((resolve, reject) => {
      this.aedes.publish({ cmd: 'publish', topic, payload, qos, retain, dup: false }, err => err ? reject(err) : resolve())
    })
  }

  async close () {
    await this.stop()
    await new Promise(resolve => this.aedes.close(resolve))
  }
}

module.exports = { Broker, topicAllowed, filterTakes, receiversOf }
