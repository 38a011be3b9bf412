#!/usr/bin/env node
'use strict'

// The console of a simulated run (scripts/run-sim.sh): it runs the simulated
// module and, once the module serves, the daemon, as its children (a daemon
// ended by a module reboot starts again in the same root). It prints one
// readable line per step of the road (from the daemon's log and the local
// platform's records), in the order things happened and each with the time it
// happened: the daemon's log lines carry the time they were written, the
// platform's records their own. It counts down the long waits and shows every
// retry with the time it is due, and offers the peer's side as commands (type
// help). What the system answers is printed as decoded fields; what the daemon
// did with a command shows after it, with a hint where a refusal's cause is plain.
//
//   xrv-run-console.js --root DIR --platform READY_FILE --daemon-log FILE
//                      --daemon-bin PROGRAM --scenario FILE [--for SECONDS]
//                      [--script-pid PID --platform-pid PID --root-end keep|remove] -- MODULE_SIM ARGS...
//
// The run ends however the console ends: quit, input that ends, a TERM, a
// terminal that goes away (a hang-up, or reads and writes that fail). The
// module and the daemon end first, then what the kernel keeps of them goes.
// When the script that started the run (--script-pid) has died without its
// cleanup, the console does the cleanup's part once the platform has ended.

const fs = require('fs')
const path = require('path')
const http = require('http')
const crypto = require('crypto')
const readline = require('readline')
const tty = require('tty')
const { spawn, execFileSync } = require('child_process')
const { createRequire } = require('module')

// The checkout whose build, schemas and platform packages the run uses.
const REPO = process.env.XRV_TREE || path.resolve(__dirname, '..', '..')
const PROTO_FILE = path.join(REPO, 'quor_framework_pc', 'pc_client', 'lib', 'xrv_protobuf', 'xrv_mqtt_msg.proto')
// The wake-up SMS tool beside this console: texts signed as the local platform signs them.
const wakeSms = require(path.join(__dirname, '..', 'wake_sms', 'xrv-wake-sms'))
const POLL_MS = 500
// A long wait shows a line this often while it lasts; one of many minutes
// (the report period of an hour) less often.
const WAIT_LINE_MS = 10000
function waitLineMs (left) { return left > 600000 ? 600000 : left > 120000 ? 60000 : WAIT_LINE_MS }
// How long the console waits for the daemon's word on a command before it says there was none.
// A refused configuration's lines end with a closing line and are shown as soon
// as it comes: the bound only matters when the daemon never writes it. A
// refused AT command's reasons are in the log by its ERROR (the daemon writes
// them before it answers): the bound is only a second look for a log that
// could not be read then. A loaded machine can hold the daemon's log lines
// back for seconds. A log upload's word comes once the upload is over, which
// has a limit of two minutes of its own; a refused upload has none.
const REACTION_MS = { sms: 5000, host: 3000, at: 3000, action: 15000, config: 15000, upload: 150000 }
// How many of the daemon's newest lines the console keeps for the reasons of
// host commands (a command's lines come within moments of its sending).
const DAEMON_LINES_KEPT = 4000
// How long lines after a CONNACK wait for the line on its CONNECT, which the
// sending thread writes after the reading thread may have written the CONNACK.
const CONNECT_LINE_WAIT_MS = 2000
// How long after a real-time report was asked for the daemon's word on its
// positioning belongs to it.
const REPORT_ASKED_MS = 15000
// How long a restarted broker may take to run again before the console says it does not.
const BROKER_RESTART_MS = 30000
// The daemon's power-up waits at most this many one-second steps for the host's USB enumeration.
const USB_WAIT_STEPS = 17
// Every process of the run ends with its parent, however the parent ends.
const DEATHSIG = ['--pdeathsig', 'TERM', '--']

// ---------------------------------------------------------------------------
// Arguments

function parseArgs (argv) {
  const a = { forSeconds: 0, sim: [] }
  for (let i = 0; i < argv.length; ++i) {
    const w = argv[i]
    if (w === '--') { a.sim = argv.slice(i + 1); break }
    const v = argv[i + 1]
    if (v === undefined) usage()
    if (w === '--root') a.root = v
    else if (w === '--platform') a.platformReady = v
    else if (w === '--daemon-log') a.daemonLog = v
    else if (w === '--daemon-bin') a.daemonBin = v
    else if (w === '--scenario') a.scenario = v
    else if (w === '--for') a.forSeconds = Number(v)
    else if (w === '--script-pid') a.scriptPid = Number(v)
    else if (w === '--platform-pid') a.platformPid = Number(v)
    else if (w === '--root-end') a.rootEnd = v
    else usage()
    ++i
  }
  if (!a.root || !a.platformReady || !a.daemonLog || !a.daemonBin || !a.scenario || a.sim.length === 0 ||
      !(a.forSeconds >= 0) || (a.rootEnd !== undefined && a.rootEnd !== 'keep' && a.rootEnd !== 'remove')) usage()
  return a
}

function usage () {
  process.stderr.write('usage: xrv-run-console.js --root DIR --platform READY_FILE --daemon-log FILE ' +
    '--daemon-bin PROGRAM --scenario FILE [--for SECONDS] [--script-pid PID --platform-pid PID ' +
    '--root-end keep|remove] -- MODULE_SIM ARGS...\n')
  process.exit(2)
}

// ---------------------------------------------------------------------------
// Output: every line carries the time since the console started, the time what
// it tells happened.

const t0 = Date.now()
const since = ms => `${((ms - t0) / 1000).toFixed(1)}s`
// What is left of --for SECONDS at a moment, counted from where the lines' times count.
const forLeftMs = (seconds, now = Date.now()) => Math.max(0, t0 + seconds * 1000 - now)
// The longest a single timer may wait.
const MAX_TIMER_MS = 2 ** 31 - 1
let rl = null
// Set once the output cannot be written (a terminal gone, a reader gone):
// nothing more is written, and the run ends.
let outputLost = false
// The lines in the order things happened, while the run reads its sources;
// null: each line goes out as it is said.
let timeline = null

// A line of the console; at: when what it tells happened (ms since the epoch;
// now when not given).
function say (line, at = turnNow()) {
  if (timeline) timeline.add(line, at)
  else print(line, at)
}

// Now, the same for every line said in one turn of the console's work: the
// lines it says together (a refusal's reasons and their hint) keep together,
// whatever the daemon logged in the microseconds between them.
let turnAt = null
function turnNow () {
  if (turnAt === null) {
    turnAt = Date.now()
    setImmediate(() => { turnAt = null })
  }
  return turnAt
}

function print (line, at = Date.now()) {
  if (outputLost) return
  const s = ((at - t0) / 1000).toFixed(1).padStart(6)
  const text = `${s}s ${line}`
  try {
    if (rl && process.stdout.isTTY) {
      readline.clearLine(process.stdout, 0)
      readline.cursorTo(process.stdout, 0)
      process.stdout.write(text + '\n')
      rl.prompt(true)
    } else {
      process.stdout.write(text + '\n')
    }
  } catch (err) {
    outputLost = true
  }
}

// How long after a line's time the daemon's log may still be taking it: the
// line's stamp is taken just before it is written.
const LOG_SLACK_MS = 50
// The longest a line waits for a source that does not answer (a platform whose
// control interface hangs): then it goes out in its place all the same.
const TIMELINE_HOLD_MS = 3000

// The console learns what happened from sources read at their own pace: the
// daemon's log every 200 ms, the platform's records every 500 ms, each line
// with the time it happened (the log's stamp, the platform's own time).
// Printed as they are read, a platform's record read late stands after the
// daemon's line on what followed it (the device's first publish before the
// CONNACK it came after). Each line waits here until every source has been
// read past its time, and lines go out in the order of their times, each with
// its own time: what the console itself says goes in at the moment it says it.
// A source can hold the lines from a time on (block) while a line it knows is
// due has not been read yet.
class Timeline {
  constructor (out, { sources = [], clock = Date.now, holdMs = TIMELINE_HOLD_MS } = {}) {
    Object.assign(this, { out, clock, holdMs })
    this.read = new Map(sources.map(s => [s, -Infinity])) // source -> read up to (ms)
    this.blocks = new Map() // key -> from (ms)
    this.lines = [] // { at, seq, text }: text, or a function that gives it as the line goes out
    this.seq = 0
  }

  // at: ms since the epoch; text: the line, or a function that gives it (null:
  // no line) when it goes out, from what is known by then.
  add (text, at = this.clock()) {
    this.lines.push({ at, seq: ++this.seq, text })
    this.release()
  }

  // Everything a source holds from before `at` has been read.
  seen (source, at) {
    if (at > (this.read.get(source) ?? -Infinity)) this.read.set(source, at)
    this.release()
  }

  block (key, at) { this.blocks.set(key, at); this.release() }
  unblock (key) { if (this.blocks.delete(key)) this.release() }

  // The lines every source has been read past, in the order of their times;
  // a line older than the hold goes out whatever a source does.
  release (now = this.clock()) {
    if (!this.lines.length) return
    let upTo = Math.min(...this.read.values(), ...this.blocks.values())
    if (!this.read.size) upTo = Math.min(now, ...this.blocks.values())
    upTo = Math.max(upTo, now - this.holdMs)
    this.lines.sort((a, b) => a.at - b.at || a.seq - b.seq)
    let n = 0
    while (n < this.lines.length && this.lines[n].at <= upTo) ++n
    for (const l of this.lines.splice(0, n)) this.emit(l)
  }

  emit (l) {
    const text = typeof l.text === 'function' ? l.text() : l.text
    if (text !== null && text !== undefined) this.out(text, l.at)
  }

  // Every line out now, in order (the run ends).
  flush () {
    this.lines.sort((a, b) => a.at - b.at || a.seq - b.seq)
    for (const l of this.lines.splice(0)) this.emit(l)
  }
}

// The console's input ends: the prompt shown last is wiped from its line, so
// that what follows does not stand behind it. A terminal that went away
// refuses to have its mode restored (EIO).
function closeInput () {
  if (!rl) return
  const r = rl
  rl = null
  try {
    if (process.stdout.isTTY && !outputLost) {
      readline.clearLine(process.stdout, 0)
      readline.cursorTo(process.stdout, 0)
    }
  } catch (err) {
    outputLost = true
  }
  try { r.close() } catch (err) { /* nothing to restore */ }
}

// Which of the standard descriptors were a terminal when the console started.
const STDIO_TTY = [0, 1, 2].map(fd => tty.isatty(fd))

// Ends the process. Node puts a terminal's mode back as it exits, and crashes
// (a failed assertion) when the terminal refuses, as one that was hung up
// does (EIO). A descriptor of a terminal that is gone is closed first: node
// leaves a closed descriptor alone, and the run ends with its own status.
function exitProcess (code) {
  for (const fd of [0, 1, 2]) {
    if (!STDIO_TTY[fd] || tty.isatty(fd)) continue
    try { fs.closeSync(fd) } catch (err) { /* closed already */ }
  }
  process.exit(code)
}

// ---------------------------------------------------------------------------
// What this build's daemon holds: a peer command whose daemon side is not
// linked into the program is refused or flagged, never reported as done.

function daemonSymbols (bin) {
  try {
    const out = execFileSync('nm', ['--defined-only', bin], { encoding: 'utf8', maxBuffer: 256 << 20 })
    return new Set(out.split('\n').map(l => l.trim().split(/\s+/).pop()).filter(Boolean))
  } catch (err) {
    return null
  }
}

// Each side of the daemon a peer command needs, by the entry it cannot work without.
const SIDES = {
  messaging: { symbol: 'xrv_ulvex_pc_client_dqn_message_callback', what: 'platform messaging (actions, configuration)' },
  ec: { symbol: 'xrv_ulvex_ecmgr_init', what: 'the EC link' },
  devmgr: { symbol: 'xrv_ulvex_devmgr_init', what: 'the device manager (host power, USB, MBIM)' },
  sms: { symbol: 'xrv_ulvex_pc_client_sms_notify_cb', what: 'the SMS wake-up' },
  mqtt: { symbol: 'xrv_ulvex_mqtts_client_init', what: 'the MQTT client' }
}

function makeSides (bin) {
  const syms = daemonSymbols(bin)
  const has = {}
  for (const [k, v] of Object.entries(SIDES)) has[k] = syms === null ? null : syms.has(v.symbol)
  return has
}

// ---------------------------------------------------------------------------
// The local platform's control interface.

// timeoutMs: how long an answer may take (5 s; 0 waits for it).
function control (base, method, route, body, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const url = new URL(route, base)
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body))
    const req = http.request(url, { method, headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {} }, res => {
      const chunks = []
      res.on('data', c => chunks.push(c))
      res.on('end', () => {
        let parsed = null
        try { parsed = JSON.parse(Buffer.concat(chunks).toString('utf8')) } catch (err) { parsed = null }
        resolve({ status: res.statusCode, body: parsed })
      })
    })
    req.on('error', reject)
    if (timeoutMs) req.setTimeout(timeoutMs, () => req.destroy(new Error('the platform did not answer')))
    if (data) req.write(data)
    req.end()
  })
}

// ---------------------------------------------------------------------------
// The platform's message schemas: present once platform messaging is in the tree.

let schema = null
function loadSchema () {
  if (!fs.existsSync(PROTO_FILE)) return null
  try {
    const req = createRequire(path.join(REPO, 'sim', 'platform', 'package.json'))
    const protobuf = req('protobufjs')
    return new protobuf.Root().loadSync(PROTO_FILE, { keepCase: true })
  } catch (err) {
    return null
  }
}

// The whole numbers each integer type of the schema carries. A value outside
// them would reach the device wrapped into another one (4294967297 as 1 in an
// int32), which its own range check then takes for what it is not: such a
// value is refused here, with the type's range, and nothing is sent. A value
// that fits reaches the device as typed, and its range check answers it.
const INTEGER_RANGES = {
  int32: [-(2n ** 31n), 2n ** 31n - 1n],
  sint32: [-(2n ** 31n), 2n ** 31n - 1n],
  sfixed32: [-(2n ** 31n), 2n ** 31n - 1n],
  uint32: [0n, 2n ** 32n - 1n],
  fixed32: [0n, 2n ** 32n - 1n],
  int64: [-(2n ** 63n), 2n ** 63n - 1n],
  sint64: [-(2n ** 63n), 2n ** 63n - 1n],
  sfixed64: [-(2n ** 63n), 2n ** 63n - 1n],
  uint64: [0n, 2n ** 64n - 1n],
  fixed64: [0n, 2n ** 64n - 1n]
}

// key=value words into the fields of a message, each value as its field's type.
function fieldsOf (typeName, words, root = schema) {
  const t = root.lookupType(typeName)
  const fields = {}
  for (const w of words) {
    const eq = w.indexOf('=')
    if (eq <= 0) throw new Error(`"${w}" is not name=value`)
    const name = w.slice(0, eq)
    const value = w.slice(eq + 1)
    const f = t.fields[name]
    if (!f) throw new Error(`${typeName} has no field "${name}" (fields: ${Object.keys(t.fields).join(' ')})`)
    if (f.type === 'string') fields[name] = value
    else if (f.type === 'double' || f.type === 'float') {
      if (!/^-?[0-9]+(\.[0-9]+)?$/.test(value)) throw new Error(`${name} takes a number`)
      if (!Number.isFinite(Number(value))) throw new Error(`${name}: ${value} does not fit a ${f.type}; not sent`)
      fields[name] = Number(value)
    } else {
      if (!/^-?[0-9]+$/.test(value)) throw new Error(`${name} takes a whole number`)
      const range = INTEGER_RANGES[f.type]
      const n = BigInt(value)
      if (range && (n < range[0] || n > range[1])) {
        throw new Error(`${name}: ${value} does not fit the field (${f.type}: ${range[0]} to ${range[1]}); ` +
          'it would reach the device as another number: not sent')
      }
      // A 64-bit value beyond a double's exact whole numbers goes as its text.
      fields[name] = Number.isSafeInteger(Number(n)) ? Number(n) : String(n)
    }
  }
  return fields
}

// A message's time as the device writes and reads it: YYYYMMDDhhmmss, UTC
// (the network time the device takes from NTP).
function messageTime (date) {
  const two = n => String(n).padStart(2, '0')
  return `${date.getUTCFullYear()}${two(date.getUTCMonth() + 1)}${two(date.getUTCDate())}` +
    `${two(date.getUTCHours())}${two(date.getUTCMinutes())}${two(date.getUTCSeconds())}`
}

// The transaction ids the device takes: decimal digits of a number in this
// range (its rule for every action and configuration message).
const TXID_RANGE = [0n, 2n ** 31n - 1n]

function stamp (fields, now = new Date()) {
  if (fields.time === undefined) fields.time = messageTime(now)
  // The device reads the transaction id as a decimal number in its range and
  // echoes it in the results, so that each result names its own action. One the
  // user gives outside that range is not sent: the device would refuse the whole
  // message for it.
  if (fields.txid === undefined) fields.txid = String(crypto.randomInt(1, 0x7FFFFFFF))
  else if (!/^-?[0-9]+$/.test(fields.txid) || BigInt(fields.txid) < TXID_RANGE[0] || BigInt(fields.txid) > TXID_RANGE[1]) {
    throw new Error(`txid: "${fields.txid}" is not a decimal number from ${TXID_RANGE[0]} to ${TXID_RANGE[1]}, the ` +
      'transaction ids the device takes; it would refuse the whole message: not sent')
  }
  return fields
}

// The words of a command line, split at white space; a value in double quotes
// keeps its spaces (param1="https://bad host/x"), and a backslash in it takes
// the next character as it stands.
function commandWords (line) {
  const words = []
  let cur = null
  let quoted = false
  for (let i = 0; i < line.length; ++i) {
    const ch = line[i]
    if (quoted) {
      if (ch === '\\' && i + 1 < line.length) cur += line[++i]
      else if (ch === '"') quoted = false
      else cur += ch
      continue
    }
    if (/\s/.test(ch)) {
      if (cur !== null) words.push(cur)
      cur = null
      continue
    }
    if (cur === null) cur = ''
    if (ch === '"') quoted = true
    else cur += ch
  }
  if (quoted) throw new Error('a double quote is not closed: a value with spaces goes as name="value"')
  if (cur !== null) words.push(cur)
  return words
}

// The device drops a position or a report whose action carried no command id,
// and the EC link keeps at most 19 characters of it: an action of the console
// carries one of its own unless the user gives one. The data of a type-0 action
// go with their length in hex digits (param1), filled in when not given.
function completeAction (fields, n) {
  const out = { ...fields }
  if (out.cid === undefined) out.cid = `console-${n}`
  if (out.cid.length > 19) throw new Error('cid is at most 19 characters (the EC link keeps no more)')
  if (out.type === 0) {
    if (out.param2 === undefined) throw new Error('type 0 carries data for the EC: param2=<hex digits> (param1, its length, is filled in)')
    if (!/^([0-9A-Fa-f]{2})+$/.test(out.param2)) throw new Error('param2 of type 0 is hex digits, two for each byte')
    if (out.param1 === undefined) out.param1 = String(out.param2.length)
    else if (out.param1 !== String(out.param2.length)) {
      throw new Error(`param1 of type 0 is the length of param2 in hex digits: ${out.param2.length} here (or leave it out)`)
    }
  }
  return out
}

// name=value for each field; notes (by field name) follow their value.
function showFields (fields, notes = {}) {
  if (!fields) return ''
  return Object.entries(fields).map(([k, v]) => {
    const note = Object.prototype.hasOwnProperty.call(notes, k) ? ` (${notes[k]})` : ''
    if (Array.isArray(v)) return `${k}=[${v.map(x => (typeof x === 'object' ? showFields(x) : String(x))).join('; ')}]`
    if (v && typeof v === 'object') return `${k}={${showFields(v)}}`
    return `${k}=${typeof v === 'string' ? JSON.stringify(v) : v}${note}`
  }).join(' ')
}

// A message the device published, as the console shows it: its kind and its
// fields, each number named where the schema or the device gives it a meaning
// a reader would not guess.
function describePublished (kind, fields, root = schema) {
  const notes = {}
  const status = root && fields.status !== undefined ? root.lookupEnum('mqtt.Status').valuesById[fields.status] : undefined
  if (status) notes.status = status
  let head = kind
  if (kind === 'config/get/result') {
    // The platform sets the offline time in minutes; the device stores and reports seconds.
    if (fields.offline_time !== undefined) notes.offline_time = 'seconds, as the device stores it; config set takes minutes'
    // The short form comes unasked on each connect: the version the device
    // holds and the format of its configuration messages.
    if (fields.p_ver !== undefined && fields.mode === undefined) {
      head += ' (sent unasked, as on each connect: the configuration version the device holds, and p_ver, the format ' +
        'of its configuration messages)'
    }
  }
  if (kind === 'report' && fields.age !== undefined) notes.age = 's since the last fresh GNSS fix, glat/glng'
  return `${head}: ${showFields(fields, notes)}`
}

