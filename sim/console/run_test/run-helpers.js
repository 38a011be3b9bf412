'use strict'

// Runs of scripts/run-sim.sh for the tests beside this file: each run with its
// own folder (TMPDIR), and its own AT port and netlink ids unless it picks them.

const fs = require('fs')
const os = require('os')
const path = require('path')
const { execFileSync, spawn } = require('child_process')
const { freePorts } = require('../../platform/testing/ports')

const REPO = path.resolve(__dirname, '..', '..', '..')
const SCRIPT = path.join(REPO, 'scripts', 'run-sim.sh')
const BUILD = process.env.XRV_BUILD_DIR || path.join(REPO, 'build', 'dev')
// How long a run may take to start on a loaded machine (a full test run beside
// two sanitizer builds on two cores): the platform makes its keys, then the
// module and the daemon start. A wait for the start ends as soon as it is seen.
const START_MS = 180000
// How long any other step of a run may take there: an answer at the console,
// a line of the road, a run's end. A wait ends as soon as what it waits for
// shows; the bound is for a hang, not for a machine's speed.
const WAIT_MS = 180000
// A test of a whole run: a few runs, each some minutes on a loaded machine.
// ctest's limit for the file (sim/console/CMakeLists.txt) is a little more.
const RUN_TEST_MS = 880000

// The end of a long output, where a wait that ran out stands.
function tail (out, lines = 150) {
  const all = out.split('\n')
  return all.length > lines ? `(${all.length - lines} lines before)\n${all.slice(-lines).join('\n')}` : out
}

let nextNetlink = 0x4B000000 + (process.pid & 0xFFFFF) * 8

// A loopback port, free now, for the run's AT service to listen on by number.
async function freePort () {
  return (await freePorts(1))[0]
}

// A run of the script: its output as it comes, and its end.
// A port of 0 leaves the AT port and the netlink ids to the script.
function startRun (args, { cwd, tmp, port, stdin = 'ignore', build = false, extraEnv = {} }) {
  const env = { ...process.env, TMPDIR: tmp, XRV_BUILD_DIR: BUILD, ...extraEnv }
  for (const k of ['XRV_PORT_AT', 'XRV_NLPORT_EC_SIM', 'XRV_NLPORT_EC_IRQ']) delete env[k]
  if (port) {
    env.XRV_PORT_AT = String(port)
    env.XRV_NLPORT_EC_SIM = String(nextNetlink++)
    env.XRV_NLPORT_EC_IRQ = String(nextNetlink++)
  }
  const child = spawn('bash', [SCRIPT, ...(build ? [] : ['--no-build']), ...args], { cwd, env, stdio: [stdin, 'pipe', 'pipe'] })
  return watched(child)
}

