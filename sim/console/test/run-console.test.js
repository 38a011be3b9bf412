'use strict'

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const os = require('os')
const path = require('path')
const { decodeModuleLine, parseLogLine, roadStep, scenarioValue, showFields, stamp, usageOf, wakeLine, HELP } = require('../xrv-run-console')
const wakeSms = require('../../wake_sms/xrv-wake-sms')

test('daemon log lines split into tag, error code, place and text, with or without a time stamp', () => {
  const cases = [
    ['[    MAIN] [main:10]-quor_framework_pc started ', { tag: 'MAIN', code: null, where: 'main:10', text: 'quor_framework_pc started' }],
    ['[2026-12-14 10:00:01] [  CNTMGR] Error Code: 2102, [retry:135]-Retry maximum number, notify recovery',
      { tag: 'CNTMGR', code: 2102, where: 'retry:135', text: 'Retry maximum number, notify recovery' }],
    ['[     NVM] Error Code: -1, [read_ap:124]-Open nvm file failed. ', { tag: 'NVM', code: -1, where: 'read_ap:124', text: 'Open nvm file failed.' }],
    ['no frame at all ', { tag: '', code: null, where: '', text: 'no frame at all' }]
  ]
  for (const [line, want] of cases) assert.deepStrictEqual(parseLogLine(line), want, line)
})

test('the road\'s steps are named from the daemon\'s own lines, other lines are not steps', () => {
  const cases = [
    ['[    MAIN] [main:20]-PC client init done ', 'daemon: client started, every manager up'],
    ['[  DEVMGR] [notify:260]-[notify] working mode 1 served, apn: iot.apn, mcc: 460, mnc: 01 ',
      'device manager ready: working mode 1, APN "iot.apn", MCC 460 MNC 01'],
    ['[  CNTMGR] [up:17]-data call success, id: 3, apn_name: iot.apn, pdp type: 1, interface id: 0 ',
      'data call up on profile 3, APN "iot.apn"'],
    ['[BOOTSTRP] [req:190]-[bootstrap]: request to https://127.0.0.1:4443/bootstrap/v2 for mcc 460 ',
      'bootstrap: asking https://127.0.0.1:4443/bootstrap/v2 for MCC 460'],
    ['[   MQTTS] [cb:27]-connect result: Connection Accepted ', 'MQTT: CONNACK, Connection Accepted'],
    // The client's result of a connection: no CONNACK when it failed.
    ['[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_connect_result_process:491]-dqn connect result: 0 ', 'client: connected to the platform'],
    ['[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_connect_result_process:491]-dqn connect result: 10 ',
      'client: platform connection failed (result 10)'],
    ['[     NVM] [xrv_pal_nvm_read:229]-nv_index is:54. ', null],
    // A step's words inside another line's text do not make it that step.
    ['[  DEVMGR] [x:1]-event name MOUDLE_POWER_ONE ', null]
  ]
  for (const [line, want] of cases) assert.strictEqual(roadStep(line), want, line)
})

test('a scenario value is read from its own section only', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'console-test-'))
  try {
    const file = path.join(dir, 'x.scenario')
    fs.writeFileSync(file, '[other]\nimei = 111\n# [identity]\n[identity]\nmodel = m # trailing note\n imei =  864508030000001 \n')
    assert.strictEqual(scenarioValue(file, 'identity', 'imei'), '864508030000001')
    assert.strictEqual(scenarioValue(file, 'identity', 'model'), 'm')
    assert.strictEqual(scenarioValue(file, 'other', 'imei'), '111')
    assert.strictEqual(scenarioValue(file, 'identity', 'iccid'), null)
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('decoded fields print as name=value, texts quoted, nested records and lists spelled out', () => {
  assert.strictEqual(showFields({ txid: 'a1', type: 0, error: 100, params: [{ key: 'k', value: 'v' }] }),
    'txid="a1" type=0 error=100 params=[key="k" value="v"]')
  assert.strictEqual(showFields({ where: { lat: 1.5 } }), 'where={lat=1.5}')
})

test('wake hands the module a text signed with the run\'s own platform key; the spoiled forms differ as named', () => {
  const imei = '864508030000001'
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'console-test-'))
  try {
    const plain = wakeLine({ imei, root: dir, code: '01', time: '5' })
    assert.strictEqual(plain, 'modem sms text nv ' + wakeSms.wakeText({ imei, code: '01', time: '5', ...wakeSms.keyConstants() }))
    // A run whose platform has other key constants signs with those.
    fs.writeFileSync(path.join(dir, 'platform.json'), JSON.stringify({ bootstrap: { keyPrefix: 'zz' } }))
    const run = wakeLine({ imei, root: dir, code: '01', time: '5' })
    assert.strictEqual(run, 'modem sms text nv ' +
      wakeSms.wakeText({ imei, code: '01', time: '5', ...wakeSms.keyConstants(path.join(dir, 'platform.json')) }))
    assert.notStrictEqual(run, plain)
    const body = line => JSON.parse(line.slice('modem sms text nv '.length))
    const good = body(run)
    const bad = body(wakeLine({ imei, root: dir, code: '01', time: '5', fault: 'bad-sign' }))
    assert.deepStrictEqual({ ...bad, sign: good.sign }, good)
    assert.notStrictEqual(bad.sign, good.sign)
    assert.strictEqual(bad.sign.slice(1), good.sign.slice(1))
    assert.deepStrictEqual(body(wakeLine({ imei, root: dir, code: '00', time: '5', fault: 'no-sign' })), { code: '00', time: '5' })
    assert.strictEqual(wakeLine({ imei, root: dir, code: '00', time: '5', fault: 'not-json' }), 'modem sms text nv code 00 time 5')
    assert.throws(() => wakeLine({ imei: '', root: dir, code: '01' }), /IMEI/)
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
  assert.ok(HELP.some(l => l.startsWith('wake ')), 'help lists wake')
})

