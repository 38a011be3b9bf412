'use strict'

// The end of a run started from an interactive shell on a terminal, as a user
// starts it, however the run ends: its script killed outright (the shell takes
// the terminal back, and the console's terminal refuses it reads and its mode
// with EIO), a TERM to its script, the terminal itself gone (a hang-up), or
// exit and Ctrl-C at the console.
// Each time every process of the run ends, and nothing of it stays: no message
// queue, no named semaphore, no run root. As root a run has an IPC namespace
// and a /dev/shm of its own, which must end with it; with the machine's
// (XRV_RUN_IPC=shared) what the console can trace to the daemon must go.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const {
  NOTHING_LEFT, START_MS, daemonObjects, daemonObjectsLeft, endAll, processesGone, runProcesses, runRoots, scratch, skip,
  startTerminalRun, statFields, WAIT_MS, RUN_TEST_MS
} = require('./run-helpers')

const asRoot = process.getuid() === 0

// The terminal's side of a run: script(1) and the shell the run was typed
// into, with the sh that script(1) runs it through where that sh does not
// hand over to it (with SHELL unset or /bin/sh), read from the run's script
// up to script(1).
function terminalSide (run, p) {
  const side = [run.child.pid]
  for (let pid = Number(statFields(p.script)[1]); pid !== run.child.pid; pid = Number(statFields(pid)[1])) {
    assert.ok(pid > 1, `the run's script ${p.script} is not under the terminal's script(1) ${run.child.pid}`)
    side.push(pid)
  }
  return side
}

// Hangs up the run's process group (its script, the console and the
// platform) as a terminal that goes away does, again and again until the
// script is gone: the shell the run was typed into passes its own hang-up on,
// and the kernel sends one more as that shell ends, whenever each comes.
function hangUpUntilGone (script) {
  const group = Number(statFields(script)[2])
  assert.notStrictEqual(group, Number(statFields(process.pid)[2]), 'the run shares the test\'s process group')
  const alive = () => { try { return statFields(script)[0] !== 'Z' } catch (err) { return false } }
  const until = Date.now() + 60000
  const timer = setInterval(() => {
    if (!alive() || Date.now() > until) { clearInterval(timer); return }
    try { process.kill(-group, 'SIGHUP') } catch (err) { clearInterval(timer) }
  }, 50)
  timer.unref()
}

