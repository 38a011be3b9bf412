'use strict'

// scripts/run-sim.sh as a user runs it, on the build as it stands (--no-build):
// a run ends on time with every process it started, a taken port is named and
// nothing starts, a relative scenario is found from the caller's folder, a
// TERM to the script alone ends the run, and the run roots of finished runs do
// not pile up. Each run has its own folder (TMPDIR), port and netlink ids.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const net = require('net')
const os = require('os')
const path = require('path')
const { spawn, spawnSync } = require('child_process')

const REPO = path.resolve(__dirname, '..', '..', '..')
const SCRIPT = path.join(REPO, 'scripts', 'run-sim.sh')
const BUILD = process.env.XRV_BUILD_DIR || path.join(REPO, 'build', 'dev')

let nextNetlink = 0x4B000000 + (process.pid & 0xFFFFF) * 8

function freePort () {
  return new Promise((resolve, reject) => {
    const s = net.createServer()
    s.on('error', reject)
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)) })
  })
}

// Where the system allows it (as root), each run has an IPC namespace of its
// own: the daemon has no orderly shutdown, and the message queues it made end
// with the run instead of staying on the machine. unshare execs the script in
// its own process, so signals to the run still reach the script alone.
const ISOLATE = spawnSync('unshare', ['--ipc', 'true']).status === 0 ? ['unshare', '--ipc', '--'] : []

// A run of the script: its output as it comes, and its end.
function startRun (args, { cwd, tmp, port, stdin = 'ignore' }) {
  const env = {
    ...process.env,
    TMPDIR: tmp,
    XRV_BUILD_DIR: BUILD,
    XRV_PORT_AT: String(port),
    XRV_NLPORT_EC_SIM: String(nextNetlink++),
    XRV_NLPORT_EC_IRQ: String(nextNetlink++)
  }
  const command = [...ISOLATE, 'bash', SCRIPT, '--no-build', ...args]
  const child = spawn(command[0], command.slice(1), { cwd, env, stdio: [stdin, 'pipe', 'pipe'] })
  const run = { child, out: '', waiters: [] }
  const take = d => {
    run.out += d.toString()
    run.waiters = run.waiters.filter(w => !w())
  }
  child.stdout.on('data', take)
  child.stderr.on('data', take)
  run.ended = new Promise(resolve => child.on('exit', (code, signal) => resolve({ code, signal })))
  run.see = (text, ms) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`"${text}" not seen within ${ms} ms; output:\n${run.out}`)), ms)
    const check = () => { if (!run.out.includes(text)) return false; clearTimeout(timer); resolve(); return true }
    if (!check()) run.waiters.push(check)
  })
  return run
}

function within (promise, ms, what) {
  let timer
  return Promise.race([promise, new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms)
  })]).finally(() => clearTimeout(timer))
}

// Processes whose command line or environment names the folder.
function processesNaming (dir) {
  const found = []
  for (const pid of fs.readdirSync('/proc').filter(n => /^[0-9]+$/.test(n))) {
    for (const f of ['cmdline', 'environ']) {
      try {
        if (fs.readFileSync(`/proc/${pid}/${f}`).includes(dir)) { found.push(pid); break }
      } catch (err) { /* gone, or not ours to read */ }
    }
  }
  return found
}

// A run that failed its test goes with all it started: nothing of it may stay
// behind to hold ports for later runs.
function endAll (run, tmp) {
  if (run && run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL')
  for (const pid of processesNaming(tmp)) {
    try { process.kill(Number(pid), 'SIGKILL') } catch (err) { /* already gone */ }
  }
}

function runRoots (tmp) { return fs.readdirSync(tmp).filter(n => n.startsWith('xrv_run_')) }

function scratch () { return fs.mkdtempSync(path.join(os.tmpdir(), 'run-sim-test-')) }

const built = fs.existsSync(path.join(BUILD, 'quor_framework_pc', 'quor_framework_pc'))
const skip = built ? false : `no build at ${BUILD}`

test('a timed run from another folder with a relative scenario reaches the daemon and ends with all it started', { skip }, async () => {
  const tmp = scratch()
  let run = null
  try {
    const caller = fs.mkdtempSync(path.join(tmp, 'caller-'))
    fs.copyFileSync(path.join(REPO, 'sim', 'scenarios', 'demo.scenario'), path.join(caller, 'mine.scenario'))
    // A root its run left behind, and one kept on purpose.
    fs.mkdirSync(path.join(tmp, 'xrv_run_left'))
    fs.mkdirSync(path.join(tmp, 'xrv_run_kept'))
    fs.writeFileSync(path.join(tmp, 'xrv_run_kept', 'run-sim.kept'), '')

    run = startRun(['--for', '25', '--scenario', 'mine.scenario'], { cwd: caller, tmp, port: await freePort() })
    await run.see('run root: ', 60000)
    const root = /run root: (\S+)/.exec(run.out)[1]
    // The daemon starts once the module serves, and so gets its identity.
    await run.see('daemon: client started', 60000)
    const end = await within(run.ended, 90000, 'the run\'s end')
    assert.strictEqual(end.code, 0, run.out)
    assert.match(run.out, /25 s are over/)
    assert.doesNotMatch(run.out, /client's start-up failed/)
    assert.deepStrictEqual(processesNaming(root), [], 'processes of the run outlived it')
    assert.strictEqual(fs.existsSync(root), false, 'the run root stayed')
    assert.match(run.out, /removing the run root of a finished run: .*xrv_run_left/)
    assert.deepStrictEqual(runRoots(tmp), ['xrv_run_kept'])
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
