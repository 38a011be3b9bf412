'use strict'

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const os = require('os')
const path = require('path')
const { execFileSync, spawnSync } = require('child_process')
const { keyConstants, wakeText, SIGNING_TEXT_MAX } = require('../xrv-wake-sms')

const TOOL = path.join(__dirname, '..', 'xrv-wake-sms.js')
const IMEI = '864508030000001'

test('the key constants are the local platform\'s, overlaid by a run\'s settings file', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wake-sms-test-'))
  try {
    const file = path.join(dir, 'platform.json')
    fs.writeFileSync(file, JSON.stringify({ bootstrap: { keySuffix: 'other' } }))
    const base = keyConstants()
    const run = keyConstants(file)
    assert.strictEqual(run.prefix, base.prefix)
    assert.strictEqual(run.suffix, 'other')
    // Another key signs another text; the same key and time sign the same one.
    const a = wakeText({ imei: IMEI, time: '1', ...base })
    assert.strictEqual(wakeText({ imei: IMEI, time: '1', ...base }), a)
    assert.notStrictEqual(wakeText({ imei: IMEI, time: '1', ...run }), a)
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('the text holds the code, the time and 32 lowercase hex digits of sign', () => {
  const k = keyConstants()
  const m = JSON.parse(wakeText({ imei: IMEI, code: '00', time: '1765700000', ...k }))
  assert.deepStrictEqual(Object.keys(m), ['code', 'time', 'sign'])
  assert.strictEqual(m.code, '00')
  assert.strictEqual(m.time, '1765700000')
  assert.match(m.sign, /^[0-9a-f]{32}$/)
  // Without a time, the current Unix time in seconds.
  const now = Math.floor(Date.now() / 1000)
  const t = Number(JSON.parse(wakeText({ imei: IMEI, ...k })).time)
  assert.ok(t >= now && t <= Math.ceil(Date.now() / 1000), String(t))
})

test('values the device would refuse are refused by the tool', () => {
  const k = keyConstants()
  const longest = '9'.repeat(SIGNING_TEXT_MAX - 'code=01&time=&key='.length - 16)
  assert.doesNotThrow(() => wakeText({ imei: IMEI, time: longest, ...k }))
  const bad = [
    { imei: '86450803000000x' }, { imei: '' }, { imei: IMEI, code: '02' }, { imei: IMEI, code: 1 },
    { imei: IMEI, time: '12a' }, { imei: IMEI, time: longest + '9' }
  ]
  for (const b of bad) assert.throws(() => wakeText({ ...k, ...b }), undefined, JSON.stringify(b))
})

test('the command line prints one text, and refuses a bad request with status 2', () => {
  const out = execFileSync(TOOL, ['--imei', IMEI, '--code', '00', '--time', '42'], { encoding: 'utf8' })
  assert.strictEqual(out, wakeText({ imei: IMEI, code: '00', time: '42', ...keyConstants() }) + '\n')
  for (const args of [[], ['--imei', IMEI, '--code', '07'], ['--imei', IMEI, '--bogus', '1'], ['--imei']]) {
    const r = spawnSync(TOOL, args, { encoding: 'utf8' })
    assert.strictEqual(r.status, 2, args.join(' '))
    assert.strictEqual(r.stdout, '')
    assert.match(r.stderr, /usage:/)
  }
})