// A child's output as it comes (a terminal's line ends as plain ones), from
// its standard output and error or from a file it writes; its end, a wait for
// what it says, and a line typed at it.
function watched (child, file) {
  const run = { child, out: '', waiters: [] }
  const take = d => {
    run.out += d.toString().replace(/\r\n/g, '\n')
    run.waiters = run.waiters.filter(w => !w())
  }
  if (file) {
    let pos = 0
    const poll = setInterval(() => {
      let data
      try { data = fs.readFileSync(file) } catch (err) { return }
      if (data.length > pos) { take(data.subarray(pos)); pos = data.length }
    }, 100)
    poll.unref()
  } else {
    child.stdout.on('data', take)
    child.stderr.on('data', take)
  }
  // Its end once its output is read to the end: 'exit' may come while the
  // last lines it wrote still wait in the pipe.
  run.ended = new Promise(resolve => child.on('close', (code, signal) => resolve({ code, signal })))
  // Waits for a text (or a pattern) in the output, from an offset on.
  run.see = (text, ms, from = 0) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${text} not seen within ${ms} ms; output:\n${tail(run.out)}`)), ms)
    const check = () => {
      const out = run.out.slice(from)
      if (typeof text === 'string' ? !out.includes(text) : !text.test(out)) return false
      clearTimeout(timer)
      resolve()
      return true
    }
    if (!check()) run.waiters.push(check)
  })
  // Types a line and waits for what it brings.
  run.type = (line, text, ms = WAIT_MS) => {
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

// Waits until the lock on file is held by another process (held true) or free;
// false when it did not come to that within ms. Asked without blocking: a free
// lock is taken for a moment and let go.
async function lockComes (file, held, ms = WAIT_MS) {
  const until = Date.now() + ms
  for (;;) {
    let free = true
    try { execFileSync('flock', ['-n', file, 'true'], { stdio: 'ignore' }) } catch (err) { free = false }
    if (free !== held) return true
    if (Date.now() > until) return false
    await new Promise(resolve => setTimeout(resolve, 50))
  }
}

function runRoots (tmp) { return fs.readdirSync(tmp).filter(n => n.startsWith('xrv_run_')) }

function scratch () { return fs.mkdtempSync(path.join(os.tmpdir(), 'run-sim-test-')) }

const built = fs.existsSync(path.join(BUILD, 'quor_framework_pc', 'quor_framework_pc'))
const skip = built ? false : `no build at ${BUILD}`

// The fields of /proc/PID/stat after the command's name: [0] the state, [1] the parent.
function statFields (pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ')
}

// A process as a failure's message shows it: its id, its state and its
// command line.
function describeProcess (pid) {
  try {
    const state = statFields(pid)[0]
    const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim()
    return `${pid} (${state}) ${cmd.length > 160 ? cmd.slice(0, 160) + '...' : cmd}`
  } catch (err) {
    return `${pid} (gone)`
  }
}

// Waits until no process names the folder (but those excepted); the ones
// still there after ms, each described.
async function processesGone (dir, ms, except = []) {
  const until = Date.now() + ms
  const naming = () => processesNaming(dir).filter(pid => !except.includes(Number(pid)))
  let left = naming()
  while (left.length && Date.now() < until) {
    await new Promise(resolve => setTimeout(resolve, 200))
    left = naming()
  }
  return left.map(describeProcess)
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


// A run of the script typed into an interactive shell on a terminal of its
// own (a pseudo-terminal by script(1)), as a user starts it: the shell gives
// the run the terminal and takes it back once the run's script has ended.
// extraEnv goes into the shell's environment. What the terminal shows is read
// from script's record of it (written out at once with -f), not from its
// standard output, which it passes on only in buffers' worth when that is a pipe.
function startTerminalRun (args, { tmp, extraEnv = {} }) {
  const env = { ...process.env, TMPDIR: tmp, XRV_BUILD_DIR: BUILD, ...extraEnv }
  for (const k of ['XRV_PORT_AT', 'XRV_NLPORT_EC_SIM', 'XRV_NLPORT_EC_IRQ']) delete env[k]
  const record = path.join(tmp, 'terminal.typescript')
  const child = spawn('script', ['-q', '-f', '-e', '-c', 'bash --norc --noprofile -i', record],
    { cwd: tmp, env, stdio: ['pipe', 'ignore', 'ignore'] })
  const run = watched(child, record)
  run.type(`bash ${SCRIPT} --no-build ${args.join(' ')}`)
  return run
}

// The value of an option on a process's command line.
function optionOf (pid, name) {
  const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')
  const i = argv.indexOf(name)
  return i >= 0 ? argv[i + 1] : null
}

// The run's console: its process, the script it names, its daemon.
function runProcesses (run, root) {
  const consolePid = processesNaming(root).map(Number).find(pid => {
    try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('xrv-run-console.js') } catch (err) { return false }
  })
  const daemon = Number((/console: daemon started \(pid (\d+)\)/.exec(run.out) || [])[1])
  return { console: consolePid, script: consolePid ? Number(optionOf(consolePid, '--script-pid')) : null, daemon }
}

const namespaceOf = (pid, kind) => fs.readlinkSync(`/proc/${pid}/ns/${kind}`)

// Every process that is in the namespace now.
function processesIn (ns, kind) {
  return fs.readdirSync('/proc').filter(n => /^[0-9]+$/.test(n)).filter(pid => {
    try { return fs.readlinkSync(`/proc/${pid}/ns/${kind}`) === ns } catch (err) { return false }
  })
}

// The kernel objects a process holds, seen from its own IPC namespace and its
// own /dev/shm (as root they may be the run's own, not this test's).
function ownObjects (pid) {
  const sems = fs.readdirSync(`/proc/${pid}/root/dev/shm`).filter(f => f.startsWith(`sem.xrv${pid}_`))
  let table
  if (namespaceOf(pid, 'ipc') === namespaceOf(process.pid, 'ipc')) {
    table = fs.readFileSync('/proc/sysvipc/msg', 'utf8')
  } else {
    table = execFileSync('nsenter', ['-t', String(pid), '--ipc', 'cat', '/proc/sysvipc/msg'], { encoding: 'utf8' })
  }
  const queues = table.split('\n').slice(1).map(r => r.trim().split(/\s+/)).filter(f => f.length > 6).map(f => f[1])
  return { sems, queues }
}

// What of the kernel a running daemon holds, and where: its IPC and mount
// namespaces, whether they are this test's, and its queues and semaphores.
function daemonObjects (pid) {
  const ipc = namespaceOf(pid, 'ipc')
  const mnt = namespaceOf(pid, 'mnt')
  const shared = ipc === namespaceOf(process.pid, 'ipc')
  // In a shared namespace only what names the daemon is its own.
  return { pid, ipc, mnt, shared, held: shared ? processObjects(pid) : ownObjects(pid) }
}

// What stays of them once the run has ended: in a namespace of the run's own,
// the processes of the run still in it (the namespace and everything in it
// end with the last; a namespace's number is given again to a new one, so
// only the run's processes count: they all name its folder); else the objects
// that name the daemon.
function daemonObjectsLeft (d, dir) {
  if (d.shared) return processObjects(d.pid)
  const ofRun = pid => processesNaming(dir).includes(pid)
  return { ipc: processesIn(d.ipc, 'ipc').filter(ofRun), mnt: processesIn(d.mnt, 'mnt').filter(ofRun) }
}
const NOTHING_LEFT = d => (d.shared ? { sems: [], queues: [] } : { ipc: [], mnt: [] })

module.exports = {
  BUILD, NOTHING_LEFT, REPO, RUN_TEST_MS, SCRIPT, START_MS, WAIT_MS, daemonObjects, daemonObjectsLeft, endAll, freePort, lockComes, namespaceOf, netlinkIds, ownObjects, processObjects, processesGone, processesIn,
  processesNaming, runProcesses, runRoots, scratch, skip, startRun, startTerminalRun, statFields, within
}