// Starts a run on a terminal, ends it as `end` does, and checks that nothing
// of it stays and that the run said what it wants.
async function endedRun (name, end, extraEnv, want) {
  const tmp = scratch()
  const run = startTerminalRun([], { tmp, extraEnv })
  let root = null
  try {
    await run.see('daemon: client started', START_MS)
    root = /run root: (\S+)/.exec(run.out)[1]
    const p = runProcesses(run, root)
    assert.ok(p.console && p.script && p.daemon, `${name}: the run's processes: ${JSON.stringify(p)}\n${run.out}`)
    const d = daemonObjects(p.daemon)
    // Queues the daemon never used name no process: only a namespace of the
    // run's own takes them with it.
    if (asRoot && !extraEnv.XRV_RUN_IPC) assert.strictEqual(d.shared, false, `${name}: as root the run has no IPC namespace of its own`)
    // What the daemon holds while it runs: the check below is not an empty one.
    assert.ok(d.held.sems.length > 0 && d.held.queues.length > 0, `${name}: the daemon holds no kernel objects: ${JSON.stringify(d.held)}`)
    // Every process of the run names its folder (TMPDIR), but the shell it was
    // typed into: read before the end, while the run's script is there to lead to it.
    const shell = terminalSide(run, p)
    const from = run.out.length
    end(run, p)
    // The console gives the module and the daemon 5 s after their TERM and then
    // 5 s after a KILL, and the platform 10 s: a loaded machine stretches that.
    const left = await processesGone(tmp, WAIT_MS, shell)
    assert.deepStrictEqual(left, [], `${name}: processes of the run outlived it: ${left.join('; ')}\n${run.out}`)
    // The run's own namespaces end with its last process, and every queue and
    // semaphore in them (those its daemon never used as well); in the
    // machine's, what names the daemon goes.
    assert.deepStrictEqual(daemonObjectsLeft(d, tmp), NOTHING_LEFT(d), `${name}: the daemon's kernel objects stayed`)
    assert.deepStrictEqual(fs.readdirSync('/dev/shm').filter(f => f.startsWith(`sem.xrv${p.daemon}_`)), [], name)
    assert.deepStrictEqual(runRoots(tmp), [], `${name}: the run root stayed\n${run.out}`)
    // What the run said as it ended reaches the terminal's reader a moment
    // later; it names one cause, whatever else followed from it.
    if (want) {
      await run.see(want, WAIT_MS, from)
      const causes = run.out.slice(from).match(/console: the run ends: .*/g) || []
      assert.strictEqual(causes.length, 1, `${name}: the run's end names ${causes.length} causes: ${causes.join('; ')}\n${run.out}`)
      // Each line of the end stands on a line of its own, none behind the console's prompt
      // (a terminal's cursor moves may stand between them; a line cleared from its start is its own).
      assert.doesNotMatch(run.out.slice(from), /> (?:\u001b\[(?!2K|[01]G)[0-9;?]*[A-Za-z])* *(?:\d+\.\ds |platform: ended|run root removed)/,
        `${name}: a line of the run's end stands behind the prompt\n${run.out.slice(from)}`)
    }
    assert.doesNotMatch(run.out, /internal error/, name)
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
}

test('a run on a terminal ends with every process of it and leaves nothing behind, however it ends', { skip, timeout: RUN_TEST_MS }, async () => {
  const cases = [
    // The script killed outright: the console's TERM comes from the kernel,
    // and the terminal the shell took back refuses the console with EIO.
    ['a SIGKILL of the script', (run, p) => process.kill(p.script, 'SIGKILL'), {},
      /console: the run ends: the script that started it is gone \(killed before it could end the run itself\); the console ends the run in its place[\s\S]*platform: ended \(by the TERM that came with the script's end\)\n[\s\S]*run root removed: /],
    ['a SIGKILL of the script, the machine\'s IPC shared', (run, p) => process.kill(p.script, 'SIGKILL'),
      { XRV_RUN_IPC: 'shared' }, /console: the run ends: the script that started it is gone[\s\S]*run root removed: /],
    ['a TERM to the script', (run, p) => process.kill(p.script, 'SIGTERM'), {},
      /console: the run ends: a TERM[\s\S]*platform: ended \((?:0|SIGTERM)\)\nrun root removed: /],
    // The terminal's window closed: its master side gone, the run hung up.
    ['the terminal gone', run => run.child.kill('SIGKILL'), {}, null],
    // Hang-ups after the first do not cut the script's end short: it ends the
    // run itself, the root with it.
    ['hang-ups until the script is gone', (run, p) => hangUpUntilGone(p.script), {},
      /console: the run ends: the terminal hung up\n[\s\S]*platform: ended \((?:0|SIGHUP|SIGTERM)\)\nrun root removed: /],
    // The console's own ends: each says what ended and what became of the root.
    ['exit typed', run => run.type('exit'), {},
      /console: the run ends: exit\n(.*\n)*.*daemon: ended \(SIGTERM\); its queues and semaphores are gone(.*\n)*platform: ended \((?:0|SIGTERM)\)\nrun root removed: /],
    ['Ctrl-C', run => run.child.stdin.write('\x03'), {},
      /console: the run ends: Ctrl-C\n(.*\n)*.*daemon: ended \(SIGTERM\); its queues and semaphores are gone(.*\n)*platform: ended \((?:0|SIGTERM)\)\nrun root removed: /]
  ]
  await Promise.all(cases.map(([name, end, env, want]) => endedRun(name, end, env, want)))
  if (!asRoot) test.diagnostic('not root: each run shared the machine\'s IPC namespace')
})
