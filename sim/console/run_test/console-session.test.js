'use strict'

// One run at the console as a user meets it, from the start to the daemon's
// end: the long waits count down, every example of help works as shown (an
// action's results and the report it asks for arrive with its command id; the
// EC's replies decoded), what the device sends unasked and every number that
// needs it is named (statuses, results, the offline time's unit, a GNSS
// request answered from the stored fix), each refusal shows its result and the
// daemon's own reason (data the EC never answered, a type the device does not
// carry out, a host command the front end does not know), a log upload says
// what it uploaded, the daemon's verdict on each kind of wake-up SMS and its
// reaction to a host change show, the simulated module refuses slips of its
// commands, a dropped data call is no disconnect on purpose, every retry of the
// platform connection shows with its due time while road tells the state now,
// the device's own disconnects (a new keep-alive, on-demand mode, the end of
// its work time) say why and what follows, a wake-up while connected is no
// failure, a message to a device that is offline says it was lost and how to
// wake it, and once the daemon has ended each command that needs it says so at
// once. Each wait is for the line it needs; no figure of the clock is expected.
// The road to the platform takes the daemon's own 80 s of timers: every
// interaction is tested on that one run, so that the wait is paid once.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const { EXAMPLES } = require('../xrv-run-console')
const { START_MS, endAll, freePort, processesGone, scratch, skip, startRun, within, WAIT_MS, RUN_TEST_MS } = require('./run-helpers')