// ---------------------------------------------------------------------------
// The road as the daemon's log tells it. The first pattern that matches a line
// names its step (c.at(ms) is the console time ms from now); other lines show
// only with "log all" (errors with "log errors").

const WAKE_CAUSES = ['an SMS asking for a new bootstrap first', 'an SMS', 'the on-demand timer', 'the EC']

// The bootstrap's lines on an answer it refuses: the member and why, or what
// the answer lacks.
const BOOTSTRAP_REFUSED = /\[bootstrap\]: (?:answer refused: (.*)|answer (is not JSON|code missing or not 0|without \w+(?: \w+)?))$/

// The modes a working-mode switch goes to, by its mode_switch number.
const SWITCH_TARGETS = { 1: 'the switch to IoT mode', 3: 'the switch to MBB mode' }
// The platform library's limits of the switch's waits on the module (ms).
const SWITCH_WAITS = { slot: 10000, sim: 5000, mbn: 10000 }
// A switch's wait says what it waits for once it has lasted this long.
const SWITCH_FIRST_LINE_MS = 2000

// The wait before data call retry n: n retry periods.
function dataRetryMs (retry, n) { return Number(n) * retry.ms }

const ROAD = [
  [/quor_framework_pc started/, () => 'daemon: started'],
  [/PC client init done/, (m, c) => c.poc === POC_DEACTIVATED
    ? 'daemon: client started without the road: the daemon\'s "PC client init done" says only that the client\'s ' +
      `start is over; with the POC not activated it started none of the road's managers` +
      `${c.serviceCause ? ` (${c.serviceCause} keeps them off)` : ''}`
    : 'daemon: client started, every manager up'],
  [/PC client will not init/, () => 'daemon: feature switch is off, the client does not start'],
  [/PC client init fail/, () => 'daemon: the client\'s start-up failed (see log errors)'],
  [/receive default mode or factory mode/, (m, c) => 'service mode: factory or default mode deactivates the POC and ' +
    'switches the client\'s managers off; once the module has rebooted the daemon starts without the road to the ' +
    'platform (AT+QXRVLSER=2 brings it back; it is behind the access lock, which the reboot closes again outside ' +
    `factory mode: ${accessLockWord(c.imei)})`],
  [/at set IOT service mode/, () => 'service mode: IoT service mode activates the POC and switches the client\'s ' +
    'managers on; the road to the platform starts after the module\'s reboot'],
  [/event: MOUDLE_POWER_ON(?:_\d+)?\b/,
    () => `module power-up: waiting for the host's USB enumeration (at most ${USB_WAIT_STEPS} s)`],
  [/usb ready or timeout ?after (\d+)/, m => `USB enumeration wait over after ${m[1]} tries`],
  [/^mode (\w+?)_\d+\/wm(\d+) -> (\w+?)_\d+\/wm(\d+) by (\w+?)_\d+/,
    m => `device mode ${m[1]} -> ${m[3]}, working mode ${m[4]}, on ${m[5]}`],
  [/arm working mode timer \d+ for (\d+) ms/,
    (m, c) => `working-mode timer armed: ${Number(m[1]) / 1000} s (expires at ${c.at(Number(m[1]))})`],
  [/working mode timer \d+ expired/, () => 'working-mode timer expired'],
  [/^mode_switch mode=1\b/, () => 'switching the module to IoT mode'],
  [/^mode_switch (\S+) failed/, m => `mode switch failed (${m[1]})`],
  [/working mode switch to IOT_WORKING_MODE (success|error)/, m => `IoT mode: ${m[1]}`],
  [/working mode (\d+) served, apn: ([^,]*), mcc: ([^,]*), mnc: (\S*)/,
    m => `device manager ready: working mode ${m[1]}, APN "${m[2]}", MCC ${m[3]} MNC ${m[4]}`],
  [/data call success, id: (\d+), apn_name: ([^,]*)/, m => `data call up on profile ${m[1]}, APN "${m[2]}"`],
  [/ipv4 address: (\S+)/, m => `data call address ${m[1]}`],
  // Retry n waits n retry periods.
  [/data call fail, retry count (\d+)/, (m, c) => c.dataRetry
    ? `data call failed; retry ${m[1]} of ${c.dataRetry.max} in ${dataRetryMs(c.dataRetry, m[1]) / 1000} s ` +
      `(due at ${c.at(dataRetryMs(c.dataRetry, m[1]))})`
    : `data call failed; retry ${m[1]} follows`],
  [/data call held (\d+) ms: the retry chain starts over/,
    m => `data call held ${Math.round(Number(m[1]) / 1000)} s: it counts as up, the retry chain starts over`],
  [/Retry maximum number/, () => 'data call: retries used up, recovery told'],
  [/sync ntp server success/, () => 'network time set by NTP'],
  [/\[bootstrap\]: request to (\S+) for mcc (\S+)/, m => `bootstrap: asking ${m[1]} for MCC ${m[2]}`],
  [/\[bootstrap\]: request failed: (.*)$/, m => `bootstrap: request failed: ${m[1]}`],
  [/\[bootstrap\]: status (\d+)/, m => `bootstrap: answer HTTP ${m[1]}`],
  // An answer the daemon does not take, whatever its HTTP status said.
  [BOOTSTRAP_REFUSED, m => `bootstrap: answer refused: ${m[1] || m[2]}; its settings are not taken`],
  [/\[bootstrap\]: retry (\d+) in (\d+) ms/,
    (m, c) => `bootstrap: retry ${m[1]} in ${Number(m[2]) / 1000} s (due at ${c.at(Number(m[2]))})`],
  // A query that could make no request: the client's back-off decides the next one.
  [/\[bootstrap\] register mccmnc get error!/,
    () => 'bootstrap: no request: the module\'s registration (its MCC) could not be read'],
  [/\[bootstrap\]: data call fail, is: (\d+)/, m => `bootstrap: no request: no data call (state ${m[1]})`],
  [/^attempt ended at fetching the settings \(failed\): back-off/,
    () => 'client: no settings fetched: the platform connection waits its back-off, then asks again'],
  [/back-off at its longest wait: the next attempt fetches fresh settings/,
    () => 'client: the back-off is at its longest wait: the next attempt fetches fresh settings past the bootstrap\'s cache'],
  [/recovery reconnect: mqtt idle: the road had stopped, (.*)$/, m => `recovery: the road had stopped; ${m[1]}`],
  [/send mqtt connect success/, () => 'MQTT: CONNECT sent'],
  // The client's own word on the connection comes after the MQTT client's: a
  // refusal or a failed connection is not a CONNACK.
  [/dqn connect result: 0\s*$/, () => 'client: connected to the platform'],
  // Busy: a connect request while a connection exists (a wake-up while
  // connected); the connection stays as it is.
  [/dqn connect result: 8\s*$/, () => 'client: already connected (result 8, busy: a connection exists); it stays up, nothing further'],
  [/dqn connect result: (-?\d+)/,
    (m, c) => `client: platform connection failed (result ${connectResultName(m[1], c.credential, c.refusal)})`],
  [/DQN mqtt retry, counter:\s*(\d+), retry time:\s*(\d+)/,
    (m, c) => `client: platform connection retry ${m[1]} in ${m[2]} s (due at ${c.at(Number(m[2]) * 1000)})` +
      (c.notHeld ? `; ${notHeldWord(c.notHeld)}` : '')],
  [/dqn connection lost/, () => 'client: platform connection lost'],
  [/connection held (\d+) ms: established, the back-off starts over/,
    m => `client: the connection held ${Math.round(Number(m[1]) / 1000)} s: established, the back-off starts over`],
  [/connect result: (.*)$/, m => `MQTT: CONNACK, ${m[1]}`],
  // What the daemon made of a wake-up SMS.
  [/sms sign verify fail/, () => 'SMS refused: its signature does not match (the daemon drops it)'],
  [/sms member missing/, () => 'SMS refused: code, time or sign missing (the daemon drops it)'],
  [/sms is not json/, () => 'SMS refused: not JSON (the daemon drops it)'],
  [/unknown code value/, () => 'SMS refused: a code other than 00 and 01 (the daemon drops it)'],
  [/sms sign text too long/, () => 'SMS refused: its signing text is too long (the daemon drops it)'],
  [/read sms \d+ failed/, () => 'SMS: the daemon could not read it from the store'],
  [/current work mode is not iot_wm, don't need process sms/, (m, c) => 'SMS not read: the device manager takes SMS ' +
    `only in IoT working mode (1)${c.mode ? `, and it is in working mode ${c.mode.working} now` : ''}; the message stays ` +
    'in the module\'s store, unread'],
  [/Not on demand mode, do not deal wakeup request/,
    () => 'SMS accepted (signature good) but ignored: the device is not in on-demand mode (config set mode=2 puts it there)'],
  [/ondemand wakeup, cause: (\d+)/, m => `wake-up: on-demand mode woken by ${WAKE_CAUSES[Number(m[1])] || `cause ${m[1]}`}`],
  // Positioning, which a report or a locate action starts.
  [/Enter xrv_pal_gnss_info_acquire, acquisition_duration=(\d+)/,
    m => `location: the GNSS receiver is taking a fix (up to ${m[1]} s); a locate request meanwhile gets none of its own`],
  [/In positioning, the location status/, (m, c) => positioningRefusal(c.reportAsked, c.positioningFor)],
  [/locate done, mode: (-?\d+)/, (m, c) => `location: positioning done (${positioningOutcome(Number(m[1]), c.locateWay)})`]
]

// A connection the client lost before it had held long enough to count as
// established: its back-off goes on from its last step. held: { ms, holdMs }.
function notHeldWord (held) {
  return `the connection had held ${Math.round(held.ms / 1000)} s since its CONNACK, less than the ` +
    `${Math.round(held.holdMs / 1000)} s it must hold to count as established (one keep-alive interval, at most 60 s): ` +
    'the back-off did not start over, it goes on from its last step'
}

// What the device does with a locate request while a positioning runs: it takes
// none. A real-time report asked for then takes no fresh fix: the client
// publishes it at once, with the position the last positioning left.
// asked: { cid } of a real-time report the platform asked for just before;
// runner: who the running positioning is for ('platform' or 'periodic').
function positioningRefusal (asked, runner) {
  const running = runner === 'periodic'
    ? 'the device\'s own positioning ahead of its periodic report runs'
    : runner === 'platform' ? 'an earlier request\'s positioning runs' : 'a positioning runs'
  if (asked) {
    return `location: ${running}, so the real-time report asked for (cid="${asked.cid}") gets no fresh fix: the ` +
      'device publishes it at once, with the position its last positioning left (the report follows now, not ' +
      'after a fix)'
  }
  return `location: a locate request refused: ${running} (the device takes one at a time)`
}

// The POC record's state in which the client starts none of the road's
// managers (1 activating, 2 activated, 3 deactivating start them).
const POC_DEACTIVATED = 0

// The module's network registration, as the device manager hears it.
const REGISTRATION = { 0: 'none', 1: 'home network', 2: 'not registered, searching', 3: 'registration denied', 4: 'roaming' }

// The modem's own numbers, as "sim modem reg <state> <ps_attach> <roaming 0|1>"
// takes them: the network's registration states and PS attach states.
const MODEM_REGISTRATION = { 0: 'not registered', 1: 'registered', 2: 'searching', 3: 'denied', 4: 'unknown' }
const MODEM_PS_ATTACH = { 0: 'unknown', 1: 'attached', 2: 'detached' }

// The register state the device manager hears for the modem's registration,
// PS attach and roaming: the platform library's table, whose first matching
// row wins; a registration it has no row for is none (0).
function registrationHeard (reg, attach, roaming) {
  if (reg === 0 || reg === 2) return 2
  if (reg === 1 && attach === 1) return roaming ? 4 : 1
  if (reg === 3) return 3
  return 0
}

// What "sim modem reg" sets, as the device manager will hear it, and why that
// is another number where it is: the modem and the device manager count
// differently.
function registrationNote (reg, attach, roaming) {
  const heard = registrationHeard(reg, attach, roaming)
  const why = {
    0: 'not registered reads as 2, as searching does',
    1: attach === 1 ? 'registered and roaming reads as 4' : 'registered without PS attach (1) reads as 0, no service',
    4: 'unknown reads as 0, no service'
  }[reg] || `registration ${reg} has no row and reads as 0, no service`
  return `modem: registration ${reg} (${MODEM_REGISTRATION[reg] || 'no such state'}), PS attach ${attach} ` +
    `(${MODEM_PS_ATTACH[attach] || 'no such state'}), roaming ${roaming ? 1 : 0}: the device manager hears register ` +
    `state ${heard} (${REGISTRATION[heard]})` + (heard === reg ? '' : `, not ${reg}: the modem takes the network's ` +
    `registration states (${Object.entries(MODEM_REGISTRATION).map(([n, w]) => `${n} ${w}`).join(', ')}), which the ` +
    `platform library turns into the device manager's (${Object.entries(REGISTRATION).map(([n, w]) => `${n} ${w}`).join(', ')}): ` +
    why) + '; with its radio off ("sim modem opmode" other than 0) the modem keeps it for when it is online and shows ' +
    'not registered until then'
}

// The return codes of an MQTT CONNACK.
const CONNACK_CODES = {
  0: 'accepted',
  1: 'the protocol version refused',
  2: 'the client id refused',
  3: 'the server unavailable',
  4: 'the user name or password refused',
  5: 'not authorised'
}

// What the client's connect result says: 0 connected, the broker's CONNACK
// refusals 1 to 5, the MQTT client's own outcomes 7 to 11, -1 any other failure.
const CONNECT_RESULTS = {
  0: 'connected',
  ...Object.fromEntries([1, 2, 3, 4, 5].map(n => [n, `CONNACK ${n}, ${CONNACK_CODES[n]}`])),
  7: 'no CONNACK within the connect time',
  8: 'busy: a connection exists',
  9: 'the broker\'s host name did not resolve',
  10: 'no TCP connection to the broker',
  11: 'the TLS handshake with the broker failed',
  '-1': 'the MQTT client could not start the connection'
}
// credential: a TLS credential file the attempt could not use, as its lines
// named it; then no handshake was tried, whatever the result says. refusal:
// the broker's address the attempt refused before resolving it ({ host, why }:
// an address of a family the data call has no address of), which is what a
// result 9 then means, not a name that did not resolve.
function connectResultName (code, credential, refusal) {
  if (refusal && Number(code) === 9) return `${code}: the broker's address ${refusal.host} was refused: ${refusal.why}`
  if (credential && Number(code) !== 0 && Number(code) !== 8) {
    const what = CREDENTIALS[credential.what] || 'TLS credential'
    return `${code}: no TLS handshake was tried: the ${what} file ${credential.file} cannot be used` +
      `${credential.reason ? ` (${credential.reason})` : ''}`
  }
  const name = CONNECT_RESULTS[String(Number(code))]
  return name ? `${code}: ${name}` : `${code}`
}

// The TLS set-up's lines on a credential file it could not use, during a
// connection attempt: the file's read with the system's reason, the
// credential it was read for, a file that does not parse.
const CREDENTIAL_READ = /^(?:open file failed, fp:-?\d+|read file failed|cert file len failed), file (\S+?)(?:: (.+)| (holds .+))$/
const CREDENTIAL_FOR = /^(?:TlsSock Cfg: )?read (CA|client cert|client key) file failed, file (\S+)$/
const CREDENTIAL_PARSE = /^mbedtls_(?:x509_crt_parse|pk_parse_key) returned (-0x[0-9a-f]+).*, file (\S+)$/
const CREDENTIALS = { CA: 'CA certificate', 'client cert': 'client certificate', 'client key': 'client key' }

// The credential an attempt's line names, kept with what was known of it.
function credentialOf (text, was) {
  let m = CREDENTIAL_READ.exec(text)
  if (m) return was && was.file !== m[1] ? was : { what: was ? was.what : null, file: m[1], reason: m[2] || m[3] }
  m = CREDENTIAL_FOR.exec(text)
  if (m) return { what: m[1], file: m[2], reason: was && was.file === m[2] ? was.reason : null }
  m = CREDENTIAL_PARSE.exec(text)
  if (m) return { what: was && was.file === m[2] ? was.what : null, file: m[2], reason: `it does not parse: ${m[1]}` }
  return was
}

// What a positioning run gave, by the mode of its result and the way the
// location service's log says it went. A GNSS request is answered from the
// service's store when a fix of the serving cell, taken at the same signal
// level within the last 6 hours, is there: the receiver is not started, and the
// result carries mode 0, as a cell-based one does; glat/glng and their age
// stay those of the last fresh fix.
function positioningOutcome (mode, way) {
  if (mode === 1) return 'GNSS: a fresh fix'
  if (mode === 0 && way === 'stored') {
    return 'GNSS asked: a fix stored for this cell and signal level within the last 6 hours is reused, so the ' +
      'receiver is not started; it reports as locate_mode 0, and glat/glng with their age are the last fresh fix'
  }
  if (mode === 0 && way === 'gnss-failed') return 'GNSS: no fix within the acquisition time; no position (locate_mode 0)'
  if (mode === 0) return 'cell-based'
  if (way === 'lbs-failed') return 'no position: the cell-based location service gave none'
  return `no position (mode ${mode})`
}

// "[time] [  TAG] Error Code: n, [func:line]-text" or "[  TAG] [func:line]-text",
// each behind the time it was written where the log is stamped ("<ms since the
// epoch>.<three digits of microseconds> "): that time is its at.
const LOG_STAMP = /^(\d{10,})\.(\d{3}) /
function parseLogLine (line) {
  const stamp = LOG_STAMP.exec(line)
  const at = stamp ? Number(stamp[1]) + Number(stamp[2]) / 1000 : undefined
  const rest = stamp ? line.slice(stamp[0].length) : line
  const m = /^(?:\[[0-9: -]+\] )?\[\s*([^\]]*)\] (?:Error Code: (-?\d+), )?\[([^\]]*)\]-(.*)$/.exec(rest)
  const p = m ? { tag: m[1], code: m[2] === undefined ? null : Number(m[2]), where: m[3], text: m[4].trimEnd() }
    : { tag: '', code: null, where: '', text: rest.trimEnd() }
  if (stamp) { p.at = at; p.line = rest }
  return p
}

// The road's step for one line of the daemon's log, or null.
function roadStep (line, c) { return stepOfText(parseLogLine(line).text, c) }

// The road's step for the text of a line, or null.
function stepOfText (text, c = { at: ms => since(Date.now() + ms), dataRetry: null, locateWay: null, mode: null }) {
  for (const [re, name] of ROAD) {
    const m = re.exec(text)
    if (m) return name(m, c)
  }
  return null
}

