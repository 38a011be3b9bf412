'use strict'

// The daemon's own reasons at the console, on a run of its own: host commands
// the daemon refuses, typed one right after the other, each show the daemon's
// lines on it (whatever their tag) at its ERROR and before the next one's
// answer, with the form where the count of parameters was wrong; a command the
// module answers itself gets a word, a module command typed without its
// argument its usage; a bootstrap answer the daemon refuses shows on the road
// with the member and why, and its settings are not counted as fetched; a log
// upload the device refuses ends with its answer; traffic figures asked for
// while traffic statistics are off say so; a real-time report asked for says
// that it waits for a fix. Each wait is for the line it needs.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const http = require('http')
const path = require('path')
const { REPO, START_MS, endAll, freePort, scratch, skip, startRun, WAIT_MS, RUN_TEST_MS } = require('./run-helpers')

// A request to the platform's control interface; its answer, however long it takes.
function post (base, route, body) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(JSON.stringify(body))
    const req = http.request(new URL(route, base), {
      method: 'POST', headers: { 'content-type': 'application/json', 'content-length': data.length }
    }, res => {
      const chunks = []
      res.on('data', c => chunks.push(c))
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }))
    })
    req.on('error', reject)
    req.end(data)
  })
}

// Where each of the texts first stands in the output, from an offset on.
function places (out, texts) { return texts.map(t => out.indexOf(t)) }

