'use strict'

// scripts/run-sim.sh as a user runs it, on the build as it stands (--no-build):
// a run ends on time with every process it started, a taken port is named and
// nothing starts, a relative scenario is found from the caller's folder, a
// TERM to the script alone ends the run, input that ends ends it and says so,
// a root whose lock a process of its run holds stays, the run roots of
// finished runs do not pile up, arguments (and a kept root in use) are checked
// before anything is built or starts, and a kept root runs again. Each run has
// its own folder (TMPDIR), port and netlink ids, unless it picks its own.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const net = require('net')
const path = require('path')
const { spawn } = require('child_process')
const {
  BUILD, NOTHING_LEFT, REPO, START_MS, daemonObjects, daemonObjectsLeft, endAll, freePort, lockComes, processesGone, processesNaming, runRoots,
  scratch, skip, startRun, within, WAIT_MS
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
    // The folder where runs of an earlier run-sim.sh claim their ports, as it
    // lies in /tmp beside the roots.
    fs.mkdirSync(path.join(tmp, 'xrv_run_ports'))
    fs.writeFileSync(path.join(tmp, 'xrv_run_ports', '40096.lock'), '')
    fs.utimesSync(path.join(tmp, 'xrv_run_ports'), hourAgo, hourAgo)

    // Its time leaves the daemon room to start on a loaded machine.
    run = startRun(['--for', '60', '--scenario', 'mine.scenario'], { cwd: caller, tmp, port: await freePort() })
    await run.see('run root: ', START_MS)
    const root = /run root: (\S+)/.exec(run.out)[1]
    // The daemon starts once the module serves, and so gets its identity.
    await run.see('daemon: client started', START_MS)
    const daemon = daemonObjects(Number(/console: daemon started \(pid (\d+)\)/.exec(run.out)[1]))
    assert.ok(daemon.held.sems.length > 0 && daemon.held.queues.length > 0,
      `the daemon holds no kernel objects: ${JSON.stringify(daemon.held)}`)
    const end = await within(run.ended, WAIT_MS, 'the run\'s end')
    assert.strictEqual(end.code, 0, run.out)
    // At the time the lines show as 60 s, where they count from.
    assert.match(run.out, /^\s*60\.\ds console: 60 s are over \(--for counts from 0\.0s/m)
    assert.doesNotMatch(run.out, /client's start-up failed/)
    assert.deepStrictEqual(processesNaming(root), [], 'processes of the run outlived it')
    assert.deepStrictEqual(daemonObjectsLeft(daemon, tmp), NOTHING_LEFT(daemon), 'the daemon\'s kernel objects outlived it')
    assert.strictEqual(fs.existsSync(root), false, 'the run root stayed')
    assert.match(run.out, /removing the run root of a finished run: .*xrv_run_left/)
    assert.match(run.out, /removing the run root of a finished run: .*xrv_run_old/)
    assert.doesNotMatch(run.out, /removing the run root of a finished run: .*xrv_run_ports/)
    assert.deepStrictEqual(runRoots(tmp).sort(), ['xrv_run_kept', 'xrv_run_ports', 'xrv_run_young'])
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
    await run.see('daemon: client started', START_MS)
    const root = /run root: (\S+)/.exec(run.out)[1]
    run.child.kill('SIGTERM')
    const end = await within(run.ended, WAIT_MS, 'the run\'s end after TERM')
    assert.notStrictEqual(end.code, 0)
    assert.deepStrictEqual(processesNaming(root), [], 'processes of the run outlived it')
    assert.deepStrictEqual(runRoots(tmp), [])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})

test('a --for past the longest timer waits its time, and a daemon that ends before the time is over ends the run at once as a failed one', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    // 9999999 s is beyond the 2^31 - 1 ms a single timer may wait: the run
    // must not take it for no time at all.
    run = startRun(['--for', '9999999'], { cwd: tmp, tmp, port: await freePort() })
    await Promise.race([run.see('console: daemon started', START_MS), run.ended])
    assert.doesNotMatch(run.out, /s are over|TimeoutOverflowWarning/)
    assert.strictEqual(run.child.exitCode, null, `the run ended before its time:\n${run.out}`)
    run.child.kill('SIGTERM')
    await within(run.ended, WAIT_MS, 'the run\'s end after TERM')
    endAll(run, tmp)

    // A daemon that ends at once with a status of its own: the run, which has
    // nothing left to watch, ends at once as a failed one, saying why.
    const build = fs.mkdtempSync(path.join(tmp, 'build-'))
    fs.symlinkSync(path.join(BUILD, 'sim'), path.join(build, 'sim'))
    fs.mkdirSync(path.join(build, 'quor_framework_pc'))
    fs.writeFileSync(path.join(build, 'quor_framework_pc', 'quor_framework_pc'), '#!/bin/sh\nexit 3\n', { mode: 0o755 })
    run = startRun(['--for', '9999999'], { cwd: tmp, tmp, port: await freePort(), extraEnv: { XRV_BUILD_DIR: build } })
    const end = await within(run.ended, WAIT_MS, 'the run\'s end')
    assert.strictEqual(end.code, 1, run.out)
    assert.match(run.out, /daemon: ended with status 3; the road starts over only with a new run$/m)
    assert.match(run.out, /console: the run ends: the daemon ended with status 3 before the 9999999 s were over/)
    assert.doesNotMatch(run.out, /s are over/)
    assert.match(run.out, /run root removed: /)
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
      const end = await within(run.ended, WAIT_MS, `${name}: the run's end`)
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
    const end = await within(run.ended, WAIT_MS, 'the run\'s end')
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
      [['--for', 'abc'], /error: --for takes a whole number of seconds from 1 to 9999999, not "abc"/],
      [['--for', '0'], /error: --for takes a whole number of seconds from 1 to 9999999, not "0"/],
      [['--for', '10000000'], /error: --for takes a whole number of seconds from 1 to 9999999, not "10000000"/],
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
      const end = await within(run.ended, WAIT_MS, `${args.join(' ')}: the run's end`)
      assert.strictEqual(end.code, 2, `${args.join(' ')}: ${run.out}`)
      assert.match(run.out, want, args.join(' '))
      assert.match(run.out, /usage: run-sim.sh \[--for SECONDS\]/, args.join(' '))
      assert.doesNotMatch(run.out, /^(run root|platform|building|AT service)/m, `${args.join(' ')}: something started`)
    }
    // Nothing was made or removed.
    assert.deepStrictEqual(runRoots(tmp).sort(), [path.basename(kept), path.basename(notKept)].sort())
    const help = startRun(['--help'], { cwd: tmp, tmp, port: 0 })
    assert.strictEqual((await within(help.ended, WAIT_MS, '--help')).code, 0)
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
    const end = await within(run.ended, WAIT_MS, 'the run\'s end')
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
  // A root kept by an earlier run, and the root of a --keep run still under way (not marked kept until it ends).
  for (const marked of [true, false]) await refusedInUse(marked)
})

