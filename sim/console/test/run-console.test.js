'use strict'

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const os = require('os')
const path = require('path')
const {
  ActionLog, ConfigRefusal, EXAMPLES, HELP, HOST_AT, PlatformWatch, TXID_RANGE, Timeline, Tracker, actionDoneWord, actionNote,
  actionRefusal, atReasons, atWindow, brixValue, commandWords, completeAction, connectResultName, decodeModuleLine, messageTime,
  moduleAtWord, describePublished, fieldsOf, forLeftMs, hostNoReaction, hostReaction, hostSetNote, hostSilence, loadSchema,
  parseLogLine, refusalHint, registrationHeard, registrationNote, roadStep, scenarioValue, showFields, smsSilence, stamp, tqeSilence,
  uploadOutcome, usageOf, wakeLine
} = require('../xrv-run-console')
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
    // Each result of a failed connection is named.
    ['[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_connect_result_process:491]-dqn connect result: 10 ',
      'client: platform connection failed (result 10: no TCP connection to the broker)'],
    ['[DQN_VORNAS] [x:491]-dqn connect result: 4 ', 'client: platform connection failed (result 4: CONNACK 4, the user name or password refused)'],
    ['[DQN_VORNAS] [x:491]-dqn connect result: 11 ', 'client: platform connection failed (result 11: the TLS handshake with the broker failed)'],
    ['[DQN_VORNAS] [x:491]-dqn connect result: -1 ', 'client: platform connection failed (result -1: the MQTT client could not start the connection)'],
    ['[DQN_VORNAS] [x:491]-dqn connect result: 6 ', 'client: platform connection failed (result 6)'],
    // An SMS outside IoT working mode stays unread, and the console says why.
    ['[  DEVMGR] [xrv_ulvex_devmgr_sms_store_state_ind_cb:12]-current work mode is not iot_wm, don\'t need process sms ',
      'SMS not read: the device manager takes SMS only in IoT working mode (1); the message stays in the module\'s store, unread'],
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

