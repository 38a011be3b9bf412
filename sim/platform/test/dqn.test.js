'use strict'

// The device messages: the shared schemas load, absent fields stay absent, and the
// payload protection matches the device's form (AES-128-GCM, base64 of
// ciphertext and tag).

const { test } = require('node:test')
const assert = require('node:assert/strict')
const crypto = require('crypto')
const dqn = require('../lib/dqn')

test('every topic kind has its message in the shared schema', () => {
  for (const [kind, type] of Object.entries(dqn.KINDS)) {
    if (type) assert.ok(dqn.encode(type, {}), kind)
  }
})

test('absent and zero differ; schema field names are kept', () => {
  const bytes = dqn.encode('mqtt.Config.item', { mode: 0, offline_time: 30, lat: 0, token: '' })
  const back = dqn.decode('mqtt.Config.item', bytes)
  assert.deepEqual(back, { mode: 0, offline_time: 30, lat: 0, token: '' })
  assert.equal('acrpt' in back, false)
  // Field numbers as the device reads them: mode is field 3, a varint.
  assert.equal(bytes[0], 3 << 3)
})

test('unknown fields are skipped and wrong field values are refused', () => {
  const extra = Buffer.concat([dqn.encode('mqtt.Command.item', { type: 6 }), Buffer.from([0xa0, 0x06, 0x01])])
  assert.equal(dqn.decode('mqtt.Command.item', extra).type, 6)
  assert.throws(() => dqn.encode('mqtt.Command.item', { type: 'six' }))
})

test('payloads of a device with encryptType 1 are sealed with its key and the shared nonce', () => {
  const device = { encryptType: 1, encryptKey: '000102030405060708090a0b0c0d0e0f' }
  const plain = dqn.encode('mqtt.Command.item', { txid: '1', type: 22 })
  const wire = dqn.seal(device, plain)
  assert.match(wire.toString('ascii'), /^[A-Za-z0-9+/]+=*$/)
  const raw = Buffer.from(wire.toString('ascii'), 'base64')
  const d = crypto.createDecipheriv('aes-128-gcm', Buffer.from(device.encryptKey, 'hex'), Buffer.from('DQN-XRV-IV01'))
  d.setAuthTag(raw.subarray(raw.length - 16))
  assert.deepEqual(Buffer.concat([d.update(raw.subarray(0, raw.length - 16)), d.final()]), plain)
  assert.deepEqual(dqn.open(device, wire), plain)
  // Without encryption, or with a key that is not 32 hexadecimal digits: as is.
  assert.deepEqual(dqn.seal({ encryptType: 0, encryptKey: device.encryptKey }, plain), plain)
  assert.deepEqual(dqn.seal({ encryptType: 1, encryptKey: 'abc' }, plain), plain)
  // A tampered payload does not open.
  const bad = Buffer.from(raw)
  bad[0] ^= 1
  assert.throws(() => dqn.open(device, Buffer.from(bad.toString('base64'))))
})
