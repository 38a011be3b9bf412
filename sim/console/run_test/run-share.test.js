'use strict'

// Runs of scripts/run-sim.sh beside one another, and the simulated module on
// its own: two runs side by side take AT ports and netlink ids of their own,
// runs started at the same moment bind AT ports of their own, a killed
// script's run ends with it and its root goes; the module ends on a TERM
// whenever it comes, takes the next free AT port when it may and never fails
// its start on a port in use; on a brix scenario help's brix examples work.
// Each run has its own folder (TMPDIR), port and netlink ids, unless it picks
// its own.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const net = require('net')
const path = require('path')
const { spawn } = require('child_process')
const { BRIX_SCENARIO, EXAMPLES } = require('../xrv-run-console')
const {
  BUILD, REPO, START_MS, endAll, freePort, netlinkIds, processesGone, scratch, skip, startRun, within, WAIT_MS
} = require('./run-helpers')

// A failure's message: what went wrong first (a summary that shows only the
// head of a message still tells), then the run's output.
const failed = (what, out) => `${what}\n--- the run's output ---\n${out}`
// The line of the output that a pattern found, for a message.
const lineOf = (out, re) => (out.split('\n').find(l => re.test(l)) || '').trim()

test('two runs side by side take AT ports and netlink ids of their own; a killed script\'s run ends with it and its root goes', { skip }, async () => {
  const tmp = scratch()
  let first = null
  let second = null
  let third = null
  try {
    first = startRun([], { cwd: tmp, tmp, port: 0, stdin: 'pipe' })
    await first.see('daemon: client started', START_MS)
    const root = /run root: (\S+)/.exec(first.out)[1]
    // A second run meanwhile: its own port and ids, none of a test suite's
    // range, and the first run's root stays. It ends once its daemon has
    // started (a time of its own could run out first on a loaded machine).
    second = startRun([], { cwd: tmp, tmp, port: 0, stdin: 'pipe' })
    await second.see('daemon: client started', START_MS)
    second.type('quit')
    const end = await within(second.ended, WAIT_MS, 'the second run\'s end')
    assert.strictEqual(end.code, 0, failed(`the second run ended with code ${end.code}, not 0`, second.out))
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
    // with it, and its console, the last of it, removes its root. (Its words
    // may reach this reader after its processes are gone.)
    first.child.kill('SIGKILL')
    const left = await processesGone(root, WAIT_MS)
    assert.deepStrictEqual(left, [], `processes of the killed run lived on: ${left.join('; ')}`)
    assert.strictEqual(fs.existsSync(root), false, 'the killed run\'s root stayed')
    await first.see(/console: the run ends: the script that started it is gone \(killed before it could end the run itself\); the console ends the run in its place\n(.*\n)*.*run root removed: /, WAIT_MS)
    third = startRun(['--for', '1'], { cwd: tmp, tmp, port: await freePort() })
    const thirdEnd = await within(third.ended, WAIT_MS, 'the third run\'s end')
    assert.strictEqual(thirdEnd.code, 0, failed(`the third run ended with code ${thirdEnd.code}, not 0`, third.out))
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
    for (let i = 0; i < 3; ++i) runs.push(startRun([], { cwd: tmp, tmp, port: 0, stdin: 'pipe' }))
    // Each module names the port it bound; all three live then, each on its own.
    // (Three platforms and modules starting at once on a machine loaded far
    // beyond its cores took over 90 s to get there.)
    await Promise.all(runs.map((r, i) => within(r.see(/AT service on 127\.0\.0\.1:\d+/, WAIT_MS), WAIT_MS, `run ${i}'s port`)))
    const ports = runs.map(r => /AT service on 127\.0\.0\.1:(\d+)/.exec(r.out)[1])
    for (const [i, r] of runs.entries()) assert.doesNotMatch(r.out, /module: ended|run ends/, failed(`run ${i} ended before the others bound their ports: "${lineOf(r.out, /module: ended|run ends/)}"`, r.out))
    assert.strictEqual(new Set(ports).size, runs.length, `ports ${ports}`)
    for (const r of runs) r.type('quit')
    const ends = await Promise.all(runs.map((r, i) => within(r.ended, WAIT_MS, `run ${i}'s end`)))
    for (const [i, r] of runs.entries()) {
      const e = ends[i]
      assert.strictEqual(e.code, 0, failed(`run ${i} ended with code ${e.code}${e.signal ? ` (${e.signal})` : ''} after quit, not 0`, r.out))
      const bad = /cannot listen|module: ended \([^0]|did not end within/
      assert.doesNotMatch(r.out, bad, failed(`run ${i}: its module could not listen or did not end on its TERM: "${lineOf(r.out, bad)}"`, r.out))
    }
  } finally {
    for (const r of runs) endAll(r, tmp)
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
      }), WAIT_MS, `module ${i}: ready`)
      // With its console open, half of them have an EC command waiting for a
      // reply that never comes (no daemon) far longer than the bound below:
      // the TERM ends the wait, not its time-out.
      const waiting = open && i % 4 === 0
      if (waiting) {
        child.stdin.write('ec tqe 0x30 0x3000 - 60000\n')
        // The module says nothing until the reply or its time-out: its main
        // thread waiting on a condition (a futex) rather than its console's
        // poll shows the command under way.
        const wchan = () => { try { return fs.readFileSync(`/proc/${child.pid}/task/${child.pid}/wchan`, 'utf8') } catch (err) { return '' } }
        await within(new Promise(resolve => {
          const check = () => (/futex/.test(wchan()) ? resolve() : setTimeout(check, 20))
          check()
        }), WAIT_MS, `module ${i}: the EC command under way`)
      }
      // At once, or a moment later: the stop must not depend on where the main loop is.
      await new Promise(resolve => setTimeout(resolve, i * 37))
      child.kill('SIGTERM')
      // An EC command's wait of 60 s: its end comes well before that, or the
      // wait ran out rather than ended with the TERM.
      const end = await within(ended, waiting ? 50000 : WAIT_MS, `module ${i} (console ${open ? 'open' : 'closed'}${waiting ? ', an EC command waiting for its reply' : ''}): its end after TERM`)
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
    assert.strictEqual(await within(fixed.ended, WAIT_MS, 'the module\'s end'), 1, fixed.out)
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
    }), WAIT_MS, 'the module\'s start')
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
    await run.see('daemon: client started', START_MS)
    const root = /run root: (\S+)/.exec(run.out)[1]
    const want = [/ec: static data: PID\/VID [0-9A-F]{8}, EID \d+, IMEI 864508030000001, ICCID \d+/, /ec: platform connection: (not )?connected/]
    for (const [i, e] of EXAMPLES.brix.entries()) {
      const from = run.out.length
      await run.type(`ec brix ${e}`, /module: ec: reply brix packet type=0 \(response\) flag=0 status=0 \(done\) /, WAIT_MS)
      await run.see(want[i], WAIT_MS, from)
    }
    await run.type('ec tqe 0x30 0x3000', /module: ec: this EC speaks brix \(the scenario's \[ec\] protocol\): use ec brix, or ec mode tqe/)
    await run.type('sim ec mode tqe', /console: note: the daemon speaks brix \(the run's notebook maker variant[^\n]*\n(.*\n)*.*module: ec: tqe, address 0x20, line \w+ \(set by "ec mode tqe"\)/)
    await run.type('ec tqe 0x30 0x3000', /module: ec: no reply\n(.*\n)*.*hint: the daemon speaks brix/)
    await run.type('sim quit', /console: sim quit stops the simulated module, and the run ends with it/)
    const end = await within(run.ended, WAIT_MS, 'the run\'s end after sim quit')
    assert.strictEqual(end.code, 0, failed(`the run ended with code ${end.code} after sim quit, not 0`, run.out))
    assert.match(run.out, /daemon: ended \(SIGTERM\); its queues and semaphores are gone\n(.*\n)*run root removed: /)
    assert.deepStrictEqual(await processesGone(root, WAIT_MS), [])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})