// What a line changes of the run's state: the waits under way, the device mode,
// the steps reached. Several may apply to one line.
const EFFECTS = [
  [/Need to wait usb enum in (\d+)/, (t, m, now) => t.wait('usb', now, 'USB enumeration (the daemon gives up at ' +
    `${USB_WAIT_STEPS} s)`, { dueIn: Math.max(0, USB_WAIT_STEPS - Number(m[1])) * 1000, keep: true })],
  [/usb ready or timeout/, t => t.endWait('usb')],
  [/arm working mode timer \d+ for (\d+) ms/, (t, m, now) => t.wait('wm', now, 'working-mode timer', { dueIn: Number(m[1]) })],
  [/working mode timer \d+ expired/, t => t.endWait('wm')],
  // The working-mode switch waits on the module at three places, each with a
  // limit after which it goes on without what it waited for; over at once as a
  // rule, each says what it waits for when it lasts.
  [/^mode_switch mode=(\d+)\b/, (t, m) => { t.switchTo = SWITCH_TARGETS[m[1]] || `working mode ${m[1]}` }],
  [/^waitting sim slot switch sem/, (t, m, now) => t.wait('switch-slot', now, `${t.switching()}: the SIM slot ` +
    'switch to the card of the new mode (the device manager waits for the module to report that card ready, and ' +
    `goes on without it after ${SWITCH_WAITS.slot / 1000} s)`, { dueIn: SWITCH_WAITS.slot, firstIn: SWITCH_FIRST_LINE_MS })],
  [/sim ready sem init|^current sim status|mbn refresh|^mode_switch \w+ switch|working mode switch to/,
    t => t.endWait('switch-slot')],
  [/^current sim status: (\d+)\./, (t, m, now) => {
    if (m[1] === '7') return
    t.wait('switch-sim', now, `${t.switching()}: the SIM card ready (its status is ${m[1]}, not 7, ready; the ` +
      `device manager goes on without it after ${SWITCH_WAITS.sim / 1000} s)`,
    { dueIn: SWITCH_WAITS.sim, firstIn: SWITCH_FIRST_LINE_MS })
  }],
  [/wait sim ready done/, t => t.endWait('switch-sim')],
  [/^mbn refresh sem init/, (t, m, now) => t.wait('switch-mbn', now, `${t.switching()}: the modem's refresh of its ` +
    'configuration (MBN) for the new card, which the card switch sets going (the device manager goes on without it ' +
    `after ${SWITCH_WAITS.mbn / 1000} s)`, { dueIn: SWITCH_WAITS.mbn, firstIn: SWITCH_FIRST_LINE_MS })],
  [/wait mbn refresh done/, t => t.endWait('switch-mbn')],
  [/^mode \w+?_\d+\/wm\d+ -> (\w+?)_\d+\/wm(\d+) by/, (t, m) => { t.mode = { device: m[1], working: m[2] } }],
  [/data dall retry max count is (\d+), retry period is (\d+)/, (t, m) => { t.dataRetry = { max: Number(m[1]), ms: Number(m[2]) } }],
  [/data call fail, retry count (\d+)/, (t, m, now) => {
    if (t.dataRetry) t.wait('data-retry', now, `data call retry ${m[1]}`, { dueIn: dataRetryMs(t.dataRetry, m[1]) })
  }],
  [/enter xrv_ulvex_cntmgr_start_establish_connection|data call success|Retry maximum number/, t => t.endWait('data-retry')],
  [/\[bootstrap\]: request to (\S+)/, (t, m, now) => t.wait('bootstrap', now, `bootstrap request to ${m[1]}`)],
  [/\[bootstrap\]: (?:status \d+|request failed)/, t => t.endWait('bootstrap')],
  [/\[bootstrap\]: retry (\d+) in (\d+) ms/, (t, m, now) => t.wait('bootstrap-retry', now, `bootstrap retry ${m[1]}`,
    { dueIn: Number(m[2]) })],
  [/\[bootstrap\]: request to/, t => t.endWait('bootstrap-retry')],
  // Settings in hand (fetched, or from the bootstrap's cache): the client connects with them.
  [/^connect host: /, t => t.reach('bootstrap')],
  [BOOTSTRAP_REFUSED, t => t.reached.delete('bootstrap')],
  // The thread that reads the CONNACK may log its result before the sender's
  // line on the CONNECT: a result seen first (since the attempt began) ends the
  // wait before it starts.
  [/send mqtt connect success/, (t, m, now) => {
    if (t.connectAnswered) t.connectAnswered = false
    else t.wait('connack', now, 'CONNACK of the platform\'s broker')
  }],
  [/^connect result:/, t => { t.connectAnswered = !t.waits.has('connack') }],
  [/connect result:|DQN mqtt retry/, t => t.endWait('connack')],
  [/DQN mqtt retry, counter:\s*(\d+), retry time:\s*(\d+)/, (t, m, now) => t.wait('mqtt-retry', now,
    `platform connection retry ${m[1]}`, { dueIn: Number(m[2]) * 1000 })],
  [/begin bootstrap|connect host: /, t => { t.endWait('mqtt-retry'); t.connectAnswered = false }],
  // A connection attempt: the credential files its TLS set-up could not use.
  [/^connect host: /, t => {
    if (t.holding && !t.held) t.holdFrom(null)
    t.attempt = { credential: null, refusal: null, sent: false }
  }],
  // The MQTT engine is about to send the CONNECT: the line that says it was
  // sent comes once the write is over, after the broker may have answered it.
  // The console's lines from here wait for it.
  [/^Client \S+ sending CONNECT\b/, (t, m, now) => {
    if (!t.attempt || t.attempt.sent) return
    t.attempt.sendingAt = now
    t.holdFrom(now)
  }],
  [/^Can't send mqtt connect/, t => { if (!t.held) t.holdFrom(null) }],
  [/^broker address (\S+) refused: (.+)$/, (t, m) => { if (t.attempt) t.attempt.refusal = { host: m[1], why: m[2] } }],
  [/file failed|cert file len failed|_parse(?:_key)? returned/, (t, m, now, text) => {
    if (t.attempt) t.attempt.credential = credentialOf(text, t.attempt.credential)
  }],
  [/dqn connection lost/, (t, m, now) => {
    t.connectionLost()
    t.leftBecause = { why: 'the connection was lost: the broker or the link ended it, not the device', at: now }
    t.leftOnPurpose = null
  }],
  [/dqn connect result: 0\s*$/, (t, m, now) => { t.reach('connack'); t.online(); t.resumeReport(now) }],
  // How long a connection must hold to count as established: one keep-alive
  // interval of its CONNECT, at most 60 s (60 s without one). One lost before
  // that leaves the back-off where it was.
  [/^host url: \S+, port: \d+, keepalive: (\d+)\s*$/, (t, m) => { t.keepalive = Number(m[1]) }],
  [/^connect result: Connection Accepted/, (t, m, now) => { t.acceptedAt = now }],
  [/^attempt ended at holding \(lost\): back-off$/, (t, m, now) => {
    const k = t.keepalive
    t.notHeld = t.acceptedAt === null ? null
      : { ms: now - t.acceptedAt, holdMs: (k > 0 ? Math.min(k, 60) : 60) * 1000, at: now }
  }],
  [/connection held \d+ ms: established|^connect host: /, t => { t.notHeld = null }],
  // The connection mode and what makes the device leave the platform on purpose.
  [/^set mode (-?\d+)/, (t, m) => t.setMode(Number(m[1]))],
  [/^set heart (-?\d+)\s*$/, (t, m) => { t.pendingReconnect = `the keep-alive changed to ${m[1]} s` }],
  [/^set rpt (-?\d+)/, (t, m) => { t.rpt = Number(m[1]); if (t.rpt !== 1) { t.endWait('report'); t.report = null } }],
  [/^action type: 17,/, t => {
    t.pendingReconnect = 'the settings were reset to their defaults (action 17): new settings from the bootstrap'
    t.bootstrapFirst = true
  }],
  // The first CONNACK refusal in a row: the client's decision names no wait; its
  // re-fetch timer is 5 s, after which the bootstrap's own lines follow.
  [/^attempt ended at .*\(refused\): forced bootstrap$/, (t, m, now) => {
    t.out(`client: a first refusal in a row: the settings are fetched again past the bootstrap's cache in 5 s (due at ` +
      `${t.at(now + 5000)}), so that the next attempt carries fresh credentials`)
    t.wait('rebootstrap', now, 'settings fetched again after the refusal', { dueIn: 5000 })
  }],
  [/begin bootstrap/, t => t.endWait('rebootstrap')],
  [/^Disconnect DQN connection/, (t, m, now) => t.leaving(now)],
  [/^dqn disconnected: /, t => t.disconnected()],
  [/^msg type: XRV_ULVEX_CLIENT_PDN_RELEASE_REQ/, t => t.released()],
  [/ec switched the cloud connection off, no reconnect/, t => t.out('client: the EC switched the platform connection ' +
    'off: no reconnect until it switches it on again')],
  [/ondemand wakeup, cause/, t => t.online()],
  // The real-time report's timer, armed for the report period (only while the report is on).
  [/(AC|DC) mode, use (?:acRpt|dcRpt): (\d+)/, (t, m, now) => {
    if (t.rpt === 0) return
    t.report = { what: `next real-time report (report period ${m[2]} s on ${m[1] === 'AC' ? 'AC power' : 'battery'})`,
      due: now + Number(m[2]) * 1000 }
    t.resumeReport(now)
  }],
  [/receive single dqn location cmd|allow start repositioning/, (t, m, now, text) => {
    t.wait('positioning', now, 'positioning')
    t.locateWay = null
    t.positioningFor = /single dqn/.test(text) ? 'platform' : 'periodic'
  }],
  // The real-time report asked for takes its fix, or is published at once
  // without one: either way the request is answered.
  [/receive single dqn location cmd|In positioning, the location status/, t => { t.reportAsked = null }],
  // The way a positioning went, as the location service logs it.
  [/get location info from cellid list/, t => { t.locateWay = 'stored' }],
  [/get location data by gps fail/, t => { t.locateWay = 'gnss-failed' }],
  [/get location data by lbs fail/, t => { t.locateWay = 'lbs-failed' }],
  [/locate done, mode/, t => { t.endWait('positioning'); t.positioningFor = null }],
  // Why the traffic figures an action asked for are missing.
  [/\[connection_manage\]: ?get data null/, (t, m, now) => { t.traffic = { off: true, at: now } }],
  [/\[connection_manage\]: ?read traffic nv file failed/, (t, m, now) => { t.traffic = { off: false, at: now } }],
  // The daemon hears of SMS once it has registered with the module's message service.
  [/wms xrv_pal_set_event_report_req success/, t => { t.smsListening = true }],
  // A data call that ended under the platform connection takes the connection with it.
  [/conmgr abnormal disconnect, result -?\d+, net code: (-?\d+)/, (t, m, now) => { t.callDropped = { code: Number(m[1]), at: now } }],
  // A data call that ends stops the client's timers, the wait for the next
  // platform connection attempt among them: the client connects as soon as a
  // new call is up, whatever was left of that wait.
  [/conmgr abnormal disconnect, result -?\d+, net code: (-?\d+)/, (t, m, now) => {
    const retry = t.waits.get('mqtt-retry')
    if (!retry || retry.due === undefined) return
    t.endWait('mqtt-retry')
    t.retryCut = { what: retry.what, due: retry.due }
    t.out(`client: the data call ended (network code ${m[1]}) during the wait for ${retry.what} (due at ` +
      `${t.at(retry.due)}): the client's timers stop with the call, that wait among them; it connects as soon as a ` +
      'new call is up, without waiting out the rest, and a failure then waits the back-off\'s next step')
  }],
  [/begin bootstrap/, (t, m, now) => {
    const cut = t.retryCut
    t.retryCut = null
    if (!cut) return
    const early = Math.round((cut.due - now) / 1000)
    t.out(`client: the data call is up again: ${cut.what} is tried now` +
      (early > 0 ? `, ${early} s before it was due (${t.at(cut.due)})` : ''))
  }],
  // The module's network registration and the device manager's word on the IoT link.
  [/register state indication: (\d+)/, (t, m) => { t.registration = Number(m[1]) }],
  [/event task: sim_id: \d+, event: (\w+?)_\d+, cause: (\w+?)_\d+/, (t, m) => { t.devEvent = { event: m[1], cause: m[2] } }],
  [/pre-conn_condition not ready\.stop data call/, (t, m, now) => {
    const reg = t.registration
    const lost = reg !== null && reg !== 1 && reg !== 4
    // A registration typed at the console in the modem's numbers, heard as another one.
    const typed = t.typedRegistration
    const other = typed && typed.heard === reg && typed.reg !== reg
      ? ` (the device manager's number for the modem's registration ${typed.reg}, ` +
        `${MODEM_REGISTRATION[typed.reg] || 'no such state'}, as typed: "sim modem reg" takes the modem's numbers)`
      : ''
    t.notReady = {
      at: now,
      why: 'the device manager reports the IoT link not ready' + (lost
        ? ` (the module's network registration is lost: register state ${reg}, ${REGISTRATION[reg] || 'unknown'}${other}` +
          `${t.devEvent ? `; event cause ${t.devEvent.cause}` : ''})`
        : t.devEvent ? ` (event ${t.devEvent.event}, cause ${t.devEvent.cause})` : '')
    }
  }],
  [/working mode \d+ served, apn: ([^,]*),/, (t, m) => { t.notReady = null; t.servedApn = m[1] }],
  // The IoT APN the device manager keeps: its own, or the one the bootstrap's
  // APN list gives for the card's ICCID, which it takes with each settings
  // answer. A data call takes its APN from the record the device manager hands
  // the client as it reports the IoT link ready, made at that moment and kept
  // while the link stays ready: the client's redials and the connection
  // manager's retries dial with it, so a new APN waits for the next report.
  [/^iot internet apn: name: ([^,]*),/, (t, m) => { t.iotApn = m[1] }],
  [/iot internet apn updated: name: ([^,]*),/, (t, m) => {
    const was = t.iotApn
    t.iotApn = m[1]
    if (was === m[1]) return
    const kept = t.servedApn !== null ? `"${t.servedApn}", the APN the link was reported ready with`
      : 'the APN the link was reported ready with'
    t.out(`device manager: the bootstrap's APN list has an entry for this card's ICCID: the IoT APN is now ` +
      `"${m[1]}"${was ? ` (it was "${was}")` : ''}, stored; the data call takes it once the device manager next ` +
      'reports the IoT link ready (its network registration lost and back, a working-mode change, the daemon\'s ' +
      `next start): until then the call up now and every redial (a call the network ended, a retry) keep ${kept}`)
  }],
  // The POC record read at the client's start: without it activated the client
  // starts none of the managers of the road to the platform.
  [/^activate_status: (-?\d+), usage_type: /, (t, m) => {
    t.poc = Number(m[1])
    if (t.poc !== POC_DEACTIVATED) return
    const cause = t.serviceModeCause()
    if (cause) {
      t.out(`daemon: the POC is not activated (activate_status ${m[1]}): ${cause} keeps the road to the platform ` +
        'from starting: the client starts none of its managers (device manager, connection manager, bootstrap, ' +
        'MQTT client), so no step of it comes; AT+QXRVLSER=2 (IoT service mode) activates the POC, and the road ' +
        `starts after the module's reboot${t.lockWord()}`)
      return
    }
    t.out(`daemon: the POC is not activated (activate_status ${m[1]}): the client starts none of the managers of ` +
      'the road to the platform (device manager, connection manager, bootstrap, MQTT client), so no step of it ' +
      'comes; the service mode decides it (AT+QXRVLSER? reads it): 2, IoT service mode, activates the POC, 0 ' +
      `factory mode and 1 default mode deactivate it${t.lockWord()}`)
  }],
  // The EC sets the service mode in words of its own (the host's command has one
  // line for factory and default mode).
  [/^receive (factory|default|IOT service) mode$/, (t, m) => {
    t.serviceMode = { mode: { factory: 0, default: 1, 'IOT service': 2 }[m[1]], by: 'the EC set it' }
  }]
]

// Lines of a first start on a fresh root: stored records not there yet, their
// defaults taken and written. Each is expected; together they make one line.
const FIRST_START_DEFAULTS = [
  /nvram_read:.* read failed$/, /nvram fail$/, /need to init$/, /save_x509_cert:.*open file failed/
]
function isFirstStartDefault (p) {
  const text = `${p.where} ${p.text}`
  return FIRST_START_DEFAULTS.some(re => re.test(text))
}

// The steps of the road, in their order; the later ones belong to one platform
// connection and go with it.
const ROAD_STEPS = [['ntp', 'network time'], ['bootstrap', 'settings fetched'],
  ['connack', 'platform connection (CONNACK 0)'], ['subscribe', 'subscription'],
  ['info', 'basic information published'], ['report', 'first report published']]
// The basic information and the first report come once a daemon's life: a
// reconnection does not publish them again.
const CONNECTION_STEPS = ['connack', 'subscribe']

const MODE_NAMES = { 0: 'sleep', 1: 'working', 2: 'on-demand' }

// The device manager's device modes and working modes, with what each stands
// for. Its IoT mode keeps the name IOT_CONNECTING_MODE while it is connected.
const DEVICE_MODES = {
  DEFAULT_MODE: 'the start state: no mode chosen yet',
  IOT_CONNECTING_MODE: 'below OS: the module runs its own IoT link',
  IOT_APM_MODE: 'IoT with the radio off',
  MBBIOT_CONNECTING_MODE: 'above OS without a usable MBB link: the module tries its IoT link',
  MBB_APM_MODE: 'above OS with the user\'s radio switched off',
  MBBIOT_POLLING_MODE: 'above OS: MBB and IoT in turn on the polling period',
  MBB_CONNECTING_MODE: 'the notebook uses the module as its mobile broadband',
  ULVEX_DPD_PROCESS_MODE: 'a dynamic profile download is under way'
}
const WORKING_MODES = { 0: 'none chosen yet', 1: 'IoT', 2: 'IoT with the radio off', 3: 'MBB: the notebook\'s link' }
// The working modes (as the log writes them) in which the module runs its IoT link.
const IOT_WORKING_MODES = ['1', '2']
// The USB state the simulated notebook's power leaves.
const HOST_POWER_USB = { on: 'configured', sleep: 'suspended', off: 'disconnected' }

// The device manager's modes as road shows them: what the device is doing.
function describeModes (mode, connected) {
  const device = DEVICE_MODES[mode.device]
  const working = WORKING_MODES[mode.working]
  const now = connected ? '; connected to the platform over its own data call now' : ''
  return `device mode ${mode.device}${device ? ` (${device}${now})` : now ? ` (${now.slice(2)})` : ''}, ` +
    `working mode ${mode.working}${working ? ` (${working})` : ''}`
}

// The run's state as the daemon's log and the platform's records tell it: the
// steps reached now, the device mode, the waits under way (each shown every
// WAIT_LINE_MS while it lasts), and the reactions the console waits for.
// Its clock and output are given, so that it runs the same on recorded lines.
class Tracker {
  // out(line, at): a line and the time what it tells happened (the daemon's
  // line's own time, or now). timeline: the console's order of lines, which a
  // line known to be due holds back (the CONNECT's, which the sender logs
  // after it has sent it, when the CONNACK's reader may have logged already).
  constructor (out, clock = Date.now, at = since, timeline = null) {
    // Lines go out at once, but while a CONNACK logged before its CONNECT's
    // line waits for that line (held: { lines, until, from }).
    this.emit = out
    this.held = null
    this.timeline = timeline
    this.lineAt = null // the time of the daemon's line being read
    this.out = line => {
      const at = this.lineAt === null ? this.clock() : this.lineAt
      if (this.held) this.held.lines.push([line, at]); else this.emit(line, at)
    }
    this.clock = clock
    this.at = at
    this.waits = new Map()
    this.reached = new Set()
    this.watchers = new Set()
    this.mode = null
    this.daemon = 'not started'
    this.dataRetry = null
    this.firstStart = null
    this.lastStep = null
    this.lastStepAt = 0
    this.locateWay = null // how the positioning under way went, as far as the log tells
    this.smsListening = false // the daemon has registered with the module's message service
    this.attempt = null // the last platform connection attempt: { credential } its TLS set-up could not use
    this.traffic = null // { off, at }: why the last traffic query found no figures
    this.positioningFor = null // whose positioning runs: 'platform' or 'periodic'
    this.reportAsked = null // { cid, at } of a real-time report the platform asked for, until its positioning is decided
    this.registration = null // the module's network registration as the device manager last heard it
    // { reg, attach, roaming, heard } as "sim modem reg" last set it in the modem's numbers
    this.typedRegistration = null
    this.devEvent = null // { event, cause } of the device manager's last event
    this.notReady = null // { why, at } of the device manager's last "IoT link not ready"
    this.iotApn = null // the IoT APN the device manager keeps
    this.servedApn = null // the APN of the record the device manager last reported the link ready with
    this.poc = null // the POC record's activate_status at the client's start
    this.imei = null // the module's, for the commands a line names
    // { mode, by } of the service mode as the host or the EC set it (by: how),
    // or as the host read it; the module keeps it across reboots.
    this.serviceMode = null
    this.retryCut = null // { what, due } of a platform connection retry wait a lost data call ended
    this.keepalive = null // s, of the last connect request
    this.acceptedAt = null // the last CONNACK 0
    this.notHeld = null // { ms, holdMs, at } of a connection lost before it counted as established
    this.switchTo = null // the working-mode switch under way, by its target
    this.connectionState()
  }

  // What the platform connection does by the device's own choice.
  connectionState () {
    this.cloudMode = null // the configuration's mode, once a line tells it
    this.rpt = null
    this.pendingReconnect = null // why the next disconnect is on purpose
    this.bootstrapFirst = false // that reconnect waits for new settings from the bootstrap (action 17)
    this.leftOnPurpose = null // { why, at } of the last disconnect the device chose
    this.leftBecause = null // { why, at } of the last disconnect the device did not choose
    this.callDropped = null // { code, at } of a data call that ended under the connection
    this.offline = false // offline in on-demand mode, until woken
    this.report = null // { what, due } of the real-time report's timer
  }

  setMode (mode) {
    if (this.cloudMode !== mode) {
      const name = MODE_NAMES[mode] ? `${MODE_NAMES[mode]} (${mode})` : `${mode}`
      // The first mode a run sees may be the one it had: a reconnect all the same
      // only for a change (the heart always reconnects).
      if (this.cloudMode !== null || mode !== 1) this.pendingReconnect = `the connection mode changed to ${name}`
    }
    this.cloudMode = mode
  }

  online () { this.offline = false }

  // The working-mode switch under way, as its line named it.
  switching () { return this.switchTo || 'the working-mode switch' }

  // A host command that set the service mode was answered OK; an answer read it.
  serviceModeSet (mode, command) { this.serviceMode = { mode, by: `the host command ${command} set it` } }
  serviceModeRead (mode) {
    if (!this.serviceMode || this.serviceMode.mode !== mode) this.serviceMode = { mode, by: 'AT+QXRVLSER? read it' }
  }

  // Where the access lock stands in front of AT+QXRVLSER since the daemon's
  // start: open in factory mode, closed by the reboot in any other; said with
  // how to open it, or nothing where it is open.
  lockWord () {
    const s = this.serviceMode
    if (s && s.mode === 0) return ''
    const closed = s ? 'the access lock in front of AT+QXRVLSER closed with the module\'s reboot'
      : 'outside factory mode the access lock in front of AT+QXRVLSER closes at each of the module\'s reboots'
    return `; ${closed}: ${accessLockWord(this.imei)}`
  }

  // The service mode that deactivates the POC, as the console knows it and how
  // it came to be, or null.
  serviceModeCause () {
    const s = this.serviceMode
    if (!s || (s.mode !== 0 && s.mode !== 1)) return null
    return `service mode ${s.mode} (${SERVICE_MODES[s.mode]}; ${s.by})`
  }

  // The client leaves the platform: on purpose, and why, and what comes next;
  // or because its data call ended under it, which is no choice of its own.
  leaving (now) {
    let why
    if (this.notReady && now - this.notReady.at < 10000) {
      why = this.notReady.why
      this.leftBecause = { why, at: now }
      this.leftOnPurpose = null
      this.pendingReconnect = null
      this.bootstrapFirst = false
      this.out(`client: leaving the platform: ${why}; the client releases its data call, and the platform ` +
        'connection with it; it dials and connects again once the device manager reports the link ready ' +
        '("device manager ready: ..." below)')
      return
    }
    if (this.callDropped && now - this.callDropped.at < 10000) {
      why = `the data call ended (network code ${this.callDropped.code})`
      this.leftBecause = { why, at: now }
      this.leftOnPurpose = null
      this.callDropped = null
      this.pendingReconnect = null
      this.bootstrapFirst = false
      this.out(`client: ${why}: the platform connection cannot outlive it, so the client closes it; ` +
        'the connection manager dials again and the client reconnects once the call is up')
      return
    }
    if (this.pendingReconnect && this.bootstrapFirst) {
      why = `${this.pendingReconnect}: it asks the bootstrap for them and connects with what it takes`
      this.leftOnPurpose = { why, at: now, next: 'bootstrap' }
    } else if (this.pendingReconnect) {
      why = `${this.pendingReconnect}: it reconnects at once with it`
      this.leftOnPurpose = { why, at: now, next: 'reconnect' }
    } else if (this.cloudMode === 2) {
      why = 'the on-demand work time is over: it goes offline (the data call ends 5 s later) until woken'
      this.leftOnPurpose = { why, at: now, next: 'offline' }
    } else if (this.cloudMode === 0) {
      why = 'sleep mode: the keep-online period is over; it connects again after the sleep period'
      this.leftOnPurpose = { why, at: now, next: 'sleep' }
    } else {
      why = 'its client closes the connection for a reason the console does not know ("log all" shows the daemon\'s lines)'
      this.leftBecause = { why, at: now }
      this.leftOnPurpose = null
      this.pendingReconnect = null
      this.bootstrapFirst = false
      this.out(`client: leaving the platform: ${why}`)
      return
    }
    this.leftBecause = null
    this.pendingReconnect = null
    this.bootstrapFirst = false
    this.out(`client: leaving the platform on purpose: ${why}`)
  }

  disconnected () {
    this.connectionLost()
    if (this.leftOnPurpose && this.leftOnPurpose.next === 'reconnect') this.out('client: disconnected; it reconnects in 1 s')
    // The bootstrap's answer decides the wait: its lines ("bootstrap: retry 1 in 30 s") say it.
    if (this.leftOnPurpose && this.leftOnPurpose.next === 'bootstrap') {
      this.out('client: disconnected; it asks the bootstrap for new settings now and connects once it has taken them ' +
        '(the bootstrap\'s lines below show its answer and any wait)')
    }
  }

  // In on-demand mode the data call goes with the platform connection, after
  // the work time or at once after a loss.
  released () {
    if (this.cloudMode !== 2 && (!this.leftOnPurpose || this.leftOnPurpose.next !== 'offline')) return
    this.offline = true
    this.out('client: offline in on-demand mode, the data call released; "wake" (a signed SMS), the offline timer ' +
      'or the EC brings it online (until then a platform message is lost)')
  }

  // Returns the line's step (or null), its parts, and whether it is told
  // already (a step, or one of a first start's expected lines).
  onDaemonLine (line) {
    const p = parseLogLine(line)
    // The line's own time where the log is stamped: when it happened.
    const now = p.at === undefined ? this.clock() : p.at
    this.lineAt = now
    try { return this.takeLine(p, now) } finally { this.lineAt = null }
  }

  takeLine (p, now) {
    // What the line's step reads of the state as it was before the line.
    const asked = this.reportAsked && now - this.reportAsked.at < REPORT_ASKED_MS ? this.reportAsked : null
    const runner = this.positioningFor
    // A watcher that tells what a line means (it returns true) leaves the line itself unshown.
    let told = false
    for (const w of [...this.watchers]) if (w.line(p, now) === true) told = true
    for (const [re, fx] of EFFECTS) {
      const m = re.exec(p.text)
      if (m) fx(this, m, now, p.text)
    }
    const credential = this.attempt && this.attempt.credential
    const refusal = this.attempt && this.attempt.refusal
    const step = stepOfText(p.text, {
      at: ms => this.at(now + ms),
      imei: this.imei,
      poc: this.poc,
      serviceCause: this.serviceModeCause(),
      dataRetry: this.dataRetry,
      locateWay: this.locateWay,
      mode: this.mode,
      credential,
      refusal,
      reportAsked: asked,
      positioningFor: runner,
      notHeld: this.notHeld && now - this.notHeld.at < 5000 ? this.notHeld : null
    })
    // The thread that reads the CONNACK may log it before the sender's line on
    // the CONNECT: what follows the CONNACK waits for that line, to show in the
    // order it happened.
    if (/^connect result:/.test(p.text) && this.attempt && !this.attempt.sent && !this.held) {
      this.held = { lines: [], until: now + CONNECT_LINE_WAIT_MS, from: now }
      this.holdFrom(this.attempt.sendingAt === undefined ? now : this.attempt.sendingAt)
    }
    const sent = /send mqtt connect success/.test(p.text)
    if (sent && this.attempt) this.attempt.sent = true
    // A step logged again at once (an event re-posted while it waits) shows
    // once; a verdict on an SMS is one per message, however close they come.
    const again = step !== null && step === this.lastStep && now - this.lastStepAt < 3000 && !SMS_VERDICT.test(p.text)
    if (step !== null && !again) {
      // The CONNECT went out as the MQTT engine said it was sending it, which
      // its sender logs after the write: before anything the broker did with it.
      let at = now
      if (sent && this.attempt && this.attempt.sendingAt !== undefined) at = this.attempt.sendingAt
      else if (sent && this.held) at = Math.min(now, this.held.from - 0.001)
      if (sent) this.emit(step, at)
      else this.out(step)
    }
    if (sent) this.release()
    if (step !== null) { this.lastStep = step; this.lastStepAt = now }
    if (step !== null) told = true
    if (this.firstStart && isFirstStartDefault(p)) { this.firstStart.count++; told = true }
    return { step, parsed: p, told }
  }

  // dueIn: when it is due, if it has a limit; keep: a wait under way keeps its
  // start; firstIn: its first line comes that soon (one every WAIT_LINE_MS
  // otherwise), for a wait that is over at once as a rule and must say what
  // it waits for when it is not.
  wait (key, now, what, { dueIn, keep, firstIn } = {}) {
    const old = this.waits.get(key)
    const w = keep && old ? old : { what, start: now, shownAt: firstIn === undefined ? now : now - WAIT_LINE_MS + firstIn }
    w.what = what
    w.due = dueIn === undefined ? undefined : now + dueIn
    this.waits.set(key, w)
  }

  endWait (key) { this.waits.delete(key) }

  describeWait (w, now) {
    if (w.due !== undefined) return `${w.what}: ${Math.max(0, Math.ceil((w.due - now) / 1000))} s left (due at ${this.at(w.due)})`
    return `${w.what}: ${Math.round((now - w.start) / 1000)} s so far, no answer yet`
  }

  // The lines held back for a CONNECT's line go out.
  release () {
    const held = this.held
    this.held = null
    if (held) for (const [l, at] of held.lines) this.emit(l, at)
    this.holdFrom(null)
  }

  // The console's lines from `at` on wait (null: no more) for a CONNECT's line
  // that is due.
  holdFrom (at) {
    this.holding = at === null ? null : { at, until: this.clock() + CONNECT_LINE_WAIT_MS }
    if (!this.timeline) return
    if (at === null) this.timeline.unblock('connect')
    else this.timeline.block('connect', at)
  }

  // The platform asked for a real-time report: its positioning, or why it gets
  // none, follows in the daemon's lines.
  realTimeReportAsked (cid, now = this.clock()) { this.reportAsked = { cid, at: now } }

  // Once a second: the waits' lines, the reactions that did not come, the
  // first start's summary.
  tick () {
    const now = this.clock()
    if (this.held && now >= this.held.until) this.release()
    if (this.holding && now >= this.holding.until) this.holdFrom(null)
    for (const [key, w] of this.waits) {
      // A timer past its time by far was stopped without a word in the log.
      if (w.due !== undefined && now > w.due + 5000) { this.waits.delete(key); continue }
      // A timer about to expire has its own line coming.
      if (w.due !== undefined && w.due - now < 1000) continue
      const every = w.due === undefined ? WAIT_LINE_MS : waitLineMs(w.due - now)
      if (now - w.shownAt >= every) { w.shownAt = now; this.out(`waiting: ${this.describeWait(w, now)}`) }
    }
    for (const w of [...this.watchers]) {
      if (now >= w.deadline) { this.watchers.delete(w); w.timeout(now) }
    }
    if (this.firstStart && now >= this.firstStart.until) {
      const n = this.firstStart.count
      this.firstStart = null
      if (n > 0) {
        this.out(`daemon: ${n} stored record${n === 1 ? '' : 's'} not there yet, as on a new module: ` +
          'the defaults are taken and stored (expected on a fresh root; "log all" shows the lines)')
      }
    }
  }

  // The daemon's word on something the console did: line(parsed, now) sees each
  // daemon line until done() or the deadline, then timeout(now) runs; a line
  // it has told in its own words (line returns true) is not shown as it stands.
  watch ({ ms, line, timeout }) {
    const w = { deadline: this.clock() + ms, line: line || (() => {}), timeout: timeout || (() => {}) }
    w.done = () => this.watchers.delete(w)
    this.watchers.add(w)
    return w
  }

  reach (key) { this.reached.add(key) }

  // The report's timer stops with the connection; a new connection arms it
  // for what is left of the period.
  connectionLost () {
    for (const k of CONNECTION_STEPS) this.reached.delete(k)
    this.waits.delete('report')
  }

  resumeReport (now) {
    if (this.report && this.rpt !== 0 && this.report.due > now) {
      this.wait('report', now, this.report.what, { dueIn: this.report.due - now })
    }
  }

  daemonStarted (now) {
    this.reset('running')
    this.firstStart = { count: 0, until: now + 5000 }
  }

  daemonEnded (how) { this.reset(how) }

  reset (daemon) {
    this.release()
    this.reached.clear()
    this.waits.clear()
    this.mode = null
    this.locateWay = null
    this.smsListening = false
    this.attempt = null
    this.positioningFor = null
    this.reportAsked = null
    this.registration = null
    this.devEvent = null
    this.notReady = null
    this.servedApn = null
    this.poc = null
    this.retryCut = null
    this.keepalive = null
    this.acceptedAt = null
    this.notHeld = null
    this.switchTo = null
    this.daemon = daemon
    this.connectionState()
  }

  // The road as it stands now: what a disconnect, a daemon that ended or a
  // module reboot undid is not reached.
  roadLine () {
    const now = this.clock()
    const parts = [`daemon ${this.daemon}`]
    if (this.mode) parts.push(describeModes(this.mode, this.reached.has('connack')))
    if (this.cloudMode !== null) {
      let mode = `connection mode ${MODE_NAMES[this.cloudMode] || this.cloudMode}`
      if (this.offline) mode += ', offline until woken ("wake", the offline timer or the EC)'
      parts.push(mode)
    }
    if (this.poc === POC_DEACTIVATED) {
      const cause = this.serviceModeCause()
      parts.push(`POC not activated (activate_status ${this.poc}): ${cause ? `${cause} keeps the road from starting: ` : ''}` +
        'the client starts no manager of the road, so its steps do not come (AT+QXRVLSER=2, IoT service mode, ' +
        `activates it; the module then reboots${this.lockWord()})`)
    }
    // Offline on purpose, the connection's steps are not waited for.
    const steps = this.offline ? ROAD_STEPS.filter(([k]) => !CONNECTION_STEPS.includes(k)) : ROAD_STEPS
    parts.push(steps.map(([k, t]) => `${this.reached.has(k) ? '[x]' : '[ ]'} ${t}`).join(', '))
    // Why the platform connection is not there now, where the device said it.
    const left = this.leftBecause || this.leftOnPurpose
    if (!this.reached.has('connack') && !this.offline && left) parts.push(`not connected since ${this.at(left.at)}: ${left.why}`)
    const waits = [...this.waits.values()].map(w => this.describeWait(w, now))
    if (waits.length) parts.push(`waiting: ${waits.join('; ')}`)
    return `road: ${parts.join('; ')}`
  }
}

// Follows the daemon's log file: every 200 ms, and at once when read() is
// called (a line the daemon wrote before it answered is there by its answer).
// seen(at): every line logged before `at` has been read.
function followLog (file, onLine, seen = () => {}) {
  let pos = 0
  let rest = ''
  const step = () => {
    const start = Date.now()
    const done = () => seen(start - LOG_SLACK_MS)
    let st
    try { st = fs.statSync(file) } catch (err) { return done() }
    if (st.size < pos) pos = 0 // rotated or truncated
    if (st.size === pos) return done()
    const fd = fs.openSync(file, 'r')
    const buf = Buffer.alloc(st.size - pos)
    fs.readSync(fd, buf, 0, buf.length, pos)
    fs.closeSync(fd)
    pos = st.size
    const text = rest + buf.toString('utf8')
    const lines = text.split('\n')
    rest = lines.pop()
    for (const l of lines) if (l.length) onLine(l)
    done()
  }
  const timer = setInterval(step, 200)
  return { read: step, stop: () => clearInterval(timer) }
}

// ---------------------------------------------------------------------------
// The road as the platform records it.

class PlatformWatch {
  // out: where its lines go; quiet(): true once the run is ending, when a
  // platform that no longer answers is no fault worth a line.
  // seen(at): every record the platform holds from before `at` has been read.
  // catchUp(): reads what the daemon has logged so far; called once the platform
  // has answered with publications and before they are shown, so that a line the
  // daemon wrote before it published (its positioning's end before the report)
  // is in hand ahead of the publication, however late the log's own reading runs.
  constructor (base, imei, tracker, onPublished, { out = say, quiet = () => false, timeoutMs, seen = () => {}, catchUp = () => {} } = {}) {
    this.out = out
    this.seen = seen
    this.catchUp = catchUp
    this.quiet = quiet
    this.timeoutMs = timeoutMs
    this.base = base
    this.imei = imei
    this.tracker = tracker
    this.onPublished = onPublished || (() => {})
    this.conns = new Map() // seq -> state last shown
    this.clientUp = new Map() // client id -> { seq, ended } of its newest connection
    this.since = { sub: 0, pub: 0, http: 0, ntp: 0 }
    this.decoded = null // /dqn/published answers: null until known
    this.busy = false
  }

  async poll () {
    if (this.busy) { this.again = true; return }
    this.busy = true
    this.again = false
    // Each journal read below holds every record made before this moment.
    const start = Date.now()
    try {
      await this.pollNtp()
      await this.pollHttp()
      await this.pollConnections()
      await this.pollSubscriptions()
      await this.pollPublished()
    } catch (err) {
      if (!this.downShown && !this.quiet()) this.out(`platform: control interface not answering (${err.message})`)
      this.downShown = true
      this.busy = false
      return
    }
    this.downShown = false
    this.busy = false
    this.seen(start)
    // A read asked for while this one ran (to put a line said meanwhile in its place).
    if (this.again) return this.poll()
  }

  async pollNtp () {
    const r = await control(this.base, 'GET', `/ntp/requests?since=${this.since.ntp}`, undefined, this.timeoutMs)
    for (const q of (r.body && r.body.requests) || []) {
      this.since.ntp = Math.max(this.since.ntp, q.seq)
      this.out(`platform: NTP request from ${q.from} ${q.answered ? 'answered' : 'not answered'}`, q.atMs)
      if (q.answered) this.tracker.reach('ntp')
    }
  }

  async pollHttp () {
    const r = await control(this.base, 'GET', `/http/requests?since=${this.since.http}`, undefined, this.timeoutMs)
    for (const q of (r.body && r.body.requests) || []) {
      this.since.http = Math.max(this.since.http, q.seq)
      // Keys and tokens ride in the query and headers: only the MCC is shown.
      const mcc = /(?:^|&)mcc=([0-9]+)/.exec(q.query || '')
      const extra = mcc ? ` for MCC ${mcc[1]}` : ''
      this.out(`platform: HTTPS ${q.method} ${q.path}${extra} -> ${q.status}${q.verdict && q.verdict !== 'ok' ? ` (${q.verdict})` : ''}`,
        q.atMs)
    }
  }

  async pollConnections () {
    const r = await control(this.base, 'GET', '/mqtt/connections', undefined, this.timeoutMs)
    for (const c of (r.body && r.body.connections) || []) {
      // Whether each client's newest connection has ended: a subscription
      // read after its connection ended belongs to no road.
      if (c.clientId) {
        const known = this.clientUp.get(c.clientId)
        if (!known || known.seq <= c.seq) {
          this.clientUp.set(c.clientId, { seq: c.seq, ended: !['open', 'accepted', 'connected'].includes(c.state) })
        }
      }
      const key = `${c.state}/${c.returnCode}`
      const was = this.conns.get(c.seq)
      if (was === key) continue
      this.conns.set(c.seq, key)
      let line = `platform: MQTT ${c.transport} connection ${c.seq} from ${c.remote}: ${c.state}`
      if (c.clientId) line += `, client id ${c.clientId}, keep-alive ${c.keepalive} s, clean ${c.clean}`
      if (c.username) line += `, user ${c.username}` // never its password
      if (c.returnCode !== undefined && c.returnCode !== null && c.returnCode >= 0) {
        line += `, CONNACK ${c.returnCode}${CONNACK_CODES[c.returnCode] ? ` (${CONNACK_CODES[c.returnCode]})` : ''}`
      }
      if (c.error) line += ` (${c.error})`
      // The time the connection took the state shown, on the platform's clock:
      // its CONNACK (accepted or refused), or its last state's change (a drop
      // as the broker made it, an end as the broker saw it).
      const num = x => typeof x === 'number'
      const at = ['accepted', 'connected', 'refused'].includes(c.state) && num(c.connackAtMs) ? c.connackAtMs
        : num(c.stateAtMs) ? c.stateAtMs : num(c.closedAtMs) ? c.closedAtMs : c.atMs
      if (c.state === 'closed') {
        // The device's word on why it left, where its log said it before the
        // end: known once the log is read past the end, as the line goes out.
        const end = num(at) ? at : Date.now()
        this.out(() => {
          const said = w => w && w.at <= end && end - w.at < 15000
          if (said(this.tracker.leftOnPurpose)) return `${line} by the device, on purpose (as said above)`
          if (said(this.tracker.leftBecause)) return `${line} by the device (as said above)`
          return line
        }, at)
      } else {
        this.out(line, at)
      }
      if (c.returnCode === 0 && (c.state === 'accepted' || c.state === 'connected')) this.tracker.reach('connack')
      // The connection that carried the road is gone: its steps with it.
      if (c.returnCode === 0 && (c.state === 'closed' || c.state === 'dropped')) this.tracker.connectionLost()
    }
  }

  async pollSubscriptions () {
    const r = await control(this.base, 'GET', `/mqtt/subscriptions?since=${this.since.sub}`, undefined, this.timeoutMs)
    for (const s of (r.body && r.body.subscriptions) || []) {
      this.since.sub = Math.max(this.since.sub, s.seq)
      this.out(`platform: ${s.clientId} subscribed to ${s.topic}${s.granted === 128 ? ' (refused)' : `, QoS ${s.granted}`}`, s.atMs)
      // Its connection holds unless the platform showed it ended or a newer
      // one of the client; one newer than the connections read (a poll's two
      // reads are moments apart) holds.
      const newest = this.clientUp.get(s.clientId)
      const gone = newest && (newest.seq > s.connSeq || (newest.seq === s.connSeq && newest.ended))
      if (s.granted !== 128 && !gone) this.tracker.reach('subscribe')
    }
  }

  async pollPublished () {
    if (this.decoded !== false) {
      const r = await control(this.base, 'GET', `/dqn/published?imei=${encodeURIComponent(this.imei)}&since=${this.since.pub}`, undefined, this.timeoutMs)
      if (r.status === 200 && r.body && r.body.messages) {
        this.decoded = true
        if (r.body.messages.length) this.catchUp()
        for (const m of r.body.messages) {
          this.since.pub = Math.max(this.since.pub, m.seq)
          if (m.fields) this.out(`device -> ${describePublished(m.kind || m.topic, m.fields)}`, m.atMs)
          else this.out(`device -> ${m.kind || m.topic}: ${m.error ? `(does not decode: ${m.error})` : '(no fields)'}`, m.atMs)
          if (m.kind) this.tracker.reach(m.kind)
          this.onPublished(m)
        }
        return
      }
      this.decoded = false
    }
    const r = await control(this.base, 'GET', `/mqtt/published?since=${this.since.pub}`, undefined, this.timeoutMs)
    if (r.body && r.body.messages && r.body.messages.length) this.catchUp()
    for (const m of (r.body && r.body.messages) || []) {
      this.since.pub = Math.max(this.since.pub, m.seq)
      const n = Buffer.from(m.payloadBase64 || '', 'base64').length
      this.out(`device -> ${m.topic}: ${n} bytes (this platform has no schema to decode them)`, m.atMs)
    }
  }
}

// ---------------------------------------------------------------------------
// The peer's commands.

// Examples help gives, each of which works as shown on a connected run (the
// EC's on a run whose EC speaks that protocol: tqe on the demo scenario, brix
// on sim/scenarios/brix.scenario).
const EXAMPLES = {
  action: ['type=6 param1=1', 'type=0 param2=0102'],
  config: ['heart=60'],
  tqe: ['0x30 0x3000', '0x30 0x3060'],
  brix: ['1 0x82', '1 0xE0']
}
const BRIX_SCENARIO = 'sim/scenarios/brix.scenario'

const HELP = [
  'help                              this list; "sim help" lists the simulated module\'s own commands',
  'action name=value ...             the platform sends an action (fields of Command.item, e.g. ' +
    `${EXAMPLES.action[0]} for a real-time report,`,
  `                                  ${EXAMPLES.action[1]} for data to the EC); time, txid, a command id (cid) and a type 0`,
  '                                  length are filled in; its results show as they come, a refusal with its reason;',
  '                                  a value with spaces goes in double quotes: param1="https://host/a b"',
  `config set name=value ...         the platform sets configuration (fields of Config.item, e.g. ${EXAMPLES.config[0]});`,
  '                                  offline_time goes in minutes, and the device reports it in seconds',
  'config get                        the platform asks for the configuration; the answer shows decoded',
  'wake [00|01]                      a wake-up SMS signed with the local platform\'s key arrives through the',
  '                                  module\'s message service (01, the default: come online; 00: bootstrap first)',
  'sms <00|01> [bad-sign|no-sign|not-json]  the same wake-up spoiled: wrong sign, no sign, or not JSON',
  'host on|off|sleep                 the notebook\'s power state (its USB follows); the daemon\'s reaction shows',
  'usb plug|unplug                   the notebook\'s USB: enumerated (configured) or disconnected',
  'ec tqe <type> <reg> [hex]         the EC sends a tqe command (the demo scenario\'s EC) and shows the module\'s reply:',
  `                                  ec tqe ${EXAMPLES.tqe[0]} reads the IMEI, ec tqe ${EXAMPLES.tqe[1]} the service mode`,
  'ec brix <type> <code> [hex]       the same in brix (run with --scenario sim/scenarios/brix.scenario):',
  `                                  ec brix ${EXAMPLES.brix[0]} reads the static data, ec brix ${EXAMPLES.brix[1]} the platform`,
  '                                  connection; "ec irq" raises the interrupt line alone',
  'broker stop|start|restart         the platform\'s MQTT broker',
  'road                              the road as it stands now, with the waits under way',
  'log steps|errors|all              which daemon log lines show: the road\'s steps, and lines with an',
  '                                  error code (default), or every line',
  'AT...                             a host AT command through the module\'s AT service; the answer shows,',
  '                                  with the daemon\'s reason and a hint where its log tells why it refused',
  'sim <command>                     a command of the simulated module ("sim help")',
  'quit | exit                       end the run (as Ctrl-C and Ctrl-D do)'
]

// The tag of the daemon's platform messaging in its log.
const XRV_DQN_TAG = 'DQN_VORNAS'

// The action types the device knows, with the parameters they take; those it
// knows but does not carry out are marked.
const ACTION_TYPES = {
  0: { name: 'data for the EC', params: 'param2=<hex digits> (param1, their count, is filled in)' },
  6: { name: 'report now', params: 'param1=0 (basic information) or param1=1 (real-time report)' },
  7: { name: 'wake up', supported: false },
  8: { name: 'start up', supported: false },
  9: { name: 'unlock', supported: false },
  14: { name: 'locate now', params: 'param1=0 (cell-based) or param1=1 (GNSS)' },
  17: { name: 'settings back to their defaults' },
  18: {
    name: 'log upload now',
    params: 'param1=<upload URL: https:// or no scheme, no space, at most 256 characters> and param2=<company code, ' +
      'at most 30 characters> (both may be left out)'
  },
  22: { name: 'traffic figures' },
  99: { name: 'firmware upgrade', supported: false }
}

// The result an action's answer stands for (the answer itself carries only
// its error flag and status).
const ACTION_RESULTS = { 100: 'done', 1: 'failed', 400: 'bad request', 415: 'not supported' }

// A line of the daemon that names a field of a message it refused and why:
// "set heart -5 refused: ...", "txid refused: ...", "action type 4294967297
// refused: ...", "set tmin 10 refused: above tmax 5".
const NAMED_FIELD = /^(?:set |action )?[A-Za-z_][\w.]*(?: \S+)? refused: /

// The daemon's lines between taking an action and answering it that are no
// reason: its own steps, and a known type's bare name.
const ACTION_LINES_NOT_REASONS = new RegExp([
  '^entering, txid: ', '^a locate req in ', 'short_con_kep_online_timer not running', '^Report (basic|real-time) info',
  '^PC client task process', '^msg id: \\d+', '^msg type: ', '^ec data process done', '^action (wake up|start up|unlock)\\.$'
].join('|'))

// The daemon's own lines on each action, by its transaction id: what it
// logged between taking the action and answering it is its reason, with the
// result it answered and, for data for the EC, whether the EC never answered.
class ActionLog {
  constructor (keep = 50) {
    this.keep = keep
    this.named = [] // the newest lines naming a field the daemon refused, before an action's start
    this.now = null // the action the daemon is handling, with its lines
    this.done = new Map() // txid -> { type, txid, result, lines, ecSilent } as the daemon logged them
  }

  line (p) {
    const a = this.now
    // Data for the EC that the EC never answered: the EC link gives up after its retries.
    const silent = /exceeded the retry maximum: (\d+)/.exec(p.text)
    if (a && a.type === 0 && p.tag === 'EC' && silent) { a.ecSilent = Number(silent[1]); return }
    if (p.tag !== XRV_DQN_TAG) return
    const start = /^action type: (-?\d+), txid: (-?\d+), cid: /.exec(p.text)
    if (start) { this.now = { type: Number(start[1]), txid: start[2], lines: [] }; this.named = []; return }
    // An action refused whole before it is carried out (its transaction id or
    // type out of its rule): the lines that name the field come first, then the
    // refusal, then its answer with the id as it came.
    if (!a && NAMED_FIELD.test(p.text)) { this.named.push(p.text); this.named.splice(0, this.named.length - 4); return }
    const whole = /^action type (-?\d+) refused, nothing carried out/.exec(p.text)
    if (whole) { this.now = { type: Number(whole[1]), txid: null, lines: [...this.named, p.text] }; this.named = []; return }
    if (!a) return
    const entering = /^entering, txid: (\S*)$/.exec(p.text)
    if (entering && a.txid === null) a.txid = entering[1]
    const end = /^action_type is (-?\d+), act_result is :(-?\d+)/.exec(p.text)
    if (end) {
      a.result = Number(end[2])
      this.done.set(a.txid, a)
      if (this.done.size > this.keep) this.done.delete(this.done.keys().next().value)
      this.now = null
      return
    }
    if (!ACTION_LINES_NOT_REASONS.test(p.text)) a.lines.push(p.text)
  }

  get (txid) { return this.done.get(String(txid)) }
}

// What the console says of an action the device refused: the result the
// daemon logged, named; why, where the type or the EC tells; the daemon's own
// lines on it; and the form of its parameters where they may be the cause.
// a: { result, lines, ecSilent } as the daemon logged them, or undefined.
function actionRefusal (type, a) {
  const known = ACTION_TYPES[type]
  const what = known ? `action type ${type} (${known.name})` : `action type ${type}`
  const result = a && a.result !== undefined ? `${ACTION_RESULTS[a.result] || 'result'} (${a.result})` : null
  let why = null
  if (!known) {
    why = `the device knows no action of type ${type} (its types: ` +
      `${Object.entries(ACTION_TYPES).map(([t, k]) => `${t} ${k.name}`).join(', ')})`
  } else if (known.supported === false) {
    why = 'the device knows the type but does not carry it out'
  } else if (type === 0 && a && a.ecSilent !== undefined) {
    why = `the EC never answered the data: the module sent it ${a.ecSilent + 1} times and gave up`
  }
  const out = [`device: refused ${what}${[result, why].filter(Boolean).map(x => `: ${x}`).join('')}`]
  for (const l of (a && a.lines) || []) out.push(`device: refused ${what}: the daemon says "${daemonWords(l)}"`)
  // The parameters' form is a likely cause of a bad request only when nothing
  // else is named: no reason of the type or the EC, and no refusal of the
  // message's own id or type, which the daemon gives before the parameters.
  const named = a && a.lines.some(l => /^(?:action )?(?:txid|type)(?: \S+)? refused: /.test(l))
  const badRequest = !named && (!a || a.result === undefined || a.result === 400 || a.result === 415)
  if (known && known.params && known.supported !== false && why === null && badRequest) out.push(`hint: ${what} takes ${known.params}`)
  return out
}

// Whether an action asks for a real-time report.
const asksRealTimeReport = fields => fields.type === 6 && fields.param1 === '1'

// What the console says of an action as it is sent, where the device does not
// do at once what its name says: a real-time report waits for a fresh fix,
// unless a positioning runs already (positioning: whose, or null).
function actionNote (fields, positioning = null) {
  if (!asksRealTimeReport(fields)) return null
  if (positioning) {
    const whose = positioning === 'periodic' ? 'the device\'s own, ahead of its periodic report'
      : positioning === 'platform' ? 'for an earlier request' : 'one'
    return `action: a positioning runs now (${whose}): the device takes no second one, so unless it is over ` +
      `when the action arrives, the real-time report comes at once with the position held from before, not after a ` +
      `fresh fix, cid="${fields.cid}"`
  }
  return 'action: a real-time report first takes a fresh GNSS fix (up to the GNSS acquisition time, config gnss, ' +
    `300 s by default; at once in sleep mode or with the radio off): the report follows the fix, cid="${fields.cid}"`
}

// What the console adds to an action the device answered done, where the
// answer alone would mislead: traffic figures asked for (type 22) and none
// given. t: the tracker, whose traffic memo tells why, when the daemon's line
// was read.
function actionDoneWord (f, t) {
  if (f.type !== 22 || (Array.isArray(f.params) && f.params.length)) return null
  const unread = t && t.traffic && !t.traffic.off
  return 'action type 22 (traffic figures): done, but the answer carries no figures: ' + (unread
    ? 'the device could not read its traffic record ("log all" shows its lines)'
    : 'traffic statistics are off on the device (config set nts=1 switches them on; the figures count from then)')
}

// The device manager's reaction to a change of the host in one of its lines,
// or null (a mode change that follows shows as a step of the road). Its
// power-up event, posted again each second while it waits for the host's USB,
// is no reaction; the end of that wait is.
function hostReaction (text, what) {
  const ev = /event task: sim_id: \d+, event: ([^,]+), cause: (.+)$/.exec(text)
  if (ev && !/^MOUDLE_POWER_ON/.test(ev[1])) return `device manager took ${what} as event ${ev[1]} (cause ${ev[2]})`
  const usb = /usb ready or timeout ?after (\d+)/.exec(text)
  if (usb) return `device manager: the host's USB ends its power-up wait (after ${usb[1]} tries)`
  return null
}

// Why the device manager did not react to a change of the host.
function hostSilence (duringPowerUp) {
  if (duringPowerUp) {
    return 'while the module powers up it waits for the host\'s USB to be configured (enumerated) and takes ' +
      'no other state of it'
  }
  return 'it reads the host\'s USB state only while the module powers up; after that the notebook\'s power and ' +
    'USB reach it only through the notebook\'s MBIM driver and MBIM filter driver, which the simulated notebook ' +
    'does not drive by itself ("sim mbim ..." and "sim filter ..." send what they would)'
}

// The device modes below the host's operating system, where the module runs
// its own IoT link and nothing the notebook sends reaches the device manager.
const BELOW_OS_MODES = ['IOT_CONNECTING_MODE', 'IOT_APM_MODE']

// What a change of the notebook's power or USB does in IoT mode, and which
// commands give the notebook its mobile broadband back. what: the change as
// the console names it; usb: the USB state it leaves; mode: the device
// manager's modes as the log last told them.
function hostInIot (what, usb, mode, imei) {
  const changed = `${what} changes the simulated notebook's state alone (its USB is ${usb} now); the IoT link and ` +
    'the platform connection go on as they are'
  const powerUp = 'the device manager reads the host\'s USB once, as the module powers up: configured, it starts ' +
    'above the OS with the notebook\'s mobile broadband; suspended or disconnected, it waits up to ' +
    `${USB_WAIT_STEPS} s and starts below the OS on its own IoT link`
  if (BELOW_OS_MODES.includes(mode.device)) {
    return `in IoT mode below the OS (device mode ${mode.device}) the device manager takes nothing of the notebook: ` +
      `${changed}; ${powerUp}. The notebook comes back with the module's next power-up: "host on" (or "usb plug"), ` +
      'then a reboot, which AT+QXRVLSER=2 makes, keeping the IoT service mode (behind the access lock: ' +
      `${accessLockWord(imei)})`
  }
  return `in IoT mode above the OS (device mode ${mode.device}) the device manager hears the notebook through its ` +
    `MBIM filter driver, not its power or USB: ${changed}; ${powerUp}. The notebook comes back at once with ` +
    '"sim filter event 1", the user\'s working-mode switch from the notebook, or when the IoT period\'s timer ends it'
}

// The console's line on a change of the host the device manager did not react
// to: in IoT mode, what the change does and what brings the notebook back.
function hostNoReaction (what, usb, mode, duringPowerUp, imei) {
  const head = `daemon: no reaction of the device manager to ${what} within ${REACTION_MS.host / 1000} s`
  if (!duringPowerUp && mode && IOT_WORKING_MODES.includes(mode.working)) return `${head}: ${hostInIot(what, usb, mode, imei)}`
  return `${head}${mode ? ` (device mode ${mode.device})` : ''}: ${hostSilence(duringPowerUp)}`
}

// What the daemon's logging says of an upload it was handed, or null.
function uploadOutcome (p) {
  if (p.tag !== 'LOGGING_MGR') return null
  if (/^temp pool is null/.test(p.text)) {
    return 'nothing was uploaded: the device\'s log holds no lines yet (it keeps critical events, and none has ' +
      'been stored); the action\'s "done" (100) only said that the upload was taken'
  }
  if (/Update Log Success|^current used count/.test(p.text)) return 'the log was uploaded'
  if (/^upload fail$|^read log file (real )?fail/.test(p.text)) return `the upload failed: the daemon says "${p.text}"`
  return null
}

// Host AT commands the module's AT service hands to the daemon.
const FORWARDED_AT = /^AT\+(QXRVL|QXAUTHCMD|QXESIMICCID)/i
const atName = line => line.split(/[=?]/)[0].toUpperCase()

// The front end's first line on each host command it is handed: the name as
// its table writes it, a name it does not know, or a line without a name.
// Each begins the lines of one command; the next one ends them.
const AT_ARRIVAL = /^(?:host command (\S+), \w+ form|unknown command (\S+)|no command name in line)$/
// The steps every host command takes, which say nothing of why one was
// refused: the front end's arrival line on a name it knows, its form and count of parameters and its hand-over to
// the daemon, and the daemon's dispatcher's result code once the handler has
// returned (its words, if any, are the handler's lines before it); and the
// daemon's own command (its MBIM filter's) set going, which begins the next;
// the stored records' index trace of each read.
const AT_STEP = /^(?:host command \S+, \w+ form|AT cmd is AT\S*|nv_index is:\d+\.|\S+ set form, \d+ parameters|request \{\d+, \d+\} of \d+ bytes to the daemon|callback\(0x[0-9a-f]+\) res\(-?\d+\))$/
// Lines that are never a refusal's reason: the allocation trace, and a step
// that says it went well.
const notReason = p => p.tag === 'MEM' || /\bsuccess/i.test(p.text)
// The managers' own tag at the head of a line's text ("[bootstrap]: ",
// "[esimsrv_log]: "): the log's tag already says whose line it is.
const INNER_TAG = /^\[[A-Za-z][\w ]*\]:\s*/
function daemonWords (text) { return text.replace(INNER_TAG, '') }

// The daemon's lines on one host command: from the front end's first line on
// it (the first one after `from` that names it) to its first line on the next
// command, which the daemon's own commands (AT+QXRVLA2D of its MBIM filter)
// may be. lines: { seq, p } in the order logged. Returns the window's lines
// and the sequence number of its first line, or null when it is not there.
function atWindow (atLine, lines, from = -1) {
  const name = atName(atLine)
  const start = lines.findIndex(l => {
    if (l.seq <= from) return false
    const m = AT_ARRIVAL.exec(l.p.text)
    return m && (m[1] || m[2] || name).toUpperCase() === name
  })
  if (start < 0) return null
  let end = start + 1
  while (end < lines.length && !AT_ARRIVAL.test(lines[end].p.text)) ++end
  return { seq: lines[start].seq, lines: lines.slice(start, end).map(l => l.p) }
}

// What the daemon logged on a host command it refused, from its window: every
// line it wrote between taking the command and its answer, whatever its tag or
// wording (a rule that picked lines by their words would miss a manager's own
// way of saying it), but the steps every command takes, the allocation trace,
// a step that went well, and the lines of the road, which show as steps.
function atReasons (window) {
  return window.filter(p => !AT_STEP.test(daemonWords(p.text)) && !notReason(p) &&
    stepOfText(p.text) === null)
    .map(p => daemonWords(p.text))
}

// The forms of the host's set operations that take a count of numbers, by
// the command and its operation number: a refused count gets its form.
const AT_FORMS = {
  'AT+QXRVLSPC=1': 'AT+QXRVLSPC=1 reads AcRpt and AcSleep, AT+QXRVLSPC=1,<AcRpt s>,<AcSleep s> sets both',
  'AT+QXRVLSPC=2': 'AT+QXRVLSPC=2 reads DcRpt and DcSleep, AT+QXRVLSPC=2,<DcRpt s>,<DcSleep s> sets both',
  'AT+QXRVLSPC=3': 'AT+QXRVLSPC=3 reads tmin and tmax, AT+QXRVLSPC=3,<tmin s>,<tmax s> sets both',
  'AT+QXRVLSPC=4': 'AT+QXRVLSPC=4 reads the keep-alive (Heart), AT+QXRVLSPC=4,<s> sets it',
  'AT+QXRVLBS=5': 'AT+QXRVLBS=5,0 sends the next settings request to the bootstrap service, past its cache ' +
    '(the flag is 0, the only value it takes)',
  'AT+QXRVLBS=6': 'AT+QXRVLBS=6,"<url>" sets the bootstrap service\'s URL (one text in double quotes, no space)',
  'AT+QXRVLBS=7': 'AT+QXRVLBS=7,"<mcc>" asks the bootstrap service for an MCC\'s settings',
  'AT+QXRVLBS=8': 'AT+QXRVLBS=8,<cache time s>,"<mcc>" sets the cache time of a cached MCC',
  'AT+QXRVLBS=9': 'AT+QXRVLBS=9,"<broker host>","<mcc>" sets the broker host of a cached MCC',
  'AT+QXRVLBS=10': 'AT+QXRVLBS=10,"<user name>","<mcc>" sets the broker user name of an MCC',
  'AT+QXRVLBS=11': 'AT+QXRVLBS=11,"<password>","<mcc>" sets the broker password of an MCC',
  'AT+QXRVLBS=12': 'AT+QXRVLBS=12,"<mcc>" shows the cached settings of an MCC',
  'AT+QXRVLBS=13': 'AT+QXRVLBS=13,<s> sets the bootstrap retry interval (1 to 7200 s)',
  'AT+QXRVLBS=14': 'AT+QXRVLBS=14,"<protocol>","<mcc>" sets the broker protocol of an MCC',
  'AT+QXRVLDEV=3': 'AT+QXRVLDEV=3 reads the device manager\'s switch times, AT+QXRVLDEV=3,<item>,<s> sets one ' +
    '(item 1 enter_primary_time, 2 enter_polling_time, 3 exit_iot_time, 4 stay_airplane_mode_time, ' +
    '5 handle_pending_cmd_time)',
  'AT+QXRVLDEV=4': 'AT+QXRVLDEV=4 reads the exception handling time, AT+QXRVLDEV=4,<s> sets it',
  'AT+QXRVLDEV=5': 'AT+QXRVLDEV=5 reads the profile class, AT+QXRVLDEV=5,<0|1> sets it'
}

// The daemon's host commands: the forms its front end serves (set "=...", read
// "?", test "=?") and the set form's parameters, as the README's host command
// reference gives them in full. A form a command lacks is answered ERROR.
const HOST_AT = {
  'AT+QXRVLSPC': { forms: ['set'], set: '=<op>[,<value>[,<value>]] (op 0 to 11: the client\'s settings)' },
  'AT+QXRVLEN': { forms: ['set', 'read', 'test'], set: '=<0|1> (the feature switch; behind the access lock)' },
  'AT+QXRVLEC': { forms: ['set'], set: '=<op>[,...] (op 0 to 7: the EC link)' },
  'AT+QXRVLSER': {
    forms: ['set', 'read', 'test'],
    set: '=<mode> (0 factory mode, 1 default mode, 2 IoT service mode; behind the access lock)'
  },
  'AT+QXRVLA2D': { forms: ['set'], set: '=<op>,<value> (the MBIM filter driver\'s indications)' },
  'AT+QXRVLH2M': { forms: ['set'], set: '=<category>,<target>,<item> (a request of the MBIM filter driver)' },
  'AT+QXRVLBS': { forms: ['set', 'read'], set: '=<op>,... (op 5 to 14: the bootstrap service)' },
  'AT+QXRVLPOC': { forms: ['set', 'read'], set: '=<value>[,...] (the POC state and its IoT APN records)' },
  'AT+QXRVLDEV': { forms: ['set'], set: '=<op>[,...] (op 0 to 6, 10 to 12: the device manager)' },
  'AT+QXRVLESIM': { forms: ['set'], set: '=<op>[,...] (op 0 to 9: the eSIM service)' },
  'AT+QXRVLLOG': { forms: ['set'], set: '=<op>[,<value>] (op 0 to 4: the critical-event log)' },
  'AT+QXRVLRECO': { forms: ['set', 'read'], set: '=<op>,<value>,<value>[,<value>] (op 0 and 1: recovery)' },
  'AT+QXRVLDIAG': { forms: ['set', 'read'], set: '=<0|1> (the diagnosis mode; behind the access lock)' },
  'AT+QXAUTHCMD': { forms: ['set'], set: '="<code>" (the access lock\'s code)' },
  'AT+QXESIMICCID': { forms: ['read'], set: null },
  'AT+QXRVLCNT': {
    forms: ['set'],
    set: '=<op>[,...] (the data call: 0,<1 establish|2 release|3 redial>,"<apn>"; 1 reads its state; 2 its connection; ' +
      '3 its retry figures; 4 its IoT traffic; 5,<0 reads|1 sets>[,"<time>"] the synchronised time)'
  }
}

// The forms of a host command, in a line.
function hostAtForms (name) {
  const c = HOST_AT[name]
  if (!c) return null
  const forms = []
  if (c.forms.includes('set')) forms.push(`${name}${c.set}`)
  if (c.forms.includes('read')) forms.push(`${name}? reads it`)
  if (c.forms.includes('test')) forms.push(`${name}=? lists its values`)
  return `${name} has ${forms.length === 1 ? 'one form' : 'these forms'}: ${forms.join('; ')}`
}

// The AT commands the simulated module answers itself (a scenario's
// [at] reply.<NAME> adds its own); the daemon's are forwarded to it.
const MODULE_AT = ['AT', 'AT+CFSN', 'AT+QXOEMUSBID', 'AT+QXESIMID=1', 'AT+BODYSARON=1,<index>']

// Why the module answered ERROR to a command it did not hand to the daemon.
function moduleAtWord (atLine) {
  const name = atName(atLine)
  const own = `its own: ${MODULE_AT.join(', ')}; a scenario's [at] reply.<NAME> answers another; the daemon's, ` +
    'which it forwards: AT+QXRVL..., AT+QXAUTHCMD and AT+QXESIMICCID'
  if (MODULE_AT.some(c => atName(c) === name)) {
    return `the module answers ${name} itself and refused this form of it, or the scenario's [at] section makes it ` +
      `answer ERROR (${own})`
  }
  return `the module's AT service knows no command ${name} and answers ERROR for it (${own})`
}

// The daemon's lines that give its verdict on an SMS.
const SMS_VERDICT = /sms sign verify fail|sms member missing|sms is not json|unknown code value|sign text too long|read sms \d+ failed|Not on demand mode|ondemand wakeup|current work mode is not iot_wm/

// Why the daemon said nothing on an SMS: it hears of SMS only once it has
// registered with the module's message service, which its device manager
// does when the module's power-up (the wait for the host's USB) is over.
function smsSilence (listening) {
  if (!listening) {
    return 'the daemon does not listen to the module\'s message service yet: it registers once the module\'s ' +
      'power-up (the wait for the host\'s USB) is over, and a message that came before stays in the store, unread'
  }
  return `no word of the daemon on it within ${REACTION_MS.sms / 1000} s ("log all" shows what it did)`
}

// What a host setting the daemon took does not say itself: how long it holds.
function hostSetNote (atLine) {
  if (/^AT\+QXRVLDEV=3,\s*\d+\s*,\s*\d+\s*$/i.test(atLine)) {
    return 'device manager: this switch time holds until the daemon\'s next start, when the client sets the five ' +
      'times again from the cloud configuration (config set mbbcfg1, mbbcfg2, mbbcfg3, apmcfg1, apmcfg2, in minutes)'
  }
  return null
}

// How the host opens the access lock of the mode commands (AT+QXRVLSER among
// them): the module's reboot closes it again, outside factory mode.
function accessLockWord (imei) {
  return `"sim auth ${imei || '<imei>'}" gives the code, then AT+QXAUTHCMD="<code>" opens the lock`
}

// A hint for a host command the daemon refused, where its log tells the cause.
function refusalHint (atLine, texts, imei) {
  const all = texts.join('\n')
  const auth = accessLockWord(imei)
  if (/^AT\+QXAUTHCMD/i.test(atLine)) {
    if (/code does not match/.test(all)) return `the code is not this module's: "sim auth ${imei || '<imei>'}" gives it`
    if (/without '='|code parameter invalid/.test(all)) {
      return `the code goes after "=", as one text in double quotes: AT+QXAUTHCMD="<code>" (${auth.split(',')[0]})`
    }
  }
  if (/: access locked|access lock/.test(all) && !/access lock opened/.test(all)) {
    return `the command is behind the access lock: ${auth}`
  }
  if (/refused by the diagnosis gate|diagnosis mode off outside factory mode/.test(all)) {
    return `the diagnosis mode is off: AT+QXRVLDIAG=1 turns it on (behind the access lock: ${auth})`
  }
  const eq = atLine.indexOf('=')
  const name = eq > 0 ? atLine.slice(0, eq).toUpperCase() : atLine.toUpperCase()
  if (eq > 0 && /do not parse|bad parameter|value invalid|parameter invalid|parameter \d+ invalid|num_params invalid/.test(all)) {
    const unquoted = atLine.slice(eq + 1).split(',').map(s => s.trim())
      .find(s => s && !/^".*"$/.test(s) && !/^[0-9]+$/.test(s) && s !== '?')
    if (unquoted !== undefined) return `a text parameter goes in double quotes: ${name}=..."${unquoted}"...`
  }
  const count = /num_params invalid|param(?:eter)?s? count|number of param/i.test(all) && AT_FORMS[`${name}=${atLine.slice(eq + 1).split(',')[0].trim()}`]
  if (eq > 0 && count) return count
  // An operation number the command has no row for: its forms, as for a form it lacks.
  const op = /(AT\+\w+): operation (\d+) not served/.exec(all)
  if (op && HOST_AT[op[1]]) return `${op[1]} has no operation ${op[2]}: ${hostAtForms(op[1])}`
  const form = /(AT\+\w+) has no (read|set|test) handler/.exec(all)
  if (form) return `${form[1]} has no ${form[2]} form${HOST_AT[form[1]] ? ` (${hostAtForms(form[1])})` : ''}`
  const bare = /(AT\+\w+) without '='/.exec(all)
  if (bare && HOST_AT[bare[1]]) return `a command alone is no form of it: ${hostAtForms(bare[1])}`
  const unknown = /unknown command (AT\S+)/i.exec(all)
  if (unknown) {
    return `the daemon's front end has no command ${unknown[1]}: its own are the AT+QXRVL... commands of its table, ` +
      'AT+QXAUTHCMD and AT+QXESIMICCID (check the name\'s spelling)'
  }
  return null
}

// The kernel objects a process of the run leaves when it is ended: its named
// semaphores (their names carry its process id on a PC) and the System V queues
// it used. They go once it has ended.
function removeProcessObjects (pid) {
  if (!pid) return
  const prefix = `sem.xrv${pid}_`
  try {
    for (const f of fs.readdirSync('/dev/shm')) {
      if (f.startsWith(prefix)) fs.rmSync(path.join('/dev/shm', f), { force: true })
    }
  } catch (err) { /* no such folder: nothing to remove */ }
  let table = ''
  try { table = fs.readFileSync('/proc/sysvipc/msg', 'utf8') } catch (err) { return }
  for (const row of table.split('\n').slice(1)) {
    const f = row.trim().split(/\s+/).map(Number)
    // key msqid perms cbytes qnum lspid lrpid ...
    if (f.length > 6 && (f[5] === pid || f[6] === pid)) {
      try { execFileSync('ipcrm', ['-q', String(f[1])], { stdio: 'ignore' }) } catch (err) { /* gone meanwhile */ }
    }
  }
}

// A configuration message on its way: the daemon's lines on it, one for each
// field it refused and then the one that says nothing changed, and, once its
// answer says it was refused, why. The answer's detail names each refused
// field and what is wrong with it, in the device's words: told as it comes.
// An answer without one (a daemon that does not fill it) is explained from the
// log's lines, which may reach the log's reader after the answer: they are
// waited for until the closing line, for a bound.
class ConfigRefusal {
  constructor (txid, tell, done = () => {}, waitMs = REACTION_MS.config, later = setTimeout) {
    Object.assign(this, { txid, tell, done, waitMs, later })
    this.refused = []
    this.closed = false
    this.answered = false
    this.explained = false
  }

  line (text) {
    if (this.closed) return
    if (NAMED_FIELD.test(text)) this.refused.push(text)
    if (/^config set refused, nothing changed/.test(text)) {
      this.closed = true
      if (this.answered) this.explain()
    }
  }

  refusedNow (answer = {}) {
    this.answered = true
    if (typeof answer.detail === 'string' && answer.detail) {
      this.answerDetail = answer.detail
      this.explain()
      return
    }
    if (this.closed) this.explain()
    else this.later(() => this.explain(), this.waitMs)
  }

  explain () {
    if (this.explained) return
    this.explained = true
    this.done()
    if (this.answerDetail) {
      for (const d of this.answerDetail.split('; ')) this.tell(`device: refused the configuration: the answer says "${d}"`)
      this.tell('device: nothing of the message was stored')
      return
    }
    if (!this.refused.length) {
      this.tell('device: refused the configuration; the daemon\'s log names no field ("log all" shows its lines)')
      return
    }
    for (const l of this.refused) this.tell(`device: refused the configuration: the daemon says "${daemonWords(l)}"`)
    this.tell('device: nothing of the message was stored')
  }
}

class Console {
  constructor (args) {
    this.args = args
    this.logMode = 'errors'
    this.sides = makeSides(args.daemonBin)
    schema = loadSchema()
    this.imei = scenarioValue(args.scenario, 'identity', 'imei') || ''
    // The lines in the order things happened: the daemon's log and the
    // platform's records, each read at its own pace.
    this.timeline = new Timeline(print, { sources: ['log', 'platform'] })
    this.tracker = new Tracker(say, Date.now, since, this.timeline)
    this.tracker.imei = this.imei
    this.actions = 0
    this.acts = 0 // actions of the console's on the platform, each holding the lines from its start
    this.pendingActions = new Map() // txid -> watcher
    this.pendingUploads = new Map() // txid -> the watch of the log upload an action asked for
    this.moduleAnswer = null // how the module's next answer reads
    this.pendingAts = [] // host AT commands sent, waiting for the module's answer, in order
    this.daemonLines = [] // the newest daemon lines, { seq, p }, for the host commands' reasons
    this.lineSeq = 0
    this.atSeen = -1 // the first line of the last host command the daemon's lines were read for
    this.pendingEc = null // an EC command waiting for the module's reply
    this.actionLog = new ActionLog()
    this.configWatch = null // the configuration message waiting for its answer
    // The module's message store takes "modem sms text <store> <text>" where it is built in.
    try { this.simHasSms = fs.readFileSync(args.sim[0]).includes('sms inject|text|full') } catch (err) { this.simHasSms = false }
  }

  note (side) {
    const has = this.sides[side]
    if (has === true) return ''
    if (has === null) return ` (cannot tell whether the daemon has ${SIDES[side].what}: nm failed)`
    return ` -- note: not in this daemon build: ${SIDES[side].what}; nothing in the module will act on it`
  }

  missing (side) { return this.sides[side] === false }

  async start () {
    timeline = this.timeline
    const ready = JSON.parse(fs.readFileSync(this.args.platformReady, 'utf8').split('\n')[0])
    this.platform = ready.control
    say(`console: device ${this.imei || '(IMEI not in the scenario)'}; platform control ${this.platform}; type help`)
    const absent = Object.keys(SIDES).filter(k => this.missing(k)).map(k => SIDES[k].what)
    if (absent.length) say(`console: not in this daemon build: ${absent.join('; ')}`)
    if (!schema) say('console: no platform message schema in this tree: actions and configuration cannot be sent')

    // The module and the daemon have process groups of their own: signals of
    // the terminal (a hang-up, Ctrl-C) reach the console, which ends them in order.
    this.sim = spawn('setpriv', [...DEATHSIG, ...this.args.sim], { stdio: ['pipe', 'pipe', 'pipe'], detached: true })
    const simPid = this.sim.pid
    this.sim.stdin.on('error', () => { /* the module has ended: its exit says so */ })
    this.sim.on('exit', (code, sig) => {
      removeProcessObjects(simPid)
      say(`module: ended (${sig || code})`)
      this.end(code === 0 ? 0 : 1, this.simQuit ? null : 'the simulated module ended, and the run cannot go on without it')
    })
    readline.createInterface({ input: this.sim.stdout }).on('line', l => this.onModuleLine(l))
    readline.createInterface({ input: this.sim.stderr }).on('line', l => say(`module: ${l}`))

    this.watch = new PlatformWatch(this.platform, this.imei, this.tracker, m => this.onPublished(m),
      {
        quiet: () => this.ending || this.scriptGone(),
        seen: at => this.timeline.seen('platform', at),
        catchUp: () => this.log && this.log.read()
      })
    this.log = followLog(this.args.daemonLog, l => this.onDaemonLine(l), at => this.timeline.seen('log', at))
    this.timers = [setInterval(() => this.watch.poll(), POLL_MS),
      setInterval(() => { this.tracker.tick(); this.timeline.release() }, 1000)]
    this.waitForModule(Date.now())

    if (this.args.forSeconds > 0) {
      // Counted from 0.0s, where the times of the console's lines count from:
      // the platform's answer and the module's start before this took some of it.
      // The line carries the moment the time was over, not the moment a busy
      // machine got round to the timer.
      const overAt = Date.now() + forLeftMs(this.args.forSeconds)
      const over = () => {
        say(`console: ${this.args.forSeconds} s are over (--for counts from 0.0s, as the times of the lines do: ` +
          'the console\'s start, after the build and the platform\'s start)', overAt)
        this.showRoad()
        this.end(0)
      }
      // A timer takes at most 2^31 - 1 ms (a longer one fires at once): a long
      // time is waited for in turns.
      const arm = () => {
        const left = overAt - Date.now()
        if (left > MAX_TIMER_MS) setTimeout(arm, MAX_TIMER_MS)
        else setTimeout(over, Math.max(0, left))
      }
      arm()
    } else {
      const onTerminal = !!(process.stdin.isTTY && process.stdout.isTTY)
      rl = readline.createInterface({ input: process.stdin, output: process.stdout, prompt: '> ', terminal: onTerminal })
      const prompt = () => { if (rl && onTerminal) rl.prompt() }
      rl.on('line', l => this.command(l.trim()).catch(err => say(`error: ${err.message}`)).finally(() => {
        prompt()
        this.nudge()
      }))
      // A terminal that went away may end the input as Ctrl-D does (a read of a
      // hung-up terminal can find its end, and one that went before the input
      // was first read is no terminal to it); it is then no terminal any more.
      rl.on('close', () => {
        if (STDIO_TTY[0] && !tty.isatty(0)) this.end(129, 'the terminal is gone (its input ended with it)')
        else {
          this.end(0, onTerminal ? 'input ended (Ctrl-D)'
            : 'its input ended (standard input closed; --for SECONDS runs without input)')
        }
      })
      rl.on('SIGINT', () => this.end(130, 'Ctrl-C'))
      // A terminal that went away fails its reads with EIO.
      const lost = err => this.end(129, `the terminal is gone (${err.code || err.message})`)
      rl.on('error', lost)
      process.stdin.on('error', lost)
      prompt()
    }
  }

  // What the console says now goes out once the daemon's log and the
  // platform's records have been read past it: read them at once, not at
  // their next turn.
  nudge () {
    if (this.nudging || this.ending) return
    this.nudging = setTimeout(() => {
      this.nudging = null
      if (this.ending) return
      this.log.read()
      this.watch.poll()
    }, LOG_SLACK_MS + 10)
  }

  // The daemon asks the module for its identity as it starts, as it does on a
  // module whose modem is already up: it starts once the simulated module serves.
  waitForModule (since) {
    if (this.ending) return
    const sockets = ['xrv_sim_qmi', 'xrv_sim_ctl'].map(s => path.join(this.args.root, 'dev', 'socket', s))
    // The daemon is told the AT port the module took.
    if (sockets.every(s => fs.existsSync(s)) && this.atPort) { this.startDaemon(); return }
    if (Date.now() - since > 60000) {
      say('console: the simulated module did not come up within 60 s; the daemon is not started')
      return
    }
    setTimeout(() => this.waitForModule(since), 100)
  }

  // The daemon logs to the DIAG channel's file, which the console follows. A
  // recorded reboot ends it with status 86; it then starts again in the same
  // root, as after a real reboot.
  startDaemon () {
    if (this.ending) return
    // Each line of its log carries the time it was written: the console puts
    // the daemon's lines and the platform's records in the order they happened.
    const env = {
      ...process.env,
      XRV_DIAG_LOG: this.args.daemonLog,
      XRV_DIAG_STAMP: '1',
      XRV_SEAM_REBOOT_EXIT: '1',
      XRV_PORT_AT: String(this.atPort)
    }
    this.daemon = spawn('setpriv', [...DEATHSIG, this.args.daemonBin], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true })
    this.daemonEnd = null
    this.tracker.daemonStarted(Date.now())
    const pid = this.daemon.pid
    say(`console: daemon started (pid ${pid})`)
    for (const s of [this.daemon.stdout, this.daemon.stderr]) {
      readline.createInterface({ input: s }).on('line', l => say(`daemon: ${l}`))
    }
    this.daemon.on('exit', (code, sig) => {
      this.daemon = null
      removeProcessObjects(pid)
      if (this.ending) {
        say(`daemon: ended (${sig || code}); its queues and semaphores are gone`)
        return
      }
      if (code === 86) {
        say('module reboot: the daemon starts again in the same root; the road starts over')
        this.tracker.daemonEnded('restarting after a module reboot')
        this.startDaemon()
        return
      }
      const how = sig ? `by signal ${sig}` : `with status ${code}`
      this.daemonEnd = how
      say(`daemon: ended ${how}; the road starts over only with a new run` +
        (this.args.forSeconds > 0 ? '' : ' (quit, then start one)'))
      this.tracker.daemonEnded(`ended ${how}`)
      // A run without input has nothing left to watch: it ends at once, failed.
      if (this.args.forSeconds > 0) {
        this.showRoad()
        this.end(1, `the daemon ended ${how} before the ${this.args.forSeconds} s were over`)
      }
    })
  }

  onDaemonLine (line) {
    const r = this.tracker.onDaemonLine(line)
    this.daemonLines.push({ seq: ++this.lineSeq, p: r.parsed })
    if (this.daemonLines.length > DAEMON_LINES_KEPT) this.daemonLines.splice(0, this.daemonLines.length - DAEMON_LINES_KEPT)
    if (this.pendingEc) this.pendingEc.lines.push(r.parsed)
    this.actionLog.line(r.parsed)
    if (this.configWatch) this.configWatch.line(r.parsed.text)
    // The line as the daemon wrote it, at the time it wrote it.
    const shown = `daemon log: ${r.parsed.line === undefined ? line : r.parsed.line}`
    if (this.logMode === 'all') { say(shown, r.parsed.at); return }
    if (r.told) return
    if (this.logMode === 'errors' && r.parsed.code !== null && r.parsed.code !== 0) say(shown, r.parsed.at)
  }

  onModuleLine (line) {
    // When the module said it, as the console's turn tells it: what the console
    // adds to it (a refused command's reasons and hint) stands with it, in the
    // order said, also when the module's next answer comes in the same turn.
    const saidAt = turnNow()
    // The module's first line names the AT port it took; the daemon is told it.
    const ready = /^xrv-module-sim: root .*, AT service on 127\.0\.0\.1:(\d+); type help$/.exec(line)
    if (ready && !this.atPort) {
      this.atPort = Number(ready[1])
      say(`module: serving; AT service on 127.0.0.1:${this.atPort} ("sim help" lists the module's own commands)`)
      return
    }
    let text = decodeModuleLine(line)
    if (this.moduleAnswer) {
      const m = this.moduleAnswer(text)
      if (m) { text = m; this.moduleAnswer = null }
    }
    say(`module: ${text}`, saidAt)
    this.nudge()
    if (this.afterModuleOk && /^modem: /.test(text)) {
      const then = this.afterModuleOk
      this.afterModuleOk = null
      if (text === 'modem: OK') then(saidAt)
    }
    if (/^ec: (reply |no reply$)/.test(line)) this.ecAnswered(line)
    const read = /^\+QXRVLSER: (\d+)$/.exec(line)
    if (read) this.tracker.serviceModeRead(Number(read[1]))
    if (!this.pendingAts.length || !(line === 'OK' || line === 'ERROR' || line.startsWith('+CME ERROR'))) return
    // The module answers its host commands one at a time, in order.
    const at = this.pendingAts.shift()
    const set = /^AT\+QXRVLSER=(\d+)$/i.exec(at.line)
    if (set && line === 'OK') this.tracker.serviceModeSet(Number(set[1]), at.line)
    const note = line === 'OK' ? hostSetNote(at.line) : null
    if (note) say(note)
    this.atAnswered(at, line === 'OK')
  }

  // A host command answered: a refused one shows the daemon's own lines on it
  // at once, before anything typed after it is answered. The daemon writes
  // them before it answers, so they are in its log by the module's answer.
  atAnswered (at, ok, again = true) {
    if (!at.forwarded) {
      if (!ok) say(`hint: ${moduleAtWord(at.line)}`)
      return
    }
    if (at.goneTold) return
    if (this.daemonGone()) {
      if (!ok) say(`${atName(at.line)}: ${this.daemonGone()}: the module answers ERROR for it`)
      return
    }
    this.log.read()
    const w = atWindow(at.line, this.daemonLines, Math.max(at.sentSeq, this.atSeen))
    if (!w) {
      // A log that did not keep up: looked at once more a moment later.
      if (again && !ok) setTimeout(() => this.atAnswered(at, ok, false), REACTION_MS.at)
      return
    }
    this.atSeen = w.seq
    if (ok) return
    for (const reason of atReasons(w.lines)) say(`daemon: ${reason}`)
    const hint = refusalHint(at.line, w.lines.map(p => `${p.where} ${p.text}`), this.imei)
    if (hint) say(`hint: ${hint}`)
  }

  onPublished (m) {
    const f = m.fields || {}
    const txid = f.txid
    if (m.kind === 'action/result' && txid && this.pendingActions.has(txid)) {
      this.pendingActions.get(txid).done()
      this.pendingActions.delete(txid)
      // What the action would have set going ends with its answer when that is a refusal.
      const upload = this.pendingUploads.get(txid)
      this.pendingUploads.delete(txid)
      if (upload && f.error) upload.done()
      if (f.error) {
        this.explainAction(txid, f.type, true, () => {
          if (upload) say(`log upload (${upload.cid}): nothing is uploaded: the device refused the action (above)`)
        })
      } else {
        const word = actionDoneWord(f, this.tracker)
        if (word) say(word)
      }
    }
    if (m.kind === 'config/set/result' && this.configWatch && this.configWatch.txid === txid && !this.configWatch.answered) {
      const w = this.configWatch
      if (f.error) {
        // A refused message changes nothing: no reconnect follows.
        this.tracker.pendingReconnect = null
        this.tracker.bootstrapFirst = false
        w.refusedNow(f)
      } else {
        this.configWatch = null
      }
    }
    if (m.kind === 'config/get/result' && f.mode !== undefined && f.mode !== null) this.tracker.cloudMode = Number(f.mode)
  }

  // Why the device refused an action, once its result's log line is there
  // (or a second later without it).
  explainAction (txid, type, again = true, then = () => {}) {
    const a = this.actionLog.get(txid)
    if (!a && again) { setTimeout(() => this.explainAction(txid, type, false, then), 1000); return }
    for (const l of actionRefusal(type, a)) say(l)
    then()
  }

  toModule (line) {
    if (!this.sim || this.sim.exitCode !== null) { say('module: not running'); return false }
    this.sim.stdin.write(line + '\n')
    return true
  }

  // Why the daemon cannot act on a command now, or null when it runs.
  daemonGone () {
    if (this.daemon) return null
    if (this.daemonEnd) return `the daemon has ended (${this.daemonEnd})`
    return 'the daemon has not started yet (it starts once the module serves)'
  }

  async command (line) {
    if (!line) return
    const w = line.split(/\s+/)
    // The console's own words are taken in any case; AT commands and the
    // module's words pass as typed.
    const cmd = /^at/i.test(w[0]) ? w[0] : w[0].toLowerCase()
    if (cmd === 'help' && w.length === 1) { for (const h of HELP) say(h); return }
    if ((cmd === 'quit' || cmd === 'exit') && w.length === 1) { this.end(0, cmd); return }
    if (/^at/i.test(cmd)) {
      const at = { line, forwarded: FORWARDED_AT.test(line), sentSeq: this.lineSeq }
      // A command the daemon answers, with no daemon to answer it: said at
      // once, before the module's ERROR.
      const gone = at.forwarded && this.daemonGone()
      if (gone) { at.goneTold = true; say(`${atName(line)}: ${gone}: the module answers ERROR for it`) }
      if (this.toModule(line)) this.pendingAts.push(at)
      return
    }
    if (cmd === 'sim' && w.length >= 2) return this.simCommand(w.slice(1))
    if (cmd === 'log' && ['steps', 'errors', 'all'].includes(w[1]) && w.length === 2) {
      this.logMode = w[1]; say(`console: daemon log shows ${w[1]}`); return
    }
    if (cmd === 'road' && w.length === 1) { this.showRoad(); return }
    if (cmd === 'action' && w.length >= 2) return this.sendMessage('action', 'mqtt.Command.item', commandWords(line).slice(1))
    if (cmd === 'config' && w[1] === 'set' && w.length >= 3) {
      return this.sendMessage('config/set', 'mqtt.Config.item', commandWords(line).slice(2))
    }
    if (cmd === 'config' && w[1] === 'get' && w.length === 2) return this.sendMessage('config/get', null, [])
    if (cmd === 'wake' && w.length <= 2 && (w[1] === undefined || w[1] === '00' || w[1] === '01')) return this.sms(w[1] || '01')
    if (cmd === 'sms' && (w[1] === '00' || w[1] === '01') && w.length <= 3) return this.sms(w[1], w[2])
    if (cmd === 'host' && ['on', 'off', 'sleep'].includes(w[1]) && w.length === 2) {
      const at = Date.now() // the daemon may react before this line is said
      if (this.toModule(`power ${w[1]}`)) {
        say(`host: power ${w[1]} sent to the simulated notebook${this.note('devmgr')}`, at)
        this.watchHost(`host power ${w[1]}`, HOST_POWER_USB[w[1]])
      }
      return
    }
    if (cmd === 'usb' && ['plug', 'unplug'].includes(w[1]) && w.length === 2) {
      const state = w[1] === 'plug' ? 'configured' : 'disconnected'
      const at = Date.now()
      if (this.toModule(`usb ${state}`)) {
        say(`host: USB ${state}${this.note('devmgr')}`, at)
        this.watchHost(`USB ${state}`, state)
      }
      return
    }
    if (cmd === 'ec' && w.length >= 2) return this.ecCommand(w.slice(1))
    if (cmd === 'broker' && ['stop', 'start', 'restart'].includes(w[1]) && w.length === 2) return this.broker(w[1])
    // The module's own states of the notebook's USB pass on; any other word is a typing slip.
    const usbStates = ['configured', 'addressed', 'disconnected', 'suspended', 'missing', 'after', 'never']
    if (cmd === 'usb' && !usbStates.includes(w[1])) { say(usageOf(cmd)); return }
    if (['usb', 'power', 'mbim', 'modem', 'filter', 'gnss', 'answers', 'auth', 'status'].includes(cmd)) {
      this.modemCommand(w)
      this.toModule(line) // the module's own commands, as "sim help" lists them
      return
    }
    if (cmd === 'sms') {
      const bad = w.slice(1).find((x, i) => (i === 0 ? !['00', '01'].includes(x) : i > 1 || !SMS_FAULTS.includes(x)))
      if (bad !== undefined) say(`sms: "${bad}" is not what its place takes`)
    }
    say(usageOf(cmd) || `unknown command "${w[0]}"; type help`)
  }

  // A command of the simulated module. Its quit ends the module, and with it
  // the run, as the module's help says.
  simCommand (words) {
    const sub = words[0].toLowerCase()
    if ((sub === 'quit' || sub === 'exit') && words.length === 1) {
      this.simQuit = true
      say('console: sim quit stops the simulated module, and the run ends with it (as quit)')
      this.end(0, 'sim quit')
      return
    }
    // The module's word for a command it does not know points to its own help.
    this.moduleAnswer = text => (text === 'unknown command; type help'
      ? `unknown command "${words[0]}"; "sim help" lists the module's commands` : null)
    this.modemCommand(words)
    if (sub === 'ec' && words[1] === 'mode' && (words[2] === 'tqe' || words[2] === 'brix')) {
      const daemonSpeaks = process.env.XRV_OEM === '2' ? 'brix' : 'tqe'
      if (words[2] !== daemonSpeaks) {
        say(`console: note: the daemon speaks ${daemonSpeaks} (the run's notebook maker variant, chosen at its start by ` +
          `the scenario's [ec] protocol): an EC speaking ${words[2]} gets no answers from it`)
      }
    }
    this.toModule(words.join(' '))
  }

  // A command of the simulated modem whose effect the daemon shows in numbers
  // of its own: the network registration. Said once the modem has taken it.
  modemCommand (words) {
    const reg = words.length === 5 && words[0].toLowerCase() === 'modem' && words[1] === 'reg' &&
      words.slice(2).every(x => /^[0-9]+$/.test(x)) ? words.slice(2).map(Number) : null
    if (!reg) return
    const [state, attach, roaming] = reg
    // The daemon may hear of it before the modem's answer is read.
    this.tracker.typedRegistration = { reg: state, attach, roaming: roaming !== 0, heard: registrationHeard(state, attach, roaming !== 0) }
    this.afterModuleOk = at => say(registrationNote(state, attach, roaming !== 0), at)
  }

  // An EC command: its reply decoded, and why the module answered as it did
  // where the frame or the daemon's log tells.
  ecCommand (words) {
    const [proto, t, r] = words
    if (this.missing('ec') && ['tqe', 'brix', 'cmd'].includes(proto)) {
      say(`ec: sent; not in this daemon build: ${SIDES.ec.what}, so expect "ec: no reply"`)
    }
    if (['tqe', 'brix', 'cmd'].includes(proto)) {
      const num = x => (/^(0x[0-9a-f]+|[0-9]+)$/i.test(x || '') ? Number(x) : null)
      this.pendingEc = { proto, type: num(t), reg: num(r), lines: [] }
    }
    this.toModule(['ec', ...words].join(' '))
  }

  ecAnswered (line) {
    const ec = this.pendingEc
    if (!ec) return
    this.pendingEc = null
    const silent = line === 'ec: no reply'
    // The daemon's log lines on the frame: each with an error code.
    const reasons = ec.lines.filter(p => p.tag === 'EC' && p.code !== null && !/heartbeat|read ecmgr nv/.test(p.text))
    if (silent && this.daemonGone()) { say(`ec: ${this.daemonGone()}: nothing answers the EC`); return }
    const m = /^ec: reply ([0-9A-Fa-f]+)$/.exec(line)
    const frame = m ? Buffer.from(m[1], 'hex') : null
    const refused = frame && ((frame.length === 10 && frame[0] === 0x7E && TQE_REPLIES[frame[2]] && !TQE_STATUS[frame[2]]) ||
      (frame.length >= 4 && frame[0] !== 0x7E && (frame[0] & 3) === 0 && frame[1] !== 0))
    if (!silent && !refused) {
      const value = frame && ec.proto === 'brix' && ec.reg !== null ? brixValue(ec.reg, frame) : null
      if (value) say(`ec: ${value}`)
      return
    }
    for (const p of reasons) say(`daemon: ${daemonWords(p.text)}`)
    const daemonSpeaks = process.env.XRV_OEM === '2' ? 'brix' : 'tqe'
    if (ec.proto !== 'cmd' && ec.proto !== daemonSpeaks) {
      say(`hint: the daemon speaks ${daemonSpeaks} (the run's notebook maker variant, chosen at its start by the ` +
        `scenario's [ec] protocol); "sim ec mode ${daemonSpeaks}" makes the EC speak it again`)
    }
    if (ec.proto === 'tqe' && ec.type !== null) {
      const why = tqeSilence(ec.type, ec.reg)
      if (why) say(`hint: ${why}`)
    }
    if (silent && ec.proto === 'brix') say('hint: the module answers an EC command (packet type 1) of brix; a frame of type 2 or 3 it drops')
  }

  async broker (action) {
    let before = null
    try {
      const st = await control(this.platform, 'GET', '/status')
      if (st.body && typeof st.body.brokerRunning === 'boolean') before = st.body.brokerRunning
    } catch (err) {
      say(`broker: the platform's control interface does not answer (${err.message})`); return
    }
    if (action === 'start' && before === true) { say('broker: already running'); return }
    if (action === 'stop' && before === false) { say('broker: already stopped'); return }
    // The broker's connections end as it stops, before the platform answers:
    // its state is said at the moment it was asked for.
    const r = await this.acting(async at => {
      const r = await control(this.platform, 'POST', '/mqtt/broker', { action })
      if (r.status === 200 && (action !== 'restart' || r.body.running)) say(`broker: ${r.body.running ? 'running' : 'stopped'}`, at)
      return r
    })
    if (r.status !== 200) throw new Error(`the platform refused: ${JSON.stringify(r.body)}`)
    if (action !== 'restart' || r.body.running) return
    // The platform answers a restart while its broker is down; it comes back at
    // once, or on a loaded machine some seconds later: its running is waited
    // for, with a bound only for a broker that never comes back.
    say('broker: stopped, starting again')
    const until = Date.now() + BROKER_RESTART_MS
    while (Date.now() < until) {
      await new Promise(resolve => setTimeout(resolve, 100))
      const s = await control(this.platform, 'GET', '/status')
      if (s.body && s.body.brokerRunning) { say('broker: running again'); return }
    }
    say(`broker: still not running ${BROKER_RESTART_MS / 1000} s after the restart`)
  }

  // What the device manager does with a change of the host: its events and the
  // end of its wait for the host's USB; or why there was none.
  // usb: the notebook's USB state the change leaves.
  watchHost (what, usb) {
    const gone = this.daemonGone()
    if (gone) { say(`host: ${gone}: nothing reacts to ${what}`); return }
    const duringPowerUp = this.tracker.waits.has('usb')
    let seen = 0
    this.tracker.watch({
      ms: REACTION_MS.host,
      line: p => {
        const r = hostReaction(p.text, what)
        if (r) { ++seen; say(`daemon: ${r}`) }
      },
      timeout: () => {
        if (seen) return
        if (this.daemonGone()) { say(`host: ${this.daemonGone()}: nothing reacted to ${what}`); return }
        say(hostNoReaction(what, usb, this.tracker.mode, duringPowerUp, this.imei))
      }
    })
  }

  async sendMessage (suffix, typeName, words) {
    if (!schema) {
      say(`${suffix}: not sent: this tree has no platform message schema (platform messaging is not in this build)`)
      return
    }
    if (this.missing('messaging')) {
      say(`${suffix}: not sent: not in this daemon build: ${SIDES.messaging.what}`)
      return
    }
    let fields = typeName ? stamp(fieldsOf(typeName, words)) : undefined
    if (suffix === 'action') {
      fields = completeAction(fields, ++this.actions)
      if (fields.type === 14 && this.tracker.waits.has('positioning')) {
        say('action: note: a positioning is still running; the device refuses a locate until it ends (its result says so)')
      }
    }
    const route = { action: '/dqn/action', 'config/set': '/dqn/config/set', 'config/get': '/dqn/config/get' }[suffix]
    // Whether a positioning runs as the action goes, for what the console says of it.
    const positioning = this.tracker.waits.has('positioning') ? (this.tracker.positioningFor || 'unknown') : null
    if (suffix === 'action' && asksRealTimeReport(fields)) this.tracker.realTimeReportAsked(fields.cid)
    // The device's answer can come before the platform's answer to the send
    // (on a loaded machine): the answer is watched for from before the send.
    const unwatch = this.watchAnswer(suffix, fields)
    // The message goes out while the platform is asked to send it, and what the
    // device does with it may be read before the platform has answered: what
    // the console says of the send stands at the moment it asked.
    return this.acting(at => this.sendAsked(suffix, route, fields, unwatch, positioning, at))
  }

  async sendAsked (suffix, route, fields, unwatch, positioning, at) {
    let r
    try {
      r = await control(this.platform, 'POST', route, { imei: this.imei, fields })
    } catch (err) {
      unwatch()
      throw err
    }
    if (r.status !== 200 || (r.body && r.body.receivers === 0)) unwatch()
    if (r.status === 404) {
      say(`${suffix}: not sent: this platform has no ${route} operation (platform messaging is not in this build)`)
      return
    }
    if (r.status === 400 && r.body && /broker is stopped/.test(JSON.stringify(r.body))) {
      say(`${suffix}: not sent: the platform's broker is stopped ("broker start" starts it)`)
      return
    }
    if (r.status !== 200) throw new Error(`the platform refused: ${JSON.stringify(r.body)}`)
    say(`platform -> ${suffix}: ${fields ? showFields(fields) : '(empty)'}; answers show as "device -> ..."`, at)
    if (suffix === 'config/set' && typeof fields.offline_time === 'number') {
      say(`config: offline_time is set in minutes: ${fields.offline_time} min, which the device stores and ` +
        `reports (config get) in seconds, ${fields.offline_time * 60} s`, at)
    }
    // The broker keeps nothing for a device that is not connected: the message is gone.
    if (r.body && r.body.receivers === 0) {
      say(`${suffix}: not delivered: ${this.whyUnreachable()}; the message is lost (the broker keeps none)`, at)
      return
    }
    const note = suffix === 'action' ? actionNote(fields, positioning) : null
    if (note) say(note, at)
  }

  // Runs an action of the console's on the platform: the lines from the moment
  // it began wait until it is over, so that what it says of itself (with that
  // moment, at) stands before what the action set going.
  async acting (fn) {
    const at = Date.now()
    const key = `acting-${++this.acts}`
    this.timeline.block(key, at)
    try {
      return await fn(at)
    } finally {
      this.timeline.unblock(key)
    }
  }

  // Watches for the device's answer to a message about to be sent: an action's
  // result, a configuration's refusal. Returns what drops the watch again (for
  // a message that was not delivered).
  watchAnswer (suffix, fields) {
    if (suffix === 'config/set') {
      const drop = () => { if (this.configWatch === w) this.configWatch = null }
      const w = new ConfigRefusal(fields.txid, say, drop)
      this.configWatch = w
      return drop
    }
    if (suffix === 'action') {
      const txid = fields.txid
      const upload = fields.type === 18 ? this.watchUpload(fields.cid) : null
      if (upload) this.pendingUploads.set(txid, upload)
      const w = this.tracker.watch({
        ms: REACTION_MS.action,
        timeout: () => {
          this.pendingActions.delete(txid)
          say(`action txid=${txid}: no result from the device within ${REACTION_MS.action / 1000} s` +
            (this.tracker.reached.has('connack') ? '' : ' (it is not connected to the platform now)'))
        }
      })
      this.pendingActions.set(txid, w)
      return () => {
        w.done()
        if (upload) upload.done()
        if (this.pendingActions.get(txid) === w) this.pendingActions.delete(txid)
        if (this.pendingUploads.get(txid) === upload) this.pendingUploads.delete(txid)
      }
    }
    return () => {}
  }

  // What became of a log upload the platform asked for (action 18): the device
  // answers it done once the upload is handed to its logging, which then
  // uploads the stored log, or finds nothing to upload.
  watchUpload (cid) {
    const w = this.tracker.watch({
      ms: REACTION_MS.upload,
      line: p => {
        const said = uploadOutcome(p)
        if (!said) return false
        w.done()
        say(`log upload (${cid}): ${said}`)
        return true
      },
      timeout: () => say(`log upload (${cid}): no word of the daemon's logging on it within ${REACTION_MS.upload / 1000} s`)
    })
    w.cid = cid
    return w
  }

  // Why the device is not connected to the platform now, and what connects it.
  whyUnreachable () {
    const gone = this.daemonGone()
    if (gone) return `the device is not connected: ${gone}; a new run (quit, then start one) brings it back`
    const t = this.tracker
    if (t.offline) {
      return 'the device is offline in on-demand mode: "wake" (a signed SMS) brings it online for its work time; ' +
        'send the message again once "client: connected to the platform" shows'
    }
    const retry = t.waits.get('mqtt-retry')
    if (retry) return `the device is not connected: it retries by itself (${t.describeWait(retry, Date.now())})`
    if (t.leftOnPurpose && ['reconnect', 'bootstrap'].includes(t.leftOnPurpose.next) && Date.now() - t.leftOnPurpose.at < 15000) {
      return 'the device is reconnecting (a new connection follows within seconds)'
    }
    return 'the device is not connected to the platform now ("road" shows how far it is)'
  }

  sms (code, fault) {
    if (fault !== undefined && !SMS_FAULTS.includes(fault)) {
      say(`sms: "${fault}" is not a way to spoil the text: ${SMS_FAULTS.join(', ')} (or none for a good one)`); return
    }
    const gone = this.daemonGone()
    if (gone) {
      const next = this.daemonEnd ? 'quit, then start a new run' : 'send it once "console: daemon started" shows'
      say(`sms: not sent: ${gone}, and no one would read the message (${next})`); return
    }
    let line
    try {
      line = wakeLine({ imei: this.imei, root: this.args.root, code, fault })
    } catch (err) {
      say(`sms: not sent: ${err.message}`); return
    }
    if (!this.simHasSms) {
      say('sms: not sent: the simulated module in this build has no message store (SMS reception is not in this build)')
      return
    }
    this.moduleAnswer = text => {
      const m = /^modem: OK (\d+)$/.exec(text)
      return m ? `the message is in its store at index ${m[1]}; the module announces it to the daemon, once that listens` : null
    }
    const at = Date.now() // the daemon's verdict may be logged before this line is said
    if (!this.toModule(line)) return
    say(`sms: "${line.slice(SMS_LINE.length)}" handed to the module's message store${this.note('sms')}`, at)
    const w = this.tracker.watch({
      ms: REACTION_MS.sms,
      line: p => { if (SMS_VERDICT.test(p.text)) w.done() },
      timeout: () => say(`sms: ${smsSilence(this.tracker.smsListening)}`)
    })
  }

  showRoad () { say(this.tracker.roadLine()) }

  // Whether the script that started the run has died without its cleanup:
  // this console, its child, then has another parent.
  scriptGone () {
    const scriptPid = this.args.scriptPid
    return !!scriptPid && !!this.args.rootEnd && parentPid() !== scriptPid
  }

  // Ends the run: the module and the daemon first (a TERM, a KILL after 5 s),
  // whatever else fails; what the kernel keeps of them goes as each ends.
  end (code, why) {
    if (this.ending) return
    this.ending = true
    for (const t of this.timers || []) clearInterval(t)
    if (this.log) this.log.stop()
    // What waits for its place goes out now; the end's lines follow as they are said.
    if (timeline === this.timeline) timeline = null
    this.timeline.flush()
    // The script killed outright: whatever reached the console with it (the
    // TERM its death sends, a terminal taken back) follows from that one cause.
    if (this.scriptGone()) {
      this.scriptGoneTold = true
      why = 'the script that started it is gone (killed before it could end the run itself); the console ends ' +
        'the run in its place'
    }
    // The prompt goes first: the end's lines stand on lines of their own.
    closeInput()
    if (why) say(`console: the run ends: ${why}`)
    const alive = c => c && c.exitCode === null && c.signalCode === null
    const children = [this.sim, this.daemon].filter(alive)
    // The module reads its console until it closes: close it, then ask both to stop.
    try { if (this.sim && this.sim.stdin) this.sim.stdin.end() } catch (err) { /* gone already */ }
    for (const c of children) { try { c.kill('SIGTERM') } catch (err) { /* gone already */ } }
    let finished = false
    const finish = () => {
      if (finished) return
      finished = true
      this.finish(code).catch(err => say(`console: ${err.message}`)).finally(() => exitProcess(code))
    }
    if (!children.length) { finish(); return }
    let left = children.length
    for (const c of children) c.once('exit', () => { if (--left === 0) finish() })
    const kill = setTimeout(() => {
      for (const c of children.filter(alive)) {
        say(`console: ${c === this.sim ? 'the module' : 'the daemon'} did not end within 5 s of its TERM: killed`)
        try { c.kill('SIGKILL') } catch (err) { /* gone meanwhile */ }
      }
      setTimeout(finish, 5000).unref()
    }, 5000)
    kill.unref()
  }

  // What is left once the module and the daemon have ended. The script that
  // started the run removes the root as it ends; when it died without that
  // (SIGKILL), this console is the last of the run to know the root.
  async finish () {
    if (!this.scriptGone()) return
    if (!this.scriptGoneTold) say('console: the script that started this run is gone; the console ends the run in its place')
    // The platform had its TERM with the script's end; the root is its until it has ended.
    if (this.args.platformPid) {
      const gone = await processGone(this.args.platformPid, 10000)
      say(gone ? 'platform: ended (by the TERM that came with the script\'s end)' : 'platform: still running 10 s after its TERM')
    }
    const root = this.args.root
    if (this.args.rootEnd === 'keep') {
      fs.writeFileSync(path.join(root, 'run-sim.kept'), '')
      say(`run root kept: ${root} (run again on it: bash scripts/run-sim.sh --root ${root})`)
    } else {
      fs.rmSync(root, { recursive: true, force: true })
      say(`run root removed: ${root}`)
    }
  }
}

