'use strict'

// The small pure pieces: the bootstrap key, answer templates and the
// settings checks.

const { test } = require('node:test')
const assert = require('node:assert/strict')
const { bootstrapKey, keyMatches } = require('../lib/bootstrap-key')
const { expand } = require('../lib/template')
const fs = require('fs')
const os = require('os')
const path = require('path')
const { merge, isLoopback, load } = require('../lib/config')
const { parseArgs } = require('../lib/main')
const { topicAllowed, filterTakes, receiversOf } = require('../lib/broker')
const { Journal } = require('../lib/records')

test('the bootstrap key is the middle half of the MD5 digest in lowercase hexadecimal', () => {
  // Vectors worked out with md5sum.
  const vectors = [
    ['866123456789012', 'xRv', 'b00tK3y9', '73c2dfb18585145f'],
    ['123456789012345', 'abc', 'defghijk', 'f64ea45acd7e1fd1']
  ]
  for (const [imei, pre, suf, key] of vectors) assert.equal(bootstrapKey(imei, pre, suf), key)
  assert.equal(keyMatches('73c2dfb18585145f', '73c2dfb18585145f'), true)
  assert.equal(keyMatches('73C2DFB18585145F', '73c2dfb18585145f'), false)
  assert.equal(keyMatches('73c2dfb18585145', '73c2dfb18585145f'), false)
  assert.equal(keyMatches(undefined, '73c2dfb18585145f'), false)
})

test('templates keep the type of a whole placeholder and write text into longer strings', () => {
  const vars = { mqtts: { port: 8883, host: '127.0.0.1' }, device: { imei: '866' } }
  const t0 = Math.floor(Date.now() / 1000)
  const out = expand({ port: '${mqtts.port}', url: 'https://${mqtts.host}:${mqtts.port}/x', list: ['${device.imei}', 7, null], later: '${now+60}', earlier: '${now-60}' }, vars)
  assert.equal(out.port, 8883)
  assert.equal(out.url, 'https://127.0.0.1:8883/x')
  assert.deepEqual(out.list, ['866', 7, null])
  // Between the clock before the expansion and after it, however long it took.
  const t1 = Math.ceil(Date.now() / 1000)
  assert.ok(out.later >= t0 + 60 && out.later <= t1 + 60)
  assert.ok(out.earlier >= t0 - 60 && out.earlier <= t1 - 60)
  assert.throws(() => expand('${mqtts.nope}', vars), /unknown template value/)
  assert.throws(() => expand('${constructor.name}', vars), /unknown template value/)
  assert.throws(() => expand('${toString}', vars), /unknown template value/)
})

test('an overlay merges objects member by member and replaces arrays and values', () => {
  const base = { a: { b: 1, c: [1, 2] }, d: 'x' }
  assert.deepEqual(merge(base, { a: { c: [3] }, e: true }), { a: { b: 1, c: [3] }, d: 'x', e: true })
  assert.deepEqual(merge(base, { a: null }), { a: null, d: 'x' })
  assert.deepEqual(base, { a: { b: 1, c: [1, 2] }, d: 'x' }, 'the base is not changed')
})