test('a whole run at the console', { skip, timeout: RUN_TEST_MS }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun([], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('run root: ', START_MS)
    const root = /run root: (\S+)/.exec(run.out)[1]

    // The waits before the platform: a line every ten seconds with the time left.
    await run.see(/waiting: USB enumeration \(the daemon gives up at 17 s\): \d+ s left \(due at [0-9.]+s\)/, START_MS)
    await run.see(/working-mode timer armed: 60 s \(expires at [0-9.]+s\)/, WAIT_MS)
    // The countdown's figure is whatever the clock gives when its line comes.
    await run.see(/waiting: working-mode timer: \d+ s left \(due at [0-9.]+s\)/, WAIT_MS)
    // A wake-up SMS before IoT mode: the daemon leaves it unread, and says why.
    await run.type('sms 01 bad-sign', /SMS not read: the device manager takes SMS only in IoT working mode \(1\), and it is in working mode 0 now; the message stays in the module's store, unread/, WAIT_MS)
    await run.see(/daemon: \d+ stored records not there yet, as on a new module/, WAIT_MS)
    await run.see('client: connected to the platform', WAIT_MS)
    // What the device sends unasked on each connect, named as that.
    await run.see(/device -> config\/get\/result \(sent unasked, as on each connect: the configuration version the device holds, and p_ver, the format of its configuration messages\): .*p_ver="1\.7"/, WAIT_MS)
    await run.see('device -> report:', WAIT_MS)
    await run.type('road', /road: daemon running; device mode IOT_CONNECTING_MODE \(below OS: the module runs its own IoT link; connected to the platform over its own data call now\), working mode 1 \(IoT\); \[x\] network time, \[x\] settings fetched, \[x\] platform connection/)
    // A log upload with nothing stored yet says so, though the action is done.
    await run.type('action type=18', /device -> action\/result: .*type=18 cid="console-1" error=0 status=6 \(COMMAND_DONE\)/)
    await run.see(/log upload \(console-1\): nothing was uploaded: the device's log holds no lines yet/, WAIT_MS)

    // Each example of help, as it stands there. The real-time report asks for
    // a position: it comes with the action's command id once the fix is there,
    // and a locate after it is served, not refused as still positioning.
    assert.deepStrictEqual(EXAMPLES.action, ['type=6 param1=1', 'type=0 param2=0102'])
    await run.type(`action ${EXAMPLES.action[0]}`, /device -> action\/result: .*type=6 cid="console-2" error=0 status=6/)
    await run.see(/location: positioning done \(GNSS: a fresh fix\)/, WAIT_MS)
    await run.see(/device -> report: .*locate_mode=1 lat=.* cid="console-2"/, WAIT_MS)
    // A GNSS locate in the same cell soon after is answered from the stored fix, which the console says.
    let from = run.out.length
    await run.type('action type=14 param1=1', /device -> action\/result: .*type=14 cid="console-3" error=0 status=6/)
    await run.see(/location: positioning done \(GNSS asked: a fix stored for this cell and signal level within the last 6 hours is reused, so the receiver is not started; it reports as locate_mode 0/, WAIT_MS, from)
    await run.see(/device -> report: .*locate_mode=0 .* cid="console-3" .*age=\d+ \(s since the last fresh GNSS fix, glat\/glng\)/, WAIT_MS, from)
    await run.type(`action ${EXAMPLES.action[1]}`, /device -> action\/result: .*type=0 cid="console-4" error=0 status=6/)
    await run.type(`config set ${EXAMPLES.config[0]}`, /device -> config\/set\/result: .*error=0 status=1/)
    // The new keep-alive takes a reconnection, which the console calls what it is.
    from = run.out.length
    await run.see('client: leaving the platform on purpose: the keep-alive changed to 60 s: it reconnects at once with it', WAIT_MS, from)
    await run.see(/platform: MQTT tls connection \d+ [^\n]*: closed, [^\n]*, CONNACK 0 \(accepted\) by the device, on purpose \(as said above\)/, WAIT_MS, from)
    await run.see('client: connected to the platform', WAIT_MS, from)

    // Each refusal comes with the daemon's own reason, or with what the device knows.
    const refusals = [
      ['action type=99', /device: refused action type 99 \(firmware upgrade\): the daemon says "action upgrade failed, we not support fota now"/],
      ['action type=2', /device: refused action type 2: not supported \(415\): the device knows no action of type 2 \(its types: 0 data for the EC, 6 report now/],
      ['action type=7', /device -> action\/result: .*type=7 .*error=1 status=7 \(COMMAND_FAILED\)\n(.*\n)*.*device: refused action type 7 \(wake up\): not supported \(415\): the device knows the type but does not carry it out/],
      ['action type=6', /device: refused action type 6 \(report now\): the daemon says "wrong param!"\n.*hint: action type 6 \(report now\) takes param1=0 \(basic information\) or param1=1/],
      ['config set heart=-5', /device -> config\/set\/result: .*error=1 status=2 \(CONFIG_SET_FAILED\) reason="heart" detail="heart -5 refused: [^"]+"\n(.*\n)*.*device: refused the configuration: the answer says "heart -5 refused: [^"]+"/],
      // Every refused field of one message, as its answer names them.
      ['config set heart=-5 acrpt=0', new RegExp('device -> config/set/result: .*error=1 status=2 \\(CONFIG_SET_FAILED\\) reason="acrpt,heart" .*\n(.*\n)*' +
        '.*device: refused the configuration: the answer says "acrpt 0 refused: out of range \\(1 to \\d+ s\\)"\n' +
        '.*device: refused the configuration: the answer says "heart -5 refused: out of range \\(0 to 65535 s\\)"\n' +
        '.*device: nothing of the message was stored')],
      ['AT+QXAUTHCMD', /module: ERROR\n(.*\n)*.*daemon: AT\+QXAUTHCMD without '='\n.*hint: the code goes after "=", as one text in double quotes/],
      ['AT+QXAUTHCMD="123"', /module: ERROR\n(.*\n)*.*daemon: AT\+QXAUTHCMD: code does not match\n.*hint: the code is not this module's: "sim auth 864508030000001" gives it/],
      ['AT+QXAUTHCMD=123', /module: ERROR\n(.*\n)*.*daemon: AT\+QXAUTHCMD: code parameter invalid\n.*hint: the code goes after "="/],
      ['AT+QXRVLFOO=1', /module: ERROR\n(.*\n)*.*daemon: unknown command AT\+QXRVLFOO\n.*hint: the daemon's front end has no command AT\+QXRVLFOO/]
    ]
    for (const [cmd, want] of refusals) await run.type(cmd, want, WAIT_MS)

    // The EC's examples of help, as they stand there, and the EC's refusals decoded.
    const ecs = [
      [`ec tqe ${EXAMPLES.tqe[0]}`, /module: ec: reply tqe .* register=0x3000 status=0 \(value follows\) value=\w+ \(IMEI 864508030000001\)/],
      [`ec tqe ${EXAMPLES.tqe[1]}`, /module: ec: reply tqe .* register=0x3060 status=0 \(value follows\) value=0\d \((factory|default|IoT service) mode\)/],
      ['ec tqe 0 0', /module: ec: reply tqe .* error=0xA2 \(the module refused the frame: [^)]+\)(.*\n)*.*hint: control code 0x00 is a request the module sends the EC/],
      ['ec tqe 1 2', /module: ec: no reply\n(.*\n)*.*hint: control code 0x01 is not a command of the EC, and the module answers no frame of it/]
    ]
    for (const [cmd, want] of ecs) await run.type(cmd, want, WAIT_MS)
    // Data for the EC that the EC never answers: said as that, not as a slip of its form.
    await run.type('sim ec answer data silent', /module: ec: answer set/, WAIT_MS)
    await run.type('action type=0 param2=0102', /device: refused action type 0 \(data for the EC\): bad request \(400\): the EC never answered the data: the module sent it \d+ times and gave up/, WAIT_MS)
    await run.type('sim ec answers', /module: ec: answers cleared/, WAIT_MS)

    // The report period's timer, once the platform switches the report on.
    await run.type('config set rpt=1', /device -> config\/set\/result: .*error=0 status=1 \(CONFIG_SET_OK\)/)
    await run.type('road', /road: .*waiting: .*next real-time report \(report period 3600 s on AC power\): \d+ s left/)
    // The offline time goes in minutes and comes back in the record's seconds, each said where it shows.
    await run.type('config set offline_time=1440', /config: offline_time is set in minutes: 1440 min, which the device stores and reports \(config get\) in seconds, 86400 s\n(.*\n)*.*device -> config\/set\/result: .*error=0 status=1/)
    await run.type('config get', /device -> config\/get\/result: .*offline_time=86400 \(seconds, as the device stores it; config set takes minutes\)/)
    // A whole number that would wrap on the wire is refused before it is sent.
    await run.type('config set acrpt=4294967297', /error: acrpt: 4294967297 does not fit the field \(int32: -2147483648 to 2147483647\); it would reach the device as another number: not sent/)

    // Small slips of the console's own words.
    const ownSlips = [
      ['sim foo', /module: unknown command "foo"; "sim help" lists the module's commands/],
      ['Help', /quit \| exit {2,}end the run/],
      ['sms 01 foo', /sms: "foo" is not a way to spoil the text: bad-sign, no-sign, not-json/],
      ['broker start', /broker: already running/]
    ]
    for (const [cmd, want] of ownSlips) await run.type(cmd, want, WAIT_MS)

    // What the daemon made of each wake-up SMS (the device is not in on-demand mode).
    const sms = [
      ['wake', /SMS accepted \(signature good\) but ignored: the device is not in on-demand mode/],
      ['sms 01 bad-sign', /SMS refused: its signature does not match/],
      ['sms 00 no-sign', /SMS refused: code, time or sign missing/],
      ['sms 01 not-json', /SMS refused: not JSON/]
    ]
    for (const [cmd, want] of sms) {
      const from = run.out.length
      await run.type(cmd, want, WAIT_MS)
      // The module's word on the store may come after the daemon's verdict.
      await run.see(/module: the message is in its store at index \d+; the module announces it to the daemon, once that listens/, WAIT_MS, from)
    }

    // A change of the host: the device manager's reaction, or the word that there was none.
    for (const [cmd, what] of [['host on', 'host power on'], ['usb unplug', 'USB disconnected']]) {
      await run.type(cmd, new RegExp(`daemon: (no reaction of the device manager to ${what} within 3 s: in IoT mode below the OS \\(device mode IOT_CONNECTING_MODE\\) the device manager takes nothing of the notebook: ${what} changes the simulated notebook's state alone .*\\. The notebook comes back with the module's next power-up: "host on" \\(or "usb plug"\\), then a reboot, which AT\\+QXRVLSER=2 makes|device manager took ${what} as event)`), WAIT_MS)
    }

    // A refusal of the access lock gets its way out; the way works.
    await run.type('AT+QXRVLDIAG=0', /module: ERROR\n(.*\n)*.*daemon: AT\+QXRVLDIAG: access locked\n.*hint: the command is behind the access lock: "sim auth 864508030000001" gives the code/)
    from = run.out.length
    await run.type('sim auth 864508030000001', /module: auth: AT\+QXAUTHCMD="[^"]+"/)
    const unlock = /module: auth: (AT\+QXAUTHCMD="[^"]+")/.exec(run.out.slice(from))[1]
    await run.type(unlock, /module: OK/)

    // Slips of the simulated module's commands are refused, not replaced.
    const slips = [
      ['ec tqe zz 1', /module: ec: the type is a number up to 0xFF, not "zz"/],
      ['ec tqe 0x30 0x3000 zz', /module: ec: the body is hex digits, two for each byte \(or - for none\), not "zz"/],
      ['ec tqe 0x30', /module: usage: ec tqe <type> <reg>/],
      ['ec brix 1 2', /module: ec: this EC speaks tqe \(the default, as the scenario's \[ec\] names no protocol\)/],
      ['power on extra', /module: usage: power <on\|sleep\|off> -- host power state/],
      ['sim mbim open x', /module: mbim: "x" is not a number/]
    ]
    for (const [cmd, want] of slips) await run.type(cmd, want, WAIT_MS)

    // The data call dropped under the connection: no disconnect on purpose, and the device comes back by itself.
    from = run.out.length
    await run.type('sim modem drop 4', /client: the data call ended \(network code \d+\): the platform connection cannot outlive it/, WAIT_MS)
    await run.see('client: connected to the platform', WAIT_MS, from)
    await run.see(/platform: MQTT tls connection \d+ [^\n]*: closed, [^\n]* by the device \(as said above\)/, WAIT_MS, from)
    assert.doesNotMatch(run.out.slice(from), /leaving the platform on purpose/)

    // The broker down: each retry with its due time, a countdown, the road as it is now.
    await run.type('broker stop', 'broker: stopped')
    await run.see('client: platform connection lost', WAIT_MS)
    await run.see(/client: platform connection retry 1 in 5 s \(due at [0-9.]+s\)/, WAIT_MS)
    await run.see(/client: platform connection retry 2 in 10 s \(due at [0-9.]+s\)/, WAIT_MS)
    await run.see(/client: platform connection retry 3 in 20 s \(due at [0-9.]+s\)/, WAIT_MS)
    await run.see(/waiting: platform connection retry 3: \d+ s left/, WAIT_MS)
    await run.type('road', /road: daemon running; .*\[x\] settings fetched, \[ \] platform connection \(CONNACK 0\), \[ \] subscription, .*; waiting: platform connection retry 3: \d+ s left/)
    const restart = run.out.length
    await run.type('broker restart', /broker: stopped, starting again\n(.*\n)*.*broker: running again/, WAIT_MS)
    await run.see('client: connected to the platform', WAIT_MS, restart)
    await run.see('subscribed to device/', WAIT_MS, restart)
    await run.type('road', /road: daemon running; .*\[x\] platform connection \(CONNACK 0\), \[x\] subscription/)

    // Into on-demand mode: the device leaves on purpose to reconnect in it,
    // reconnects, and goes offline once its work time (15 s, half the
    // default) is over. What the platform sends meanwhile is lost, and the
    // console says how to wake the device.
    from = run.out.length
    await run.type('config set mode=2 work_time=15', /device -> config\/set\/result: .*error=0 status=1/)
    await run.see('client: leaving the platform on purpose: the connection mode changed to on-demand (2): it reconnects at once', WAIT_MS, from)
    from = run.out.indexOf('the connection mode changed to on-demand (2)', from)
    await run.see(/client: disconnected; it reconnects in 1 s\n(.*\n)*.*client: connected to the platform/, WAIT_MS, from)
    await run.see('client: leaving the platform on purpose: the on-demand work time is over: it goes offline', WAIT_MS, from)
    await run.see('client: offline in on-demand mode, the data call released; "wake" (a signed SMS)', WAIT_MS, from)
    assert.doesNotMatch(run.out.slice(from, run.out.indexOf('the on-demand work time is over', from)), /platform connection lost/,
      'the reconnection into on-demand mode was taken for a loss')
    await run.type('road', /road: daemon running; .*connection mode on-demand, offline until woken \("wake", the offline timer or the EC\); \[x\] network time, \[x\] settings fetched, \[x\] basic/)
    await run.type('config set mode=1', /config\/set: not delivered: the device is offline in on-demand mode: "wake" \(a signed SMS\) brings it online/)
    // Woken, it is online for its work time: a wake-up while connected is no
    // failure, and the end of the episode is said as what it is.
    from = run.out.length
    await run.type('wake', /wake-up: on-demand mode woken by an SMS\n/, WAIT_MS)
    await run.see('client: connected to the platform', WAIT_MS, from)
    await run.type('wake', /wake-up: on-demand mode woken by an SMS\n(.*\n)*.*client: already connected \(result 8, busy: a connection exists\); it stays up, nothing further/, WAIT_MS)
    await run.see('client: leaving the platform on purpose: the on-demand work time is over: it goes offline', WAIT_MS, from)
    await run.see('client: offline in on-demand mode, the data call released', WAIT_MS, run.out.lastIndexOf('the on-demand work time is over'))
    from = run.out.length
    await run.type('wake', /wake-up: on-demand mode woken by an SMS\n/, WAIT_MS)
    await run.see('client: connected to the platform', WAIT_MS, from)
    await run.type('config set mode=1', /device -> config\/set\/result: .*error=0 status=1/)

    // The daemon killed: each command that needs it says that it has ended.
    const daemon = Number(/console: daemon started \(pid (\d+)\)/.exec(run.out)[1])
    from = run.out.length
    process.kill(daemon, 'SIGKILL')
    await run.see('daemon: ended by signal SIGKILL', WAIT_MS, from)
    const dead = [
      ['wake', /sms: not sent: the daemon has ended \(by signal SIGKILL\), and no one would read the message/],
      ['host on', /host: the daemon has ended \(by signal SIGKILL\): nothing reacts to host power on/],
      // Said at once, before the module's answer.
      ['AT+QXRVLEN?', /AT\+QXRVLEN: the daemon has ended \(by signal SIGKILL\): the module answers ERROR for it\n(.*\n)*.*module: ERROR/],
      ['action type=6 param1=1', /action: not delivered: the device is not connected: the daemon has ended \(by signal SIGKILL\)/],
      ['ec tqe 0x30 0x3000', /ec: the daemon has ended \(by signal SIGKILL\): nothing answers the EC/]
    ]
    for (const [cmd, want] of dead) await run.type(cmd, want, WAIT_MS)

    await run.type('quit', /console: the run ends: quit/)
    const end = await within(run.ended, WAIT_MS, 'the run\'s end after quit')
    assert.strictEqual(end.code, 0, run.out)
    assert.match(run.out, new RegExp(`run root removed: ${root.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`))
    const left = await processesGone(root, WAIT_MS)
    assert.deepStrictEqual(left, [], `processes of the run outlived it: ${left.join('; ')}`)
    assert.strictEqual(fs.existsSync(root), false)
    assert.doesNotMatch(run.out, /console: internal error/)
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})
