'use strict'

// A root kept by scripts/run-sim.sh --keep runs again with --root and reaches
// the platform: the daemon's cached settings (the bootstrap's answer, kept for
// hours) name the broker's port of the last run, and the platform serves on
// that port again. Each run takes the daemon's own 80 s road; nothing waits for
// a figure of the clock, only for the lines each step shows.

const test = require('node:test')
const assert = require('node:assert')
const fs = require('fs')
const path = require('path')
const { START_MS, endAll, freePort, runRoots, scratch, skip, startRun, within } = require('./run-helpers')

// The platform's start, then the module's 17 s for the host's USB and the
// working-mode minute before the data call, on a loaded machine.
const CONNECTED_MS = START_MS + 120000
const PLATFORM = /platform: MQTT over TLS on (\S+), HTTPS on (\S+), NTP on [^;]*; control \S+(.*)/

test('a kept root runs again on the ports its cached settings name, and reaches the platform', { skip, timeout: 470000 }, async () => {
  const tmp = scratch()
  let run = null
  try {
    run = startRun(['--keep'], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see('client: connected to the platform', CONNECTED_MS)
    await run.see('bootstrap: answer HTTP 200', 1000)
    const first = PLATFORM.exec(run.out)
    assert.ok(first, run.out)
    await run.type('quit', /run root kept: /, 60000)
    assert.strictEqual((await within(run.ended, 60000, 'the first run\'s end')).code, 0, run.out)
    const root = /run root kept: (\S+)/.exec(run.out)[1]

    run = startRun(['--root', root], { cwd: tmp, tmp, port: await freePort(), stdin: 'pipe' })
    await run.see(/platform: MQTT over TLS on .*\n/, START_MS)
    const again = PLATFORM.exec(run.out)
    assert.ok(again, run.out)
    assert.deepStrictEqual([again[1], again[2]], [first[1], first[2]], 'the broker and the HTTPS services moved')
    assert.match(again[3], /the ports of the last run on this root, which its cached settings name/)
    // The settings come from the cache, with the broker's port of the last run.
    await run.see('client: connected to the platform', CONNECTED_MS)
    assert.doesNotMatch(run.out, /bootstrap: answer HTTP/)
    await run.type('quit', /run root kept: /, 60000)
    assert.strictEqual((await within(run.ended, 60000, 'the second run\'s end')).code, 0, run.out)
    assert.ok(fs.existsSync(root))
    assert.deepStrictEqual(runRoots(tmp), [path.basename(root)])
  } finally {
    endAll(run, tmp)
    fs.rmSync(tmp, { recursive: true, force: true })
  }
})
