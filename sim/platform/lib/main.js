'use strict'

// xrv-platform --root DIR [--config FILE]... [--ignore-stdin]
//
// Starts the local platform for one run root: makes the test PKI, starts
// the MQTT broker (TLS and plain TCP), the HTTPS services, the NTP
// responder and the control interface on loopback, then prints one JSON
// line on standard output telling where each listens. It stops cleanly on
// SIGTERM, SIGINT or SIGHUP, on the control interface's shutdown, and when
// its standard input closes (so a test process that dies takes it along);
// --ignore-stdin turns the last one off for runs by hand in the background.
// Each --config overlays the settings before it, in the order given.

const fs = require('fs')
const path = require('path')
const config = require('./config')
const pki = require('./pki')
const logFile = require('./log')
const { Devices } = require('./devices')
const { Broker } = require('./broker')
const { HttpsEndpoints } = require('./https')
const { NtpResponder } = require('./ntp')
const { Control } = require('./control')
const { hostPort } = require('./listen')

const USAGE = 'usage: xrv-platform --root DIR [--config FILE]... [--ignore-stdin]'

function parseArgs (argv) {
  const out = { root: null, config: [], ignoreStdin: false }
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i]
    if (a === '--root' || a === '--config') {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value\n${USAGE}`)
      if (a === '--root') out.root = argv[++i]
      else out.config.push(argv[++i])
    } else if (a === '--ignore-stdin') {
      out.ignoreStdin = true
    } else if (a === '--help' || a === '-h') {
      out.help = true
    } else {
      throw new Error(`unknown argument ${a}\n${USAGE}`)
    }
  }
  if (!out.help && !out.root) throw new Error(`--root is required\n${USAGE}`)
  return out
}

function urlHost (host) {
  return host.includes(':') ? `[${host}]` : host
}

class Platform {
  constructor (root, cfg) {
    this.root = root
    this.cfg = cfg
    this.host = cfg.listen.host
    this.hosts = [this.host]
    if (cfg.listen.ipv6 && this.host !== '::1') this.hosts.push('::1')
    this.log = (tag, text) => logFile.write(tag, text)
    this.timers = new Set()
    this.stopping = null
    // Set by the command: stops the platform and ends the process.
    this.requestStop = why => this.shutdown(why)
  }

  // Work for later that a shutdown cancels.
  later (ms, fn) {
    const t = setTimeout(() => {
      this.timers.delete(t)
      Promise.resolve().then(fn).catch(err => this.log('PLATFORM', `deferred work failed: ${err.message}`))
    }, ms)
    this.timers.add(t)
  }

  vars () {
    const h = this.host
    return {
      mqtts: { host: h, port: this.broker.ports.mqtts },
      mqtt: { host: h, port: this.broker.ports.mqtt },
      https: { host: h, port: this.https.port, url: `https://${urlHost(h)}:${this.https.port}` },
      ntp: { host: h, port: this.ntp.port },
      smdp: { address: `${urlHost(h)}:${this.https.port}` },
      tokens: this.cfg.tokens || {}
    }
  }

  async start () {
    const first = this.cfg.devices[0]
    this.pki = await pki.generate(this.root, first ? first.imei : 'xrv-device')
    this.devices = new Devices(this.cfg.devices)
    const common = { cfg: this.cfg, pki: this.pki, devices: this.devices, hosts: this.hosts, log: this.log }
    this.broker = new Broker(common)
    this.https = new HttpsEndpoints({ ...common, vars: () => this.vars() })
    this.ntp = new NtpResponder(common)
    this.control = new Control(this)
    await this.broker.start()
    await this.https.start()
    await this.ntp.start()
    await this.control.start(this.host, this.cfg.ports.control)
  }

  status () {
    const h = this.host
    return {
      ready: true,
      pid: process.pid,
      root: this.root,
      mqtts: hostPort(h, this.broker.ports.mqtts),
      mqtt: hostPort(h, this.broker.ports.mqtt),
      https: hostPort(h, this.https.port),
      ntp: hostPort(h, this.ntp.port),
      control: `http://${hostPort(h, this.control.port)}`,
      httpsUrl: `https://${hostPort(h, this.https.port)}`,
      ipv6: this.hosts.includes('::1'),
      ca: path.join(this.root, 'etc', 'ca.crt'),
      pki: this.pki.dir,
      log: path.join(this.root, 'platform', 'platform.log'),
      brokerRunning: this.broker.running,
      brokerMuted: this.broker.muted,
      clientCert: this.broker.clientCertMode
    }
  }

  shutdown (why) {
    if (this.stopping) return this.stopping
    this.log('PLATFORM', `stopping: ${why}`)
    for (const t of this.timers) clearTimeout(t)
    this.timers.clear()
    this.stopping = (async () => {
      if (this.control) this.control.close()
      if (this.ntp) this.ntp.close()
      if (this.https) await this.https.close()
      if (this.broker) await this.broker.close()
      this.log('PLATFORM', 'stopped')
    })()
    return this.stopping
  }
}

async function main (argv = process.argv.slice(2)) {
  let args
  try {
    args = parseArgs(argv)
  } catch (err) {
    process.stderr.write(`xrv-platform: ${err.message}\n`)
    process.exit(2)
  }
  if (args.help) {
    process.stdout.write(`${USAGE}\n`)
    return
  }
  process.stdout.on('error', () => {})

  const root = path.resolve(args.root)
  let platform = null
  // One stop: the hang-ups a closing terminal sends again and again (and a TERM
  // beside them) each start no shutdown of their own.
  let stopping = false
  const stop = why => {
    if (stopping) return
    stopping = true
    if (!platform) process.exit(0)
    // A stop that hangs must not leave the process behind.
    setTimeout(() => process.exit(1), 5000).unref()
    platform.shutdown(why).then(() => {
      logFile.close()
      process.exit(0)
    }, () => process.exit(1))
  }
  for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(sig, () => stop(sig))
  if (!args.ignoreStdin) {
    process.stdin.on('end', () => stop('standard input closed'))
    process.stdin.on('close', () => stop('standard input closed'))
    process.stdin.on('error', () => stop('standard input failed'))
    process.stdin.resume()
  }

  try {
    fs.mkdirSync(path.join(root, 'platform'), { recursive: true })
    fs.mkdirSync(path.join(root, 'etc'), { recursive: true })
    logFile.open(path.join(root, 'platform', 'platform.log'))
    const cfg = config.load(args.config)
    platform = new Platform(root, cfg)
    platform.requestStop = stop
    await platform.start()
  } catch (err) {
    process.stderr.write(`xrv-platform: ${err.message}\n`)
    logFile.write('PLATFORM', `start failed: ${err.message}`)
    if (platform) await platform.shutdown('start failed').catch(() => {})
    logFile.close()
    process.exit(1)
  }
  if (platform.stopping) return
  process.stdout.write(JSON.stringify(platform.status()) + '\n')
  platform.log('PLATFORM', 'ready')
}

module.exports = { main, parseArgs, Platform }
