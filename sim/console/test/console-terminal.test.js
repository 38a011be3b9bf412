'use strict'

// The console on a terminal that goes away under it (its window closed): it
// ends the run in order and exits with the status of a hang-up, not with a
// crash of node's own as it puts back the mode of a terminal that is no more.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const os = require('os')
const path = require('path')
const { execFileSync, spawn } = require('child_process')

const CONSOLE = path.join(__dirname, '..', 'xrv-run-console.js')
const SCENARIO = path.join(__dirname, '..', '..', 'scenarios', 'demo.scenario')

function has (tool) {
  try { execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' }); return true } catch (err) { return false }
}
const skip = has('script') && has('setpriv') ? false : 'script(1) or setpriv missing'

// Waits until the check holds, at most ms.
async function until (check, ms, what) {
  const end = Date.now() + ms
  while (!check()) {
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`)
    await new Promise(resolve => setTimeout(resolve, 50))
  }
}

// Runs the console on a terminal of its own, closes the terminal's window
// (its master side goes) as `close` does, and returns the console's exit status.
async function consoleOnGoneTerminal (close) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'console-terminal-'))
  let term = null
  try {
    // A platform whose control interface does not answer, a daemon that never
    // starts (no module sockets) and a module that only waits: the console
    // comes up, prompts, and has a child of its own to end.
    const ready = path.join(dir, 'platform.ready')
    fs.writeFileSync(ready, JSON.stringify({ control: 'http://127.0.0.1:1' }) + '\n')
    fs.writeFileSync(path.join(dir, 'diag.log'), '')
    const status = path.join(dir, 'status')
    const pidFile = path.join(dir, 'module.pid')
    // The shell that runs the console outlives the hang-up to write down the
    // console's status; the module's stand-in writes its own pid.
    const consoleCmd = [
      process.execPath, CONSOLE, '--root', dir, '--platform', ready, '--daemon-log', path.join(dir, 'diag.log'),
      '--daemon-bin', '/bin/true', '--scenario', SCENARIO, '--', 'sh', '-c', `"echo \\$\\$ > ${pidFile}; exec sleep 600"`
    ].join(' ')
    const record = path.join(dir, 'terminal')
    term = spawn('script', ['-q', '-f', '-e', '-c', `trap "" HUP; ${consoleCmd}; echo $? > ${status}`, record],
      { cwd: dir, stdio: ['pipe', 'ignore', 'ignore'] })
    const shown = () => { try { return fs.readFileSync(record, 'utf8') } catch (err) { return '' } }
    // Its prompt, after its first lines (the record's head names the command, '>' and all).
    await until(() => /type help[\s\S]*> /.test(shown()) && fs.existsSync(pidFile), 20000,
      'the console\'s prompt and its module')
    const modulePid = Number(fs.readFileSync(pidFile, 'utf8'))
    await close(term)
    await until(() => fs.existsSync(status) && fs.readFileSync(status, 'utf8').endsWith('\n'), 30000,
      `the console's end\n${shown()}`)
    // Its child went with it, ended by the console.
    assert.throws(() => process.kill(modulePid, 0), { code: 'ESRCH' }, 'the module outlived the console')
    return fs.readFileSync(status, 'utf8').trim()
  } finally {
    if (term && term.exitCode === null && term.signalCode === null) term.kill('SIGKILL')
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

test('a console whose terminal is gone ends its children and exits with 129, the status of a hang-up', { skip, timeout: 60000 }, async () => {
  // Closed while the console waits for input: its read fails (EIO).
  assert.strictEqual(await consoleOnGoneTerminal(term => term.kill('SIGKILL')), '129')
})
