#!/usr/bin/env node
'use strict'

// The soak of scripts/measure.sh --soak: minutes of mixed load at a steady pace
// on a daemon that reached the platform, and what it answered.
//   measure-soak.js --ready FILE --imei IMEI --username U --password P --pid PID
//                   --at-port N --console FIFO --module-log FILE --root DIR --minutes N
// The load, all the time: platform actions of five types (data for the EC,
// answered at once, a report, a position, one the device does not support),
// configuration set and read, host AT commands on the module's AT service, and
// the simulated EC's queries and its data for the platform. Each cycle of six
// minutes (the last one cut short) besides: the broker restarted, the data call
// dropped, and an on-demand episode (the platform switches the device to
// on-demand mode, it goes offline, a signed wake-up SMS brings it back, the
// platform switches it back to working mode). Before each of these the load
// pauses until what was sent is answered, and it goes on once the device is
// back at the platform, so that every request meets a device that can answer.
// Prints one line per kind (sent, answered, missing), the private dirty memory
// of the daemon at the start and the end of each tenth of the soak, and its
// threads and open descriptors at the start and the end; where the memory
// grew, by mapping, in the first tenth and after it, and malloc's own account
// (bytes in use versus freed but kept) at the end of the first tenth and at
// the end (from the probe measure.sh preloads, else through gdb, which stops
// the daemon for a moment).

const fs = require('fs')
const { execFileSync } = require('child_process')
const net = require('net')
const path = require('path')
const peer = require('./measure-peer')

const REPO = process.env.XRV_TREE || path.resolve(__dirname, '..')
const consoleModule = require(path.join(REPO, 'sim', 'console', 'xrv-run-console.js'))

function args () {
  const a = {}
  for (let i = 2; i < process.argv.length; i += 2) a[process.argv[i].replace(/^--/, '')] = process.argv[i + 1]
  return a
}

const sleep = peer.sleep
const now = () => Date.now()

// ---- what the daemon process shows ----

function procValue (pid, file, key) {
  try {
    const line = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8').split('\n').find(l => l.startsWith(key + ':'))
    return line ? Number(line.split(/\s+/)[1]) : null
  } catch (err) {
    return null
  }
}
const privateDirty = pid => procValue(pid, 'smaps_rollup', 'Private_Dirty')
const memoryScript = path.join(__dirname, 'measure-memory.py')
// Private dirty kB by mapping group ("kind: name"), to say where growth lies.
function groups (pid) {
  try {
    return JSON.parse(execFileSync('python3', [memoryScript, 'groups', String(pid)], { encoding: 'utf8' }))
  } catch (err) {
    return null
  }
}
// malloc's own account (in use versus freed but kept): measure-memory.py malloc.
function mallocAccount (pid, out) {
  try {
    return execFileSync('python3', [memoryScript, 'malloc', String(pid), out], { encoding: 'utf8' }).trim()
  } catch (err) {
    return 'malloc account: not taken'
  }
}
function growth (from, to) {
  if (!from || !to) return ['  (not taken)']
  const rows = []
  for (const k of new Set([...Object.keys(from), ...Object.keys(to)])) {
    const d = (to[k] || 0) - (from[k] || 0)
    if (d !== 0) rows.push([d, k])
  }
  rows.sort((x, y) => Math.abs(y[0]) - Math.abs(x[0]) || x[1].localeCompare(y[1]))
  return rows.length ? rows.map(([d, k]) => `  ${(d > 0 ? '+' : '') + d} kB`.padEnd(12) + ` ${k} (${from[k] || 0} -> ${to[k] || 0})`) : ['  none']
}
// The daemon's own threads: a measurement's probe thread is not counted.
function threads (pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).filter(t => {
      try { return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim() !== 'malloc-probe' } catch (err) { return false }
    }).length
  } catch (err) {
    return null
  }
}
function descriptors (pid) {
  try { return fs.readdirSync(`/proc/${pid}/fd`).length } catch (err) { return null }
}