test('the daemon\'s reasons at the console', { skip, timeout: RUN_TEST_MS }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun([], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see(/platform: .*; control http:\/\/\S+\n/, START_MS)
    const control = /platform: .*; control (http:\/\/\S+)\n/.exec(run.out)[1]
    // The first bootstrap answer names a broker port the daemon does not take;
    // the next one is the platform's own.
    const answer = JSON.parse(fs.readFileSync(path.join(REPO, 'sim', 'platform', 'scenarios', 'default.json'), 'utf8'))
      .bootstrap.answers['*']
    // The device's own values are not the script's to fill in: the refusal is for the port alone.
    Object.assign(answer.data.access, {
      sn: '864508030000001', username: 'xrv-device', password: 'not-used', encryptKey: '', encryptType: 0, port: 70000
    })
    const scripted = await post(control, '/http/script', { path: '/bootstrap/v2', status: 200, body: answer, times: 1 })
    assert.strictEqual(scripted.status, 200, scripted.body)
    await run.see('daemon: client started', START_MS)

    // Two refused host commands typed at once: each one's reasons at its ERROR.
    let from = run.out.length
    run.child.stdin.write('AT+QXRVLSPC=3,0,14400\nAT+QXRVLDEV=3,0,1,1\n')
    await run.see(/hint: AT\+QXRVLDEV=3 reads the device manager's switch times, AT\+QXRVLDEV=3,<item>,<s> sets one/, WAIT_MS, from)
    let out = run.out.slice(from)
    const errors = [...out.matchAll(/module: ERROR\n/g)].map(m => m.index)
    assert.strictEqual(errors.length, 2, out)
    const [tmin, unchanged, count, form] = places(out, [
      'daemon: set tmin 0 refused: out of range (1 to 4294967 s)\n', 'daemon: host setting refused, nothing changed\n',
      'daemon: xrv_ulvex_device_manager_set_devmode_switch_time_req: num_params invalid\n', 'hint: AT+QXRVLDEV=3 reads'])
    assert.ok(errors[0] < tmin && tmin < unchanged && unchanged < errors[1], `AT+QXRVLSPC's reasons not at its ERROR:\n${out}`)
    assert.ok(errors[1] < count && count < form, `AT+QXRVLDEV's reason not at its ERROR:\n${out}`)
    // The line that only says the command arrived is no reason.
    assert.doesNotMatch(out, /daemon: AT\+QXRVL\w+ set form/)

    // One refused command of each manager, typed one after the other: at its
    // ERROR, every line the manager logged on it as the daemon wrote it, whatever
    // its words (read from the daemon's own log), its inner tag left out.
    const diag = path.join(/run root: (\S+)/.exec(run.out)[1], 'diag.log')
    const STEPS = /^(?:host command |\S+ set form, \d+ parameters$|request \{|nv_index is:)/
    const refusals = [
      // [the command, the tag of the lines that say why]
      ['AT+QXRVLDEV=4,0', 'ATR'],
      ['AT+QXRVLESIM=7,1', 'ESIM_MGR'],
      ['AT+QXRVLRECO=1,2,9,7', 'RECOVERY_MGR'],
      ['AT+QXRVLBS=6,"https://bad host/x"', 'BOOTSTRAP'],
      ['AT+QXRVLBS=6,""', 'BOOTSTRAP'],
      ['AT+QXRVLEC=9', 'ATR'],
      ['AT+QXRVLLOG=1,0', 'LOGGING_MGR']
    ]
    for (const [line, tag] of refusals) {
      from = run.out.length
      const mark = fs.statSync(diag).size
      await run.type(line, /module: ERROR\n/, WAIT_MS)
      // The daemon writes them before it answers: they are in its log by the ERROR.
      const name = line.split('=')[0]
      const logged = fs.readFileSync(diag).subarray(mark).toString('utf8').split('\n').map(l => l.trimEnd())
      const start = logged.findIndex(l => l.includes(`host command ${name}, set form`))
      assert.ok(start >= 0, `${line}: no arrival in the daemon's log:\n${logged.join('\n')}`)
      const said = logged.slice(start + 1)
        .map(l => /^(?:\d+\.\d{3} )?(?:\[[0-9: -]+\] )?\[\s*([^\]]*)\] (?:Error Code: -?\d+, )?\[[^\]]*\]-(.*)$/.exec(l))
        .filter(m => m && m[1] === tag && !STEPS.test(m[2])).map(m => m[2].replace(/^\[[\w ]+\]:\s*/, ''))
      assert.ok(said.length > 0, `${line}: no ${tag} line in the daemon's log:\n${logged.join('\n')}`)
      await run.see(`daemon: ${said[said.length - 1]}\n`, WAIT_MS, from)
      out = run.out.slice(from)
      for (const l of said) assert.ok(out.includes(`daemon: ${l}\n`), `${line}: "${l}" not shown:\n${out}`)
      assert.doesNotMatch(out, /daemon: \[\w+\]:/, line)
    }
    // One parameter too many for an operation with a known form: the form.
    await run.type('AT+QXRVLBS=6,"https://ok.example.com/x",7', /module: ERROR\n(.*\n)*?.*hint: AT\+QXRVLBS=6,"<url>" sets the bootstrap service's URL/, WAIT_MS)
    // A modem command word alone: its usage.
    await run.type('sim modem fault', /module: modem: ERROR usage: fault <dms\|nas\|uim\|wds\|pdc\|wms> <msg id>/, WAIT_MS)

    // A count of parameters the daemon does not take gets the form; a command the
    // module answers itself, a word; a module command without its argument, its usage.
    await run.type('AT+QXRVLBS=5', /module: ERROR\n(.*\n)*?.*daemon: xrv_ulvex_bootstrap_force_bs_req: num_params invalid\n(.*\n)*?.*hint: AT\+QXRVLBS=5,0 sends the next settings request to the bootstrap service/, WAIT_MS)
    await run.type('AT+CFOO', /module: ERROR\n(.*\n)*?.*hint: the module's AT service knows no command AT\+CFOO and answers ERROR for it/, WAIT_MS)
    await run.type('sim modem drop', /module: modem: ERROR usage: drop <4\|6> /, WAIT_MS)

    // The refused bootstrap answer on the road, with its member and why; a retry follows.
    await run.see(/bootstrap: answer HTTP 200\n(.*\n)*?.*bootstrap: answer refused: access\.port 70000 outside 1-65535; its settings are not taken\n/, START_MS)
    await run.see(/bootstrap: retry 1 in \d+ s/, WAIT_MS)
    await run.type('road', /road: .*\[ \] settings fetched/)
    from = run.out.length
    await run.see('client: connected to the platform', WAIT_MS, from)
    // What it publishes unasked once subscribed: from then on the platform's messages reach it.
    await run.see(/device -> config\/get\/result \(sent unasked/, WAIT_MS, from)

    // A log upload the device refuses: its reasons, and the end of the upload's
    // watch with the answer, long before the upload's own limit.
    from = run.out.length
    const url = `https://127.0.0.1/${'u'.repeat(257 - 'https://127.0.0.1/'.length)}`
    assert.strictEqual(url.length, 257)
    await run.type(`action type=18 param1=${url}`, /device -> action\/result: .*type=18 cid="console-1" error=1 status=7 \(COMMAND_FAILED\)/)
    // The daemon's two lines on it: the parameter its rule refused and why, then the action's own.
    await run.see(/device: refused action type 18 \(log upload now\): the daemon says "action logging_url refused: 257 characters \(at most 256\)"\n(.*\n)*?.*device: refused action type 18 \(log upload now\): the daemon says "log upload url or company code refused"\n(.*\n)*?.*log upload \(console-1\): nothing is uploaded: the device refused the action/, WAIT_MS, from)
    out = run.out.slice(from)
    assert.match(out, /hint: action type 18 \(log upload now\) takes param1=<upload URL: https:\/\/ or no scheme, no space, at most 256 characters>/)
    assert.doesNotMatch(out, /no word of the daemon's logging/)

    // Traffic figures while traffic statistics are off; a real-time report waits for a fix.
    await run.type('action type=22', /device -> action\/result: .*type=22 cid="console-2" error=0 status=6 \(COMMAND_DONE\)\n(.*\n)*?.*action type 22 \(traffic figures\): done, but the answer carries no figures: traffic statistics are off on the device/)
    await run.type('action type=6 param1=1', /action: a real-time report first takes a fresh GNSS fix .*cid="console-3"/)

    await run.type('quit', /console: the run ends: quit/)
    assert.doesNotMatch(run.out, /console: internal error/)
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})
