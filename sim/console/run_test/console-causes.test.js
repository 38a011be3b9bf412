'use strict'

// The causes a user asks after at the console, on a run of its own: a host
// command refused by the front end names what is wrong beside its ERROR, and
// one typed without its '=' gets its forms; a transaction id outside the
// device's range is not sent, and the daemon's refusal of one it takes for no
// id is found; a value in double quotes keeps its space; a real-time report
// asked for while a positioning runs says that it comes at once, without a
// fresh fix; a data call lost during a platform retry wait says that the wait
// ends with it and the retry comes early; a lost network registration says why
// the client left the platform, and road keeps it, and a registration typed in
// the modem's numbers says what the device manager hears; the APN the bootstrap's list
// gives says where it came from and which call takes it (a redial keeps the
// old one, the call after the link is reported ready again takes it); the
// service mode 1 says that the road will not start and that the way back is
// behind the access lock the reboot closes, and after the module's reboot the
// POC's line, the client's start and road name service mode 1 and the host
// command that set it, the client's start claiming no managers; the
// end of the run names the platform's end. Each wait is for the line it needs.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const { START_MS, endAll, freePort, scratch, skip, startRun, within, WAIT_MS, RUN_TEST_MS } = require('./run-helpers')

test('the causes at the console', { skip, timeout: RUN_TEST_MS }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun([], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('daemon: client started', START_MS)

    // The front end's own refusal, beside the ERROR it answers.
    const url = `https://127.0.0.1/${'u'.repeat(257 - 'https://127.0.0.1/'.length)}`
    await run.type(`AT+QXRVLBS=6,"${url}"`,
      /module: ERROR\n(.*\n)*?.*daemon: xrv_ulvex_bootstrap_bs_url_req: parameter 1 refused: 257 characters \(at most 72\)\n/, WAIT_MS)
    await run.type('AT+QXRVLSER', /module: ERROR\n(.*\n)*?.*hint: a command alone is no form of it: AT\+QXRVLSER has these forms: AT\+QXRVLSER=<mode> \(0 factory mode, 1 default mode, 2 IoT service mode; behind the access lock\); AT\+QXRVLSER\? reads it; AT\+QXRVLSER=\? lists its values\n/, WAIT_MS)
    // An id the device would refuse is not sent.
    await run.type('config set heart=60 txid=-5', /error: txid: "-5" is not a decimal number from 0 to 2147483647, the transaction ids the device takes; it would refuse the whole message: not sent\n/, WAIT_MS)

    await run.see('client: connected to the platform', START_MS)
    await run.see(/device -> config\/get\/result \(sent unasked/, WAIT_MS)
    // The bootstrap's APN list gave this card another APN on the way, said where it came from and which call takes it.
    assert.match(run.out, /device manager: the bootstrap's APN list has an entry for this card's ICCID: the IoT APN is now "iot\.local" \(it was "iot\.xrv"\), stored; the data call takes it once the device manager next reports the IoT link ready \([^)]*\): until then the call up now and every redial \(a call the network ended, a retry\) keep "iot\.xrv", the APN the link was reported ready with\n/)

    // A value with a space goes as typed; the device's reason names the field.
    await run.type('action type=18 param1="https://bad host/x"', /platform -> action: type=18 param1="https:\/\/bad host\/x" /)
    await run.see(/device: refused action type 18 \(log upload now\): the daemon says "action logging_url refused: [^"]+"\n/, WAIT_MS)
    // An id the console lets through and the device refuses: the daemon's line on it is found.
    await run.type('config set heart=30 txid=007', /device -> config\/set\/result: .*txid="007" error=1 status=2 \(CONFIG_SET_FAILED\) reason="txid" detail="txid refused: a leading zero"\n(.*\n)*?.*device: refused the configuration: the answer says "txid refused: a leading zero"\n/, WAIT_MS)

    // A second real-time report while the first one's fix runs: it comes at once, and the console says why.
    let from = run.out.length
    await run.type('action type=6 param1=1', /location: the GNSS receiver is taking a fix \(up to \d+ s\); a locate request meanwhile gets none of its own\n/, WAIT_MS)
    await run.type('action type=6 param1=1', /action: a positioning runs now \(for an earlier request\): the device takes no second one/, WAIT_MS)
    await run.see(/location: an earlier request's positioning runs, so the real-time report asked for \(cid="console-3"\) gets no fresh fix: the device publishes it at once, with the position its last positioning left/, WAIT_MS, from)
    await run.see(/device -> report: [^\n]*cid="console-3"/, WAIT_MS, from)
    await run.see(/location: positioning done \(GNSS: a fresh fix\)\n(.*\n)*?.*device -> report: .*locate_mode=1 [^\n]*cid="console-2"/, WAIT_MS, from)

    // The data call lost during a platform retry wait: the wait ends with it, and the retry comes early.
    await run.type('broker stop', 'broker: stopped')
    from = run.out.length
    await run.see(/client: platform connection retry 2 in 10 s \(due at [0-9.]+s\)\n/, WAIT_MS, from)
    from = run.out.length
    await run.type('sim modem drop 4', /client: the data call ended \(network code -?\d+\) during the wait for platform connection retry 2 \(due at [0-9.]+s\): the client's timers stop with the call, that wait among them/, WAIT_MS)
    await run.see(/client: the data call is up again: platform connection retry 2 is tried now/, WAIT_MS, from)
    // The redial keeps the APN the link was reported ready with, as the console said.
    await run.see(/data call up on profile \d+, APN "iot\.xrv"\n/, WAIT_MS, from)
    // The back-off keeps its step: the next failure waits the one after.
    await run.see(/client: platform connection retry 3 in 20 s/, WAIT_MS, from)
    await run.type('broker start', 'broker: running')
    from = run.out.length
    await run.type('sim modem drop 4', /client: the data call is up again: platform connection retry 3 is tried now/, WAIT_MS)
    await run.see('client: connected to the platform', WAIT_MS, from)

    // The network registration lost while connected: why the client left, and road keeps it.
    from = run.out.length
    // The state typed in the modem's numbers: the device manager's number for it, and why it is another.
    await run.type('sim modem reg 0 0 0', /client: leaving the platform: the device manager reports the IoT link not ready \(the module's network registration is lost: register state 2, not registered, searching \(the device manager's number for the modem's registration 0, not registered, as typed: "sim modem reg" takes the modem's numbers\); event cause \w+\); the client releases its data call/, WAIT_MS)
    await run.see(/module: modem: OK\n.*modem: registration 0 \(not registered\), PS attach 0 \(unknown\), roaming 0: the device manager hears register state 2 \(not registered, searching\), not 0: the modem takes the network's registration states/, WAIT_MS, from)
    assert.doesNotMatch(run.out.slice(from), /for a reason the console does not know/)
    await run.type('road', /road: daemon running; .*\[ \] platform connection \(CONNACK 0\).*; not connected since [0-9.]+s: the device manager reports the IoT link not ready \(the module's network registration is lost/)
    from = run.out.length
    await run.type('sim modem reg 1 1 0', /device manager ready: working mode 1, APN "iot\.local"/, WAIT_MS)
    // Reported ready again: the next call takes the new APN.
    await run.see(/data call up on profile \d+, APN "iot\.local"\n/, WAIT_MS, from)
    await run.see('client: connected to the platform', WAIT_MS, from)

    // Service mode 1: the road does not start after the module's reboot, and road says why.
    from = run.out.length
    await run.type('sim auth 864508030000001', /module: auth: AT\+QXAUTHCMD="[^"]+"/)
    const unlock = /module: auth: (AT\+QXAUTHCMD="[^"]+")/.exec(run.out.slice(from))[1]
    await run.type(unlock, /module: OK/)
    from = run.out.length
    // The way back is behind the access lock, which the reboot closes: said with how to open it.
    await run.type('AT+QXRVLSER=1', /service mode: factory or default mode deactivates the POC and switches the client's managers off; .*\(AT\+QXRVLSER=2 brings it back; it is behind the access lock, which the reboot closes again outside factory mode: "sim auth 864508030000001" gives the code, then AT\+QXAUTHCMD="<code>" opens the lock\)/, WAIT_MS)
    await run.see('module reboot: the daemon starts again in the same root', WAIT_MS, from)
    const mode1 = 'service mode 1 \\(default mode; the host command AT\\+QXRVLSER=1 set it\\)'
    await run.see(new RegExp(`daemon: the POC is not activated \\(activate_status 0\\): ${mode1} keeps the road to the platform from starting: the client starts none of its managers`), WAIT_MS, from)
    // The restarted daemon's "PC client init done" is said as what it means here.
    await run.see(new RegExp(`daemon: client started without the road: .*; with the POC not activated it started none of the road's managers \\(${mode1} keeps them off\\)\n`), WAIT_MS, from)
    assert.doesNotMatch(run.out.slice(from), /every manager up/)
    await run.type('road', new RegExp(`road: daemon running; POC not activated \\(activate_status 0\\): ${mode1} keeps the road from starting: the client starts no manager of the road, so its steps do not come \\(AT\\+QXRVLSER=2, IoT service mode, activates it; the module then reboots; the access lock in front of AT\\+QXRVLSER closed with the module's reboot: "sim auth 864508030000001" gives the code, then AT\\+QXAUTHCMD="<code>" opens the lock\\); \\[ \\] network time`))
    // Refused as the console said it would be, and the way it named opens it.
    from = run.out.length
    await run.type('AT+QXRVLSER=2', /module: ERROR\n(.*\n)*?.*daemon: AT\+QXRVLSER: access locked\n/, WAIT_MS)

    // The end names each program's end, the platform's too, before the root's.
    await run.type('quit', /console: the run ends: quit/)
    const end = await within(run.ended, WAIT_MS, 'the run\'s end after quit')
    assert.strictEqual(end.code, 0, run.out)
    const tail = run.out.slice(run.out.lastIndexOf('console: the run ends: quit'))
    for (const ended of [/daemon: ended \(SIGTERM\)/, /module: ended/]) assert.match(tail, ended)
    assert.match(tail, /\nplatform: ended \((?:0|SIGTERM)\)\nrun root removed: /)
    assert.doesNotMatch(run.out, /console: internal error/)
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})