test('a message the console sends carries a transaction id the device takes and echoes: decimal in its range, its own each time', () => {
  const seen = new Set()
  for (let i = 0; i < 200; ++i) {
    const f = stamp({})
    assert.match(f.txid, /^[1-9][0-9]*$/)
    assert.ok(Number(f.txid) <= 0xFFFFFFFF, f.txid)
    seen.add(f.txid)
  }
  assert.ok(seen.size > 190, 'transaction ids repeat')
  // One the user gives stays as given, at both ends of the device's range; one
  // outside it is not sent, as the device would refuse the whole message.
  for (const txid of ['77', '0', '2147483647']) assert.strictEqual(stamp({ txid }).txid, txid)
  for (const txid of ['-5', '-1', '-2147483648', '4294967297', '2147483648', 'a1', '']) {
    assert.throws(() => stamp({ txid }), /txid: .* is not a decimal number from 0 to 2147483647, the transaction ids the device takes/, txid)
  }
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

// A tqe frame as the module writes it: the sum over every byte before it.
function tqeFrame (code, reg, body) {
  const b = Buffer.concat([Buffer.from([0x7E, 0x39, code, 0, 0, reg & 0xFF, reg >> 8]), Buffer.from(body), Buffer.from([0, 0x7F])])
  b.writeUInt16LE(b.length, 3)
  b[b.length - 2] = b.subarray(0, b.length - 2).reduce((a, x) => (a + x) & 0xFF, 0)
  return b.toString('hex').toUpperCase()
}

test('the module\'s EC replies show as the fields of their frame, each status and error byte named, damage named; other lines pass as they are', () => {
  const imei = Buffer.concat([Buffer.from([0x0F]), Buffer.from('864508030000001')])
  const cases = [
    // A tqe reply as the module wrote it in a run: register 0x3060, status 0, value 0.
    ['ec: reply 7E39B00B0060300000027F',
      'ec: reply tqe address=0x39 type=0xB0 (read modem reply) register=0x3060 status=0 (value follows) value=00 (factory mode) length=11 sum=ok'],
    ['ec: reply 7E39B00B0060300000037F',
      'ec: reply tqe address=0x39 type=0xB0 (read modem reply) register=0x3060 status=0 (value follows) value=00 (factory mode) length=11 sum=wrong'],
    ['ec: reply 7E39B00C0060300000027F',
      'ec: reply tqe address=0x39 type=0xB0 (read modem reply) register=0x3060 status=0 (value follows) value=00 (factory mode) ' +
      'length=12 (frame has 11) sum=wrong'],
    [`ec: reply ${tqeFrame(0xB0, 0x3000, [0, ...imei])}`,
      'ec: reply tqe address=0x39 type=0xB0 (read modem reply) register=0x3000 status=0 (value follows) ' +
      `value=${imei.toString('hex').toUpperCase()} (IMEI 864508030000001) length=26 sum=ok`],
    [`ec: reply ${tqeFrame(0xB0, 0x3003, [1])}`,
      'ec: reply tqe address=0x39 type=0xB0 (read modem reply) register=0x3003 status=1 (register not supported) length=10 sum=ok'],
    [`ec: reply ${tqeFrame(0xC0, 0x4060, [3])}`,
      'ec: reply tqe address=0x39 type=0xC0 (write modem reply) register=0x4060 status=3 (value out of range) length=10 sum=ok'],
    [`ec: reply ${tqeFrame(0xF0, 0x7000, [2])}`,
      'ec: reply tqe address=0x39 type=0xF0 (transparent data reply) register=0x7000 status=2 (the platform is not connected: ' +
      'the data is kept (in on-demand mode a connection starts)) length=10 sum=ok'],
    // The module's error response to a frame it refused: one error byte, named.
    [`ec: reply ${tqeFrame(0x80, 0x0000, [0xA2])}`,
      'ec: reply tqe address=0x39 type=0x80 (read EC reply) register=0x0000 error=0xA2 (the module refused the frame: a length ' +
      'that does not fit, a part the control code needs missing, or a control code the module does not take) length=10 sum=ok'],
    [`ec: reply ${tqeFrame(0xB0, 0x3000, [0xA3])}`,
      'ec: reply tqe address=0x39 type=0xB0 (read modem reply) register=0x3000 status=163 (no such status) length=10 sum=ok'],
    [`ec: reply ${tqeFrame(0xD0, 0x5001, [0xA3])}`,
      'ec: reply tqe address=0x39 type=0xD0 (control modem reply) register=0x5001 status=163 (no such status) length=10 sum=ok'],
    [`ec: reply ${tqeFrame(0xA0, 0x5001, [0xA3])}`,
      'ec: reply tqe address=0x39 type=0xA0 (control EC reply) register=0x5001 error=0xA3 (the module refused the frame: the ' +
      'checksum does not match) length=10 sum=ok'],
    // brix with a CRC-8 (poly 0x07) over the frame, and without one; a response's code is its status.
    ['ec: reply 81020600ABFC', 'ec: reply brix packet type=1 (EC command) flag=0 code=0x02 payload=AB length=6 crc=ok'],
    ['ec: reply 81020600ABFD', 'ec: reply brix packet type=1 (EC command) flag=0 code=0x02 payload=AB length=6 crc=wrong'],
    ['ec: reply 42050400', 'ec: reply brix packet type=2 (modem event) flag=1 event=0x05 payload=(none) length=4'],
    ['ec: reply 00020400', 'ec: reply brix packet type=0 (response) flag=0 status=2 (code not supported) payload=(none) length=4'],
    ['ec: reply 000E0400', 'ec: reply brix packet type=0 (response) flag=0 status=14 (the read failed) payload=(none) length=4'],
    ['ec: reply 7E3', 'ec: reply 7E3'],
    ['ec: no reply', 'ec: no reply'],
    ['+CFSN: "AB12MQ3456"', '+CFSN: "AB12MQ3456"']
  ]
  for (const [line, want] of cases) assert.strictEqual(decodeModuleLine(line), want, line)
})

test('a brix read answered shows its value where its layout is known; a refusal or another layout shows none', () => {
  const frame = (status, payload) => {
    const b = Buffer.concat([Buffer.from([0x00, status, 0, 0]), Buffer.from(payload)])
    b.writeUInt16LE(b.length, 2)
    return b
  }
  const stat = Buffer.alloc(74)
  stat.writeUInt16LE(0x2C7C, 0)
  stat.writeUInt16LE(0x0125, 2)
  stat.write('89049032004008882600012345678901', 4, 'latin1')
  stat.write('864508030000001', 36, 'latin1')
  stat.write('89860012345678901234', 52, 'latin1')
  assert.strictEqual(brixValue(0x82, frame(0, stat)), 'static data: PID/VID 2C7C0125, EID 89049032004008882600012345678901, ' +
    'IMEI 864508030000001, ICCID 89860012345678901234')
  assert.strictEqual(brixValue(0xE0, frame(0, [1])), 'platform connection: connected')
  assert.strictEqual(brixValue(0xE0, frame(0, [0])), 'platform connection: not connected')
  assert.strictEqual(brixValue(0x81, frame(0, [2, 1])), 'firmware version numbers: major 1, minor 2')
  assert.strictEqual(brixValue(0xE0, frame(14, [])), null)
  assert.strictEqual(brixValue(0x82, frame(0, [1, 2])), null)
})

test('a tqe command the module leaves unanswered or refuses says why where the frame tells; a command of the EC says nothing', () => {
  const cases = [
    [0x01, 0x0002, /^control code 0x01 is not a command of the EC, and the module answers no frame of it; the EC's commands: 0x30 read modem/],
    [0x00, 0x0000, /^control code 0x00 is a request the module sends the EC, which it refuses from the EC \(error 0xA2\)/],
    [0xB0, 0x3000, /^control code 0xB0 is a reply code, taken only as the answer to a request of the module/],
    [0x60, 0x6000, /^the module answers no key negotiation/],
    [0x70, 0x7001, /^transparent data goes to register 0x7000 alone; the module drops it for 0x7001$/]
  ]
  for (const [type, reg, want] of cases) assert.match(tqeSilence(type, reg) || '', want, type.toString(16))
  for (const [type, reg] of [[0x30, 0x3000], [0x40, 0x4060], [0x50, 0x5001], [0x70, 0x7000]]) {
    assert.strictEqual(tqeSilence(type, reg), null, type.toString(16))
  }
})

// A tracker on a clock the test moves: what it prints, in order.
function trackerAt (startMs = 1000000) {
  const clock = { now: startMs }
  const lines = []
  const t = new Tracker(l => lines.push(l), () => clock.now, ms => `${(ms - startMs) / 1000}s`)
  const log = text => t.onDaemonLine(`[  TAG] [f:1]-${text} `)
  const advance = ms => {
    for (let left = ms; left > 0; left -= 1000) { clock.now += Math.min(1000, left); t.tick() }
  }
  return { t, clock, lines, log, advance }
}

// Every step of the road to the platform reached, the last one the report.
function reachWholeRoad (t) {
  for (const k of ['ntp', 'bootstrap', 'connack', 'subscribe', 'info', 'report']) t.reach(k)
}

// Two wake-up SMS a second apart: each gets its verdict, where a step logged
// again at once shows only once.
test('each SMS gets its own verdict, however close the next one comes', () => {
  const { lines, log, advance } = trackerAt()
  log('Not on demand mode, do not deal wakeup request.')
  advance(1000)
  log('Not on demand mode, do not deal wakeup request.')
  advance(500)
  log('sms sign verify fail')
  log('sms sign verify fail')
  const verdicts = lines.filter(l => /^SMS /.test(l))
  assert.strictEqual(verdicts.filter(l => /ignored: the device is not in on-demand mode/.test(l)).length, 2, lines.join('\n'))
  assert.strictEqual(verdicts.length, 4, lines.join('\n'))
})

test('the working-mode timer and the USB enumeration wait count down every ten seconds until they end', () => {
  const { t, clock, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  // The power-up event is posted again each second while it waits: one line.
  for (let i = 0; i < 3; ++i) {
    log('event task: sim_id: 0, event: MOUDLE_POWER_ON, cause: MODULE_STARTUP')
    advance(i < 2 ? 1000 : 0)
  }
  assert.deepStrictEqual(lines, ['module power-up: waiting for the host\'s USB enumeration (at most 17 s)'])
  lines.length = 0
  clock.now = 1000000
  log('Need to wait usb enum in 0')
  advance(1000)
  log('Need to wait usb enum in 1')
  advance(9000)
  assert.deepStrictEqual(lines.filter(l => l.startsWith('waiting:')),
    ['waiting: USB enumeration (the daemon gives up at 17 s): 7 s left (due at 17s)'])
  advance(7000)
  log('usb ready or timeoutafter 17 when moudle power on')
  lines.length = 0
  log('arm working mode timer 3 for 60000 ms')
  assert.deepStrictEqual(lines, ['working-mode timer armed: 60 s (expires at 77s)'])
  advance(60000)
  assert.deepStrictEqual(lines.slice(1), [10, 20, 30, 40, 50].map(n => `waiting: working-mode timer: ${60 - n} s left (due at 77s)`))
  log('working mode timer 3 expired: EVENT_WORKING_MODE_SWITCH, CAUSE')
  lines.length = 0
  advance(30000)
  assert.deepStrictEqual(lines, [], 'an ended wait still counts down')
  assert.doesNotMatch(t.roadLine(), /waiting/)
})

test('every platform connection retry shows with its due time, and the wait for it counts down', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  for (const [n, s] of [[1, 5], [2, 10], [3, 20]]) {
    log('dqn connect result: 10')
    log(`DQN mqtt retry, counter:${n}, retry time:${s}  `)
    advance(s * 1000 - 500)
    log('[Ulvex_Process]: begin bootstrap')
    advance(500)
  }
  const at = lines.filter(l => !l.startsWith('waiting'))
  const failed = 'client: platform connection failed (result 10: no TCP connection to the broker)'
  assert.deepStrictEqual(at, [
    failed, 'client: platform connection retry 1 in 5 s (due at 5s)',
    failed, 'client: platform connection retry 2 in 10 s (due at 15s)',
    failed, 'client: platform connection retry 3 in 20 s (due at 35s)'])
  assert.deepStrictEqual(lines.filter(l => l.startsWith('waiting')), ['waiting: platform connection retry 3: 10 s left (due at 35s)'])
  // The same failure again, some seconds later and with nothing between, is a failure of its own.
  log('dqn connect result: 10')
  advance(6000)
  log('dqn connect result: 10')
  assert.deepStrictEqual(lines.slice(-2), [failed, failed])
  log('DQN mqtt retry, counter:4, retry time:40')
  advance(12000)
  assert.match(t.roadLine(), /waiting: platform connection retry 4: 28 s left \(due at 81s\)$/)
})

test('a CONNACK logged before the line on its CONNECT leaves no wait behind; a failed attempt does not excuse the next one', () => {
  const { t, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  const waiting = () => /CONNACK of the platform's broker/.test(t.roadLine())
  // The reading thread logged the answer first.
  log('connect host: 127.0.0.1, port: 8883')
  log('connect result: Connection Accepted.')
  log('dqn connect result: 0')
  log('send mqtt connect success')
  advance(12000)
  assert.ok(!waiting(), t.roadLine())
  // An attempt that ends before its CONNECT, then one in the usual order.
  log('connect host: 127.0.0.1, port: 8883')
  log('connect result: Connection Refused')
  log('connect host: 127.0.0.1, port: 8883')
  log('send mqtt connect success')
  advance(11000)
  assert.match(t.roadLine(), /waiting: CONNACK of the platform's broker: 11 s so far, no answer yet/)
  log('connect result: Connection Accepted.')
  log('dqn connect result: 0')
  assert.ok(!waiting(), t.roadLine())
  // A reconnection in the usual order that logs no host line waits again.
  log('send mqtt connect success')
  advance(11000)
  assert.ok(waiting(), t.roadLine())
})

test('a data call retry and a bootstrap retry show when they are due; a request without an answer shows how long it hangs', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  log('get data call parameter, data dall retry max count is 3, retry period is 15000[ms]')
  log('data call fail, retry count 1')
  assert.strictEqual(lines.pop(), 'data call failed; retry 1 of 3 in 15 s (due at 15s)')
  advance(10000)
  assert.strictEqual(lines.pop(), 'waiting: data call retry 1: 5 s left (due at 15s)')
  log('enter xrv_ulvex_cntmgr_start_establish_connection, data call apn_name: iot')
  log('[bootstrap]: request to https://127.0.0.1:4443/bootstrap/v2 for mcc 460')
  lines.length = 0
  advance(25000)
  assert.deepStrictEqual(lines, ['waiting: bootstrap request to https://127.0.0.1:4443/bootstrap/v2: 10 s so far, no answer yet',
    'waiting: bootstrap request to https://127.0.0.1:4443/bootstrap/v2: 20 s so far, no answer yet'])
  log('[bootstrap]: request failed: Timeout was reached')
  log('[bootstrap]: retry 1 in 30000 ms')
  assert.strictEqual(lines.pop(), 'bootstrap: retry 1 in 30 s (due at 65s)')
  assert.match(t.roadLine(), /waiting: bootstrap retry 1: 30 s left \(due at 65s\)$/)
})

test('each data call retry waits as many retry periods as its number, as the daemon arms it', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  log('get data call parameter, data dall retry max count is 3, retry period is 5000[ms]')
  const retry = n => {
    log('enter xrv_ulvex_cntmgr_start_establish_connection, data call apn_name: iot')
    log('data call fail')
    log(`data call fail, retry count ${n}`)
  }
  retry(1)
  assert.strictEqual(lines.pop(), 'data call failed; retry 1 of 3 in 5 s (due at 5s)')
  advance(5000)
  retry(2)
  assert.strictEqual(lines.pop(), 'data call failed; retry 2 of 3 in 10 s (due at 15s)')
  advance(4000)
  assert.match(t.roadLine(), /waiting: data call retry 2: 6 s left \(due at 15s\)$/)
  advance(6000)
  retry(3)
  assert.strictEqual(lines.pop(), 'data call failed; retry 3 of 3 in 15 s (due at 30s)')
  // A call that has held starts the chain over, as the daemon says.
  log('data call held 60012 ms: the retry chain starts over')
  assert.strictEqual(lines.pop(), 'data call held 60 s: it counts as up, the retry chain starts over')
})

test('a failed platform connection names the credential file its TLS set-up could not use, in either order of the lines; else the handshake', () => {
  const TLS = '[    MQTT] [xrv_ulvex_mbedtls_read_x509_cert:345]-'
  const cases = [
    // The file's read, the credential it was for, the handshake not tried, the result.
    [[`${TLS}open file failed, fp:-1, file /etc/ca.crt: No such file or directory`,
      '[    MQTT] [xrv_ulvex_mbedtls_open:498]-read CA file failed, file /etc/ca.crt',
      '[     MQE] [_mqe_try_connect:509]-mqtt tls not set up, CA file failed: no handshake tried'],
    '11: no TLS handshake was tried: the CA certificate file /etc/ca.crt cannot be used (No such file or directory)'],
    // Checked before any connection: the file's line alone, then the result.
    [[`${TLS}open file failed, fp:-1, file /etc/client.key: Permission denied`],
      '11: no TLS handshake was tried: the TLS credential file /etc/client.key cannot be used (Permission denied)'],
    [[`${TLS}cert file len failed, file /etc/client.crt holds 0 bytes`,
      '[    MQTT] [xrv_ulvex_mbedtls_open:514]-read client cert file failed, file /etc/client.crt'],
    '11: no TLS handshake was tried: the client certificate file /etc/client.crt cannot be used (holds 0 bytes)'],
    [['[    MQTT] [xrv_ulvex_mbedtls_open:529]-mbedtls_pk_parse_key returned -0x3d00, file /etc/client.key'],
      '11: no TLS handshake was tried: the TLS credential file /etc/client.key cannot be used (it does not parse: -0x3d00)'],
    // A handshake that ran.
    [['[     MQE] [_mqe_try_connect:507]-mqtt tls handshake failed'], '11: the TLS handshake with the broker failed']
  ]
  for (const [attempt, want] of cases) {
    const { t, lines, log } = trackerAt()
    t.daemonStarted(1000000)
    // A file the client looks for at its start and may go without is no attempt's.
    t.onDaemonLine(`${TLS}open file failed, fp:-1, file /etc/ca.crt: No such file or directory`)
    log('connect host: 127.0.0.1, port: 8883, user: xrv-device, tls: 1, payload security: 0')
    for (const l of attempt) t.onDaemonLine(l)
    log('dqn connect result: 11')
    assert.strictEqual(lines.pop(), `client: platform connection failed (result ${want})`, attempt.join(' | '))
    // The next attempt is judged by its own lines.
    log('connect host: 127.0.0.1, port: 8883, user: xrv-device, tls: 1, payload security: 0')
    log('dqn connect result: 10')
    assert.strictEqual(lines.pop(), 'client: platform connection failed (result 10: no TCP connection to the broker)')
  }
  assert.strictEqual(connectResultName('11'), '11: the TLS handshake with the broker failed')
})

test('the working-mode switch\'s lines, with the error code 0 in their head, name their steps', () => {
  const head = (fn, line) => `[2026-12-17 08:48:01] [  DEVMGR] Error Code: 0, [${fn}:${line}]-`
  assert.strictEqual(roadStep(`${head('xrv_ulvex_devmgr_mbb_iot_mode_switch', 763)}mode_switch mode=1 `),
    'switching the module to IoT mode')
  assert.strictEqual(roadStep(`${head('switch_to_iot', 702)}mode_switch mbbsim2iot_switch failed `),
    'mode switch failed (mbbsim2iot_switch)')
  assert.strictEqual(parseLogLine(`${head('switch_to_mbb', 750)}mode_switch iot2mbb switch success `).code, 0)
})

test('a broker address of a family the data call has no address of is named as refused, not as a name that did not resolve', () => {
  const { t, lines, log } = trackerAt()
  t.daemonStarted(1000000)
  log('connect host: ::1, port: 8883, user: xrv-device, tls: 1, payload security: 0')
  t.onDaemonLine('[     MQE] [_mqe_try_connect:492]-broker address ::1 refused: an IPv6 address, and the data call ' +
    'has no IPv6 address: Address family for hostname not supported ')
  t.onDaemonLine('[     MQE] [_mqe_try_connect:495]-mqtt dns failed ')
  log('dqn connect result: 9')
  assert.strictEqual(lines.pop(), 'client: platform connection failed (result 9: the broker\'s address ::1 was refused: ' +
    'an IPv6 address, and the data call has no IPv6 address: Address family for hostname not supported)')
  // The next attempt is judged by its own lines: a name that did not resolve.
  log('connect host: broker.example, port: 8883, user: xrv-device, tls: 1, payload security: 0')
  t.onDaemonLine('[     MQE] [_mqe_try_connect:495]-mqtt dns failed ')
  log('dqn connect result: 9')
  assert.strictEqual(lines.pop(), 'client: platform connection failed (result 9: the broker\'s host name did not resolve)')
})

test('a bootstrap answer the daemon refuses shows with its reason, and its settings are not counted as fetched', () => {
  const cases = [
    ['[bootstrap]: answer refused: access.port 70000 outside 1-65535',
      'bootstrap: answer refused: access.port 70000 outside 1-65535; its settings are not taken'],
    ['[bootstrap]: answer refused: a text holds a NUL character', 'bootstrap: answer refused: a text holds a NUL character; its settings are not taken'],
    ['[bootstrap]: answer without locate', 'bootstrap: answer refused: without locate; its settings are not taken'],
    ['[bootstrap]: answer is not JSON', 'bootstrap: answer refused: is not JSON; its settings are not taken'],
    ['[bootstrap]: answer for mcc 460 refused', null],
    ['[bootstrap]: status 200, 812 bytes', 'bootstrap: answer HTTP 200']
  ]
  for (const [text, want] of cases) assert.strictEqual(roadStep(`[BOOTSTRP] Error Code: -1, [parse:331]-${text} `), want, text)
  const { t, log } = trackerAt()
  t.daemonStarted(1000000)
  const connect = () => log('connect host: 127.0.0.1, port: 8883, user: xrv-device, tls: 1, payload security: 0')
  log('[bootstrap]: status 200, 812 bytes')
  log('[bootstrap]: answer refused: access.port 70000 outside 1-65535')
  assert.match(t.roadLine(), /\[ \] settings fetched/)
  // Settings in hand are those the client connects with; a later refused answer takes them back.
  connect()
  assert.match(t.roadLine(), /\[x\] settings fetched/)
  log('[bootstrap]: answer refused: access.port 70000 outside 1-65535')
  assert.match(t.roadLine(), /\[ \] settings fetched/)
  connect()
  assert.match(t.roadLine(), /\[x\] settings fetched/)
})

test('a message\'s time goes as the device writes it, YYYYMMDDhhmmss in UTC; one the user gives stays', () => {
  const at = new Date(Date.UTC(2026, 11, 6, 7, 3, 2))
  assert.strictEqual(messageTime(at), '20261206070302')
  assert.strictEqual(stamp({}, at).time, '20261206070302')
  assert.strictEqual(stamp({ time: '20250101000000' }, at).time, '20250101000000')
  assert.match(stamp({}).time, /^20\d{12}$/)
})

test('an action that does not do at once what its name says is said so as it is sent; a done answer without what it was for says why', () => {
  assert.match(actionNote({ type: 6, param1: '1', cid: 'console-2' }) || '',
    /^action: a real-time report first takes a fresh GNSS fix \(up to the GNSS acquisition time, .*the report follows the fix, cid="console-2"$/)
  for (const f of [{ type: 6, param1: '0' }, { type: 14, param1: '1' }, { type: 22 }]) assert.strictEqual(actionNote(f), null, JSON.stringify(f))
  const figures = [{ key: 'rx', value: '0' }, { key: 'tx', value: '0' }]
  assert.match(actionDoneWord({ type: 22 }, { traffic: { off: true } }) || '',
    /^action type 22 \(traffic figures\): done, but the answer carries no figures: traffic statistics are off on the device \(config set nts=1/)
  assert.match(actionDoneWord({ type: 22, params: [] }, null) || '', /traffic statistics are off/)
  assert.match(actionDoneWord({ type: 22 }, { traffic: { off: false } }) || '', /the device could not read its traffic record/)
  assert.strictEqual(actionDoneWord({ type: 22, params: figures }, null), null)
  assert.strictEqual(actionDoneWord({ type: 6 }, null), null)
  // The daemon's line on a traffic query without figures reaches the tracker.
  const { t } = trackerAt()
  t.onDaemonLine('[ TRAFFIC] [xrv_ulvex_cntmgr_get_iot_traffic_req:330]-[connection_manage]: read traffic nv file failed ')
  assert.deepStrictEqual(t.traffic && t.traffic.off, false)
  t.onDaemonLine('[ TRAFFIC] [xrv_ulvex_cntmgr_get_iot_traffic_req:334]-[connection_manage]:get data null ')
  assert.deepStrictEqual(t.traffic && t.traffic.off, true)
})

test('road tells the state now: what the device manager\'s modes stand for, a lost connection undoes its steps, an ended daemon every step', () => {
  const { t } = trackerAt()
  t.daemonStarted(1000000)
  t.onDaemonLine('[  DEVMGR] [log_transition:60]-mode IOT_CONNECTING_MODE_1/wm0 -> IOT_CONNECTING_MODE_1/wm1 by WORKING_MODE_SWITCH_7 ')
  assert.match(t.roadLine(), /^road: daemon running; device mode IOT_CONNECTING_MODE \(below OS: the module runs its own IoT link\), working mode 1 \(IoT\); \[ \] network time/)
  reachWholeRoad(t)
  // Connected, the IoT mode keeps its name: road says what the device is doing.
  assert.match(t.roadLine(), /^road: daemon running; device mode IOT_CONNECTING_MODE \(below OS: the module runs its own IoT link; connected to the platform over its own data call now\), working mode 1 \(IoT\); \[x\] network time, .*\[x\] first report published$/)
  t.onDaemonLine('[DQN_VORNAS] [x:72]-dqn connection lost ')
  assert.doesNotMatch(t.roadLine(), /connected to the platform/)
  // The basic information and the first report come once a daemon's life: a new connection does not bring them again.
  // And road says why the connection is not there.
  assert.match(t.roadLine(), /\[x\] network time, \[x\] settings fetched, \[ \] platform connection \(CONNACK 0\), \[ \] subscription, \[x\] basic information published, \[x\] first report published; not connected since [0-9.]+s: the connection was lost: the broker or the link ended it, not the device$/)
  t.onDaemonLine('[  DEVMGR] [log_transition:60]-mode IOT_CONNECTING_MODE_1/wm1 -> MBB_CONNECTING_MODE_6/wm3 by MBB_CONNECTED_6 ')
  assert.match(t.roadLine(), /device mode MBB_CONNECTING_MODE \(the notebook uses the module as its mobile broadband\), working mode 3 \(MBB: the notebook's link\)/)
  t.reach('connack')
  t.daemonEnded('restarting after a module reboot')
  assert.strictEqual(t.roadLine(), 'road: daemon restarting after a module reboot; [ ] network time, [ ] settings fetched, ' +
    '[ ] platform connection (CONNACK 0), [ ] subscription, [ ] basic information published, [ ] first report published')
})

test('the expected lines of a first start make one plain line; a start without them makes none', () => {
  const { t, lines, advance } = trackerAt()
  t.daemonStarted(1000000)
  const expected = [
    '[LOGGING_MGR] Error Code: -1, [xrv_ulvex_logging_nvram_read:89]-read failed ',
    '[ESIM_MGR] Error Code: 2308, [xrv_ulvex_esimsrv_nvram_read:149]-[esimsrv_log]: read esimsrv nvram fail ',
    '[ESIM_MGR] Error Code: -1, [xrv_ulvex_esimsrv_url_init:206]-[esimsrv_log]: read file failed,need to init ',
    '[    MQTT] [xrv_ulvex_mbedtls_save_x509_cert:180]-open file failed, fp:-1 '
  ]
  for (const l of expected) assert.strictEqual(t.onDaemonLine(l).told, true, l)
  // A fault of the same kind later on is not a first start's.
  assert.strictEqual(t.onDaemonLine('[ESIM_MGR] Error Code: 2301, [x:1]-profile download failed ').told, false)
  advance(6000)
  assert.deepStrictEqual(lines, ['daemon: 4 stored records not there yet, as on a new module: the defaults are taken and ' +
    'stored (expected on a fresh root; "log all" shows the lines)'])
  assert.strictEqual(t.onDaemonLine(expected[1]).told, false, 'the same line long after the start is a fault')
  const again = trackerAt()
  again.t.daemonStarted(1000000)
  again.advance(6000)
  assert.deepStrictEqual(again.lines, [])
})

test('the daemon\'s verdict on a wake-up SMS is a step of its own', () => {
  const cases = [
    ['sms sign verify fail.', /^SMS refused: its signature does not match/],
    ['sms member missing.', /^SMS refused: code, time or sign missing/],
    ['sms is not json.', /^SMS refused: not JSON/],
    ['unknown code value.', /^SMS refused: a code other than 00 and 01/],
    ['Not on demand mode, do not deal wakeup request.', /^SMS accepted \(signature good\) but ignored: the device is not in on-demand mode/],
    ['ondemand wakeup, cause: 1', /^wake-up: on-demand mode woken by an SMS$/],
    ['ondemand wakeup, cause: 0', /^wake-up: on-demand mode woken by an SMS asking for a new bootstrap first$/]
  ]
  for (const [text, want] of cases) assert.match(roadStep(`[DQN_VORNAS] [f:1]-${text} `) || '', want, text)
})

test('an action carries a command id of the console unless the user gives one; type 0 gets the length of its data', () => {
  assert.deepStrictEqual(completeAction({ type: 6, param1: '1' }, 7), { type: 6, param1: '1', cid: 'console-7' })
  assert.deepStrictEqual(completeAction({ type: 6, cid: 'mine' }, 7), { type: 6, cid: 'mine' })
  assert.deepStrictEqual(completeAction({ type: 0, param2: '0102' }, 1), { type: 0, param2: '0102', param1: '4', cid: 'console-1' })
  assert.deepStrictEqual(completeAction({ type: 0, param1: '4', param2: 'BEEF' }, 1).param1, '4')
  assert.throws(() => completeAction({ type: 0, param1: '0102' }, 1), /param2=<hex digits>/)
  assert.throws(() => completeAction({ type: 0, param1: '2', param2: '0102' }, 1), /length of param2 in hex digits: 4 here/)
  assert.throws(() => completeAction({ type: 0, param2: '01x2' }, 1), /hex digits/)
  assert.throws(() => completeAction({ type: 6, cid: 'c'.repeat(20) }, 1), /at most 19/)
})

test('every example help gives is a message the schema takes, and help shows it', () => {
  const root = loadSchema()
  assert.ok(root, 'the schema loads')
  for (const e of EXAMPLES.action) {
    const f = completeAction(stamp(fieldsOf('mqtt.Command.item', e.split(' '), root)), 1)
    assert.strictEqual(root.lookupType('mqtt.Command.item').verify(f), null, e)
    assert.ok(HELP.join(' ').includes(e), e)
  }
  for (const e of EXAMPLES.config) {
    fieldsOf('mqtt.Config.item', e.split(' '), root)
    assert.ok(HELP.join(' ').includes(e), e)
  }
})

test('a refused host command gets a hint where the daemon\'s log names the cause, none where it does not', () => {
  const imei = '864508030000001'
  const cases = [
    ['AT+QXRVLDIAG=1', ['take_one_number:21 AT+QXRVLDIAG: access locked'],
      /^the command is behind the access lock: "sim auth 864508030000001" gives the code, then AT\+QXAUTHCMD="<code>" opens the lock$/],
    ['AT+QXRVLCNT=1,1', ['refuse:17 AT+QXRVLCNT: refused by the diagnosis gate'], /^the diagnosis mode is off: AT\+QXRVLDIAG=1 turns it on/],
    ['AT+QXRVLSN=AB12,1', ['take:40 AT+QXRVLSN: parameter 1 invalid'], /^a text parameter goes in double quotes: AT\+QXRVLSN=\.\.\."AB12"/],
    // The access lock's code: each slip with its way out.
    ['AT+QXAUTHCMD=12AB34', ['check:109 AT+QXAUTHCMD: code parameter invalid'],
      /^the code goes after "=", as one text in double quotes: AT\+QXAUTHCMD="<code>" \("sim auth 864508030000001" gives the code\)$/],
    ['AT+QXAUTHCMD', ['run_line:94 AT+QXAUTHCMD without \'=\''], /^the code goes after "=", as one text in double quotes/],
    ['AT+QXAUTHCMD="12AB34"', ['check:118 AT+QXAUTHCMD: code does not match'],
      /^the code is not this module's: "sim auth 864508030000001" gives it$/],
    ['AT+QXRVLSPC?', ['run_line:84 AT+QXRVLSPC has no read handler'],
      /^AT\+QXRVLSPC has no read form \(AT\+QXRVLSPC has one form: AT\+QXRVLSPC=<op>\[,<value>\[,<value>\]\] \(op 0 to 11: the client's settings\)\)$/],
    // A command typed alone, as if it had a form of that kind: its forms.
    ['AT+QXRVLSER', ['run_line:95 AT+QXRVLSER without \'=\''],
      /^a command alone is no form of it: AT\+QXRVLSER has these forms: AT\+QXRVLSER=<mode> \(0 factory mode, 1 default mode, 2 IoT service mode; behind the access lock\); AT\+QXRVLSER\? reads it; AT\+QXRVLSER=\? lists its values$/],
    ['AT+QXRVLBS', ['run_line:95 AT+QXRVLBS without \'=\''], /^a command alone is no form of it: AT\+QXRVLBS has these forms: AT\+QXRVLBS=<op>,\.\.\. \(op 5 to 14: the bootstrap service\); AT\+QXRVLBS\? reads it$/],
    // An operation the command does not have: its forms, each operation named.
    ['AT+QXRVLCNT=9', ['run_daemon_command:139 AT+QXRVLCNT: operation 9 not served'],
      new RegExp('^AT\\+QXRVLCNT has no operation 9: AT\\+QXRVLCNT has one form: AT\\+QXRVLCNT=<op>\\[,\\.\\.\\.\\] \\(the data ' +
        'call: 0,<1 establish\\|2 release\\|3 redial>,"<apn>"; 1 reads its state; 2 its connection; 3 its retry figures; 4 its ' +
        'IoT traffic; 5,<0 reads\\|1 sets>\\[,"<time>"\\] the synchronised time\\)$')],
    ['AT+QXRVLBS=4,1', ['run_daemon_command:139 AT+QXRVLBS: operation 4 not served'],
      /^AT\+QXRVLBS has no operation 4: AT\+QXRVLBS has these forms: AT\+QXRVLBS=<op>,\.\.\. \(op 5 to 14: the bootstrap service\); AT\+QXRVLBS\? reads it$/],
    // A name the front end does not know: its reason, and where its names are.
    ['AT+QXRVLFOO=1', ['run_line:69 unknown command AT+QXRVLFOO'],
      /^the daemon's front end has no command AT\+QXRVLFOO: its own are the AT\+QXRVL\.\.\. commands of its table, AT\+QXAUTHCMD and AT\+QXESIMICCID/],
    // A quoted parameter that fails is not a quoting slip.
    ['AT+QXRVLSN="AB12",1', ['take:40 AT+QXRVLSN: parameter 2 invalid'], null],
    ['AT+QXRVLEN=1', [], null]
  ]
  for (const [line, texts, want] of cases) {
    const hint = refusalHint(line, texts, imei)
    if (want === null) assert.strictEqual(hint, null, line)
    else assert.match(hint || '', want, line)
  }
})

test('the device leaving the platform on purpose says why and what comes next; offline in on-demand mode road waits for no connection', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  reachWholeRoad(t)
  // A new keep-alive: the client leaves and comes back at once.
  log('set heart 60')
  log('Disconnect DQN connection ')
  log('dqn disconnected: 0')
  assert.deepStrictEqual(lines, ['client: leaving the platform on purpose: the keep-alive changed to 60 s: it reconnects at once with it',
    'client: disconnected; it reconnects in 1 s'])
  log('dqn connect result: 0')
  lines.length = 0
  // Into on-demand mode: a reconnect, then offline once the work time is over.
  log('set mode 2')
  log('Disconnect DQN connection ')
  assert.match(lines.pop(), /^client: leaving the platform on purpose: the connection mode changed to on-demand \(2\): it reconnects at once/)
  log('dqn disconnected: 0')
  log('dqn connect result: 0')
  assert.match(t.roadLine(), /; connection mode on-demand; \[x\] network time, .*\[x\] platform connection/)
  lines.length = 0
  log('Disconnect DQN connection ')
  log('dqn disconnected: 0')
  log('msg type: ondemand delay disconnect')
  log('msg type: XRV_ULVEX_CLIENT_PDN_RELEASE_REQ')
  assert.deepStrictEqual(lines, [
    'client: leaving the platform on purpose: the on-demand work time is over: it goes offline (the data call ends 5 s later) until woken',
    'client: offline in on-demand mode, the data call released; "wake" (a signed SMS), the offline timer or the EC brings ' +
    'it online (until then a platform message is lost)'])
  assert.strictEqual(t.offline, true)
  assert.match(t.roadLine(), /; connection mode on-demand, offline until woken \("wake", the offline timer or the EC\); \[x\] network time, \[x\] settings fetched, \[x\] basic information published, \[x\] first report published$/)
  // Woken: the connection's steps are waited for again.
  log('ondemand wakeup, cause: 1')
  assert.strictEqual(t.offline, false)
  assert.match(t.roadLine(), /connection mode on-demand; .*\[ \] platform connection \(CONNACK 0\)/)
  // A connect request while a connection exists is no failure.
  lines.length = 0
  log('dqn connect result: 8')
  assert.deepStrictEqual(lines, ['client: already connected (result 8, busy: a connection exists); it stays up, nothing further'])
  // The same mode again reconnects nothing: the next disconnect is the work time's.
  log('set mode 2')
  log('Disconnect DQN connection ')
  assert.match(lines.pop(), /the on-demand work time is over/)
  advance(1000)
})

test('the real-time report\'s timer waits with its period named, and long waits show their line less often', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  log('set rpt 1')
  log('AC mode, use acRpt: 3600')
  assert.match(t.roadLine(), /waiting: next real-time report \(report period 3600 s on AC power\): 3600 s left \(due at 3600s\)$/)
  advance(1200000)
  // 20 minutes: a line every 10 minutes while over 10 minutes are left.
  assert.deepStrictEqual(lines.filter(l => l.startsWith('waiting:')), [
    'waiting: next real-time report (report period 3600 s on AC power): 3000 s left (due at 3600s)',
    'waiting: next real-time report (report period 3600 s on AC power): 2400 s left (due at 3600s)'])
  // Its timer stops with the connection, and a new connection arms it for what is left.
  log('dqn connection lost')
  assert.doesNotMatch(t.roadLine(), /waiting/)
  advance(60000)
  log('dqn connect result: 0')
  assert.match(t.roadLine(), /waiting: next real-time report \(report period 3600 s on AC power\): 2340 s left \(due at 3600s\)$/)
  // Switched off, it waits no more; on battery the battery's period counts.
  log('set rpt 0')
  log('DC mode, use dcRpt: 900')
  assert.doesNotMatch(t.roadLine(), /waiting/)
  log('set rpt 1')
  log('DC mode, use dcRpt: 900')
  assert.match(t.roadLine(), /waiting: next real-time report \(report period 900 s on battery\)/)
})

test('a refused host AT command shows the daemon\'s own lines on it, whatever their tag, and no other command\'s', () => {
  // As the daemon logged two refused settings and a count of parameters it
  // does not take, with other threads' lines and the front end's steps between.
  const log = [
    '[     NVM] [read_ap:126]-Open nvm file failed. ',
    '[     ATR] [run_line:74]-host command AT+QXRVLSPC, set form ',
    '[     NVM] [xrv_pal_nvm_read:245]-Read nvm from AP success. ',
    '[     MEM] [xrv_pal_malloc:19]-malloc: 0x55555ebe7de0 120 ',
    '[     ATR] [run_daemon_command:76]-AT+QXRVLSPC set form, 3 parameters ',
    '[     ATR] [xrv_pal_at_forward:247]-request {5, 6} of 48 bytes to the daemon ',
    '[  CNTMGR] [retry:187]-data call fail, retry count 1 ',
    '[DQN_VORNAS] [accepted:79]-set tmin 0 refused: out of range (1 to 4294967 s) ',
    '[DQN_VORNAS] [set:128]-host setting refused, nothing changed ',
    '[ TEST_AT] [xrv_ulvex_test_at_cmd_msg_callback:248]-callback(0x5) res(7) ',
    '[     ATR] [run_line:74]-host command AT+QXRVLDEV, set form ',
    '[     ATR] [run_daemon_command:76]-AT+QXRVLDEV set form, 4 parameters ',
    '[     ATR] [run_dev_nv_op:189]-xrv_ulvex_device_manager_set_devmode_switch_time_req: num_params invalid ',
    '[  DEVMGR] [send_line:77]-[mbim filter]: AT cmd is AT+QXRVLA2D=4,2 ',
    '[     ATR] [run_line:74]-host command AT+QXRVLA2D, set form ',
    '[     ATR] [run_line:74]-host command AT+QXRVLSPC, set form ',
    '[DQN_VORNAS] [accepted:79]-set AcRpt 0 refused: out of range (1 to 4294967 s) ',
    '[     ATR] [run_line:69]-unknown command at+qxrvlfoo ',
    '[     ATR] [run_line:74]-host command AT+QXAUTHCMD, set form ',
    '[     ATR] [run_line:94]-AT+QXAUTHCMD without \'=\' '
  ].map((l, i) => ({ seq: i + 1, p: parseLogLine(l) }))
  const cases = [
    // [the command, the line after which its own are looked for, its first line, its reasons]
    ['AT+QXRVLSPC=3,0,14400', 0, 2, ['set tmin 0 refused: out of range (1 to 4294967 s)', 'host setting refused, nothing changed']],
    ['AT+QXRVLDEV=3,0,1,1', 2, 11, ['xrv_ulvex_device_manager_set_devmode_switch_time_req: num_params invalid']],
    // The same name again: the command after the first one's lines; the daemon's own command ends the one before.
    ['AT+QXRVLSPC=1,0,5', 11, 16, ['set AcRpt 0 refused: out of range (1 to 4294967 s)']],
    ['AT+QXRVLFOO=1', 16, 18, ['unknown command at+qxrvlfoo']],
    ['at+qxauthcmd', 16, 19, ['AT+QXAUTHCMD without \'=\'']]
  ]
  for (const [line, from, first, reasons] of cases) {
    const w = atWindow(line, log, from)
    assert.strictEqual(w && w.seq, first, line)
    assert.deepStrictEqual(atReasons(w.lines), reasons, line)
  }
  // A command whose lines are not there has none.
  for (const [line, from] of [['AT+QXRVLEN?', 0], ['AT+QXRVLFO=1', 0], ['AT+QXRVLSPC=1,0,5', 16]]) {
    assert.strictEqual(atWindow(line, log, from), null, line)
  }
})

test('a refused host command shows every line its handler wrote, whatever its manager, tag or words', () => {
  // One refused command per manager, as the daemon logs it: the front end's
  // steps, the handler's lines in its manager's own words (some under an inner
  // tag of their own), the allocation trace, a step that went well, and the
  // dispatcher's result code.
  const cases = [
    ['AT+QXRVLBS=6,"https://bad host/x"', 'BOOTSTRAP', '[bootstrap]: bootstrap url holds a space',
      'bootstrap url holds a space'],
    ['AT+QXRVLBS=6,""', 'BOOTSTRAP', '[bootstrap]: bootstrap url empty', 'bootstrap url empty'],
    ['AT+QXRVLSPC=4,70000', 'DQN_VORNAS', 'keep-alive 70000 above the broker\'s 65535', 'keep-alive 70000 above the broker\'s 65535'],
    ['AT+QXRVLDEV=1,9,9', 'DEVMGR', 'event 9 lies past the event table', 'event 9 lies past the event table'],
    ['AT+QXRVLESIM=9,1', 'ESIMSRV', '[esimsrv_log]: query period 1 under a minute', 'query period 1 under a minute'],
    ['AT+QXRVLRECO=1,9,1', 'RECOVERY', 'column 9 past the table', 'column 9 past the table'],
    ['AT+QXRVLEC=3,1', 'ECMGR', '[ec]: link busy with a transfer', 'link busy with a transfer'],
    ['AT+QXRVLLOG=2,7', 'LOGGING', 'log mode 7 is not one the logger keeps', 'log mode 7 is not one the logger keeps']
  ]
  for (const [line, tag, said, shown] of cases) {
    const name = line.split('=')[0]
    const log = [
      `[     ATR] [run_line:74]-host command ${name}, set form `,
      `[     ATR] [run_daemon_command:76]-${name} set form, 2 parameters `,
      '[     ATR] [xrv_pal_at_forward:247]-request {5, 6} of 48 bytes to the daemon ',
      '[     MEM] [xrv_pal_malloc:19]-malloc: 0x55555ebe7de0 120 ',
      '[     NVM] [xrv_pal_nvm_read:245]-Read nvm from AP success. ',
      '[     NVM] [xrv_pal_nv_read:231]-nv_index is:14. ',
      `[${tag}] [handle:12]-${said} `,
      '[ TEST_AT] [xrv_ulvex_test_at_cmd_msg_callback:248]-callback(0x5) res(-1) '
    ].map((l, i) => ({ seq: i + 1, p: parseLogLine(l) }))
    const w = atWindow(line, log, 0)
    assert.deepStrictEqual(atReasons(w.lines), [shown], line)
  }
})

test('a refused host command the module answers itself gets a word; one the daemon refused for its count of parameters, its form', () => {
  assert.match(moduleAtWord('AT+CFOO'), /^the module's AT service knows no command AT\+CFOO and answers ERROR for it \(its own: AT, AT\+CFSN, .*the daemon's, which it forwards: AT\+QXRVL\.\.\./)
  assert.match(moduleAtWord('AT+BODYSARON=1,x'), /^the module answers AT\+BODYSARON itself and refused this form of it/)
  const cases = [
    ['AT+QXRVLBS=5', /^AT\+QXRVLBS=5,0 sends the next settings request to the bootstrap service, past its cache/],
    ['AT+QXRVLDEV=3,0,1,1', /^AT\+QXRVLDEV=3 reads the device manager's switch times, AT\+QXRVLDEV=3,<item>,<s> sets one/],
    ['AT+QXRVLSPC=3,5', /^AT\+QXRVLSPC=3 reads tmin and tmax, AT\+QXRVLSPC=3,<tmin s>,<tmax s> sets both$/],
    // One parameter too many on a text operation, and one too few on a pair.
    ['AT+QXRVLBS=6,"https://ok.example.com/x",7', /^AT\+QXRVLBS=6,"<url>" sets the bootstrap service's URL/],
    ['AT+QXRVLBS=9,"broker.example.com"', /^AT\+QXRVLBS=9,"<broker host>","<mcc>"/]
  ]
  for (const [line, want] of cases) {
    assert.match(refusalHint(line, [`forward_bs_number:68 xrv_ulvex_x_req: num_params invalid`]) || '', want, line)
  }
  // Another reason is no count's.
  assert.strictEqual(refusalHint('AT+QXRVLBS=5,1', ['take:1 AT+QXRVLBS: value refused']), null)
})

test('a refused configuration shows every field the daemon refused, whether its lines come before the answer or after it', () => {
  // A number out of its range, and a text longer than its field.
  const refused = ['set acrpt 0 refused: out of range (1 to 4294967 s)', 'set heart -5 refused: out of range (0 to 65535 s)',
    'set locate refused: 11 characters (at most 10)']
  const lines = [...refused, 'config set refused, nothing changed']
  const want = [...refused.map(l => `device: refused the configuration: the daemon says "${l}"`), 'device: nothing of the message was stored']
  const watch = () => {
    const r = { told: [], timers: [], done: 0 }
    r.w = new ConfigRefusal('7', l => r.told.push(l), () => r.done++, 3000, (fx, ms) => r.timers.push({ fx, ms }))
    return r
  }
  // Lines first, then the answer: told at once.
  let r = watch()
  for (const l of ['set mode 1 accepted', ...lines]) r.w.line(l)
  assert.deepStrictEqual(r.told, [])
  r.w.refusedNow()
  assert.deepStrictEqual([r.told, r.timers.length, r.done], [want, 0, 1])
  // The answer first: the lines are waited for and told as the closing one comes.
  r = watch()
  r.w.refusedNow()
  assert.deepStrictEqual(r.told, [])
  for (const l of lines) r.w.line(l)
  assert.deepStrictEqual([r.told, r.done], [want, 1])
  r.timers[0].fx()
  r.w.line('set tmin 0 refused: out of range (1 to 4294967 s)')
  assert.deepStrictEqual(r.told, want, 'told twice, or a later line taken')
  // The lines never come: after the bound the console says that none named a field.
  r = watch()
  r.w.refusedNow()
  assert.strictEqual(r.timers[0].ms, 3000)
  r.timers[0].fx()
  assert.deepStrictEqual(r.told, ['device: refused the configuration; the daemon\'s log names no field ("log all" shows its lines)'])
})

test('a refused configuration shows the fields and reasons its answer carries, also when no log line names a field', () => {
  const cases = [
    // A record the writer refused: its log line names no "set" field.
    [['dqn config record refused: Token holds a control character (0x0D)', 'config set refused, nothing changed'],
      { error: 1, status: 2, reason: 'Token', detail: 'stored record refused: Token holds a control character (0x0D)' },
      ['device: refused the configuration: the answer says "stored record refused: Token holds a control character (0x0D)"']],
    // Two fields refused: each told as the answer gives it.
    [[], { error: 1, status: 2, reason: 'acrpt,locate', detail: 'acrpt 0 refused: out of range (1 to 4294967 s); locate refused: 11 characters (at most 10)' },
      ['device: refused the configuration: the answer says "acrpt 0 refused: out of range (1 to 4294967 s)"',
        'device: refused the configuration: the answer says "locate refused: 11 characters (at most 10)"']],
    // Not stored.
    [[], { error: 1, status: 2, detail: 'not stored: the device could not write its configuration' },
      ['device: refused the configuration: the answer says "not stored: the device could not write its configuration"']]
  ]
  for (const [lines, answer, want] of cases) {
    const r = { told: [], timers: [], done: 0 }
    const w = new ConfigRefusal('7', l => r.told.push(l), () => r.done++, 3000, (fx, ms) => r.timers.push({ fx, ms }))
    for (const l of lines) w.line(l)
    w.refusedNow(answer)
    // Told at once, without waiting for the log.
    assert.deepStrictEqual([r.told, r.timers.length, r.done], [[...want, 'device: nothing of the message was stored'], 0, 1], answer.detail)
    w.line('set tmin 0 refused: out of range (1 to 4294967 s)')
    w.refusedNow(answer)
    assert.strictEqual(r.told.length, want.length + 1, 'told twice')
  }
})

test('a switch time the host sets is said to hold until the daemon\'s next start', () => {
  assert.match(hostSetNote('AT+QXRVLDEV=3,1,777') || '', /^device manager: this switch time holds until the daemon's next start, when the client sets the five times again from the cloud configuration/)
  assert.match(hostSetNote('at+qxrvldev=3, 5, 600') || '', /holds until the daemon's next start/)
  for (const line of ['AT+QXRVLDEV=3', 'AT+QXRVLDEV=4,600', 'AT+QXRVLSPC=4,45', 'AT+QXRVLDEV=3,1']) {
    assert.strictEqual(hostSetNote(line), null, line)
  }
})

test('a whole number that does not fit its field is refused before it is sent; one that fits goes as typed', () => {
  const root = loadSchema()
  const cases = [
    // [type, words, the fields sent, or the refusal]
    ['mqtt.Config.item', ['acrpt=4294967297'], /acrpt: 4294967297 does not fit the field \(int32: -2147483648 to 2147483647\); .* not sent/],
    ['mqtt.Config.item', ['heart=2147483648'], /heart: 2147483648 does not fit the field \(int32: /],
    ['mqtt.Config.item', ['tmin=-2147483649'], /tmin: -2147483649 does not fit the field \(int32: /],
    ['mqtt.Command.item', ['type=4294967302'], /type: 4294967302 does not fit the field \(int32: /],
    ['mqtt.Config.item', [`lat=1${'0'.repeat(400)}`], /lat: 10+ does not fit a double; not sent/],
    // The bounds themselves fit, and a value the device's own ranges refuse reaches it as typed.
    ['mqtt.Config.item', ['acrpt=2147483647', 'tmin=-2147483648', 'heart=-5'], { acrpt: 2147483647, tmin: -2147483648, heart: -5 }],
    ['mqtt.Command.item', ['type=6', 'param1=4294967297'], { type: 6, param1: '4294967297' }]
  ]
  for (const [type, words, want] of cases) {
    if (want instanceof RegExp) assert.throws(() => fieldsOf(type, words, root), want, words.join(' '))
    else assert.deepStrictEqual(fieldsOf(type, words, root), want, words.join(' '))
  }
})

// The location service's and the client's lines of one positioning, as the daemon logs them.
const LOCATE = {
  asked: '[LOCATION_SRV] [xrv_ulvex_location_srv_a_locate_req:373]-receive single dqn location cmd ',
  stored: '[LOCATION_SRV] [xrv_ulvex_location_get_by_gps:137]-get location info from cellid list: lat 48.117298, lng 11.516666 ',
  gnssFailed: '[LOCATION_SRV] Error Code: -1, [xrv_ulvex_a_locate_process:430]-[location_srv]get location data by gps fail ',
  lbsFailed: '[LOCATION_SRV] Error Code: -1, [xrv_ulvex_a_locate_process:450]-[location_srv]get location data by lbs fail ',
  done: mode => `[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_a_locate_callback:92]-locate done, mode: ${mode} `
}

test('a positioning\'s end says how it went: a fresh GNSS fix, a stored one reused, no fix, or the cell-based service', () => {
  const cases = [
    [[LOCATE.done(1)], 'location: positioning done (GNSS: a fresh fix)'],
    // A GNSS request answered from the store reports mode 0, as a cell-based one does.
    [[LOCATE.stored, LOCATE.done(0)], 'location: positioning done (GNSS asked: a fix stored for this cell and signal level ' +
      'within the last 6 hours is reused, so the receiver is not started; it reports as locate_mode 0, and glat/glng with ' +
      'their age are the last fresh fix)'],
    [[LOCATE.gnssFailed, LOCATE.done(0)], 'location: positioning done (GNSS: no fix within the acquisition time; no position (locate_mode 0))'],
    [[LOCATE.done(0)], 'location: positioning done (cell-based)'],
    [[LOCATE.lbsFailed, LOCATE.done(-1)], 'location: positioning done (no position: the cell-based location service gave none)'],
    // The way of one run is not taken for the next one's.
    [[LOCATE.stored, LOCATE.done(0), LOCATE.asked, LOCATE.done(0)], 'location: positioning done (cell-based)']
  ]
  for (const [log, want] of cases) {
    const { t, lines } = trackerAt()
    t.daemonStarted(1000000)
    t.onDaemonLine(LOCATE.asked)
    for (const l of log) t.onDaemonLine(l)
    assert.strictEqual(lines.filter(l => l.startsWith('location:')).pop(), want, log.join(' | '))
  }
})

test('what the device publishes shows each number that needs it named: statuses, the unasked version report, seconds of offline_time, a fix\'s age', () => {
  const root = loadSchema()
  const cases = [
    ['action/result', { txid: '7', type: 6, error: 0, status: 6 }, 'action/result: txid="7" type=6 error=0 status=6 (COMMAND_DONE)'],
    ['action/result', { txid: '7', type: 7, error: 1, status: 7 }, 'action/result: txid="7" type=7 error=1 status=7 (COMMAND_FAILED)'],
    ['config/set/result', { txid: '8', error: 1, status: 2 }, 'config/set/result: txid="8" error=1 status=2 (CONFIG_SET_FAILED)'],
    // What the device sends unasked on each connect.
    ['config/get/result', { txid: '0', version: '0', p_ver: '1.7' },
      'config/get/result (sent unasked, as on each connect: the configuration version the device holds, and p_ver, the ' +
      'format of its configuration messages): txid="0" version="0" p_ver="1.7"'],
    // The answer to config get: the offline time in the record's seconds.
    ['config/get/result', { txid: '9', mode: 1, offline_time: 86400 },
      'config/get/result: txid="9" mode=1 offline_time=86400 (seconds, as the device stores it; config set takes minutes)'],
    ['report', { txid: '4', locate_mode: 0, glat: 48.1, age: 325 },
      'report: txid="4" locate_mode=0 glat=48.1 age=325 (s since the last fresh GNSS fix, glat/glng)'],
    ['info', { txid: '1', model: 'm' }, 'info: txid="1" model="m"']
  ]
  for (const [kind, fields, want] of cases) assert.strictEqual(describePublished(kind, fields, root), want, kind)
})

// An action type 0 whose EC never answered, an unknown type and a report
// without its parameter, as the daemon logged them (the EC's data sent three
// times, then given up).
const ACTION_LINES = [
  '[DQN_VORNAS] [handle_action:253]-action type: 0, txid: 832659256, cid: console-7 ',
  '[      EC] [send_result_handle:224]-send ec data(cmd) success!^_^ ',
  '[      EC] [xrv_ulvex_ecmgr_send_retry_timeout:472]-The number of sending attempts exceeded the retry maximum: 2 ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_ec_result_callback:695]-ec data process done, need to publish result: 1 ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_queue_process:350]-PC client task process ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_queue_process:356]-msg id: 26 ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_rep_act_result_process:328]-entering, txid: 832659256 ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_rep_act_result_process:344]-action_type is 0, act_result is :400 ',
  '[DQN_VORNAS] [handle_action:253]-action type: 7, txid: 11, cid: console-3 ',
  '[DQN_VORNAS] [act_unsupported:90]-action wake up. ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_rep_act_result_process:344]-action_type is 7, act_result is :415 ',
  '[DQN_VORNAS] [handle_action:253]-action type: 2, txid: 12, cid: console-4 ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_rep_act_result_process:344]-action_type is 2, act_result is :415 ',
  '[DQN_VORNAS] [handle_action:253]-action type: 6, txid: 13, cid: console-5 ',
  '[DQN_VORNAS] [act_report:110]-wrong param! ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_rep_act_result_process:344]-action_type is 6, act_result is :400 ',
  // Data for the EC that the EC refused: no retries used up.
  '[DQN_VORNAS] [handle_action:253]-action type: 0, txid: 14, cid: console-6 ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_rep_act_result_process:344]-action_type is 0, act_result is :400 ',
  // A locate of a mode the device does not have: not supported, for its parameter.
  '[DQN_VORNAS] [handle_action:253]-action type: 14, txid: 15, cid: console-8 ',
  '[DQN_VORNAS] Error Code: 0, [act_locate:143]-open a location failed for param: 2. ',
  '[DQN_VORNAS] [act_locate:160]-a locate req in working mode, do nothing ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_rep_act_result_process:344]-action_type is 14, act_result is :415 '
]

test('a refused action names its result and why, where the type or the EC tells, without a hint about parameters that are not the cause', () => {
  const log = new ActionLog()
  for (const l of ACTION_LINES) log.line(parseLogLine(l))
  const cases = [
    ['832659256', 0, ['device: refused action type 0 (data for the EC): bad request (400): the EC never answered the data: ' +
      'the module sent it 3 times and gave up']],
    ['11', 7, ['device: refused action type 7 (wake up): not supported (415): the device knows the type but does not carry it out']],
    ['12', 2, ['device: refused action type 2: not supported (415): the device knows no action of type 2 (its types: 0 data ' +
      'for the EC, 6 report now, 7 wake up, 8 start up, 9 unlock, 14 locate now, 17 settings back to their defaults, ' +
      '18 log upload now, 22 traffic figures, 99 firmware upgrade)']],
    ['13', 6, ['device: refused action type 6 (report now): bad request (400)',
      'device: refused action type 6 (report now): the daemon says "wrong param!"',
      'hint: action type 6 (report now) takes param1=0 (basic information) or param1=1 (real-time report)']],
    ['14', 0, ['device: refused action type 0 (data for the EC): bad request (400)',
      'hint: action type 0 (data for the EC) takes param2=<hex digits> (param1, their count, is filled in)']],
    // Not supported for a parameter of a type the device carries out: the form it takes.
    ['15', 14, ['device: refused action type 14 (locate now): not supported (415)',
      'device: refused action type 14 (locate now): the daemon says "open a location failed for param: 2."',
      'hint: action type 14 (locate now) takes param1=0 (cell-based) or param1=1 (GNSS)']]
  ]
  for (const [txid, type, want] of cases) assert.deepStrictEqual(actionRefusal(type, log.get(txid)), want, txid)
  // Without the daemon's lines (a log that did not keep up) the console names what it can.
  assert.deepStrictEqual(actionRefusal(9, undefined), ['device: refused action type 9 (unlock): the device knows the type but does not carry it out'])
})

test('a log upload says what became of it; other lines of logging say nothing', () => {
  const cases = [
    ['[LOGGING_MGR] Error Code: 7, [upload_window:82]-temp pool is null ', /^nothing was uploaded: the device's log holds no lines yet/],
    ['[LOGGING_MGR] [xrv_ulvex_logging_send_log_to_DQN:158]->>>>>>>>>>Update Log Success!<<<<<<<<<< ', /^the log was uploaded$/],
    ['[LOGGING_MGR] Error Code: -1, [upload_window:96]-upload fail ', /^the upload failed: the daemon says "upload fail"$/],
    ['[LOGGING_MGR] [run_handler:123]-event id: 4, message: 0 ', null],
    ['[DQN_VORNAS] [x:1]-temp pool is null ', null]
  ]
  for (const [line, want] of cases) {
    const said = uploadOutcome(parseLogLine(line))
    if (want === null) assert.strictEqual(said, null, line)
    else assert.match(said || '', want, line)
  }
})

test('a change of the host shows the device manager\'s reaction, and its silence says why', () => {
  const cases = [
    ['event task: sim_id: 2, event: MBB_CONNECTED_6, cause: MBB_CONNECTED_65', 'device manager took host power on as event MBB_CONNECTED_6 (cause MBB_CONNECTED_65)'],
    ['usb ready or timeoutafter 4 when moudle power on', 'device manager: the host\'s USB ends its power-up wait (after 4 tries)'],
    // The power-up event posted again while it waits is no reaction.
    ['event task: sim_id: 2, event: MOUDLE_POWER_ON_0, cause: MODULE_STARTUP_0', null],
    ['Need to wait usb enum in 3', null]
  ]
  for (const [text, want] of cases) assert.strictEqual(hostReaction(text, 'host power on'), want, text)
  assert.match(hostSilence(true), /while the module powers up it waits for the host's USB to be configured/)
  assert.match(hostSilence(false), /only while the module powers up; after that .* only through the notebook's MBIM driver and MBIM filter driver/)
})

test('an SMS the daemon did not hear of, and one it left unread, say why', () => {
  const { t, lines, log } = trackerAt()
  t.daemonStarted(1000000)
  assert.match(smsSilence(t.smsListening), /does not listen to the module's message service yet: it registers once the module's power-up/)
  log('mode IOT_CONNECTING_MODE_1/wm0 -> IOT_CONNECTING_MODE_1/wm0 by BELOW_OS_ENTRY_1')
  t.onDaemonLine('[     SMS] [xrv_pal_sms_store_state_indication_register:312]-wms xrv_pal_set_event_report_req success. ')
  assert.match(smsSilence(t.smsListening), /^no word of the daemon on it within 5 s/)
  lines.length = 0
  t.onDaemonLine('[  DEVMGR] [xrv_ulvex_devmgr_sms_store_state_ind_cb:12]-current work mode is not iot_wm, don\'t need process sms ')
  assert.deepStrictEqual(lines, ['SMS not read: the device manager takes SMS only in IoT working mode (1), and it is in working ' +
    'mode 0 now; the message stays in the module\'s store, unread'])
  // A new daemon has to register again.
  t.daemonEnded('restarting after a module reboot')
  assert.strictEqual(t.smsListening, false)
})

test('a data call that ends under the platform connection is no disconnect on purpose; one the console cannot explain is not called one', () => {
  const { t, lines, log } = trackerAt()
  t.daemonStarted(1000000)
  log('conmgr abnormal disconnect, result 1, net code: 3')
  log('mqtt state: 3, need to disconnect dqn')
  log('Disconnect DQN connection ')
  assert.deepStrictEqual(lines, ['client: the data call ended (network code 3): the platform connection cannot outlive it, so the ' +
    'client closes it; the connection manager dials again and the client reconnects once the call is up'])
  assert.strictEqual(t.leftOnPurpose, null)
  log('dqn connect result: 0')
  lines.length = 0
  log('Disconnect DQN connection ')
  assert.deepStrictEqual(lines, ['client: leaving the platform: its client closes the connection for a reason the console does not ' +
    'know ("log all" shows the daemon\'s lines)'])
  assert.strictEqual(t.leftOnPurpose, null)
})

test('a daemon line a watcher has told in its own words is not shown as it stands; other lines are', () => {
  const { t } = trackerAt()
  t.daemonStarted(1000000)
  const seen = []
  const w = t.watch({ ms: 60000, line: p => { seen.push(p.text); return uploadOutcome(p) !== null } })
  assert.strictEqual(t.onDaemonLine('[LOGGING_MGR] Error Code: 7, [upload_window:82]-temp pool is null ').told, true)
  assert.strictEqual(t.onDaemonLine('[LOGGING_MGR] Error Code: 5, [x:1]-some other fault ').told, false)
  w.done()
  assert.strictEqual(t.onDaemonLine('[LOGGING_MGR] Error Code: 7, [upload_window:82]-temp pool is null ').told, false)
  assert.deepStrictEqual(seen, ['temp pool is null', 'some other fault'])
})

// The platform's journals as a control server would give them.
async function platformAnswering (journals) {
  const http = require('http')
  const server = http.createServer((req, res) => {
    const route = new URL(req.url, 'http://x').pathname
    res.setHeader('content-type', 'application/json')
    res.end(JSON.stringify(route === '/mqtt/connections' ? { connections: journals.connections }
      : route === '/mqtt/subscriptions' ? { subscriptions: journals.subscriptions }
        : route === '/dqn/published' && journals.published ? { messages: journals.published }
          : route === '/mqtt/published' && journals.raw ? { messages: journals.raw } : {}))
  })
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
  return { server, base: `http://127.0.0.1:${server.address().port}` }
}

// A server's end, its connections with it.
function closed (server) {
  return new Promise(resolve => { server.close(resolve); server.closeAllConnections() })
}

test('a subscription the platform read is a step of the road only while the connection it came on is up', async () => {
  const conn = (seq, state) => ({ seq, state, returnCode: 0, clientId: '864508030000001', transport: 'tls', remote: '127.0.0.1:1' })
  const sub = connSeq => ({ seq: 1, clientId: '864508030000001', connSeq, topic: 'device/864508030000001/#', qos: 0, granted: 0 })
  const cases = [
    // The connection ended between its subscription and the poll that reads both.
    ['ended', [conn(3, 'dropped')], 3, false],
    ['up', [conn(3, 'accepted')], 3, true],
    ['an older one ended, the newest is up', [conn(4, 'accepted'), conn(3, 'dropped')], 4, true],
    ['the newest ended', [conn(3, 'accepted'), conn(4, 'closed')], 4, false],
    ['a newer one came since', [conn(3, 'accepted'), conn(4, 'accepted')], 3, false],
    // The connections were read a moment before the subscription: its
    // connection still open there, or not there at all (the older one ended).
    ['its connection read before its CONNACK', [conn(3, 'dropped'), { ...conn(4, 'open'), returnCode: null }], 4, true],
    ['its connection not yet among those read', [conn(3, 'dropped')], 4, true]
  ]
  for (const [name, connections, connSeq, reached] of cases) {
    const { server, base } = await platformAnswering({ connections, subscriptions: [sub(connSeq)] })
    try {
      const { t } = trackerAt()
      // Each poll waits for the platform's answer, however long a loaded machine takes to give it.
      const watch = new PlatformWatch(base, '864508030000001', t, undefined, { out: () => {}, timeoutMs: 0 })
      await watch.pollConnections()
      await watch.pollSubscriptions()
      assert.strictEqual(t.reached.has('subscribe'), reached, name)
    } finally {
      await closed(server)
    }
  }
})

test('the daemon\'s log is read before a publication the platform recorded is shown, decoded or not', async () => {
  const cases = [
    ['decoded', { published: [{ seq: 1, kind: 'report', fields: { cid: 'console-2' } }] }, /^device -> report: /],
    ['not decoded', { raw: [{ seq: 1, topic: 'device/864508030000001/report', payloadBase64: 'AAE=' }] }, /^device -> device\/864508030000001\/report: 2 bytes/]
  ]
  for (const [name, journals, shown] of cases) {
    const { server, base } = await platformAnswering({ connections: [], subscriptions: [], ...journals })
    try {
      const said = []
      const { t } = trackerAt()
      // The log holds the line the daemon wrote before it published; only a read brings it.
      const watch = new PlatformWatch(base, '864508030000001', t, undefined,
        { out: l => said.push(l), timeoutMs: 0, catchUp: () => said.push('daemon: locate done, mode: 1') })
      await watch.pollPublished()
      const at = said.findIndex(l => shown.test(l))
      assert.ok(at > 0, `${name}: ${said}`)
      assert.strictEqual(said[at - 1], 'daemon: locate done, mode: 1', `${name}: ${said}`)
    } finally {
      await closed(server)
    }
  }
})

test('a platform that stops answering says so once, but not while the run ends', async () => {
  const cases = [['running', false, 1], ['ending', true, 0]]
  for (const [name, ending, lines] of cases) {
    // A port where nothing listens any more, as the platform's once it has ended.
    const { server, base } = await platformAnswering({ connections: [], subscriptions: [] })
    await closed(server)
    const said = []
    const { t } = trackerAt()
    const watch = new PlatformWatch(base, '864508030000001', t, undefined, { out: l => said.push(l), quiet: () => ending })
    await watch.poll()
    await watch.poll()
    assert.strictEqual(said.filter(l => /^platform: control interface not answering/.test(l)).length, lines, `${name}: ${said}`)
  }
})

test('--for counts from where the lines\' times count, not from the moment the console is ready to wait', () => {
  // This module's load is 0.0s; the time since then is taken from the wait. The
  // run is long enough that the tests before this one, however slowly a loaded
  // machine runs them, cannot have used it up.
  const now = Date.now()
  assert.ok(forLeftMs(10, now) <= 10000)
  assert.strictEqual(forLeftMs(3600, now + 800) - forLeftMs(3600, now + 2800), 2000)
  assert.strictEqual(forLeftMs(1, now + 5000), 0)
})

test('the waits after a first CONNACK refusal and after a reset by action 17 are the daemon\'s, not a reconnect in 1 s', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  reachWholeRoad(t)
  // A reset: the client leaves, and the bootstrap's answer decides when it connects.
  log('action type: 17, txid: 5, cid: console-1')
  log('Disconnect DQN connection ')
  log('dqn disconnected: 0')
  assert.deepStrictEqual(lines, [
    'client: leaving the platform on purpose: the settings were reset to their defaults (action 17): new settings from ' +
    'the bootstrap: it asks the bootstrap for them and connects with what it takes',
    'client: disconnected; it asks the bootstrap for new settings now and connects once it has taken them (the ' +
    'bootstrap\'s lines below show its answer and any wait)'])
  // The next own disconnect is a plain reconnect again.
  lines.length = 0
  log('set heart 60')
  log('Disconnect DQN connection ')
  log('dqn disconnected: 0')
  assert.strictEqual(lines[1], 'client: disconnected; it reconnects in 1 s')
  // A first refusal: the settings fetched again in 5 s, waited for on the road.
  lines.length = 0
  log('attempt ended at waiting for CONNACK (refused): forced bootstrap')
  assert.deepStrictEqual(lines, ['client: a first refusal in a row: the settings are fetched again past the bootstrap\'s ' +
    'cache in 5 s (due at 5s), so that the next attempt carries fresh credentials'])
  advance(2000)
  assert.match(t.roadLine(), /waiting: settings fetched again after the refusal: 3 s left \(due at 5s\)/)
  log('begin bootstrap')
  assert.doesNotMatch(t.roadLine(), /settings fetched again after the refusal/)
})

// The checkout the console runs in: the device's own rules are read from it.
const TREE = path.resolve(__dirname, '..', '..', '..')
const source = rel => fs.readFileSync(path.join(TREE, rel), 'utf8')

test('the console\'s range of transaction ids is the device\'s rule, and the daemon\'s word on a refused id is found', () => {
  // The device's rule for every message's transaction id, as its code writes it.
  const rule = /constexpr xrv_field::Rule kTxidRule = xrv_field::decimal\("txid", (\d+), (\w+)\);/
    .exec(source('quor_framework_pc/pc_client/src/pc_mqtts_controller_inbound.cpp'))
  assert.ok(rule, 'the device\'s rule of a transaction id is not where the test reads it')
  const limits = { INT32_MAX: 2n ** 31n - 1n, UINT32_MAX: 2n ** 32n - 1n }
  assert.deepStrictEqual(TXID_RANGE, [BigInt(rule[1]), limits[rule[2]] ?? BigInt(rule[2])])
  // A configuration refused for its id (one the console lets through: a leading
  // zero) shows the daemon's line, which names no "set" field.
  const told = []
  const w = new ConfigRefusal('007', l => told.push(l), () => {}, 1000, () => {})
  w.line('txid refused: a leading zero')
  w.line('config set refused, nothing changed')
  w.refusedNow()
  assert.deepStrictEqual(told, ['device: refused the configuration: the daemon says "txid refused: a leading zero"',
    'device: nothing of the message was stored'])
  // An action refused whole for its id: the lines before its refusal are its reasons, found by the id it came with.
  const log = new ActionLog()
  for (const l of [
    '[DQN_VORNAS] [handle_action:240]-message topic: device/1/action, length: 20 ',
    '[DQN_VORNAS] [take_txid:358]-txid refused: a leading zero ',
    '[DQN_VORNAS] [handle_action:262]-action type 6 refused, nothing carried out ',
    '[DQN_VORNAS] [rep_act_result:371]-entering, txid: 007 ',
    '[DQN_VORNAS] [rep_act_result:384]-action_type is 6, act_result is :400 '
  ]) log.line(parseLogLine(l))
  // A parameter's refusal keeps the hint of the parameters' form; the id's does not give it.
  const upload = new ActionLog()
  for (const l of [
    '[DQN_VORNAS] [handle_action:272]-action type: 18, txid: 9, cid: console-1 ',
    '[DQN_VORNAS] [act_log_upload:171]-action logging_url refused: 257 characters (at most 256) ',
    '[DQN_VORNAS] [rep_act_result:384]-action_type is 18, act_result is :400 '
  ]) upload.line(parseLogLine(l))
  assert.match(actionRefusal(18, upload.get('9')).slice(-1)[0], /^hint: action type 18 \(log upload now\) takes param1=/)
  assert.deepStrictEqual(actionRefusal(6, log.get('007')), [
    'device: refused action type 6 (report now): bad request (400)',
    'device: refused action type 6 (report now): the daemon says "txid refused: a leading zero"',
    'device: refused action type 6 (report now): the daemon says "action type 6 refused, nothing carried out"'])
})

test('a value in double quotes keeps its spaces, a backslash its next character; an open quote is refused', () => {
  const cases = [
    ['action type=18 param1="https://bad host/x"', ['action', 'type=18', 'param1=https://bad host/x']],
    ['config set  company="a \\"b\\" c"  heart=60', ['config', 'set', 'company=a "b" c', 'heart=60']],
    ['action type=18 param1=""', ['action', 'type=18', 'param1=']],
    ['action  type=6\tparam1=1 ', ['action', 'type=6', 'param1=1']]
  ]
  for (const [line, want] of cases) assert.deepStrictEqual(commandWords(line), want, line)
  assert.throws(() => commandWords('action type=18 param1="https://x'), /a double quote is not closed: a value with spaces goes as name="value"/)
  assert.ok(HELP.some(l => /a value with spaces goes in double quotes/.test(l)), 'help says how a value with spaces is typed')
  // The words become the message's fields as typed.
  const root = loadSchema()
  assert.strictEqual(fieldsOf('mqtt.Command.item', commandWords('type=18 param1="https://bad host/x"'), root).param1, 'https://bad host/x')
})

test('a real-time report asked for while a positioning runs says that it comes at once with the old position', () => {
  // The receiver's start says that a locate request meanwhile gets nothing of its own.
  assert.strictEqual(roadStep('[    GNSS] [xrv_pal_gnss_info_acquire:516]-Enter xrv_pal_gnss_info_acquire, acquisition_duration=300 '),
    'location: the GNSS receiver is taking a fix (up to 300 s); a locate request meanwhile gets none of its own')
  const { t, lines, log } = trackerAt()
  t.daemonStarted(1000000)
  // The first request starts a positioning; a second one finds it running.
  t.realTimeReportAsked('console-1')
  log('receive single dqn location cmd')
  t.realTimeReportAsked('console-2')
  log('[location_srv]In positioning, the location status is 1')
  assert.deepStrictEqual(lines, ['location: an earlier request\'s positioning runs, so the real-time report asked for ' +
    '(cid="console-2") gets no fresh fix: the device publishes it at once, with the position its last positioning left ' +
    '(the report follows now, not after a fix)'])
  // Another locate request refused, with no report asked for: said as that.
  lines.length = 0
  log('[location_srv]In positioning, the location status is 1')
  assert.deepStrictEqual(lines, ['location: a locate request refused: an earlier request\'s positioning runs (the device takes one at a time)'])
  // The device's own positioning ahead of its periodic report, named as such.
  log('locate done, mode: 1')
  lines.length = 0
  log('More than the time of retry interval, allow start repositioning')
  t.realTimeReportAsked('console-3')
  log('[location_srv]In positioning, the location status is 1')
  assert.match(lines[0], /^location: the device's own positioning ahead of its periodic report runs, so the real-time report asked for \(cid="console-3"\) gets no fresh fix/)
  // What the console says as it sends one: the fix, or the running positioning.
  const fields = { type: 6, param1: '1', cid: 'console-4' }
  assert.match(actionNote(fields), /the report follows the fix, cid="console-4"$/)
  assert.match(actionNote(fields, 'periodic'), /^action: a positioning runs now \(the device's own, ahead of its periodic report\): the device takes no second one, so unless it is over when the action arrives, the real-time report comes at once with the position held from before, not after a fresh fix, cid="console-4"$/)
  assert.strictEqual(actionNote({ type: 6, param1: '0', cid: 'c' }, 'periodic'), null)
})

test('a data call lost during a platform connection retry wait says that it ends the wait, and how early the retry comes', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  log('dqn connect result: 10')
  log('DQN mqtt retry, counter:5, retry time:80  ')
  advance(28000)
  lines.length = 0
  log('conmgr abnormal disconnect, result 1, net code: 3')
  assert.deepStrictEqual(lines, ['client: the data call ended (network code 3) during the wait for platform connection ' +
    'retry 5 (due at 80s): the client\'s timers stop with the call, that wait among them; it connects as soon as a new ' +
    'call is up, without waiting out the rest, and a failure then waits the back-off\'s next step'])
  assert.doesNotMatch(t.roadLine(), /waiting: platform connection retry 5/)
  advance(1000)
  log('[Ulvex_Process]: begin bootstrap')
  assert.strictEqual(lines[1], 'client: the data call is up again: platform connection retry 5 is tried now, 51 s before it was due (80s)')
  // No wait under way: a lost call says nothing of one.
  lines.length = 0
  log('conmgr abnormal disconnect, result 1, net code: 3')
  log('[Ulvex_Process]: begin bootstrap')
  assert.deepStrictEqual(lines, [])
})

// The daemon's lines, as it wrote them, when the module lost its network
// registration while connected ("sim modem reg 0 0 0").
const REGISTRATION_LOST = [
  '[  DEVMGR] [xrv_ulvex_devmgr_register_state_ind_cb:210]-register state indication: 2 ',
  '[  DEVMGR] [xrv_ulvex_devmgr_event_proccess:243]-event task: sim_id: 2, event: INVALID_MBB_CONNECTION_5, cause: NETWORK_ATTACH_DROP_56 ',
  '[  DEVMGR] [devmgr_dispatch:38]-IOT_CONNECTING_MODE_1, iot connecting: row C3 ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_devmgr_notify_cb:150]-devmgr notify cb, state: 0, apn name:, reg mnc:, reg mcc: ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_devmgr_notify_cb:172]-working mode: 1,[1,2: IOT] pre-conn_condition not ready.stop data call ',
  '[DQN_VORNAS] [log_type:314]-msg type: XRV_ULVEX_CLIENT_PDN_RELEASE_REQ ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_disconnect_process:486]-Disconnect DQN connection  ',
  '[DQN_VORNAS] [xrv_ulvex_pc_client_dqn_dis_callback:68]-dqn disconnected: 0 '
]

test('a platform connection ended by a lost network registration says so, and road keeps the cause; a new APN says where it came from', () => {
  const { t, lines, log } = trackerAt()
  t.daemonStarted(1000000)
  t.onDaemonLine('[  DEVMGR] [log_apn:75]-iot internet apn: name: iot.xrv, type: 1, pdp: 3, roam pdp: 0, auth: 0, user:  ')
  // The link reported ready with the record of that moment, which the calls dial with.
  t.onDaemonLine('[  DEVMGR] [xrv_ulvex_devmgr_assemble_reg_info:250]-[notify] working mode 1 served, apn: iot.xrv, mcc: 460, mnc: 01 ')
  lines.length = 0
  // The bootstrap's APN list gives another APN for the card: said once, with the one before, and which call takes it.
  for (let i = 0; i < 2; ++i) {
    t.onDaemonLine('[  DEVMGR] [xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap:331]-match iccid and internet APN list, need to update APN ')
    t.onDaemonLine('[  DEVMGR] [xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap:338]-iot internet apn updated: name: iot.local, type: 1, auth: 1 ')
  }
  assert.deepStrictEqual(lines, ['device manager: the bootstrap\'s APN list has an entry for this card\'s ICCID: the IoT APN ' +
    'is now "iot.local" (it was "iot.xrv"), stored; the data call takes it once the device manager next reports the IoT ' +
    'link ready (its network registration lost and back, a working-mode change, the daemon\'s next start): until then ' +
    'the call up now and every redial (a call the network ended, a retry) keep "iot.xrv", the APN the link was reported ' +
    'ready with'])
  reachWholeRoad(t)
  lines.length = 0
  for (const l of REGISTRATION_LOST) t.onDaemonLine(l)
  const why = 'the device manager reports the IoT link not ready (the module\'s network registration is lost: register ' +
    'state 2, not registered, searching; event cause NETWORK_ATTACH_DROP)'
  assert.deepStrictEqual(lines, [`client: leaving the platform: ${why}; the client releases its data call, and the ` +
    'platform connection with it; it dials and connects again once the device manager reports the link ready ' +
    '("device manager ready: ..." below)'])
  assert.ok(t.roadLine().endsWith(`[ ] platform connection (CONNACK 0), [ ] subscription, [x] basic information published, ` +
    `[x] first report published; not connected since 0s: ${why}`), t.roadLine())
  // Registered again: the device manager serves the link, and road no longer names a cause once connected.
  log('[notify] working mode 1 served, apn: iot.local, mcc: 460, mnc: 01')
  t.onDaemonLine('[DQN_VORNAS] [x:491]-dqn connect result: 0 ')
  assert.doesNotMatch(t.roadLine(), /not connected since/)
  // A release the console has no cause for is not given this one.
  lines.length = 0
  log('Disconnect DQN connection ')
  assert.match(lines[0], /^client: leaving the platform: its client closes the connection for a reason the console does not know/)
})

test('a new APN after a restart of the daemon names no APN of the daemon before it as the one the calls keep', () => {
  const { t, lines, log } = trackerAt()
  t.daemonStarted(1000000)
  log('[notify] working mode 1 served, apn: iot.xrv, mcc: 460, mnc: 01')
  t.daemonEnded('restarting after a module reboot')
  t.daemonStarted(1000000)
  lines.length = 0
  log('iot internet apn updated: name: iot.local, type: 1, auth: 1')
  assert.strictEqual(lines.length, 1, lines.join('\n'))
  assert.match(lines[0], /: until then the call up now and every redial \(a call the network ended, a retry\) keep the APN the link was reported ready with$/)
})

// How the access lock in front of AT+QXRVLSER opens, as the console says it for this module.
const UNLOCK = '"sim auth 864508030000001" gives the code, then AT+QXAUTHCMD="<code>" opens the lock'

test('a daemon whose POC is not activated says that the road does not start, and road keeps saying it', () => {
  const { t, lines, log } = trackerAt()
  t.imei = '864508030000001'
  // The service mode set to default mode: the daemon's line at the host command
  // is a step, and the way back it names is behind the access lock, which the
  // reboot closes again.
  log('receive default mode or factory mode')
  assert.deepStrictEqual(lines, ['service mode: factory or default mode deactivates the POC and switches the ' +
    'client\'s managers off; once the module has rebooted the daemon starts without the road to the platform ' +
    '(AT+QXRVLSER=2 brings it back; it is behind the access lock, which the reboot closes again outside factory mode: ' +
    `${UNLOCK})`])
  t.daemonEnded('restarting after a module reboot')
  t.daemonStarted(1000000)
  lines.length = 0
  log('sub-manager enable: 0 0 0 0 0 0 0 0')
  log('activate_status: 0, usage_type: 0, error_code: 0')
  const lock = `outside factory mode the access lock in front of AT+QXRVLSER closes at each of the module's reboots: ${UNLOCK}`
  assert.deepStrictEqual(lines, ['daemon: the POC is not activated (activate_status 0): the client starts none of the ' +
    'managers of the road to the platform (device manager, connection manager, bootstrap, MQTT client), so no step of ' +
    'it comes; the service mode decides it (AT+QXRVLSER? reads it): 2, IoT service mode, activates the POC, 0 factory ' +
    `mode and 1 default mode deactivate it; ${lock}`])
  assert.ok(t.roadLine().startsWith('road: daemon running; POC not activated (activate_status 0): the client starts no ' +
    'manager of the road, so its steps do not come (AT+QXRVLSER=2, IoT service mode, activates it; the module then ' +
    `reboots; ${lock}); [ ] network time`), t.roadLine())
  // Activated (2), or on its way in or out (1, 3): the client starts the managers, nothing of it.
  for (const state of [2, 1, 3]) {
    t.daemonStarted(1000000)
    lines.length = 0
    log(`activate_status: ${state}, usage_type: 1, error_code: 0`)
    assert.deepStrictEqual(lines, [], `activate_status ${state}`)
    assert.doesNotMatch(t.roadLine(), /POC/, `activate_status ${state}`)
  }
})

test('after the host\'s AT+QXRVLSER=1 the POC\'s line and road name service mode 1 and its command, and the client\'s start claims no managers', () => {
  const { t, lines, log } = trackerAt()
  t.imei = '864508030000001'
  t.daemonStarted(1000000)
  log('receive default mode or factory mode')
  // The module answered OK to the host's command, then rebooted.
  t.serviceModeSet(1, 'AT+QXRVLSER=1')
  t.daemonEnded('restarting after a module reboot')
  t.daemonStarted(1000000)
  lines.length = 0
  log('activate_status: 0, usage_type: 0, error_code: 0')
  log('PC client init done')
  assert.deepStrictEqual(lines, [
    'daemon: the POC is not activated (activate_status 0): service mode 1 (default mode; the host command ' +
      'AT+QXRVLSER=1 set it) keeps the road to the platform from starting: the client starts none of its managers ' +
      '(device manager, connection manager, bootstrap, MQTT client), so no step of it comes; AT+QXRVLSER=2 (IoT ' +
      'service mode) activates the POC, and the road starts after the module\'s reboot; the access lock in front of ' +
      `AT+QXRVLSER closed with the module's reboot: ${UNLOCK}`,
    'daemon: client started without the road: the daemon\'s "PC client init done" says only that the client\'s start ' +
      'is over; with the POC not activated it started none of the road\'s managers (service mode 1 (default mode; the ' +
      'host command AT+QXRVLSER=1 set it) keeps them off)'
  ])
  assert.ok(t.roadLine().startsWith('road: daemon running; POC not activated (activate_status 0): service mode 1 ' +
    '(default mode; the host command AT+QXRVLSER=1 set it) keeps the road from starting: the client starts no manager ' +
    'of the road, so its steps do not come (AT+QXRVLSER=2, IoT service mode, activates it; the module then reboots; ' +
    `the access lock in front of AT+QXRVLSER closed with the module's reboot: ${UNLOCK}); [ ] network time`), t.roadLine())

  // How the console came to know the mode, as the cause names it; a mode that
  // activates the POC is no cause. The access lock stays open in factory mode
  // alone; in another mode, or one the console does not know, the reboot closed it.
  const closed = `the access lock in front of AT+QXRVLSER closed with the module's reboot: ${UNLOCK}`
  const closes = `outside factory mode the access lock in front of AT+QXRVLSER closes at each of the module's reboots: ${UNLOCK}`
  const cases = [
    ['read by the host', tr => tr.serviceModeRead(0), 'service mode 0 (factory mode; AT+QXRVLSER? read it)', null],
    ['set by the host, then read', tr => { tr.serviceModeSet(1, 'AT+QXRVLSER=1'); tr.serviceModeRead(1) },
      'service mode 1 (default mode; the host command AT+QXRVLSER=1 set it)', closed],
    ['set by the EC', tr => tr.onDaemonLine('[DQN_VORNAS] [store_service_mode:118]-receive default mode '),
      'service mode 1 (default mode; the EC set it)', closed],
    ['the host\'s, then the EC\'s', tr => { tr.serviceModeSet(1, 'AT+QXRVLSER=1'); tr.onDaemonLine('[DQN_VORNAS] [s:1]-receive factory mode ') },
      'service mode 0 (factory mode; the EC set it)', null],
    ['IoT service mode', tr => tr.serviceModeSet(2, 'AT+QXRVLSER=2'), null, closed],
    ['unknown', () => {}, null, closes]
  ]
  for (const [name, how, cause, lock] of cases) {
    const c = trackerAt()
    c.t.imei = '864508030000001'
    how(c.t)
    c.t.daemonStarted(1000000)
    c.log('activate_status: 0, usage_type: 0, error_code: 0')
    c.log('PC client init done')
    assert.strictEqual(c.lines.length, 2, `${name}: ${c.lines.join('\n')}`)
    if (cause) {
      assert.ok(c.lines[0].includes(`: ${cause} keeps the road to the platform from starting`), `${name}: ${c.lines[0]}`)
      assert.ok(c.lines[1].endsWith(`(${cause} keeps them off)`), `${name}: ${c.lines[1]}`)
      assert.ok(c.t.roadLine().includes(`: ${cause} keeps the road from starting`), `${name}: ${c.t.roadLine()}`)
    } else {
      assert.match(c.lines[0], /: the client starts none of the managers of the road to the platform .*; the service mode decides it/, name)
      assert.match(c.lines[1], /with the POC not activated it started none of the road's managers$/, name)
      assert.doesNotMatch(c.t.roadLine(), /keeps the road from starting/, name)
    }
    if (lock) {
      assert.ok(c.lines[0].endsWith(`; ${lock}`), `${name}: ${c.lines[0]}`)
      assert.ok(c.t.roadLine().includes(`the module then reboots; ${lock}); [ ] network time`), `${name}: ${c.t.roadLine()}`)
    } else {
      assert.doesNotMatch(c.lines[0], /access lock/, name)
      assert.match(c.t.roadLine(), /the module then reboots\); \[ \] network time/, name)
    }
  }

  // An activated POC: the client's start brings every manager up.
  const on = trackerAt()
  on.t.daemonStarted(1000000)
  on.log('activate_status: 2, usage_type: 1, error_code: 0')
  on.log('PC client init done')
  assert.deepStrictEqual(on.lines, ['daemon: client started, every manager up'])
})

test('a CONNACK logged before the line on its CONNECT shows after it, with what followed it; without that line it shows in time', () => {
  const { t, lines, log, advance } = trackerAt()
  t.daemonStarted(1000000)
  log('connect host: 127.0.0.1, port: 8883, user: xrv-device, tls: 1, payload security: 0')
  log('connect result: Connection Accepted.')
  log('dqn connect result: 0')
  assert.deepStrictEqual(lines, [])
  log('send mqtt connect success!!')
  assert.deepStrictEqual(lines, ['MQTT: CONNECT sent', 'MQTT: CONNACK, Connection Accepted.', 'client: connected to the platform'])
  // In the usual order nothing waits.
  advance(5000)
  lines.length = 0
  log('connect host: 127.0.0.1, port: 8883, user: xrv-device, tls: 1, payload security: 0')
  log('send mqtt connect success!!')
  log('connect result: Connection Accepted.')
  assert.deepStrictEqual(lines, ['MQTT: CONNECT sent', 'MQTT: CONNACK, Connection Accepted.'])
  // A CONNECT line that never comes holds nothing back for good.
  lines.length = 0
  log('connect host: 127.0.0.1, port: 8883, user: xrv-device, tls: 1, payload security: 0')
  log('connect result: Connection Refused')
  assert.deepStrictEqual(lines, [])
  advance(3000)
  assert.deepStrictEqual(lines, ['MQTT: CONNACK, Connection Refused'])
})

test('the console\'s host commands and their forms are the front end\'s table', () => {
  const table = source('libxrv_pal/platform/Qualcomm/SDX12/modem/at/atr/xrv_pal_at_table.cpp')
  const rows = [...table.matchAll(/\{"(AT\+\w+)",\s*(\w+),\s*(\w+),\s*(\w+)\}/g)]
  assert.ok(rows.length > 10, 'the front end\'s table is not where the test reads it')
  const fromCode = Object.fromEntries(rows.map(r => [r[1], ['set', 'read', 'test'].filter((f, i) => r[2 + i] !== 'nullptr')]))
  assert.deepStrictEqual(Object.fromEntries(Object.entries(HOST_AT).map(([k, v]) => [k, v.forms])), fromCode)
  for (const [name, c] of Object.entries(HOST_AT)) assert.strictEqual(c.set !== null, c.forms.includes('set'), name)
})

// ---------------------------------------------------------------------------
// The order of the console's lines: what the daemon logged (each line with the
// time it was written) and what the platform recorded (with its own times),
// read at their own paces.

const IMEI = '864508030000001'

// A control server with the platform's journals, each record's times given.
async function platformServing ({ connections = [], subscriptions = [], messages = [] }) {
  const http = require('http')
  const server = http.createServer((req, res) => {
    const route = new URL(req.url, 'http://x').pathname
    res.setHeader('content-type', 'application/json')
    res.end(JSON.stringify(route === '/mqtt/connections' ? { connections }
      : route === '/mqtt/subscriptions' ? { subscriptions }
        : route === '/dqn/published' ? { messages } : {}))
  })
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
  return { server, base: `http://127.0.0.1:${server.address().port}` }
}

// A connection of the device as the platform records it; times in ms after base.
// The broker marks it connected some moments after its CONNACK went out, by
// when the device may have read that CONNACK.
function connectionAt (base, seq, state, { connack, closed } = {}) {
  return {
    seq,
    atMs: base + connack - 5,
    transport: 'tls',
    remote: '127.0.0.1:40000',
    state,
    stateAtMs: base + (closed === undefined ? connack + 15 : closed),
    clientId: IMEI,
    keepalive: 30,
    clean: true,
    username: 'xrv-device',
    returnCode: 0,
    connackAtMs: base + connack,
    closedAtMs: closed === undefined ? null : base + closed
  }
}

// The console's lines for a run's daemon lines ([ms after base, text]) and the
// platform's journals (made from base), the platform read first, as it may be
// when its records come in before the daemon's log is read.
async function orderedLines (daemon, journals) {
  const base = Date.now() - 10000
  const lines = []
  const timeline = new Timeline(l => lines.push(l), { sources: ['log', 'platform'], holdMs: 600000 })
  const t = new Tracker((l, at) => timeline.add(l, at), Date.now, ms => `${ms}`, timeline)
  const { server, base: url } = await platformServing(journals(base))
  try {
    const watch = new PlatformWatch(url, IMEI, t, undefined,
      { out: (l, at) => timeline.add(l, at), seen: at => timeline.seen('platform', at), timeoutMs: 0 })
    await watch.poll()
    assert.deepStrictEqual(lines, [], 'a line went out before the daemon\'s log was read')
    for (const [ms, text] of daemon) t.onDaemonLine(`${(base + ms).toFixed(3)} [  TAG] [f:1]-${text} `)
    timeline.seen('log', Date.now())
  } finally {
    await closed(server)
  }
  return lines
}

const CONNECTED = n => `platform: MQTT tls connection ${n} from 127.0.0.1:40000: connected, client id ${IMEI}, keep-alive 30 s, ` +
  'clean true, user xrv-device, CONNACK 0 (accepted)'
const ATTEMPT = 'connect host: 127.0.0.1, port: 8883, user: xrv-device, tls: 1, payload security: 0'

test('the console\'s lines stand in the order things happened, whichever source was read first', async () => {
  const cases = [
    ['the first connection: CONNECT sent, the CONNACK, the first publish',
      [[0, ATTEMPT], [10, `Client ${IMEI} sending CONNECT`], [12, 'send mqtt connect success!!'],
        [40, 'connect result: Connection Accepted.'], [41, 'dqn connect result: 0']],
      base => ({
        connections: [connectionAt(base, 1, 'connected', { connack: 30 })],
        subscriptions: [{ seq: 1, atMs: base + 50, clientId: IMEI, connSeq: 1, topic: `device/${IMEI}/#`, qos: 0, granted: 0 }],
        messages: [{ seq: 1, atMs: base + 60, topic: `device/${IMEI}/info`, kind: 'info', fields: { txid: '1' } }]
      }),
      ['MQTT: CONNECT sent', CONNECTED(1), 'MQTT: CONNACK, Connection Accepted.', 'client: connected to the platform',
        `platform: ${IMEI} subscribed to device/${IMEI}/#, QoS 0`, 'device -> info: txid="1"']],
    // The sender logs that the CONNECT went out only after the reader logged
    // its CONNACK, as after a wake-up: it went out as the engine said it was
    // sending it.
    ['after a wake-up, the CONNECT\'s line logged after its CONNACK',
      [[0, 'ondemand wakeup, cause: 1'], [5, ATTEMPT], [10, `Client ${IMEI} sending CONNECT`],
        [40, 'connect result: Connection Accepted.'], [41, 'dqn connect result: 0'], [45, 'send mqtt connect success!!']],
      base => ({
        connections: [connectionAt(base, 2, 'connected', { connack: 30 })],
        messages: [{ seq: 4, atMs: base + 43, topic: `device/${IMEI}/report`, kind: 'report', fields: { txid: '4' } }]
      }),
      ['wake-up: on-demand mode woken by an SMS', 'MQTT: CONNECT sent', CONNECTED(2), 'MQTT: CONNACK, Connection Accepted.',
        'client: connected to the platform', 'device -> report: txid="4"']],
    // The device closes the connection on purpose and opens the next one a
    // second later: the end stands before the new connection, with its cause.
    ['a connection the device closed, then the next one',
      [[0, 'set heart 60'], [100, 'Disconnect DQN connection'], [120, 'dqn disconnected: 0'], [1100, ATTEMPT],
        [1110, `Client ${IMEI} sending CONNECT`], [1112, 'send mqtt connect success!!'],
        [1140, 'connect result: Connection Accepted.'], [1141, 'dqn connect result: 0']],
      base => ({
        connections: [connectionAt(base, 1, 'closed', { connack: -5000, closed: 110 }),
          connectionAt(base, 2, 'connected', { connack: 1130 })]
      }),
      ['client: leaving the platform on purpose: the keep-alive changed to 60 s: it reconnects at once with it',
        CONNECTED(1).replace(': connected,', ': closed,') + ' by the device, on purpose (as said above)',
        'client: disconnected; it reconnects in 1 s', 'MQTT: CONNECT sent', CONNECTED(2),
        'MQTT: CONNACK, Connection Accepted.', 'client: connected to the platform']]
  ]
  for (const [name, daemon, journals, want] of cases) {
    assert.deepStrictEqual(await orderedLines(daemon, journals), want, name)
  }
})

test('a line waits until every source has been read past its time, or a block from before it is lifted, or the hold is over', () => {
  const clock = { now: 10000 }
  const out = []
  const tl = new Timeline((l, at) => out.push(`${at} ${l}`), { sources: ['log', 'platform'], clock: () => clock.now, holdMs: 3000 })
  tl.add('platform line', 9500)
  tl.add('daemon line', 9400)
  tl.seen('platform', 9900)
  assert.deepStrictEqual(out, [], 'the log was not read yet')
  tl.seen('log', 9450)
  assert.deepStrictEqual(out, ['9400 daemon line'])
  // A line due from 9600 on (the CONNECT's, said after the CONNACK's) holds what follows it.
  tl.block('connect', 9600)
  tl.add('after the block', 9700)
  tl.seen('log', 9950)
  assert.deepStrictEqual(out, ['9400 daemon line', '9500 platform line'])
  // A line known only once it goes out: made from what is known by then.
  let said = 'not yet'
  tl.add(() => `lazy: ${said}`, 9650)
  said = 'known'
  tl.add('the due line', 9600)
  tl.unblock('connect')
  assert.deepStrictEqual(out.slice(2), ['9600 the due line', '9650 lazy: known', '9700 after the block'])
  // A source that is not read again holds a line no longer than the hold.
  tl.add('late', 9990)
  assert.strictEqual(out.length, 5)
  clock.now = 12989
  tl.release()
  assert.strictEqual(out.length, 5)
  clock.now = 12990
  tl.release()
  assert.deepStrictEqual(out.slice(5), ['9990 late'])
  // Every line out at the end, in order.
  tl.add('b', 12000)
  tl.add('a', 11000)
  tl.flush()
  assert.deepStrictEqual(out.slice(6), ['11000 a', '12000 b'])
})

test('a stamped log line carries the time it was written; the line without the stamp is the daemon\'s', () => {
  const p = parseLogLine('1797552518966.625 [    MQTT] [xrv_ulvex_mqtts_connect_process:254]-send mqtt connect success!! ')
  assert.deepStrictEqual(p, {
    tag: 'MQTT', code: null, where: 'xrv_ulvex_mqtts_connect_process:254', text: 'send mqtt connect success!!',
    at: 1797552518966.625, line: '[    MQTT] [xrv_ulvex_mqtts_connect_process:254]-send mqtt connect success!! '
  })
  // The tracker takes a line's time from its stamp, not from when it was read.
  const { t, lines } = trackerAt()
  const said = []
  t.emit = (l, at) => said.push([l, at])
  t.onDaemonLine('1797552518000.500 [ DEVMGR] [f:1]-working mode timer 3 expired ')
  assert.deepStrictEqual(said, [['working-mode timer expired', 1797552518000.5]])
  assert.deepStrictEqual(lines, [])
})

test('a registration typed in the modem\'s numbers says what the device manager hears, as the platform library\'s table turns it', () => {
  // The library's table, read top to bottom, the first matching row winning.
  const table = source('libxrv_pal/platform/Qualcomm/SDX12/modem/net/xrv_pal_nas.cpp')
  const rows = [...table.matchAll(/\{NAS_(\w+?)_V01, (kAny|NAS_PS_\w+?_V01), (kAnyRoaming|kRoaming|kNotRoaming), XRV_PAL_REG_STATE_(\w+)\}/g)]
  assert.ok(rows.length >= 5, 'the registration table is not where the test reads it')
  const NAS = { NOT_REGISTERED: 0, REGISTERED: 1, NOT_REGISTERED_SEARCHING: 2, REGISTRATION_DENIED: 3 }
  const ATTACH = { NAS_PS_ATTACHED_V01: 1, NAS_PS_DETACHED_V01: 2 }
  const STATE = { NONE: 0, HOME: 1, SEARCHING: 2, DENIED: 3, ROAMING: 4 }
  const fromTable = (reg, attach, roaming) => {
    for (const [, r, a, ro, st] of rows) {
      if (NAS[r] !== reg) continue
      if (a !== 'kAny' && ATTACH[a] !== attach) continue
      if ((ro === 'kRoaming' && !roaming) || (ro === 'kNotRoaming' && roaming)) continue
      return STATE[st]
    }
    return STATE.NONE
  }
  for (let reg = 0; reg <= 4; ++reg) {
    for (let attach = 0; attach <= 2; ++attach) {
      for (const roaming of [false, true]) {
        assert.strictEqual(registrationHeard(reg, attach, roaming), fromTable(reg, attach, roaming), `${reg} ${attach} ${roaming}`)
      }
    }
  }
  // Said as the modem takes it, with why the number differs where it does.
  const cases = [
    [0, 0, false, /^modem: registration 0 \(not registered\), PS attach 0 \(unknown\), roaming 0: the device manager hears register state 2 \(not registered, searching\), not 0: the modem takes the network's registration states \(0 not registered, 1 registered, 2 searching, 3 denied, 4 unknown\), which the platform library turns into the device manager's \(0 none, 1 home network, 2 not registered, searching, 3 registration denied, 4 roaming\): not registered reads as 2, as searching does; /],
    [1, 2, false, /: the device manager hears register state 0 \(none\), not 1: .*: registered without PS attach \(1\) reads as 0, no service; /],
    [1, 1, true, /: the device manager hears register state 4 \(roaming\), not 1: .*: registered and roaming reads as 4; /],
    [1, 1, false, /roaming 0: the device manager hears register state 1 \(home network\); with its radio off/],
    [3, 0, false, /: the device manager hears register state 3 \(registration denied\); with its radio off/]
  ]
  for (const [reg, attach, roaming, want] of cases) assert.match(registrationNote(reg, attach, roaming), want, `${reg} ${attach} ${roaming}`)

  // The link lost for a registration typed at the console: the state the device
  // manager names is its own number for the one typed.
  const lost = (typed, heard) => {
    const { t, lines, log } = trackerAt()
    t.typedRegistration = typed
    log('dqn connect result: 0')
    log(`register state indication: ${heard}`)
    log('event task: sim_id: 1, event: IOT_DEVICE_STATE_CHANGE_9, cause: NETWORK_ATTACH_DROP_51')
    log('pre-conn_condition not ready.stop data call')
    log('Disconnect DQN connection ')
    return lines.join('\n')
  }
  assert.match(lost({ reg: 0, attach: 0, roaming: false, heard: 2 }, 2),
    /register state 2, not registered, searching \(the device manager's number for the modem's registration 0, not registered, as typed: "sim modem reg" takes the modem's numbers\); event cause NETWORK_ATTACH_DROP\)/)
  // A state heard as typed, or one the console did not type, needs no word.
  for (const [typed, heard] of [[{ reg: 2, attach: 0, roaming: false, heard: 2 }, 2], [null, 2], [{ reg: 0, attach: 0, roaming: false, heard: 2 }, 3]]) {
    const line = lost(typed, heard)
    assert.match(line, /network registration is lost: register state \d, [^(;]+; event cause/, JSON.stringify(typed))
  }
})

test('a connection lost before it held long enough says, beside its retry, that the back-off did not start over', () => {
  const cases = [
    // [keep-alive of the CONNECT, s the connection held, the line on it, or null]
    [30, 17, 'the connection had held 17 s since its CONNACK, less than the 30 s it must hold to count as established ' +
      '(one keep-alive interval, at most 60 s): the back-off did not start over, it goes on from its last step'],
    [0, 45, 'the connection had held 45 s since its CONNACK, less than the 60 s it must hold'],
    [120, 50, 'the connection had held 50 s since its CONNACK, less than the 60 s it must hold'],
    [30, 37, null]
  ]
  for (const [keepalive, held, want] of cases) {
    const { t, lines, log, advance } = trackerAt()
    t.daemonStarted(1000000)
    log(`host url: 127.0.0.1, port: 8883, keepalive: ${keepalive}`)
    log('connect result: Connection Accepted.')
    advance(held * 1000)
    lines.length = 0
    log('dqn connection lost')
    // The client settles a connection that held before it takes the next step.
    if (held >= Math.min(keepalive || 60, 60)) {
      log(`connection held ${held * 1000} ms: established, the back-off starts over`)
      log('attempt ended at established (lost): reconnect at once')
    } else {
      log('attempt ended at holding (lost): back-off')
    }
    log('DQN mqtt retry, counter:1, retry time:5  ')
    const retry = lines.find(l => l.startsWith('client: platform connection retry 1 in 5 s'))
    assert.ok(retry, `${keepalive}/${held}: ${lines.join('\n')}`)
    if (want === null) assert.match(retry, /\(due at [0-9.]+s\)$/, `${keepalive}/${held}`)
    else assert.ok(retry.includes(`(due at ${(held * 1000 + 5000) / 1000}s); ${want}`), `${keepalive}/${held}: ${retry}`)
  }
})

test('a wait of the working-mode switch on the module says what it waits for once it lasts, and nothing when it is over at once', () => {
  const cases = [
    ['the SIM slot switch', ['mode_switch mode=1', 'waitting sim slot switch sem'], 'current sim status: 7.',
      /^waiting: the switch to IoT mode: the SIM slot switch to the card of the new mode \(the device manager waits for the module to report that card ready, and goes on without it after 10 s\): 8 s left \(due at 10s\)$/],
    ['the SIM card ready', ['mode_switch mode=3', 'sim ready sem init, ret=0.', 'current sim status: 8.'], 'wait sim ready done.',
      /^waiting: the switch to MBB mode: the SIM card ready \(its status is 8, not 7, ready; the device manager goes on without it after 5 s\): 3 s left \(due at 5s\)$/],
    ['the MBN refresh', ['mode_switch mode=1', 'current pdc refresh state 0', 'mbn refresh sem init, ret=0.'], 'wait mbn refresh done.',
      /^waiting: the switch to IoT mode: the modem's refresh of its configuration \(MBN\) for the new card, which the card switch sets going \(the device manager goes on without it after 10 s\): 8 s left \(due at 10s\)$/]
  ]
  for (const [name, start, end, want] of cases) {
    // Over within a second: no line.
    const quick = trackerAt()
    quick.t.daemonStarted(1000000)
    for (const l of start) quick.log(l)
    quick.advance(1000)
    quick.log(end)
    quick.advance(15000)
    assert.deepStrictEqual(quick.lines.filter(l => l.startsWith('waiting:')), [], name)
    // Lasting: one line at two seconds, saying what it waits for and when the switch goes on.
    const slow = trackerAt()
    slow.t.daemonStarted(1000000)
    for (const l of start) slow.log(l)
    const before = slow.lines.length
    slow.advance(1000)
    assert.strictEqual(slow.lines.length, before, `${name}: ${slow.lines.join('\n')}`)
    slow.advance(1000)
    assert.strictEqual(slow.lines.length, before + 1, `${name}: ${slow.lines.join('\n')}`)
    assert.match(slow.lines[before], want, name)
    slow.log(end)
    slow.advance(15000)
    assert.strictEqual(slow.lines.filter(l => l.startsWith('waiting:')).length, 1, name)
  }
})

test('a change of the host without a reaction in IoT mode says what it changes and which commands bring the notebook back', () => {
  const below = { device: 'IOT_CONNECTING_MODE', working: '1' }
  const above = { device: 'MBBIOT_CONNECTING_MODE', working: '1' }
  const cases = [
    ['host power off', 'disconnected', below,
      /^daemon: no reaction of the device manager to host power off within 3 s: in IoT mode below the OS \(device mode IOT_CONNECTING_MODE\) the device manager takes nothing of the notebook: host power off changes the simulated notebook's state alone \(its USB is disconnected now\); the IoT link and the platform connection go on as they are; the device manager reads the host's USB once, as the module powers up: configured, it starts above the OS with the notebook's mobile broadband; suspended or disconnected, it waits up to 17 s and starts below the OS on its own IoT link\. The notebook comes back with the module's next power-up: "host on" \(or "usb plug"\), then a reboot, which AT\+QXRVLSER=2 makes, keeping the IoT service mode \(behind the access lock: "sim auth 864508030000001" gives the code, then AT\+QXAUTHCMD="<code>" opens the lock\)$/],
    ['USB configured', 'configured', { device: 'IOT_APM_MODE', working: '2' }, /: in IoT mode below the OS \(device mode IOT_APM_MODE\) .*USB configured changes the simulated notebook's state alone \(its USB is configured now\)/],
    ['host power sleep', 'suspended', above,
      /: in IoT mode above the OS \(device mode MBBIOT_CONNECTING_MODE\) the device manager hears the notebook through its MBIM filter driver, not its power or USB: host power sleep changes the simulated notebook's state alone \(its USB is suspended now\); the IoT link and the platform connection go on as they are; .*\. The notebook comes back at once with "sim filter event 1", the user's working-mode switch from the notebook, or when the IoT period's timer ends it$/],
    ['USB disconnected', 'disconnected', above, /above the OS .*\(its USB is disconnected now\)/],
    // Outside IoT mode, and while the module powers up, the word stays what it was.
    ['host power on', 'configured', { device: 'MBB_CONNECTING_MODE', working: '3' },
      /^daemon: no reaction of the device manager to host power on within 3 s \(device mode MBB_CONNECTING_MODE\): it reads the host's USB state only while the module powers up/],
    ['USB disconnected', 'disconnected', null, /^daemon: no reaction of the device manager to USB disconnected within 3 s: it reads the host's USB state only/]
  ]
  for (const [what, usb, mode, want] of cases) {
    assert.match(hostNoReaction(what, usb, mode, false, IMEI), want, `${what} in ${mode && mode.device}`)
  }
  assert.match(hostNoReaction('host power on', 'configured', below, true, IMEI), /: while the module powers up it waits for the host's USB/)
})