test('a message the console sends carries a transaction id the device echoes: 32-bit decimal, its own each time', () => {
  const seen = new Set()
  for (let i = 0; i < 200; ++i) {
    const f = stamp({})
    assert.match(f.txid, /^[1-9][0-9]*$/)
    assert.ok(Number(f.txid) <= 0xFFFFFFFF, f.txid)
    seen.add(f.txid)
  }
  assert.ok(seen.size > 190, 'transaction ids repeat')
  // One the user gives stays as given.
  assert.strictEqual(stamp({ txid: '77' }).txid, '77')
})

test('a known command with arguments it does not take answers with its own usage, an unknown one with help', () => {
  const cases = [
    // An entry over two lines of help reads as one sentence.
    ['wake', /^usage: wake \[00\|01\] -- a wake-up SMS .* arrives through the module's message service/],
    ['sms', /^usage: sms <00\|01> \[bad-sign\|no-sign\|not-json\]/],
    ['host', /^usage: host on\|off\|sleep -- /],
    ['broker', /^usage: broker stop\|start\|restart -- /],
    ['config', /^usage: config set name=value \.\.\. -- .*; config get -- /],
    ['log', /^usage: log steps\|errors\|all -- .* or every line$/],
    ['ec', /^usage: ec tqe .*; ec brix /]
  ]
  for (const [cmd, want] of cases) assert.match(usageOf(cmd), want, cmd)
  for (const cmd of ['frobnicate', 'hostess', 'e']) assert.strictEqual(usageOf(cmd), null, cmd)
})

test('the module\'s EC replies show as the fields of their frame, damage named; other lines pass as they are', () => {
  const cases = [
    // A tqe reply as the module wrote it in a run: register 0x3060, body 0000, sum 02.
    ['ec: reply 7E39B00B0060300000027F', 'ec: reply tqe address=0x39 type=0xB0 register=0x3060 body=0000 length=11 sum=ok'],
    ['ec: reply 7E39B00B0060300000037F', 'ec: reply tqe address=0x39 type=0xB0 register=0x3060 body=0000 length=11 sum=wrong'],
    ['ec: reply 7E39B00C0060300000027F', 'ec: reply tqe address=0x39 type=0xB0 register=0x3060 body=0000 length=12 (frame has 11) sum=wrong'],
    // brix with a CRC-8 (poly 0x07) over the frame, and without one.
    ['ec: reply 81020600ABFC', 'ec: reply brix packet type=1 flag=0 code=0x02 payload=AB length=6 crc=ok'],
    ['ec: reply 81020600ABFD', 'ec: reply brix packet type=1 flag=0 code=0x02 payload=AB length=6 crc=wrong'],
    ['ec: reply 42050400', 'ec: reply brix packet type=2 flag=1 code=0x05 payload=(none) length=4'],
    ['ec: reply 7E3', 'ec: reply 7E3'],
    ['ec: no reply', 'ec: no reply'],
    ['+CFSN: "AB12MQ3456"', '+CFSN: "AB12MQ3456"']
  ]
  for (const [line, want] of cases) assert.strictEqual(decodeModuleLine(line), want, line)
})