// This process's parent now: the one it started with is gone once it differs.
function parentPid () {
  try {
    const stat = fs.readFileSync('/proc/self/stat', 'utf8')
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
  } catch (err) {
    return process.ppid
  }
}

// Waits until a process has ended (a zombie has), at most ms.
async function processGone (pid, ms) {
  const until = Date.now() + ms
  for (;;) {
    let state = null
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
      state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0]
    } catch (err) { return true }
    if (state === 'Z' || state === 'X') return true
    if (Date.now() >= until) return false
    await new Promise(resolve => setTimeout(resolve, 100))
  }
}

// The EC's frames, as the simulated EC writes them:
//   tqe:  7E | address | type | length (LE, whole frame) | register (LE) | body | sum | 7F
//   brix: flags (b7 CRC, b6 flag, b0-1 packet type) | code | length (LE, whole frame) | payload | [CRC-8]
function sum8 (bytes) { return bytes.reduce((a, b) => (a + b) & 0xFF, 0) }
function crc8 (bytes) {
  let c = 0
  for (const b of bytes) {
    c ^= b
    for (let i = 0; i < 8; ++i) c = c & 0x80 ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF
  }
  return c
}
const hex2 = v => '0x' + v.toString(16).toUpperCase().padStart(2, '0')
const hex4 = v => '0x' + v.toString(16).toUpperCase().padStart(4, '0')