async function refusedInUse (marked) {
  const tmp = scratch()
  let holder = null
  try {
    const kept = fs.mkdtempSync(path.join(tmp, 'xrv_run_'))
    if (marked) fs.writeFileSync(path.join(kept, 'run-sim.kept'), '')
    fs.writeFileSync(path.join(kept, 'run-sim.lock'), '')
    // The holder keeps the lock until it is killed; the run starts once it holds it.
    holder = spawn('flock', ['run-sim.lock', 'sleep', '3600'], { cwd: kept, stdio: 'ignore', detached: true })
    assert.ok(await lockComes(path.join(kept, 'run-sim.lock'), true), 'the holder did not take the lock')
    // A build would call cmake: this one only says that it was called.
    const bin = fs.mkdtempSync(path.join(tmp, 'bin-'))
    const called = path.join(tmp, 'cmake-called')
    fs.writeFileSync(path.join(bin, 'cmake'), `#!/bin/sh\ntouch '${called}'\nexit 1\n`, { mode: 0o755 })
    const run = startRun(['--root', kept], { cwd: tmp, tmp, port: 0, build: true, extraEnv: { PATH: `${bin}:${process.env.PATH}` } })
    const end = await within(run.ended, WAIT_MS, `${marked ? 'kept' : 'under way'}: the run's end`)
    assert.strictEqual(end.code, 1, run.out)
    assert.match(run.out, new RegExp(`error: another run is using ${kept.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`))
    assert.strictEqual(fs.existsSync(called), false, `the build ran first:\n${run.out}`)
    assert.doesNotMatch(run.out, /^(building|run root|platform|AT service)/m)
  } finally {
    if (holder) { try { process.kill(-holder.pid, 'SIGKILL') } catch (err) { /* gone */ } }
    fs.rmSync(tmp, { recursive: true, force: true })
  }
}

