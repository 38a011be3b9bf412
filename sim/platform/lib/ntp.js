'use strict'

// An NTP server for the device's once-per-boot SNTP query: a client request
// (mode 3) of 48 bytes or more gets a 48-byte server answer (mode 4) whose
// transmit timestamp carries the platform's time. A test may make the
// server silent, answer from another port, answer with a short or an
// all-zero packet, answer with an originate time that is not the request's,
// or answer as a server that is not synchronised (leap indicator 3, stratum 0).

const dgram = require('dgram')
const { Journal } = require('./records')
const { bindUdp } = require('./listen')

const NTP_UNIX_OFFSET = 2208988800 // seconds from 1900 to 1970
const PACKET = 48

// Seconds and fraction since 1900, as two 32-bit words (the era wraps).
function ntpStamp (unixMs) {
  const secs = Math.floor(unixMs / 1000)
  const frac = Math.floor(((unixMs % 1000) / 1000) * 0x100000000)
  return [(secs + NTP_UNIX_OFFSET) >>> 0, frac >>> 0]
}

function writeStamp (buf, off, unixMs) {
  const [s, f] = ntpStamp(unixMs)
  buf.writeUInt32BE(s, off)
  buf.writeUInt32BE(f, off + 4)
}

function serverAnswer (request, nowMs) {
  const a = Buffer.alloc(PACKET)
  const version = (request[0] >> 3) & 0x07
  a[0] = (0 << 6) | ((version || 4) << 3) | 4 // no leap warning, client's version, server
  a[1] = 1 // stratum 1: a primary reference
  a[2] = request[2] // the client's poll interval
  a[3] = 0xec // precision about 2^-20 s
  a.write('LOCL', 12, 'latin1') // reference identifier
  writeStamp(a, 16, nowMs) // reference timestamp
  request.copy(a, 24, 40, 48) // originate = the client's transmit timestamp
  writeStamp(a, 32, nowMs) // receive timestamp
  writeStamp(a, 40, nowMs) // transmit timestamp
  return a
}

class NtpResponder {
  constructor ({ cfg, hosts, log }) {
    this.hosts = hosts
    this.log = log
    this.port = cfg.ports.ntp
    this.sockets = []
    this.foreign = null
    this.requests = new Journal(2000)
    this.set(cfg.ntp)
  }

  // mode: normal | silent | foreign-port | short | zero | wrong-origin |
  // unsynchronised; time: fixed Unix
  // seconds or null for the machine's clock; offsetSeconds moves the clock.
  set ({ mode, time, offsetSeconds, shortLength }) {
    if (mode !== undefined) this.mode = mode
    if (time !== undefined) this.fixedTime = time
    if (offsetSeconds !== undefined) this.offsetSeconds = offsetSeconds
    if (shortLength !== undefined) this.shortLength = shortLength
    if (this.offsetSeconds === undefined) this.offsetSeconds = 0
    if (this.shortLength === undefined) this.shortLength = 10
  }

  nowMs () {
    if (this.fixedTime !== null && this.fixedTime !== undefined) return this.fixedTime * 1000
    return Date.now() + this.offsetSeconds * 1000
  }

  async start () {
    for (const host of this.hosts) {
      const s = dgram.createSocket(host.includes(':') ? 'udp6' : 'udp4')
      s.on('message', (msg, rinfo) => this.onRequest(s, msg, rinfo))
      s.on('error', err => this.log('NTP', `socket error: ${err.message}`))
      this.port = await bindUdp(s, host, this.port)
      this.sockets.push(s)
    }
    // The "foreign port" answers leave from a second socket of the same host.
    this.foreign = dgram.createSocket(this.hosts[0].includes(':') ? 'udp6' : 'udp4')
    this.foreignPort = await bindUdp(this.foreign, this.hosts[0], 0)
    this.log('NTP', `listening on port ${this.port}`)
  }

  onRequest (socket, msg, rinfo) {
    const mode = msg.length > 0 ? msg[0] & 0x07 : -1
    const version = msg.length > 0 ? (msg[0] >> 3) & 0x07 : -1
    const rec = this.requests.add({ from: `${rinfo.address}:${rinfo.port}`, length: msg.length, version, mode, answered: null })
    if (msg.length < PACKET || mode !== 3) {
      rec.answered = 'ignored'
      return
    }
    if (this.mode === 'silent') {
      rec.answered = 'silent'
      return
    }
    let answer = serverAnswer(msg, this.nowMs())
    let from = socket
    if (this.mode === 'zero') answer = Buffer.alloc(PACKET)
    if (this.mode === 'short') answer = answer.subarray(0, this.shortLength)
    if (this.mode === 'wrong-origin') {
      for (let i = 24; i < 32; i++) answer[i] = ~answer[i] & 0xff // never the request's transmit time
    }
    if (this.mode === 'unsynchronised') {
      answer[0] = (3 << 6) | (answer[0] & 0x3f) // alarm: the clock is not synchronised
      answer[1] = 0 // stratum 0: unspecified
    }
    if (this.mode === 'foreign-port' && rinfo.family === (this.hosts[0].includes(':') ? 'IPv6' : 'IPv4')) from = this.foreign
    rec.answered = this.mode
    rec.transmitSeconds = answer.length >= PACKET ? answer.readUInt32BE(40) : null
    from.send(answer, rinfo.port, rinfo.address)
  }

  close () {
    for (const s of this.sockets.concat(this.foreign ? [this.foreign] : [])) {
      try { s.close() } catch (_) {}
    }
    this.sockets = []
    this.foreign = null
  }
}

module.exports = { NtpResponder, serverAnswer, NTP_UNIX_OFFSET }
