'use strict'

// The platform command as a process: its ready line, the files it makes,
// the addresses it listens on, and every way it stops.

const { test } = require('node:test')
const assert = require('node:assert/strict')
const fs = require('fs')
const net = require('net')
const path = require('path')
const { execFileSync, spawn } = require('child_process')
const { startPlatform, control, alive, tempRoot, eventually, PROGRAM, WAIT_MS } = require('../testing/helpers')
const { freePorts } = require('../testing/ports')

// Local addresses of the sockets a process holds, read from /proc.
function socketsOf (pid) {
  const inodes = new Set()
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let link
    try { link = fs.readlinkSync(`/proc/${pid}/fd/${fd}`) } catch (_) { continue }
    const m = /^socket:\[([0-9]+)\]$/.exec(link)
    if (m) inodes.add(m[1])
  }
  const out = []
  for (const proto of ['tcp', 'tcp6', 'udp', 'udp6']) {
    const lines = fs.readFileSync(`/proc/net/${proto}`, 'utf8').trim().split('\n').slice(1)
    for (const line of lines) {
      const f = line.trim().split(/\s+/)
      if (!inodes.has(f[9])) continue
      const [addr, port] = f[1].split(':')
      out.push({ proto, address: decodeAddress(addr), port: parseInt(port, 16), listening: proto.startsWith('udp') || f[3] === '0A' })
    }
  }
  return out
}

// /proc writes addresses as 32-bit words in host (little-endian) order.
function decodeAddress (hex) {
  const words = hex.match(/.{8}/g).map(w => Buffer.from(w, 'hex').reverse())
  const bytes = Buffer.concat(words)
  if (bytes.length === 4) return Array.from(bytes).join('.')
  const groups = []
  for (let i = 0; i < 16; i += 2) groups.push(bytes.readUInt16BE(i).toString(16))
  return groups.join(':')
}

function isLoopback (a) {
  return a.startsWith('127.') || a === '0:0:0:0:0:0:0:1' || /^0:0:0:0:0:ffff:7f/.test(a)
}

function refused (port, host = '127.0.0.1') {
  return new Promise(resolve => {
    const s = net.connect(port, host)
    s.on('connect', () => { s.destroy(); resolve(false) })
    s.on('error', err => resolve(err.code === 'ECONNREFUSED'))
  })
}

test('the ready line names every service on loopback, and the device\'s certificate files are in place', async () => {
  const p = await startPlatform(null, { tag: 'ready' })
  try {
    const i = p.info
    assert.equal(i.ready, true)
    assert.equal(i.pid, p.proc.pid)
    assert.equal(i.root, p.root)
    for (const k of ['mqtts', 'mqtt', 'https', 'ntp']) assert.match(i[k], /^127\.0\.0\.1:[0-9]+$/, k)
    assert.match(i.control, /^http:\/\/127\.0\.0\.1:[0-9]+$/)
    assert.equal(i.httpsUrl, `https://${i.https}`)
    const tcpPorts = [p.mqtts.port, p.mqtt.port, p.https.port, parseInt(i.control.split(':')[2], 10)]
    assert.equal(new Set(tcpPorts).size, 4)

    const etc = path.join(p.root, 'etc')
    for (const f of ['ca.crt', 'aws-ca_bootstrap.pem', 'aws-ca_logging.pem', 'tarvix.cer', 'dqn.cer', 'smdp+.cer']) {
      assert.deepEqual(fs.readFileSync(path.join(etc, f)), p.ca, f)
    }
    const verify = execFileSync('openssl', ['verify', '-CAfile', i.ca, path.join(etc, 'client.crt'), path.join(i.pki, 'server.crt')]).toString()
    assert.match(verify, /client\.crt: OK/)
    assert.match(verify, /server\.crt: OK/)
    const san = execFileSync('openssl', ['x509', '-in', path.join(i.pki, 'server.crt'), '-noout', '-ext', 'subjectAltName']).toString()
    assert.match(san, /DNS:localhost/)
    assert.match(san, /IP Address:127\.0\.0\.1/)
    assert.match(san, /IP Address:0:0:0:0:0:0:0:1/)
    const key = path.join(etc, 'client.key')
    assert.match(fs.readFileSync(key, 'utf8'), /^-----BEGIN RSA PRIVATE KEY-----/)
    assert.equal(fs.statSync(key).mode & 0o077, 0, 'the private key is not readable by others')
    assert.throws(() => execFileSync('openssl', ['verify', '-CAfile', i.ca, path.join(i.pki, 'foreign-client.crt')], { stdio: 'pipe' }),
      err => err.status === 2, 'the foreign certificate does not verify against the test CA')
  } finally {
    await p.stop()
  }
})

