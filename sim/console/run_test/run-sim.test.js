'use strict'

// scripts/run-sim.sh as a user runs it, on the build as it stands (--no-build):
// a run ends on time with every process it started, a taken port is named and
// nothing starts, a relative scenario is found from the caller's folder, a
// TERM to the script alone ends the run, a killed script's run ends with it and
// keeps its root from the next run while any of it lives, the run roots of
// finished runs do not pile up, two runs side by side take ports and netlink
// ids of their own, arguments are checked before anything starts, and a kept
// root runs again. Each run has its own folder (TMPDIR), port and netlink ids,
// unless it picks its own.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const net = require('net')
const path = require('path')
const { spawn } = require('child_process')
const { BRIX_SCENARIO, EXAMPLES } = require('../xrv-run-console')
const {
  BUILD, NOTHING_LEFT, REPO, daemonObjects, daemonObjectsLeft, endAll, freePort, netlinkIds, processesGone,
  processesNaming, runRoots, scratch, skip, startRun, within
} = require('./run-helpers')

test('a timed run from another folder with a relative scenario reaches the daemon and ends with all it started', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    const caller = fs.mkdtempSync(path.join(tmp, 'caller-'))
    fs.copyFileSync(path.join(REPO, 'sim', 'scenarios', 'demo.scenario'), path.join(caller, 'mine.scenario'))
    // A root its run left behind (its lock free), one kept on purpose, one a
    // run is making this moment (no lock file yet) and an old one without a lock file.
    fs.mkdirSync(path.join(tmp, 'xrv_run_left'))
    fs.writeFileSync(path.join(tmp, 'xrv_run_left', 'run-sim.lock'), '')
    fs.mkdirSync(path.join(tmp, 'xrv_run_kept'))
    fs.writeFileSync(path.join(tmp, 'xrv_run_kept', 'run-sim.kept'), '')
    fs.mkdirSync(path.join(tmp, 'xrv_run_young'))
    fs.mkdirSync(path.join(tmp, 'xrv_run_old'))
    const hourAgo = new Date(Date.now() - 3600 * 1000)
    fs.utimesSync(path.join(tmp, 'xrv_run_old'), hourAgo, hourAgo)

    run = startRun(['--for', '25', '--scenario', 'mine.scenario'], { cwd: caller, tmp, port: await freePort() })
    await run.see('run root: ', 60000)
    const root = /run root: (\S+)/.exec(run.out)[1]
    // The daemon starts once the module serves, and so gets its identity.
    await run.see('daemon: client started', 60000)
    const daemon = daemonObjects(Number(/console: daemon started \(pid (\d+)\)/.exec(run.out)[1]))
    assert.ok(daemon.held.sems.length > 0 && daemon.held.queues.length > 0,
      `the daemon holds no kernel objects: ${JSON.stringify(daemon.held)}`)
    const end = await within(run.ended, 90000, 'the run\'s end')
    assert.strictEqual(end.code, 0, run.out)
    assert.match(run.out, /25 s are over/)
    assert.doesNotMatch(run.out, /client's start-up failed/)
    assert.deepStrictEqual(processesNaming(root), [], 'processes of the run outlived it')
    assert.deepStrictEqual(daemonObjectsLeft(daemon, tmp), NOTHING_LEFT(daemon), 'the daemon\'s kernel objects outlived it')
    assert.strictEqual(fs.existsSync(root), false, 'the run root stayed')
    assert.match(run.out, /removing the run root of a finished run: .*xrv_run_left/)
    assert.match(run.out, /removing the run root of a finished run: .*xrv_run_old/)
    assert.deepStrictEqual(runRoots(tmp).sort(), ['xrv_run_kept', 'xrv_run_young'])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('a TERM to the script alone ends the run and every process of it', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    // The console's input stays open, as a terminal's would.
    run = startRun([], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('daemon: client started', 60000)
    const root = /run root: (\S+)/.exec(run.out)[1]
    run.child.kill('SIGTERM')
    const end = await within(run.ended, 30000, 'the run\'s end after TERM')
    assert.notStrictEqual(end.code, 0)
    assert.deepStrictEqual(processesNaming(root), [], 'processes of the run outlived it')
    assert.deepStrictEqual(runRoots(tmp), [])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('a taken port is named with what holds it and nothing starts', { skip }, async () => {
  const holders = {
    // Another program serves there.
    listener: async () => {
      const s = net.createServer()
      await new Promise(resolve => s.listen(0, '127.0.0.1', resolve))
      return { port: s.address().port, close: () => s.close(), want: /already in use by: .*"node",pid=/ }
    },
    // A connection has it as its own end.
    connection: async () => {
      const s = net.createServer(c => c.on('error', () => {}))
      await new Promise(resolve => s.listen(0, '127.0.0.1', resolve))
      const port = await freePort()
      const c = net.connect({ port: s.address().port, host: '127.0.0.1', localPort: port, localAddress: '127.0.0.1' })
      await new Promise((resolve, reject) => { c.on('connect', resolve); c.on('error', reject) })
      return { port, close: () => { c.destroy(); s.close() }, want: /held by a connection: ESTAB to 127\.0\.0\.1:/ }
    }
  }
  for (const [name, make] of Object.entries(holders)) {
    const tmp = scratch()
    const h = await make()
    let run = null
    try {
      run = startRun(['--for', '5'], { cwd: tmp, tmp, port: h.port })
      const end = await within(run.ended, 60000, `${name}: the run's end`)
      assert.strictEqual(end.code, 1, `${name}: ${run.out}`)
      assert.match(run.out, h.want, name)
      assert.doesNotMatch(run.out, /platform: /, `${name}: the platform was started`)
      assert.deepStrictEqual(runRoots(tmp), [], name)
    } finally {
      endAll(run, tmp)
      h.close()
      fs.rmSync(tmp, { recursive: true, force: true })
    }
  }
})

test('a scenario that is not there stops the run before anything starts', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun(['--for', '5', '--scenario', 'absent.scenario'], { cwd: tmp, tmp, port: await freePort() })
    const end = await within(run.ended, 30000, 'the run\'s end')
    assert.strictEqual(end.code, 2)
    assert.match(run.out, /scenario file not found: absent\.scenario/)
    assert.deepStrictEqual(runRoots(tmp), [])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('arguments are checked before anything starts: a slip ends with what is wrong and the usage', { skip }, async () => {
  const tmp = scratch()
  try {
    const notKept = fs.mkdtempSync(path.join(tmp, 'xrv_run_'))
    const kept = fs.mkdtempSync(path.join(tmp, 'xrv_run_'))
    fs.writeFileSync(path.join(kept, 'run-sim.kept'), '')
    const cases = [
      [['--for'], /error: --for needs a value/],
      [['--for', 'abc'], /error: --for takes a whole number of seconds, not "abc"/],
      [['--for', '0'], /error: --for takes a whole number of seconds, not "0"/],
      [['--for', '5s'], /error: --for takes a whole number of seconds/],
      [['--scenario'], /error: --scenario needs a value/],
      [['--frobnicate'], /error: unknown argument: --frobnicate/],
      [['--root', path.join(tmp, 'absent')], /error: no such run root: /],
      [['--root', notKept], /is not a run root kept by run-sim.sh --keep/],
      [['--root', kept, '--switch-off'], /prepare a fresh root; --root runs on a kept one as it is/],
      [['--keep', '--root', kept], /error: --keep and --root are alternatives: a root run again with --root stays kept/]
    ]
    for (const [args, want] of cases) {
      const run = startRun(args, { cwd: tmp, tmp, port: 0 })
      const end = await within(run.ended, 30000, `${args.join(' ')}: the run's end`)
      assert.strictEqual(end.code, 2, `${args.join(' ')}: ${run.out}`)
      assert.match(run.out, want, args.join(' '))
      assert.match(run.out, /usage: run-sim.sh \[--for SECONDS\]/, args.join(' '))
      assert.doesNotMatch(run.out, /^(run root|platform|building|AT service)/m, `${args.join(' ')}: something started`)
    }
    // Nothing was made or removed.
    assert.deepStrictEqual(runRoots(tmp).sort(), [path.basename(kept), path.basename(notKept)].sort())
    const help = startRun(['--help'], { cwd: tmp, tmp, port: 0 })
    assert.strictEqual((await within(help.ended, 30000, '--help')).code, 0)
    assert.match(help.out, /--root DIR {6}run again on a root an earlier run kept/)
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('a run whose input ends without --for ends at once and says so, with everything it started', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun([], { cwd: tmp, tmp, port: await freePort(), stdin: 'ignore' })
    const end = await within(run.ended, 60000, 'the run\'s end')
    assert.strictEqual(end.code, 0, run.out)
    assert.match(run.out, /console: the run ends: its input ended \(standard input closed; --for SECONDS runs without input\)/)
    const root = /run root: (\S+)/.exec(run.out)[1]
    assert.match(run.out, new RegExp(`run root removed: ${root.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`))
    assert.deepStrictEqual(processesNaming(root), [])
    assert.deepStrictEqual(runRoots(tmp), [])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('a kept root another run is using is refused before anything is built or started', { skip }, async () => {
  const tmp = scratch()
  let holder = null
  try {
    const kept = fs.mkdtempSync(path.join(tmp, 'xrv_run_'))
    fs.writeFileSync(path.join(kept, 'run-sim.kept'), '')
    fs.writeFileSync(path.join(kept, 'run-sim.lock'), '')
    holder = spawn('flock', ['run-sim.lock', 'sleep', '60'], { cwd: kept, stdio: 'ignore', detached: true })
    await new Promise(resolve => setTimeout(resolve, 300))
    // A build would call cmake: this one only says that it was called.
    const bin = fs.mkdtempSync(path.join(tmp, 'bin-'))
    const called = path.join(tmp, 'cmake-called')
    fs.writeFileSync(path.join(bin, 'cmake'), `#!/bin/sh\ntouch '${called}'\nexit 1\n`, { mode: 0o755 })
    const run = startRun(['--root', kept], { cwd: tmp, tmp, port: 0, build: true, extraEnv: { PATH: `${bin}:${process.env.PATH}` } })
    const end = await within(run.ended, 30000, 'the run\'s end')
    assert.strictEqual(end.code, 1, run.out)
    assert.match(run.out, new RegExp(`error: another run is using ${kept.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`))
    assert.strictEqual(fs.existsSync(called), false, `the build ran first:\n${run.out}`)
    assert.doesNotMatch(run.out, /^(building|run root|platform|AT service)/m)
  } finally {
    if (holder) { try { process.kill(-holder.pid, 'SIGKILL') } catch (err) { /* gone */ } }
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('two runs side by side take AT ports and netlink ids of their own; a killed script\'s run ends with it and its root goes', { skip }, async () => {
  const tmp = scratch()
  let first = null
  let second = null
  let third = null
  try {
    first = startRun([], { cwd: tmp, tmp, port: 0, stdin: 'pipe' })
    await first.see('daemon: client started', 60000)
    const root = /run root: (\S+)/.exec(first.out)[1]
    // A second run meanwhile: its own port and ids, none of a test suite's
    // range, and the first run's root stays.
    second = startRun(['--for', '8'], { cwd: tmp, tmp, port: 0 })
    await second.see('daemon: client started', 60000)
    const end = await within(second.ended, 60000, 'the second run\'s end')
    assert.strictEqual(end.code, 0, second.out)
    assert.doesNotMatch(second.out, /removing the run root/)
    assert.ok(fs.existsSync(root), 'the second run removed the first run\'s root')
    const [a, b] = [netlinkIds(first), netlinkIds(second)]
    assert.ok(a && b, `${first.out}\n${second.out}`)
    for (const id of [...a, ...b]) assert.ok(id >= 0x50000000, `netlink id ${id.toString(16)} in the test suites' range`)
    assert.notDeepStrictEqual(a, b)
    const ports = [first, second].map(r => /AT service on 127\.0\.0\.1:(\d+)/.exec(r.out)[1])
    assert.notStrictEqual(ports[0], ports[1])
    assert.doesNotMatch(second.out, /module: ended \([^0]|cannot|not started/)

    // The first run's script dies without a word: everything of its run ends
    // with it, and its console, the last of it, removes its root.
    first.child.kill('SIGKILL')
    assert.deepStrictEqual(await processesGone(root, 20000), [], 'processes of the killed run lived on')
    assert.strictEqual(fs.existsSync(root), false, 'the killed run\'s root stayed')
    assert.match(first.out, /console: the script that started this run is gone; the console ends the run in its place/)
    third = startRun(['--for', '1'], { cwd: tmp, tmp, port: await freePort() })
    assert.strictEqual((await within(third.ended, 60000, 'the third run\'s end')).code, 0, third.out)
    assert.doesNotMatch(third.out, /removing the run root/)
  } finally {
    for (const r of [first, second, third]) endAll(r, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('runs started at the same moment choose AT ports of their own', { skip }, async () => {
  const tmp = scratch()
  const runs = []
  try {
    for (let i = 0; i < 3; ++i) runs.push(startRun(['--for', '4'], { cwd: tmp, tmp, port: 0 }))
    const ends = await Promise.all(runs.map((r, i) => within(r.ended, 90000, `run ${i}'s end`)))
    const ports = runs.map(r => (/AT service on 127\.0\.0\.1:(\d+)/.exec(r.out) || [])[1])
    for (const [i, r] of runs.entries()) {
      assert.strictEqual(ends[i].code, 0, r.out)
      assert.doesNotMatch(r.out, /cannot listen|module: ended \([^0]/, r.out)
    }
    assert.strictEqual(new Set(ports).size, runs.length, `ports ${ports}`)
  } finally {
    for (const r of runs) endAll(r, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('a root whose lock a process of its run still holds is in use: the next run leaves it until the lock is free', { skip }, async () => {
  const tmp = scratch()
  let holder = null
  try {
    const root = path.join(tmp, 'xrv_run_living')
    fs.mkdirSync(root)
    fs.writeFileSync(path.join(root, 'run-sim.lock'), '')
    // What a run cut short leaves: a process of it that still holds the lock,
    // naming the root nowhere in its command line or environment.
    holder = spawn('flock', ['run-sim.lock', 'sleep', '60'], { cwd: root, stdio: 'ignore', detached: true })
    await new Promise(resolve => setTimeout(resolve, 500))
    const run = startRun(['--for', '1'], { cwd: tmp, tmp, port: await freePort() })
    assert.strictEqual((await within(run.ended, 60000, 'the run\'s end')).code, 0, run.out)
    assert.doesNotMatch(run.out, /removing the run root/)
    assert.ok(fs.existsSync(root))
    // The lock goes with the last process that holds it: flock and its sleep.
    process.kill(-holder.pid, 'SIGKILL')
    await new Promise(resolve => holder.on('exit', resolve))
    await new Promise(resolve => setTimeout(resolve, 200))
    const next = startRun(['--for', '1'], { cwd: tmp, tmp, port: await freePort() })
    assert.strictEqual((await within(next.ended, 60000, 'the next run\'s end')).code, 0, next.out)
    assert.match(next.out, /removing the run root of a finished run: .*xrv_run_living/)
    assert.strictEqual(fs.existsSync(root), false)
  } finally {
    if (holder) { try { process.kill(-holder.pid, 'SIGKILL') } catch (err) { /* gone */ } }
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('a kept root runs again as its last run left it, and stays kept', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun(['--for', '6', '--keep'], { cwd: tmp, tmp, port: await freePort() })
    assert.strictEqual((await within(run.ended, 60000, 'the first run\'s end')).code, 0, run.out)
    const root = /run root kept: (\S+)/.exec(run.out)[1]
    assert.match(run.out, /run again on it: bash scripts\/run-sim.sh --root /)
    const records = fs.readdirSync(path.join(root, 'data', 'ulvex')).sort()
    assert.ok(records.length > 0)
    run = startRun(['--for', '6', '--root', root], { cwd: tmp, tmp, port: await freePort() })
    assert.strictEqual((await within(run.ended, 60000, 'the second run\'s end')).code, 0, run.out)
    assert.match(run.out, /run root: .* \(again, as the last run left it\)/)
    assert.match(run.out, /daemon: client started/)
    // Nothing seeded, no first-start defaults: the records were there.
    assert.doesNotMatch(run.out, /root prepared|stored records? not there yet/)
    assert.ok(fs.existsSync(path.join(root, 'diag.previous.log')))
    assert.ok(fs.existsSync(path.join(root, 'run-sim.kept')))
    assert.deepStrictEqual(runRoots(tmp), [path.basename(root)])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('the simulated module ends on a TERM whenever it comes, with its console open or closed', { skip }, async () => {
  const tmp = scratch()
  const sim = path.join(BUILD, 'sim', 'module_sim', 'xrv-module-sim')
  const scenario = path.join(REPO, 'sim', 'scenarios', 'demo.scenario')
  const children = []
  try {
    for (let i = 0; i < 6; ++i) {
      const root = fs.mkdtempSync(path.join(tmp, 'root-'))
      const env = { ...process.env, XRV_NLPORT_EC_SIM: String(0x4B800000 + (process.pid & 0xFFFF) * 8 + i) }
      const open = i % 2 === 0
      const child = spawn(sim, ['--root', root, '--scenario', scenario, '--at-port', String(await freePort())],
        { env, stdio: [open ? 'pipe' : 'ignore', 'pipe', 'pipe'] })
      children.push(child)
      let out = ''
      child.stdout.on('data', d => { out += d })
      child.stderr.on('data', d => { out += d })
      const ended = new Promise(resolve => child.on('exit', (code, signal) => resolve({ code, signal })))
      await within(new Promise(resolve => {
        const check = () => (out.includes('type help') ? resolve() : setTimeout(check, 20))
        check()
      }), 20000, `module ${i}: ready`)
      // At once, or a moment later: the stop must not depend on where the main loop is.
      await new Promise(resolve => setTimeout(resolve, i * 37))
      child.kill('SIGTERM')
      const end = await within(ended, 20000, `module ${i} (console ${open ? 'open' : 'closed'}): its end after TERM`)
      assert.deepStrictEqual(end, { code: 0, signal: null }, out)
    }
  } finally {
    for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL')
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

// Three ports in a row that nothing holds now, the first two then held by
// listeners of another program.
async function heldPorts () {
  for (let tries = 0; tries < 20; ++tries) {
    const base = await freePort()
    if (base > 65000) continue
    const servers = []
    try {
      for (const port of [base, base + 1]) {
        const s = net.createServer()
        await new Promise((resolve, reject) => { s.once('error', reject); s.listen(port, '127.0.0.1', resolve) })
        servers.push(s)
      }
      return { base, close: () => servers.forEach(s => s.close()) }
    } catch (err) {
      servers.forEach(s => s.close())
    }
  }
  throw new Error('no three free ports in a row')
}

test('the module takes the next free AT port when it is told it may, and binds it: a port in use never fails its start', { skip }, async () => {
  const tmp = scratch()
  const sim = path.join(BUILD, 'sim', 'module_sim', 'xrv-module-sim')
  const scenario = path.join(REPO, 'sim', 'scenarios', 'demo.scenario')
  const held = await heldPorts()
  const children = []
  try {
    const start = (port, i) => {
      const root = fs.mkdtempSync(path.join(tmp, 'root-'))
      const env = { ...process.env, XRV_NLPORT_EC_SIM: String(0x4B900000 + (process.pid & 0xFFFF) * 8 + i) }
      const child = spawn(sim, ['--root', root, '--scenario', scenario, '--at-port', port], { env, stdio: ['ignore', 'pipe', 'pipe'] })
      children.push(child)
      const r = { out: '' }
      child.stdout.on('data', d => { r.out += d })
      child.stderr.on('data', d => { r.out += d })
      r.ended = new Promise(resolve => child.on('exit', code => resolve(code)))
      return r
    }
    // Told a port alone, the module stops with the reason when it is in use.
    const fixed = start(String(held.base), 0)
    assert.strictEqual(await within(fixed.ended, 20000, 'the module\'s end'), 1, fixed.out)
    assert.match(fixed.out, new RegExp(`AT service cannot listen on 127\\.0\\.0\\.1:${held.base} \\(Address already in use\\)`))
    // Told "N+", it binds the first it can: past both listeners.
    const moving = start(`${held.base}+`, 1)
    await within(new Promise((resolve, reject) => {
      const check = () => {
        if (moving.out.includes('type help')) resolve()
        else if (children[1].exitCode !== null) reject(new Error(`the module ended: ${moving.out}`))
        else setTimeout(check, 20)
      }
      check()
    }), 20000, 'the module\'s start')
    const port = Number(/AT service on 127\.0\.0\.1:(\d+); type help/.exec(moving.out)[1])
    assert.ok(port > held.base + 1 && port <= held.base + 200, `port ${port} after ${held.base}\n${moving.out}`)
    assert.match(moving.out, new RegExp(`AT service: 127\\.0\\.0\\.1:${held.base} is in use; it takes port ${port}`))
    // It holds the port it names.
    const probe = net.createServer()
    await assert.rejects(new Promise((resolve, reject) => { probe.once('error', reject); probe.listen(port, '127.0.0.1', resolve) }), /EADDRINUSE/)
    probe.close()
  } finally {
    held.close()
    for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL')
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('on a brix scenario help\'s brix examples work as shown, a tqe command names what chose brix, and sim quit ends the run', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun(['--scenario', path.join(REPO, BRIX_SCENARIO)], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('daemon: client started', 60000)
    const root = /run root: (\S+)/.exec(run.out)[1]
    const want = [/ec: static data: PID\/VID [0-9A-F]{8}, EID \d+, IMEI 864508030000001, ICCID \d+/, /ec: platform connection: (not )?connected/]
    for (const [i, e] of EXAMPLES.brix.entries()) {
      const from = run.out.length
      await run.type(`ec brix ${e}`, /module: ec: reply brix packet type=0 \(response\) flag=0 status=0 \(done\) /, 10000)
      await run.see(want[i], 5000, from)
    }
    await run.type('ec tqe 0x30 0x3000', /module: ec: this EC speaks brix \(the scenario's \[ec\] protocol\): use ec brix, or ec mode tqe/)
    await run.type('sim ec mode tqe', /console: note: the daemon speaks brix \(the run's notebook maker variant[^\n]*\n.*module: ec: tqe, address 0x20, line \w+ \(set by "ec mode tqe"\)/)
    await run.type('ec tqe 0x30 0x3000', /module: ec: no reply\n(.*\n)*.*hint: the daemon speaks brix/)
    await run.type('sim quit', /console: sim quit stops the simulated module, and the run ends with it/)
    const end = await within(run.ended, 30000, 'the run\'s end after sim quit')
    assert.strictEqual(end.code, 0, run.out)
    assert.match(run.out, /daemon: ended \(SIGTERM\); its queues and semaphores are gone\n(.*\n)*run root removed: /)
    assert.deepStrictEqual(await processesGone(root, 10000), [])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})
