'use strict'

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const os = require('os')
const path = require('path')
const {
  EXAMPLES, HELP, Tracker, completeAction, decodeModuleLine, fieldsOf, loadSchema, parseLogLine, refusalHint, roadStep,
  scenarioValue, showFields, stamp, usageOf, wakeLine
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
  assert.match(t.roadLine(), /\[x\] network time, \[x\] settings fetched, \[ \] platform connection \(CONNACK 0\), \[ \] subscription, \[ \] basic information published, \[ \] first report published/)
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
    ['AT+QXAUTHCMD=12AB34', ['check:109 AT+QXAUTHCMD: code parameter invalid'],
      /^a text parameter goes in double quotes: AT\+QXAUTHCMD=\.\.\."12AB34"/],
    ['AT+QXRVLSPC?', ['run_line:84 AT+QXRVLSPC has no read handler'], /^AT\+QXRVLSPC has no read form$/],
    // A quoted parameter that fails is not a quoting slip.
    ['AT+QXAUTHCMD="12AB34"', ['check:118 AT+QXAUTHCMD: code does not match'], null],
    ['AT+QXRVLEN=1', [], null]
  ]
  for (const [line, texts, want] of cases) {
    const hint = refusalHint(line, texts, imei)
    if (want === null) assert.strictEqual(hint, null, line)
    else assert.match(hint || '', want, line)
  }
})