test('nothing listens on a non-loopback address, also with IPv6 loopback on', async () => {
  await Promise.all([null, { listen: { ipv6: true } }].map(async overlay => {
    const p = await startPlatform(overlay, { tag: 'sockets' })
    try {
      const socks = socketsOf(p.proc.pid)
      const listening = socks.filter(s => s.listening)
      assert.ok(listening.length >= 5)
      for (const s of socks) assert.ok(isLoopback(s.address), `${s.proto} ${s.address}:${s.port}`)
      const tcp = new Set(listening.filter(s => s.proto.startsWith('tcp')).map(s => s.port))
      for (const port of [p.mqtts.port, p.mqtt.port, p.https.port]) assert.ok(tcp.has(port))
      assert.ok(listening.some(s => s.proto.startsWith('udp') && s.port === p.ntp.port))
      if (overlay) {
        assert.equal(p.info.ipv6, true)
        const six = listening.filter(s => s.proto === 'tcp6').map(s => s.port)
        for (const port of [p.mqtts.port, p.mqtt.port, p.https.port]) assert.ok(six.includes(port), `::1 port ${port}`)
        assert.ok(listening.some(s => s.proto === 'udp6' && s.port === p.ntp.port))
      }
    } finally {
      await p.stop()
    }
  }))
})

test('the platform uses the ports it is given', async () => {
  const [mqtts, mqtt, https, ntp, ctl] = await freePorts(5)
  const p = await startPlatform({ ports: { mqtts, mqtt, https, ntp, control: ctl } }, { tag: 'ports' })
  try {
    assert.deepEqual([p.mqtts.port, p.mqtt.port, p.https.port, p.ntp.port], [mqtts, mqtt, https, ntp])
    assert.equal(p.info.control, `http://127.0.0.1:${ctl}`)
  } finally {
    await p.stop()
  }
})

test('it stops cleanly on SIGTERM, SIGINT, closed standard input and the control request, and leaves no listener', async () => {
  const ways = [
    { name: 'SIGTERM', stop: p => p.proc.kill('SIGTERM') },
    { name: 'SIGINT', stop: p => p.proc.kill('SIGINT') },
    { name: 'standard input closed', stop: p => p.proc.stdin.end() },
    { name: 'control shutdown', stop: p => control(p.info.control, 'POST', '/shutdown', {}) }
  ]
  await Promise.all(ways.map(async w => {
    const p = await startPlatform(null, { tag: 'stop' })
    await w.stop(p)
    const r = await p.exited
    assert.deepEqual(r, { code: 0, signal: null }, w.name)
    assert.equal(alive(p.proc.pid), false, w.name)
    for (const port of [p.mqtts.port, p.mqtt.port, p.https.port]) assert.ok(await refused(port), `${w.name}: port ${port} closed`)
    assert.match(fs.readFileSync(p.info.log, 'utf8'), /stopped/, w.name)
    await p.stop()
  }))
})

test('with --ignore-stdin a closed standard input does not stop it', async () => {
  const p = await startPlatform(null, { tag: 'ignore', args: ['--ignore-stdin'] })
  p.proc.stdin.end()
  await new Promise(resolve => setTimeout(resolve, 300))
  assert.equal(p.proc.exitCode, null)
  assert.equal((await p.control('GET', '/status')).ready, true)
  const r = await p.stop()
  assert.equal(r.code, 0)
})

test('a non-loopback listen address, a bad config and bad arguments stop it before anything listens', async t => {
  const root = tempRoot('bad')
  try {
    const cases = [
      { name: 'any address', config: { listen: { host: '0.0.0.0' } }, code: 1, msg: /not a loopback address/ },
      { name: 'private address', config: { listen: { host: '10.1.2.3' } }, code: 1, msg: /not a loopback address/ },
      { name: 'port out of range', config: { ports: { mqtts: 70000 } }, code: 1, msg: /ports\.mqtts/ },
      { name: 'unknown client-cert mode', config: { mqtt: { clientCert: 'maybe' } }, code: 1, msg: /clientCert/ },
      { name: 'config not JSON', raw: '{', code: 1, msg: /not JSON/ },
      { name: 'no root', argv: [], code: 2, msg: /--root is required/ }
    ]
    for (const c of cases) {
      await t.test(c.name, async () => {
        let argv = c.argv
        if (!argv) {
          const file = path.join(root, 'config.json')
          fs.writeFileSync(file, c.raw || JSON.stringify(c.config))
          argv = ['--root', path.join(root, 'run'), '--config', file]
        }
        const proc = spawn(PROGRAM, argv, { stdio: ['pipe', 'pipe', 'pipe'] })
        let out = ''
        let err = ''
        proc.stdout.on('data', d => { out += d })
        proc.stderr.on('data', d => { err += d })
        const code = await new Promise(resolve => proc.on('exit', resolve))
        assert.equal(code, c.code)
        assert.equal(out, '')
        assert.match(err, c.msg)
      })
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true })
  }
})