// What the module's tqe replies say. The module sends the EC only replies:
// to a command of the EC (read, write, control modem, transparent data) with
// a status byte first, or, to a frame it refused, an error response of the
// request's reply code with one error byte.
const TQE_REPLIES = {
  0x80: 'read EC reply', 0x90: 'write EC reply', 0xA0: 'control EC reply', 0xB0: 'read modem reply',
  0xC0: 'write modem reply', 0xD0: 'control modem reply', 0xE0: 'key negotiation reply', 0xF0: 'transparent data reply'
}
const TQE_FRAME_ERRORS = {
  0xA0: 'the start byte is not 0x7E',
  0xA1: 'the address is not the EC\'s',
  0xA2: 'a length that does not fit, a part the control code needs missing, or a control code the module does not take',
  0xA3: 'the checksum does not match',
  0xA4: 'the end byte is not 0x7F'
}
const SETTER_STATUS = {
  0: 'done', 1: 'register not supported', 2: 'the body is not exactly 1 byte', 3: 'value out of range',
  4: 'the daemon refused it (or nothing took it)'
}
const TQE_STATUS = {
  0xB0: { 0: 'value follows', 1: 'register not supported', 2: 'register known, its value not available' },
  0xC0: SETTER_STATUS,
  0xD0: SETTER_STATUS,
  0xF0: {
    0: 'data handed over for the platform', 1: 'body length wrong',
    2: 'the platform is not connected: the data is kept (in on-demand mode a connection starts)',
    4: 'the daemon cannot take the data'
  }
}
const CONNECTION_CODES = {
  1: 'not registered', 2: 'registered, no data call', 3: 'state 3', 4: 'data call up, platform connection idle',
  5: 'connecting to the platform', 6: 'connected to the platform', 7: 'leaving the platform'
}
const SERVICE_MODES = { 0: 'factory mode', 1: 'default mode', 2: 'IoT service mode' }