// ---- tallies ----

const kinds = new Map()
function tally (kind) {
  if (!kinds.has(kind)) kinds.set(kind, { sent: 0, answered: 0 })
  return kinds.get(kind)
}

// ---- the platform's side: an MQTT client with the device's credentials ----

class Platform {
  constructor (a) {
    this.a = a
    this.ready = peer.readReady(a.ready)
    this.imei = a.imei
    this.pending = new Map()  // key -> {kind, resolve}
    this.getWaiters = []
  }

  async start () {
    const mqtt = peer.platformRequire('mqtt')
    const id = 'soak-' + Math.random().toString(16).slice(2, 10)
    this.client = mqtt.connect(peer.tlsOptions(this.ready, {
      clientId: id, username: this.a.username, password: this.a.password, reconnectPeriod: 1000, connectTimeout: 5000
    }))
    const base = `device/${this.imei}/`
    this.client.on('connect', () => {
      this.client.subscribe([base + 'action/result', base + 'config/set/result', base + 'config/get/result',
        base + 'passthrough'], { qos: 0 })
    })
    this.client.on('error', () => {})
    this.client.on('message', (topic, payload) => this.message(topic.slice(base.length), payload))
    await peer.connected(this.client)
  }

  message (kind, payload) {
    const decode = (type, p) => { try { return peer.schemaType(type).decode(p) } catch (err) { return null } }
    let key = null
    if (kind === 'action/result') {
      const r = decode('mqtt.Command.CommandResult', payload)
      key = r && 'action ' + r.txid
    } else if (kind === 'config/set/result') {
      const r = decode('mqtt.Config.ConfigResult', payload)
      key = r && 'set ' + r.txid
    } else if (kind === 'passthrough') {
      const r = decode('mqtt.Passthrough.item', payload)
      key = r && 'data ' + String(r.data).toLowerCase()
    } else if (kind === 'config/get/result') {
      const w = this.getWaiters.shift()
      if (w) w()
      return
    }
    const p = key && this.pending.get(key)
    if (p) {
      this.pending.delete(key)
      p.resolve(true)
    }
  }

  // Waits up to ms for the answer under key; true when it came.
  expect (key, ms) {
    let timer
    return new Promise(resolve => {
      this.pending.set(key, { resolve })
      timer = setTimeout(() => { resolve(false) }, ms)
    }).then(got => { clearTimeout(timer); return got })
  }

  publish (suffix, type, fields) {
    const t = peer.schemaType(type)
    this.client.publish(`device/${this.imei}/${suffix}`, Buffer.from(t.encode(t.fromObject(fields)).finish()), { qos: 0 })
  }

  async action (txid, type, param1, param2) {
    const fields = { time: String(Math.floor(now() / 1000)), txid, type, cid: 'soak' }
    if (param1 !== undefined) fields.param1 = param1
    if (param2 !== undefined) fields.param2 = param2
    const got = this.expect('action ' + txid, 30000)
    this.publish('action', 'mqtt.Command.item', fields)
    return got
  }

  async configSet (txid, fields) {
    const got = this.expect('set ' + txid, 30000)
    this.publish('config/set', 'mqtt.Config.item', { txid, ...fields })
    return got
  }

  async configGet () {
    let timer
    const got = new Promise(resolve => {
      const w = () => resolve(true)
      this.getWaiters.push(w)
      timer = setTimeout(() => {
        const i = this.getWaiters.indexOf(w)
        if (i >= 0) this.getWaiters.splice(i, 1)
        resolve(false)
      }, 30000)
    })
    this.client.publish(`device/${this.imei}/config/get`, Buffer.alloc(0), { qos: 0 })
    const r = await got
    clearTimeout(timer)
    return r
  }

  control (method, route, body) { return peer.control(this.ready.control, method, route, body) }

