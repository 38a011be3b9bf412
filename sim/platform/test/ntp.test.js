'use strict'

// The NTP responder answers the device's 48-byte SNTP request; its faults
// (silence, a foreign source port, short and all-zero answers) take effect.

const { test, before, after } = require('node:test')
const assert = require('node:assert/strict')
const dgram = require('dgram')
const { startPlatform, eventually, WAIT_MS } = require('../testing/helpers')

const NTP_1970 = 2208988800

let p

before(async () => {
  p = await startPlatform(null, { tag: 'ntp' })
})

after(async () => {
  assert.equal((await p.stop()).code, 0)
})

// The device's request: LI 0, version 3, mode 3, the rest zero; a transmit
// timestamp may be set to check that the server echoes it.
function request (transmit = null) {
  const b = Buffer.alloc(48)
  b[0] = 0x1b
  if (transmit) transmit.copy(b, 40)
  return b
}

// Sends one datagram; resolves with the first answer or null after waitMs. An
// answer that comes is waited for as long as a loaded machine may take; a
// wait that expects none is short, as nothing it could show comes later.
function ask (packet, waitMs = WAIT_MS) {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4')
    const timer = setTimeout(() => { s.close(); resolve(null) }, waitMs)
    s.on('message', (msg, rinfo) => {
      clearTimeout(timer)
      s.close()
      resolve({ msg, rinfo })
    })
    s.on('error', reject)
    s.send(packet, p.ntp.port, p.ntp.host)
  })
}

test('a 48-byte client request gets a 48-byte server answer carrying the set time', async () => {
  await p.control('POST', '/ntp', { mode: 'normal', time: 1700000000 })
  const stamp = Buffer.from('0102030405060708', 'hex')
  const a = await ask(request(stamp))
  assert.ok(a, 'an answer')
  assert.equal(a.msg.length, 48)
  assert.equal(a.msg[0] & 0x07, 4, 'mode server')
  assert.equal((a.msg[0] >> 3) & 0x07, 3, 'the client\'s version')
  assert.equal(a.msg[0] >> 6, 0, 'no leap warning')
  assert.equal(a.msg[1], 1, 'stratum 1')
  assert.deepEqual(a.msg.subarray(24, 32), stamp, 'originate echoes the request\'s transmit time')
  assert.equal(a.msg.readUInt32BE(40), 1700000000 + NTP_1970)
  assert.equal(a.rinfo.port, p.ntp.port)
})

test('without a set time the answer follows the clock, moved by the offset', async () => {
  await p.control('POST', '/ntp', { mode: 'normal', time: null, offsetSeconds: 0 })
  // The answer's time lies between the clock before the question and after the
  // answer, however long the two took.
  const answered = async offset => {
    const from = Math.floor(Date.now() / 1000)
    const a = await ask(request())
    const to = Math.ceil(Date.now() / 1000)
    const t = a.msg.readUInt32BE(40) - NTP_1970
    assert.ok(t >= from + offset && t <= to + offset, `${t} outside ${from + offset} to ${to + offset}`)
  }
  await answered(0)
  await p.control('POST', '/ntp', { offsetSeconds: -86400 })
  await answered(-86400)
  await p.control('POST', '/ntp', { offsetSeconds: 0 })
})

test('NTP faults take effect: silence, foreign source port, short and all-zero answers', async () => {
  await p.control('POST', '/ntp', { mode: 'silent' })
  assert.equal(await ask(request(), 300), null)

  await p.control('POST', '/ntp', { mode: 'foreign-port', time: 1700000000 })
  const foreign = await ask(request())
  assert.notEqual(foreign.rinfo.port, p.ntp.port)
  assert.equal(foreign.rinfo.address, '127.0.0.1')
  assert.equal(foreign.msg.readUInt32BE(40), 1700000000 + NTP_1970)

  await p.control('POST', '/ntp', { mode: 'short', shortLength: 10 })
  assert.equal((await ask(request())).msg.length, 10)

  await p.control('POST', '/ntp', { mode: 'zero' })
  assert.deepEqual((await ask(request())).msg, Buffer.alloc(48))

  await p.control('POST', '/ntp', { mode: 'normal' })
  const { requests } = await p.control('GET', '/ntp/requests')
  assert.deepEqual(requests.slice(-4).map(r => r.answered), ['silent', 'foreign-port', 'short', 'zero'])
  await assert.rejects(p.control('POST', '/ntp', { mode: 'loud' }), err => err.status === 400)
})

test('an answer to another request and an unsynchronised server\'s answer', async () => {
  const stamp = Buffer.from('1122334455667788', 'hex')
  await p.control('POST', '/ntp', { mode: 'wrong-origin', time: 1700000000 })
  let a = await ask(request(stamp))
  assert.equal(a.msg.length, 48)
  assert.equal(a.msg[0] & 0x07, 4)
  assert.equal(a.msg[1], 1)
  assert.notDeepEqual(a.msg.subarray(24, 32), stamp, 'originate is not the request\'s transmit time')
  assert.equal(a.msg.readUInt32BE(40), 1700000000 + NTP_1970)

  await p.control('POST', '/ntp', { mode: 'unsynchronised' })
  a = await ask(request(stamp))
  assert.equal(a.msg[0] >> 6, 3, 'leap indicator: alarm')
  assert.equal(a.msg[0] & 0x07, 4)
  assert.equal(a.msg[1], 0, 'stratum 0')
  assert.deepEqual(a.msg.subarray(24, 32), stamp)

  await p.control('POST', '/ntp', { mode: 'normal' })
  const { requests } = await p.control('GET', '/ntp/requests')
  assert.deepEqual(requests.slice(-2).map(r => r.answered), ['wrong-origin', 'unsynchronised'])
})

test('what is not a client request gets no answer', async () => {
  await p.control('POST', '/ntp', { mode: 'normal' })
  const serverMode = request()
  serverMode[0] = 0x1c
  assert.equal(await ask(serverMode, 300), null)
  assert.equal(await ask(Buffer.from([0x1b, 0, 0]), 300), null)
  // The responder's record of both, once it has taken the second (the only
  // datagram of three bytes here).
  const requests = await eventually(async () => {
    const r = (await p.control('GET', '/ntp/requests')).requests
    return r.length && r[r.length - 1].length === 3 && r
  }, WAIT_MS, 'both datagrams taken')
  assert.deepEqual(requests.slice(-2).map(r => [r.length, r.answered]), [[48, 'ignored'], [3, 'ignored']])
})