// The value of a read register, where its layout is known.
function tqeValue (reg, v) {
  if (reg === 0x3000 && v.length === 16 && v[0] === 0x0F) return ` (IMEI ${v.subarray(1).toString('latin1')})`
  if (reg === 0x3001 && v.length === 17) return ` (EID ${v.subarray(1).toString('hex').toUpperCase()})`
  if (reg === 0x3002 && v.length >= 2) return ` (firmware version "${v.subarray(1).toString('latin1')}")`
  if (reg === 0x3050 && v.length === 1) return ` (${CONNECTION_CODES[v[0]] || `code ${v[0]}`})`
  if (reg === 0x3051 && v.length === 2) return ` (working mode ${v[0]}, usage type ${v[1]})`
  if (reg === 0x3060 && v.length === 1) return ` (${SERVICE_MODES[v[0]] || `mode ${v[0]}`})`
  if (reg === 0x3061 && v.length === 1) return ` (diagnosis ${v[0] === 1 ? 'on' : 'off'})`
  return ''
}

// The status byte of a brix response (its code byte).
const BRIX_STATUS = {
  0: 'done', 2: 'code not supported', 3: 'the frame\'s CRC is wrong', 5: 'the frame\'s length is wrong, or its payload invalid',
  14: 'the read failed', 15: 'the write was refused or failed', 16: 'the payload is empty'
}
const BRIX_PACKETS = { 0: 'response', 1: 'EC command', 2: 'modem event', 3: 'no such type' }