  // The broker's sequence numbers so far, for "since" queries.
  async marks () {
    const subs = await this.control('GET', '/mqtt/subscriptions?clientId=' + encodeURIComponent(this.imei))
    const list = (subs.body && subs.body.subscriptions) || []
    return { subscriptions: Math.max(0, ...list.map(s => s.seq)) }
  }

  // Waits until the device subscribed again after marks; true when it did.
  async backSince (marks, ms) {
    const deadline = now() + ms
    while (now() < deadline) {
      const r = await this.control('GET', `/mqtt/subscriptions?clientId=${encodeURIComponent(this.imei)}&since=${marks.subscriptions}`)
      if (((r.body && r.body.subscriptions) || []).some(s => s.topic === `device/${this.imei}/#`)) {
        await sleep(2000)  // its reports right after the subscription
        return true
      }
      await sleep(500)
    }
    return false
  }

  // Whether the device is offline: no open connection to the broker and no data
  // call (the module keeps the data interface's state under the run root).
  async offline () {
    const r = await this.control('GET', '/mqtt/connections?clientId=' + encodeURIComponent(this.imei))
    if (((r.body && r.body.connections) || []).some(c => !c.closed)) return false
    let iface = ''
    try { iface = fs.readFileSync(path.join(this.a.root, 'run', 'xrv_iface', 'rmnet_data0'), 'utf8') } catch (err) { iface = '' }
    return !/^up \S/.test(iface)
  }

  end () { this.client.end(true) }
}

// ---- the module: its AT service and its console ----

function hostAt (port, command, ms) {
  return new Promise(resolve => {
    const s = net.connect(port, '127.0.0.1')
    let reply = ''
    const done = r => { clearTimeout(timer); s.destroy(); resolve(r) }
    const timer = setTimeout(() => done(null), ms)
    s.on('connect', () => s.write(command + '\r\n'))
    s.on('data', d => {
      reply += d.toString('latin1')
      if (/\r\nOK\r\n|ERROR/.test(reply)) done(reply)
    })
    s.on('error', () => done(null))
  })
}

class ModuleConsole {
  constructor (fifo, log) {
    this.fd = fs.openSync(fifo, 'a')
    this.log = log
    this.chain = Promise.resolve()
  }

  // One console command at a time: writes it and waits for a reply line
  // holding one of needles; the line, or null.
  command (line, needles, ms) {
    const run = async () => {
      const from = fs.statSync(this.log).size
      fs.writeSync(this.fd, line + '\n')
      const deadline = now() + ms
      while (now() < deadline) {
        await sleep(50)
        const size = fs.statSync(this.log).size
        if (size <= from) continue
        const buf = Buffer.alloc(size - from)
        const fd = fs.openSync(this.log, 'r')
        fs.readSync(fd, buf, 0, buf.length, from)
        fs.closeSync(fd)
        const hit = buf.toString('utf8').split('\n').find(l => needles.some(n => l.includes(n)))
        if (hit) return hit
      }
      return null
    }
    const r = this.chain.then(run)
    this.chain = r.catch(() => null)
    return r
  }
}

// ---- the soak ----