test('a build says how far it is while it runs, a long step too, and passes its messages; a failed one stops the run', { skip }, async () => {
  const tmp = scratch()
  try {
    // A build of four steps whose second runs long, with a warning and a
    // failed step, as ninja writes them into a pipe.
    const bin = fs.mkdtempSync(path.join(tmp, 'bin-'))
    fs.writeFileSync(path.join(bin, 'cmake'), '#!/bin/sh\ncase "$*" in *--build*)\n' +
      '  echo "[1/4] Building a"; echo "[2/4] Building b"; sleep 3; echo "warning: something"\n' +
      '  echo "[3/4] Building c"; echo "FAILED: c.o"; echo "[4/4] Linking d"; exit 1 ;;\nesac\nexit 0\n', { mode: 0o755 })
    const run = startRun(['--for', '5'], {
      cwd: tmp, tmp, port: 0, build: true, extraEnv: { PATH: `${bin}:${process.env.PATH}`, XRV_BUILD_PROGRESS_S: '1' }
    })
    const end = await within(run.ended, WAIT_MS, 'the run\'s end')
    assert.strictEqual(end.code, 1, run.out)
    assert.match(run.out, /^building the daemon, .*: a line every 1 s says how far it is$/m)
    assert.match(run.out, /^build: 2 of 4 steps done, \d+ s so far, a step still running$/m)
    // A progress line may come between the two messages: its seconds are whole
    // ones, so one can fall due between any two lines.
    assert.match(run.out, /^warning: something\n(build: \d of 4 steps done, .*\n)?FAILED: c\.o\n(.*\n)*build: 4 of 4 steps done, \d+ s so far$/m)
    assert.doesNotMatch(run.out, /^\[\d\/4\]/m, 'ninja\'s own lines shown')
    assert.match(run.out, /error: the build failed; see above/)
    assert.doesNotMatch(run.out, /^(run root|platform|AT service)/m)
  } finally {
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
    holder = spawn('flock', ['run-sim.lock', 'sleep', '3600'], { cwd: root, stdio: 'ignore', detached: true })
    assert.ok(await lockComes(path.join(root, 'run-sim.lock'), true), 'the holder did not take the lock')
    const run = startRun(['--for', '1'], { cwd: tmp, tmp, port: await freePort() })
    assert.strictEqual((await within(run.ended, WAIT_MS, 'the run\'s end')).code, 0, run.out)
    assert.doesNotMatch(run.out, /removing the run root/)
    assert.ok(fs.existsSync(root))
    // The lock goes with the last process that holds it: flock and its sleep.
    process.kill(-holder.pid, 'SIGKILL')
    await new Promise(resolve => holder.on('exit', resolve))
    assert.ok(await lockComes(path.join(root, 'run-sim.lock'), false), 'the lock stayed held')
    const next = startRun(['--for', '1'], { cwd: tmp, tmp, port: await freePort() })
    assert.strictEqual((await within(next.ended, WAIT_MS, 'the next run\'s end')).code, 0, next.out)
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
    // Each run ends once its daemon has started and written its records.
    run = startRun(['--keep'], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('daemon: client started', START_MS)
    run.type('quit')
    assert.strictEqual((await within(run.ended, WAIT_MS, 'the first run\'s end')).code, 0, run.out)
    const root = /run root kept: (\S+)/.exec(run.out)[1]
    assert.match(run.out, /run again on it: bash scripts\/run-sim.sh --root /)
    const records = fs.readdirSync(path.join(root, 'data', 'ulvex')).sort()
    assert.ok(records.length > 0)
    run = startRun(['--root', root], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('daemon: client started', START_MS)
    run.type('quit')
    assert.strictEqual((await within(run.ended, WAIT_MS, 'the second run\'s end')).code, 0, run.out)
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
