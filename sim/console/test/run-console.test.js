'use strict'

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const os = require('os')
const path = require('path')
const {
  ConfigRefusal, EXAMPLES, HELP, Tracker, atReasons, brixValue, completeAction, decodeModuleLine, fieldsOf, loadSchema,
  parseLogLine, refusalHint, roadStep, scenarioValue, showFields, stamp, tqeSilence, usageOf, wakeLine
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
  assert.deepStrictEqual(at, [
    'client: platform connection failed (result 10)', 'client: platform connection retry 1 in 5 s (due at 5s)',
    'client: platform connection failed (result 10)', 'client: platform connection retry 2 in 10 s (due at 15s)',
    'client: platform connection failed (result 10)', 'client: platform connection retry 3 in 20 s (due at 35s)'])
  assert.deepStrictEqual(lines.filter(l => l.startsWith('waiting')), ['waiting: platform connection retry 3: 10 s left (due at 35s)'])
  // The same failure again, some seconds later and with nothing between, is a failure of its own.
  log('dqn connect result: 10')
  advance(6000)
  log('dqn connect result: 10')
  assert.deepStrictEqual(lines.slice(-2), ['client: platform connection failed (result 10)', 'client: platform connection failed (result 10)'])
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

test('road tells the state now: a lost connection undoes its steps, an ended daemon every step', () => {
  const { t } = trackerAt()
  t.daemonStarted(1000000)
  t.onDaemonLine('[  DEVMGR] [t:1]-mode IOT_CONNECTING_MODE_4/wm0 -> IOT_CONNECTED_MODE_5/wm1 by DQN_CONNECTED_9 ')
  for (const k of ['ntp', 'bootstrap', 'connack', 'subscribe', 'info', 'report']) t.reach(k)
  assert.match(t.roadLine(), /^road: daemon running; device mode IOT_CONNECTED_MODE, working mode 1; \[x\] network time, .*\[x\] first report published$/)
  t.onDaemonLine('[DQN_VORNAS] [x:72]-dqn connection lost ')
  // The basic information and the first report come once a daemon's life: a new connection does not bring them again.
  assert.match(t.roadLine(), /\[x\] network time, \[x\] settings fetched, \[ \] platform connection \(CONNACK 0\), \[ \] subscription, \[x\] basic information published, \[x\] first report published$/)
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
    ['AT+QXRVLSPC?', ['run_line:84 AT+QXRVLSPC has no read handler'], /^AT\+QXRVLSPC has no read form$/],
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
  for (const k of ['ntp', 'bootstrap', 'connack', 'subscribe', 'info', 'report']) t.reach(k)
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

test('a refused host AT command shows the daemon\'s own lines on it, not the one that only says it arrived', () => {
  const lines = [
    { tag: 'ATR', text: 'host command AT+QXAUTHCMD, set form' },
    { tag: 'ATR', text: 'AT+QXAUTHCMD: code does not match' },
    { tag: 'DEVMGR', text: 'some other line' }
  ]
  assert.deepStrictEqual(atReasons('AT+QXAUTHCMD="1"', lines), ['AT+QXAUTHCMD: code does not match'])
  assert.deepStrictEqual(atReasons('at+qxauthcmd', [{ tag: 'ATR', text: 'AT+QXAUTHCMD without \'=\'' }]), ['AT+QXAUTHCMD without \'=\''])
  assert.deepStrictEqual(atReasons('AT+QXRVLEN?', lines), [])
})

test('a refused configuration shows every field the daemon refused, whether its lines come before the answer or after it', () => {
  const refused = ['set acrpt 0 refused: out of range (1 to 4294967 s)', 'set heart -5 refused: out of range (0 to 65535 s)']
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