async function main () {
  const a = args()
  const minutes = Number(a.minutes || 30)
  const pid = Number(a.pid)
  const port = Number(a['at-port'])
  const total = minutes * 60000
  const platform = new Platform(a)
  await platform.start()
  const mod = new ModuleConsole(a.console, a['module-log'])

  // The device at the platform before the soak starts.
  if (!(await platform.backSince({ subscriptions: 0 }, 300000))) throw new Error('the device never subscribed at the platform')

  const start = now()
  const memory = [privateDirty(pid)]
  const byGroup = [groups(pid)]
  const mallocs = []
  const first = { threads: threads(pid), descriptors: descriptors(pid) }
  const tenth = total / 10
  const memoryTimer = setInterval(() => {
    while (memory.length <= 10 && now() - start >= memory.length * tenth) {
      memory.push(privateDirty(pid))
      byGroup.push(groups(pid))
      if (memory.length === 2) mallocs.push(mallocAccount(pid, path.join(a.root, 'malloc_info.1.xml')))
    }
  }, 1000)

  let paused = false
  let inFlight = 0
  const track = async (kind, promise) => {
    ++inFlight
    tally(kind).sent++
    try {
      if (await promise) tally(kind).answered++
    } finally {
      --inFlight
    }
  }
  let txid = 1000000
  const nextTxid = () => String(++txid)
  const actionKinds = [
    ['action type 0 (data for the EC)', id => platform.action(id, 0, '4', 'BEEF')],
    ['action type 22 (answered at once)', id => platform.action(id, 22)],
    ['action type 6 (report)', id => platform.action(id, 6, '0')],
    ['action type 14 (position)', id => platform.action(id, 14, '0')],
    ['action type 7 (not supported)', id => platform.action(id, 7)]
  ]
  const hostCommands = ['AT+QXRVLCNT=1', 'AT+QXRVLDEV=2', 'AT+QXRVLBS?', 'AT+QXRVLLOG=0', 'AT+QXRVLRECO?',
    'AT+QXRVLDIAG?', 'AT+QXRVLSPC=4', 'AT+QXRVLPOC=2', 'AT+QXRVLEN?', 'AT+QXRVLESIM=0']

  // The steady load: one loop per kind of input, each at its own pace.
  const loops = []
  const every = (ms, body) => loops.push((async () => {
    for (let i = 0; now() - start < total; ++i) {
      if (!paused) body(i)
      await sleep(ms)
    }
  })())
  every(2000, i => {
    const [kind, send] = actionKinds[i % actionKinds.length]
    track(kind, send(nextTxid()))
  })
  every(15000, i => {
    if (i % 2 === 0) track('configuration set', platform.configSet(nextTxid(), { gnss: 100 + (i % 50) }))
    else track('configuration read', platform.configGet())
  })
  every(3000, i => {
    track('host AT command', hostAt(port, hostCommands[i % hostCommands.length], 30000).then(r => r !== null))
  })
  every(5000, i => {
    if (i % 2 === 0) {
      // Data of the EC for the platform: four bytes of its own each time.
      const data = (0x50000000 + i).toString(16).padStart(8, '0')
      const got = platform.expect('data ' + data, 30000)
      mod.command(`ec tqe 0x70 0x7000 0400${data}`, ['ec: reply', 'ec: no reply'], 10000)
      track('EC data for the platform', got)
    } else {
      track('EC query', mod.command('ec tqe 0x30 0x3050', ['ec: reply', 'ec: no reply'], 10000)
        .then(l => l !== null && l.includes('ec: reply')))
    }
  })

  // Quiet the load, then one disruption and the way back.
  const quiesce = async () => {
    paused = true
    const deadline = now() + 40000
    while (inFlight > 0 && now() < deadline) await sleep(200)
  }
  const disruptions = {
    'broker restart': async () => {
      const m = await platform.marks()
      await platform.control('POST', '/mqtt/broker', { action: 'restart', downMs: 3000 })
      return platform.backSince(m, 300000)
    },
    'data-call drop': async () => {
      const m = await platform.marks()
      await mod.command('modem drop 4', ['modem: '], 10000)
      return platform.backSince(m, 300000)
    },
    'on-demand wake-up SMS': async () => {
      await platform.configSet(nextTxid(), { mode: 2, work_time: 15 })
      // Offline for good: five looks in a row a second apart.
      const off = now() + 300000
      for (let quiet = 0; quiet < 5 && now() < off; await sleep(1000)) quiet = (await platform.offline()) ? quiet + 1 : 0
      const m = await platform.marks()
      const line = consoleModule.wakeLine({ imei: a.imei, root: a.root, code: '01' })
      await mod.command(line, ['modem: '], 10000)
      const back = await platform.backSince(m, 300000)
      // Working mode again: the change makes the device connect anew.
      const m2 = await platform.marks()
      await platform.configSet(nextTxid(), { mode: 1 })
      const again = await platform.backSince(m2, 300000)
      return back && again
    }
  }
  const cycle = 6 * 60000
  const schedule = []
  for (let c = 0; c * cycle < total; ++c) {
    for (const [offset, name] of [[60000, 'broker restart'], [180000, 'data-call drop'], [300000, 'on-demand wake-up SMS']]) {
      if (c * cycle + offset < total - 60000) schedule.push([c * cycle + offset, name])
    }
  }
  for (const [at, name] of schedule) {
    while (now() - start < at) await sleep(500)
    await quiesce()
    tally(name).sent++
    if (await disruptions[name]()) tally(name).answered++
    paused = false
  }
  await Promise.all(loops)
  // Late answers still count: everything sent has had its 30 s.
  const deadline = now() + 40000
  while (inFlight > 0 && now() < deadline) await sleep(200)
  while (memory.length <= 10) {
    memory.push(privateDirty(pid))
    byGroup.push(groups(pid))
  }
  clearInterval(memoryTimer)
  mallocs.push(mallocAccount(pid, path.join(a.root, 'malloc_info.10.xml')))
  const last = { threads: threads(pid), descriptors: descriptors(pid) }
  platform.end()

  let missing = 0
  const rows = []
  for (const [kind, t] of kinds) {
    missing += t.sent - t.answered
    rows.push(`${kind.padEnd(36)} ${String(t.sent).padStart(6)} ${String(t.answered).padStart(9)} ${String(t.sent - t.answered).padStart(8)}`)
  }
  const out = []
  out.push(`soak of ${minutes} min on daemon ${pid}: requests sent and answered per kind`)
  out.push(`${'kind'.padEnd(36)} ${'sent'.padStart(6)} ${'answered'.padStart(9)} ${'missing'.padStart(8)}`)
  out.push(...rows)
  out.push(`answers missing: ${missing}`)
  out.push('private dirty memory (kB) at the start and the end of each tenth:')
  for (let i = 0; i < 10; ++i) out.push(`  tenth ${String(i + 1).padStart(2)} (${((i * tenth) / 60000).toFixed(1)}-${(((i + 1) * tenth) / 60000).toFixed(1)} min): ${memory[i]} -> ${memory[i + 1]}`)
  out.push('where it grew in the first tenth, by mapping (private dirty):')
  out.push(...growth(byGroup[0], byGroup[1]))
  out.push('where it grew after the first tenth, by mapping (private dirty):')
  out.push(...growth(byGroup[1], byGroup[10]))
  out.push('per tenth: the malloc heap ([heap]) and the stacks (kB):')
  const sumOf = (g, kind) => g ? Object.entries(g).filter(([k]) => k.startsWith(kind + ': ')).reduce((n, [, v]) => n + v, 0) : '?'
  for (let i = 0; i <= 10; ++i) out.push(`  ${i === 0 ? 'start' : 'tenth ' + i}: heap ${sumOf(byGroup[i], 'heap')}, other malloc heaps ${sumOf(byGroup[i], 'arena')}, stacks ${sumOf(byGroup[i], 'stack')}`)
  out.push(`at the end of the first tenth: ${mallocs[0]}`)
  out.push(`at the end:                    ${mallocs[1]}`)
  out.push(`threads: ${first.threads} at the start, ${last.threads} at the end; open descriptors: ${first.descriptors} at the start, ${last.descriptors} at the end`)
  return { text: out.join('\n') + '\n', code: missing === 0 ? 0 : 1 }
}

// Open sockets and timers of late answers would keep the process: it ends once
// its report is written.
main().then(r => process.stdout.write(r.text, () => process.exit(r.code)),
  err => process.stdout.write(`soak failed: ${err.message}\n`, () => process.exit(2)))