test('a parent that dies takes the platform along', async () => {
  // A parent process holds the platform's standard input and is killed.
  const root = tempRoot('orphan')
  try {
    const parentCode = `require('child_process').spawn(${JSON.stringify(PROGRAM)}, ['--root', ${JSON.stringify(root)}],
      { stdio: ['pipe', 'inherit', 'inherit'] }); setInterval(() => {}, 1000)`
    const parent = spawn(process.execPath, ['-e', parentCode], { stdio: ['ignore', 'pipe', 'inherit'] })
    const line = await new Promise(resolve => parent.stdout.once('data', d => resolve(d.toString())))
    const { pid } = JSON.parse(line)
    assert.equal(alive(pid), true)
    parent.kill('SIGKILL')
    await eventually(() => !alive(pid), WAIT_MS, 'platform gone')
  } finally {
    fs.rmSync(root, { recursive: true, force: true })
  }
})

// A copy of the programs without the npm packages beside them (as a clone
// before "npm ci"): each says what to run instead of Node's bare
// "Cannot find module".
test('without its npm packages each program says to run npm ci', () => {
  const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'xrv-platform-nopkg-'))
  try {
    const here = path.join(__dirname, '..')
    fs.cpSync(path.join(here, 'bin'), path.join(dir, 'bin'), { recursive: true })
    fs.cpSync(path.join(here, 'lib'), path.join(dir, 'lib'), { recursive: true })
    fs.copyFileSync(path.join(here, 'package.json'), path.join(dir, 'package.json'))
    for (const program of ['xrv-platform', 'xrv-mqtt-peer']) {
      let failed = null
      try {
        execFileSync(process.execPath, [path.join(dir, 'bin', program)], { stdio: 'pipe', env: { ...process.env, NODE_PATH: '' } })
      } catch (err) {
        failed = err
      }
      assert.ok(failed, `${program} ran without its packages`)
      assert.equal(failed.status, 1, program)
      const text = failed.stderr.toString()
      assert.match(text, new RegExp(`^${program}: Cannot find module '[^']+'.*run "npm ci" in sim/platform`), program)
      assert.doesNotMatch(text, /\n\s+at /, `${program} printed a stack`)
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

// The platform's client keeps trying after a broker refused its CONNECT (a
// password program restarting under the broker refuses for a moment): a broker
// of a few lines refuses the first CONNECT (5, not authorised) and takes the
// next; the client connects and subscribes.
test('the platform client connects again after a refused CONNECT', async () => {
  const root = tempRoot('refused')
  const pki = await require('../lib/pki').generate(root, '864508030000001')
  const connects = []
  const server = require('tls').createServer({
    key: fs.readFileSync(pki.serverKey), cert: fs.readFileSync(pki.serverCert)
  }, sock => {
    let buf = Buffer.alloc(0)
    sock.on('error', () => {})
    sock.on('data', data => {
      buf = Buffer.concat([buf, data])
      for (;;) {
        if (buf.length < 2) return
        let rem = 0
        let mult = 1
        let at = 1
        for (; at < buf.length && at < 5; at++) {
          rem += (buf[at] & 0x7f) * mult
          mult *= 128
          if (!(buf[at] & 0x80)) break
        }
        const total = at + 1 + rem
        if (buf.length < total) return
        const type = buf[0] >> 4
        const body = buf.subarray(at + 1, total)
        buf = buf.subarray(total)
        if (type === 1) {
          connects.push(Date.now())
          sock.write(Buffer.from([0x20, 0x02, 0x00, connects.length === 1 ? 5 : 0]))
        } else if (type === 8) {
          sock.write(Buffer.from([0x90, 0x03, body[0], body[1], 0x00]))
        } else if (type === 12) {
          sock.write(Buffer.from([0xd0, 0x00]))
        }
      }
    })
  })
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
  const port = server.address().port
  const peer = spawn(process.execPath, [path.join(__dirname, '..', 'bin', 'xrv-mqtt-peer'), '--url', `mqtts://127.0.0.1:${port}`,
    '--ca', pki.caCert, '--cert', pki.clientCert, '--key', pki.clientKey, '--username', 'u', '--client-id',
    'peer-refused-once', '--imei', '864508030000001'], { stdio: ['pipe', 'pipe', 'pipe'] })
  let out = ''
  peer.stdout.on('data', d => { out += d.toString() })
  try {
    await eventually(() => out.includes('"event":"connected"'), WAIT_MS)
    assert.equal(connects.length, 2, `CONNECTs: ${connects.length}; the client said:\n${out}`)
  } catch (err) {
    err.message += `\nCONNECTs: ${connects.length}; the client said:\n${out}`
    throw err
  } finally {
    peer.stdin.end()
    peer.kill('SIGTERM')
    server.close()
    fs.rmSync(root, { recursive: true, force: true })
  }
})