test('each --config overlays the settings before it, in the order given', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'platform-config-'))
  try {
    const first = path.join(dir, 'first.json')
    const second = path.join(dir, 'second.json')
    fs.writeFileSync(first, JSON.stringify({ ports: { mqtts: 20001, https: 20002 }, tokens: { logger: 'a' } }))
    fs.writeFileSync(second, JSON.stringify({ ports: { mqtts: 20003 } }))
    const args = parseArgs(['--root', dir, '--config', first, '--config', second])
    assert.deepEqual(args.config, [first, second])
    const cfg = load(args.config)
    assert.equal(cfg.ports.mqtts, 20003)
    assert.equal(cfg.ports.https, 20002)
    assert.equal(cfg.tokens.logger, 'a')
    assert.deepEqual(parseArgs(['--root', dir]).config, [])
    assert.equal(load(first).ports.mqtts, 20001)
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('only loopback addresses count as loopback', () => {
  const table = [
    ['127.0.0.1', true], ['127.1.2.3', true], ['localhost', true], ['::1', true],
    ['0.0.0.0', false], ['::', false], ['10.0.0.1', false], ['192.168.1.1', false], ['128.0.0.1', false], ['example.org', false]
  ]
  for (const [host, want] of table) assert.equal(isLoopback(host), want, host)
})

test('a device reaches only the topics under its own IMEI', () => {
  const table = [
    ['device/866/info', true], ['device/866/#', true], ['device/866/+/result', true],
    ['device/866', false], ['device/8661/info', false], ['device/+/info', false], ['#', false], ['device/867/info', false]
  ]
  for (const [topic, want] of table) assert.equal(topicAllowed('866', topic), want, topic)
  assert.equal(topicAllowed(undefined, 'device/undefined/x'), false)
})

test('a subscription takes the topics its filter names, wildcards as MQTT reads them', () => {
  const table = [
    ['device/866/#', 'device/866/action', true], ['device/866/#', 'device/866/action/result', true],
    ['device/866/#', 'device/866', true], ['device/866/#', 'device/867/action', false],
    ['device/+/action', 'device/866/action', true], ['device/+/action', 'device/866/action/result', false],
    ['device/866/action', 'device/866/action', true], ['device/866/action', 'device/866/actions', false],
    ['device/866/action', 'device/866', false], ['#', 'device/866/action', true], ['device/#/x', 'device/866/x', false]
  ]
  for (const [filter, topic, want] of table) assert.equal(filterTakes(filter, topic), want, `${filter} ${topic}`)
})

test('a publication reaches the connected clients whose subscription takes it', () => {
  const client = (connected, ...filters) => ({ connected, subscriptions: Object.fromEntries(filters.map(f => [f, {}])) })
  const topic = 'device/866/action'
  assert.equal(receiversOf({}, topic), 0)
  assert.equal(receiversOf({ a: client(true, 'device/866/#') }, topic), 1)
  // Still connecting, gone, or subscribed elsewhere: not reached.
  assert.equal(receiversOf({ a: client(false, 'device/866/#'), b: client(true, 'device/867/#'), c: client(true) }, topic), 0)
  // Two filters of one client that both take it: one receiver.
  assert.equal(receiversOf({ a: client(true, 'device/866/#', 'device/+/action'), b: client(true, '#') }, topic), 2)
})

test('journal entries carry their time in epoch milliseconds, in order', () => {
  const j = new Journal(10)
  const before = Date.now()
  const entries = []
  for (let i = 0; i < 50; ++i) entries.push(j.add({ n: i }))
  const after = Date.now()
  // One wall clock for both forms: a unit slip (seconds, microseconds) lies far outside.
  for (const e of entries) {
    assert.ok(e.atMs >= before - 50 && e.atMs <= after + 50, `atMs ${e.atMs} outside ${before}..${after}`)
    assert.ok(Math.abs(e.atMs - Date.parse(e.time)) < 50)
  }
  for (let i = 1; i < entries.length; ++i) assert.ok(entries[i].atMs >= entries[i - 1].atMs)
  // The bound keeps the newest.
  assert.deepEqual(j.list().map(e => e.n), [40, 41, 42, 43, 44, 45, 46, 47, 48, 49])
})

test('a listener opened again waits a little for its port, a first one does not', async () => {
  const net = require('node:net')
  const { listenTcp } = require('../lib/listen')
  const holder = net.createServer()
  const port = await listenTcp(holder, '127.0.0.1', 0)
  // A first listen on a port held elsewhere fails at once.
  const first = net.createServer()
  await assert.rejects(listenTcp(first, '127.0.0.1', port), { code: 'EADDRINUSE' })
  // Opened again, it gets the port once the holder lets it go.
  const again = net.createServer()
  setTimeout(() => holder.close(), 300)
  assert.equal(await listenTcp(again, '127.0.0.1', port, { again: true }), port)
  await new Promise(resolve => again.close(resolve))
})
