'use strict'

// One run at the console as a user meets it, from the start to a reconnection
// after the broker was down: the long waits count down, every example of help
// works as shown (an action's results and the report it asks for arrive with
// its command id), the daemon's verdict on each kind of wake-up SMS (and the
// wake-up itself once the device is in on-demand mode) and its
// reaction to a host change show, a refusal gets its hint, the simulated
// module refuses slips of its commands, and every retry of the platform
// connection shows with its due time while road tells the state now.
// The road to the platform takes the daemon's own 80 s of timers: every
// interaction is tested on that one run, so that the wait is paid once.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const { EXAMPLES } = require('../xrv-run-console')
const { endAll, freePort, processesGone, scratch, skip, startRun, within } = require('./run-helpers')

test('a whole run at the console', { skip, timeout: 380000 }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun([], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('run root: ', 60000)
    const root = /run root: (\S+)/.exec(run.out)[1]

    // The waits before the platform: a line every ten seconds with the time left.
    await run.see(/waiting: USB enumeration \(the daemon gives up at 17 s\): \d+ s left \(due at [0-9.]+s\)/, 60000)
    await run.see(/working-mode timer armed: 60 s \(expires at [0-9.]+s\)/, 60000)
    await run.see(/waiting: working-mode timer: 50 s left/, 30000)
    await run.see(/daemon: \d+ stored records not there yet, as on a new module/, 1000)
    await run.see('client: connected to the platform', 90000)
    await run.see('device -> report:', 30000)
    await run.type('road', /road: daemon running; device mode \w+, working mode 1; \[x\] network time, \[x\] settings fetched, \[x\] platform connection/)

    // Each example of help, as it stands there. The real-time report asks for
    // a position: it comes with the action's command id once the fix is there,
    // and a locate after it is served, not refused as still positioning.
    assert.deepStrictEqual(EXAMPLES.action, ['type=6 param1=1', 'type=0 param2=0102'])
    await run.type(`action ${EXAMPLES.action[0]}`, /device -> action\/result: .*type=6 cid="console-1" error=0 status=6/)
    await run.see(/location: positioning done/, 60000)
    await run.see(/device -> report: .*locate_mode=1 lat=.* cid="console-1"/, 10000)
    await run.type('action type=14 param1=1', /device -> action\/result: .*type=14 cid="console-2" error=0 status=6/)
    await run.see(/device -> report: .* cid="console-2"/, 60000)
    await run.type(`action ${EXAMPLES.action[1]}`, /device -> action\/result: .*type=0 cid="console-3" error=0 status=6/)
    await run.type(`config set ${EXAMPLES.config[0]}`, /device -> config\/set\/result: .*error=0 status=1/)

    // What the daemon made of each wake-up SMS (the device is not in on-demand mode).
    const sms = [
      ['wake', /SMS accepted \(signature good\) but ignored: the device is not in on-demand mode/],
      ['sms 01 bad-sign', /SMS refused: its signature does not match/],
      ['sms 00 no-sign', /SMS refused: code, time or sign missing/],
      ['sms 01 not-json', /SMS refused: not JSON/]
    ]
    for (const [cmd, want] of sms) {
      const from = run.out.length
      await run.type(cmd, want, 10000)
      assert.match(run.out.slice(from), /module: the message is in its store at index \d+; the daemon is told/, cmd)
    }

    // A change of the host: the device manager's reaction, or the word that there was none.
    for (const [cmd, what] of [['host on', 'host power on'], ['usb unplug', 'USB disconnected']]) {
      await run.type(cmd, new RegExp(`daemon: (no reaction of the device manager to ${what} within 3 s|device manager took ${what} as event)`), 10000)
    }

    // A refusal of the access lock gets its way out; the way works.
    await run.type('AT+QXRVLDIAG=0', /module: ERROR\n.*hint: the command is behind the access lock: "sim auth 864508030000001" gives the code/)
    const from = run.out.length
    await run.type('sim auth 864508030000001', /module: auth: AT\+QXAUTHCMD="[^"]+"/)
    const unlock = /module: auth: (AT\+QXAUTHCMD="[^"]+")/.exec(run.out.slice(from))[1]
    await run.type(unlock, /module: OK/)

    // Slips of the simulated module's commands are refused, not replaced.
    const slips = [
      ['ec tqe zz 1', /module: ec: the type is a number up to 0xFF, not "zz"/],
      ['ec tqe 0x30 0x3000 zz', /module: ec: the body is hex digits, two for each byte \(or - for none\), not "zz"/],
      ['ec tqe 0x30', /module: usage: ec tqe <type> <reg>/],
      ['ec brix 1 2', /module: ec: this EC speaks tqe \(the scenario's \[ec\] protocol\)/],
      ['power on extra', /module: usage: power <on\|sleep\|off> -- host power state/],
      ['sim mbim open x', /module: mbim: "x" is not a number/]
    ]
    for (const [cmd, want] of slips) await run.type(cmd, want, 10000)

    // The broker down: each retry with its due time, a countdown, the road as it is now.
    await run.type('broker stop', 'broker: stopped')
    await run.see('client: platform connection lost', 20000)
    await run.see(/client: platform connection retry 1 in 5 s \(due at [0-9.]+s\)/, 20000)
    await run.see(/client: platform connection retry 2 in 10 s \(due at [0-9.]+s\)/, 20000)
    await run.see(/client: platform connection retry 3 in 20 s \(due at [0-9.]+s\)/, 30000)
    await run.see(/waiting: platform connection retry 3: 10 s left/, 20000)
    await run.type('road', /road: daemon running; .*\[x\] settings fetched, \[ \] platform connection \(CONNACK 0\), \[ \] subscription, .*; waiting: platform connection retry 3: \d+ s left/)
    const restart = run.out.length
    await run.type('broker restart', /broker: stopped, starting again\n.*broker: running again/)
    await run.see('client: connected to the platform', 40000, restart)
    await run.see('subscribed to device/', 20000, restart)
    await run.type('road', /road: daemon running; .*\[x\] platform connection \(CONNACK 0\), \[x\] subscription/)

    // In on-demand mode the same wake-up text wakes the device.
    await run.type('config set mode=2', /device -> config\/set\/result: .*error=0 status=1/)
    await run.type('wake', /wake-up: on-demand mode woken by an SMS\n/, 10000)

    await run.type('quit')
    const end = await within(run.ended, 30000, 'the run\'s end after quit')
    assert.strictEqual(end.code, 0, run.out)
    assert.deepStrictEqual(await processesGone(root, 10000), [], 'processes of the run outlived it')
    assert.strictEqual(fs.existsSync(root), false)
    assert.doesNotMatch(run.out, /console: internal error/)
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})