function decodeEcFrame (hex) {
  if (!/^([0-9A-Fa-f]{2})+$/.test(hex)) return null
  const b = Buffer.from(hex, 'hex')
  if (b.length >= 9 && b[0] === 0x7E && b[b.length - 1] === 0x7F) {
    const length = b.readUInt16LE(3)
    const body = b.subarray(7, b.length - 2)
    const sum = b[b.length - 2]
    const code = b[2]
    const reg = b.readUInt16LE(5)
    // The sum covers every byte before it, the start byte included.
    const sumOk = sum8(b.subarray(0, b.length - 2)) === sum
    let fields = `body=${body.length ? body.toString('hex').toUpperCase() : '(none)'}`
    if (!TQE_STATUS[code] && TQE_REPLIES[code] && body.length === 1 && TQE_FRAME_ERRORS[body[0]]) {
      fields = `error=${hex2(body[0])} (the module refused the frame: ${TQE_FRAME_ERRORS[body[0]]})`
    } else if (TQE_STATUS[code] && body.length >= 1) {
      const value = body.subarray(1)
      fields = `status=${body[0]} (${TQE_STATUS[code][body[0]] || 'no such status'})`
      if (value.length) fields += ` value=${value.toString('hex').toUpperCase()}${code === 0xB0 ? tqeValue(reg, value) : ''}`
    }
    return `tqe address=${hex2(b[1])} type=${hex2(code)}${TQE_REPLIES[code] ? ` (${TQE_REPLIES[code]})` : ''} ` +
      `register=${hex4(reg)} ${fields} length=${length}` +
      `${length === b.length ? '' : ` (frame has ${b.length})`} sum=${sumOk ? 'ok' : 'wrong'}`
  }
  if (b.length >= 4) {
    const flags = b[0]
    const type = flags & 0x03
    const withCrc = (flags & 0x80) !== 0
    const length = b.readUInt16LE(2)
    const payload = b.subarray(4, withCrc ? b.length - 1 : b.length)
    let crc = ''
    if (withCrc) crc = crc8(b.subarray(0, b.length - 1)) === b[b.length - 1] ? ' crc=ok' : ' crc=wrong'
    // A response carries a status in its code byte, an event its event code.
    const code = type === 0 ? `status=${b[1]} (${BRIX_STATUS[b[1]] || 'no such status'})`
      : type === 2 ? `event=${hex2(b[1])}` : `code=${hex2(b[1])}`
    return `brix packet type=${type} (${BRIX_PACKETS[type]}) flag=${(flags >> 6) & 1} ${code} ` +
      `payload=${payload.length ? payload.toString('hex').toUpperCase() : '(none)'} length=${length}` +
      `${length === b.length ? '' : ` (frame has ${b.length})`}${crc}`
  }
  return null
}

