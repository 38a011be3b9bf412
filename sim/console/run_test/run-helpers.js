'use strict'

// Runs of scripts/run-sim.sh for the tests beside this file: each run with its
// own folder (TMPDIR), and its own AT port and netlink ids unless it picks them.

const fs = require('fs')
const net = require('net')
const os = require('os')
const path = require('path')
const { spawn } = require('child_process')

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

// A run of the script: its output as it comes, and its end.
// A port of 0 leaves the AT port and the netlink ids to the script.
function startRun (args, { cwd, tmp, port, stdin = 'ignore' }) {
  const env = { ...process.env, TMPDIR: tmp, XRV_BUILD_DIR: BUILD }
  for (const k of ['XRV_PORT_AT', 'XRV_NLPORT_EC_SIM', 'XRV_NLPORT_EC_IRQ']) delete env[k]
  if (port) {
    env.XRV_PORT_AT = String(port)
    env.XRV_NLPORT_EC_SIM = String(nextNetlink++)
    env.XRV_NLPORT_EC_IRQ = String(nextNetlink++)
  }
  const child = spawn('bash', [SCRIPT, '--no-build', ...args], { cwd, env, stdio: [stdin, 'pipe', 'pipe'] })
  const run = { child, out: '', waiters: [] }
  const take = d => {
    run.out += d.toString()
    run.waiters = run.waiters.filter(w => !w())
  }
  child.stdout.on('data', take)
  child.stderr.on('data', take)
  run.ended = new Promise(resolve => child.on('exit', (code, signal) => resolve({ code, signal })))
  // Waits for a text (or a pattern) in the output, from an offset on.
  run.see = (text, ms, from = 0) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${text} not seen within ${ms} ms; output:\n${run.out}`)), ms)
    const check = () => {
      const out = run.out.slice(from)
      if (typeof text === 'string' ? !out.includes(text) : !text.test(out)) return false
      clearTimeout(timer)
      resolve()
      return true
    }
    if (!check()) run.waiters.push(check)
  })
  // Types a line at the console and waits for what it brings.
  run.type = (line, text, ms = 20000) => {
    const from = run.out.length
    run.child.stdin.write(line + '\n')
    return text === undefined ? Promise.resolve() : run.see(text, ms, from)
  }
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

// Waits until no process names the folder; the ones still there after ms.
async function processesGone (dir, ms) {
  const until = Date.now() + ms
  let left = processesNaming(dir)
  while (left.length && Date.now() < until) {
    await new Promise(resolve => setTimeout(resolve, 200))
    left = processesNaming(dir)
  }
  return left
}

// The kernel objects a process holds: its named semaphores and the System V
// queues it used.
function processObjects (pid) {
  const sems = fs.readdirSync('/dev/shm').filter(f => f.startsWith(`sem.xrv${pid}_`))
  const queues = fs.readFileSync('/proc/sysvipc/msg', 'utf8').split('\n').slice(1)
    .map(r => r.trim().split(/\s+/).map(Number)).filter(f => f.length > 6 && (f[5] === pid || f[6] === pid)).map(f => f[1])
  return { sems, queues }
}

// The EC netlink ids a run took, as it says.
function netlinkIds (run) {
  const m = /EC netlink ids (\d+) \(interrupt line\) and (\d+) \(EC\)/.exec(run.out)
  return m ? [Number(m[1]), Number(m[2])] : null
}


module.exports = {
  BUILD, REPO, endAll, freePort, netlinkIds, processObjects, processesGone, processesNaming, runRoots, scratch, skip,
  startRun, within
}