// A line of the module with the module's EC reply decoded into its fields.
function decodeModuleLine (line) {
  const m = /^ec: reply ([0-9A-Fa-f]+)$/.exec(line)
  const fields = m && decodeEcFrame(m[1])
  return fields ? `ec: reply ${fields}` : line
}

// What a brix read answered, by the code read, where its layout is known.
function brixValue (code, frame) {
  if (frame.length < 4 || (frame[0] & 3) !== 0 || frame[1] !== 0) return null
  const p = frame.subarray(4, frame[0] & 0x80 ? frame.length - 1 : frame.length)
  const text = b => b.toString('latin1').replace(/\0+$/, '')
  if (code === 0x82 && p.length === 74) {
    const pidVid = ((p.readUInt16LE(0) << 16) | p.readUInt16LE(2)) >>> 0
    return `static data: PID/VID ${pidVid.toString(16).toUpperCase().padStart(8, '0')}, EID ${text(p.subarray(4, 36))}, ` +
      `IMEI ${text(p.subarray(36, 52))}, ICCID ${text(p.subarray(52, 74))}`
  }
  if (code === 0x81 && p.length === 2) return `firmware version numbers: major ${p[1]}, minor ${p[0]}`
  if (code === 0x83 && p.length === 2) return `module state: provisioning ${p[0]}, ready ${p[1]}`
  if (code === 0xE0 && p.length === 1) return `platform connection: ${p[0] === 1 ? 'connected' : 'not connected'}`
  return null
}

// The control codes the module takes from the EC in tqe, and what it does
// with those it takes without a reply.
const TQE_COMMANDS = { 0x30: 'read modem', 0x40: 'write modem', 0x50: 'control modem', 0x60: 'key negotiation', 0x70: 'transparent data' }

// Why a tqe command of the EC got no reply or a refusal, where the frame
// alone tells.
function tqeSilence (type, reg) {
  const known = 'the EC\'s commands: 0x30 read modem, 0x40 write modem, 0x50 control modem, 0x70 transparent data ' +
    '(register 0x7000)'
  if (type === 0x60) return 'the module answers no key negotiation (0x60)'
  if (type === 0x70 && reg !== 0x7000) return `transparent data goes to register 0x7000 alone; the module drops it for ${hex4(reg)}`
  if (type === 0x00 || type === 0x10 || type === 0x20) {
    return `control code ${hex2(type)} is a request the module sends the EC, which it refuses from the EC (error 0xA2); ${known}`
  }
  if (!TQE_COMMANDS[type]) {
    const what = type >= 0x80 ? 'a reply code, taken only as the answer to a request of the module'
      : 'not a command of the EC, and the module answers no frame of it'
    return `control code ${hex2(type)} is ${what}; ${known}`
  }
  return null
}

// A known command with arguments it does not take: its own lines of help.
function usageOf (cmd) {
  const word = cmd.toLowerCase()
  const lines = []
  for (let i = 0; i < HELP.length; ++i) {
    const names = HELP[i].split(/\s{2,}/)[0].split(/[ |]/)
    if (names[0] !== word && !(word === 'ec' && / "ec irq"/.test(HELP[i]))) continue
    let entry = HELP[i].trim()
    while (i + 1 < HELP.length && /^\s/.test(HELP[i + 1])) entry += ' ' + HELP[++i].trim()
    lines.push(entry)
  }
  return lines.length ? `usage: ${lines.join('; ').replace(/\s{2,}/g, ' -- ')}` : null
}

// ---------------------------------------------------------------------------
// Helpers around the run's files.

function scenarioValue (file, section, key) {
  let cur = ''
  for (const raw of fs.readFileSync(file, 'utf8').split('\n')) {
    const l = raw.replace(/#.*/, '').trim()
    const s = /^\[(.+)\]$/.exec(l)
    if (s) { cur = s[1]; continue }
    const kv = /^([^=]+?)\s*=\s*(.*)$/.exec(l)
    if (kv && cur === section && kv[1] === key) return kv[2]
  }
  return null
}

const SMS_FAULTS = ['bad-sign', 'no-sign', 'not-json']
const SMS_LINE = 'modem sms text nv '

// The module's command that makes a wake-up text arrive in its message store: the
// text signed by the wake-up tool with the constants of this run's local platform
// (its settings file in the run root), or spoiled by one fault.
function wakeLine ({ imei, root, code, fault, time }) {
  const config = root && fs.existsSync(path.join(root, 'platform.json')) ? path.join(root, 'platform.json') : undefined
  const { prefix, suffix } = wakeSms.keyConstants(config)
  const body = JSON.parse(wakeSms.wakeText({ imei, code, time, prefix, suffix }))
  if (fault === 'bad-sign') body.sign = body.sign.replace(/^./, c => (c === '0' ? '1' : '0'))
  if (fault === 'no-sign') delete body.sign
  const text = fault === 'not-json' ? `code ${body.code} time ${body.time}` : JSON.stringify(body)
  return SMS_LINE + text
}

if (require.main === module) {
  const c = new Console(parseArgs(process.argv.slice(2)))
  process.on('SIGTERM', () => c.end(0, 'a TERM'))
  process.on('SIGINT', () => c.end(130, 'an INT'))
  process.on('SIGHUP', () => c.end(129, 'the terminal hung up'))
  // Output that cannot be written (a terminal or a reader gone) ends the run.
  for (const out of [process.stdout, process.stderr]) {
    out.on('error', err => { outputLost = true; c.end(129, `its output failed (${err.code || err.message})`) })
  }
  // A fault of the console ends the run in order, its children with it.
  process.on('uncaughtException', err => { say(`console: internal error: ${err.stack}`); c.end(1, 'an internal error') })
  c.start().catch(err => { say(`console: ${err.message}`); c.end(1, 'it could not start') })
}

module.exports = {
  ACTION_TYPES, ActionLog, BRIX_SCENARIO, ConfigRefusal, EXAMPLES, HELP, HOST_AT, PlatformWatch, Timeline, Tracker, actionDoneWord,
  actionNote,
  actionRefusal, atReasons, atWindow, hostSetNote, brixValue, commandWords, completeAction, connectResultName, messageTime, moduleAtWord,
  decodeModuleLine, describePublished, fieldsOf, hostInIot, hostNoReaction, hostReaction, hostSilence, loadSchema, notHeldWord, parseLogLine,
  refusalHint, registrationHeard, registrationNote, roadStep,
  forLeftMs, scenarioValue, showFields, smsSilence, stamp, TXID_RANGE, tqeSilence, uploadOutcome, usageOf, wakeLine
}
