'use strict'

// Settings of one platform run: the built-in scenario, overlaid by the file
// given with --config. Objects merge member by member; arrays and plain
// values of the overlay replace those of the scenario.

const fs = require('fs')
const path = require('path')
const net = require('net')

const DEFAULT_SCENARIO = path.join(__dirname, '..', 'scenarios', 'default.json')
const CLIENT_CERT_MODES = ['none', 'optional', 'require']
const NTP_MODES = ['normal', 'silent', 'foreign-port', 'short', 'zero', 'wrong-origin', 'unsynchronised']
const TLS_VERSIONS = ['TLSv1.2', 'TLSv1.3']

function isPlainObject (v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v)
}

function merge (base, overlay) {
  if (!isPlainObject(base) || !isPlainObject(overlay)) return overlay
  const out = { ...base }
  for (const [k, v] of Object.entries(overlay)) {
    out[k] = (k in base) ? merge(base[k], v) : v
  }
  return out
}

function readJson (file) {
  let text
  try {
    text = fs.readFileSync(file, 'utf8')
  } catch (err) {
    throw new Error(`cannot read ${file}: ${err.message}`)
  }
  try {
    return JSON.parse(text)
  } catch (err) {
    throw new Error(`${file} is not JSON: ${err.message}`)
  }
}

// Only loopback addresses: the platform is a test peer and must never be
// reachable from another machine.
function isLoopback (host) {
  if (host === 'localhost') return true
  if (net.isIPv4(host)) return host.split('.')[0] === '127'
  if (net.isIPv6(host)) return host === '::1' || host === '0:0:0:0:0:0:0:1'
  return false
}

function checkPort (name, v) {
  if (!Number.isInteger(v) || v < 0 || v > 65535) {
    throw new Error(`ports.${name} must be an integer from 0 to 65535`)
  }
}

function validate (cfg) {
  if (!isPlainObject(cfg.listen) || typeof cfg.listen.host !== 'string') {
    throw new Error('listen.host must be a text')
  }
  if (cfg.listen.host === 'localhost') cfg.listen.host = '127.0.0.1'
  if (!isLoopback(cfg.listen.host)) {
    throw new Error(`listen.host ${cfg.listen.host} is not a loopback address`)
  }
  for (const name of ['mqtts', 'mqtt', 'https', 'ntp', 'control']) checkPort(name, cfg.ports[name])
  if (!Array.isArray(cfg.devices)) throw new Error('devices must be an array')
  for (const d of cfg.devices) checkDevice(d)
  if (!CLIENT_CERT_MODES.includes(cfg.mqtt.clientCert)) {
    throw new Error(`mqtt.clientCert must be one of ${CLIENT_CERT_MODES.join(', ')}`)
  }
  for (const v of [cfg.mqtt.tlsMinVersion, cfg.mqtt.tlsMaxVersion, cfg.https.tlsMinVersion]) {
    if (!TLS_VERSIONS.includes(v)) throw new Error(`TLS version ${v} is not one of ${TLS_VERSIONS.join(', ')}`)
  }
  const { keyPrefix, keySuffix } = cfg.bootstrap
  if (typeof keyPrefix !== 'string' || typeof keySuffix !== 'string') {
    throw new Error('bootstrap.keyPrefix and bootstrap.keySuffix must be texts')
  }
  if (!isPlainObject(cfg.bootstrap.answers)) throw new Error('bootstrap.answers must be an object keyed by MCC')
  if (!NTP_MODES.includes(cfg.ntp.mode)) throw new Error(`ntp.mode must be one of ${NTP_MODES.join(', ')}`)
  return cfg
}

function checkDevice (d) {
  if (!isPlainObject(d) || typeof d.imei !== 'string' || !/^[0-9]{1,16}$/.test(d.imei)) {
    throw new Error('each device needs an imei of 1 to 16 decimal digits')
  }
  if (typeof d.username !== 'string') throw new Error(`device ${d.imei}: username must be a text`)
  const pw = Array.isArray(d.password) ? d.password : [d.password]
  if (!pw.every(p => typeof p === 'string')) throw new Error(`device ${d.imei}: password must be a text or a list of texts`)
}

// The default settings, overlaid by each file given (one, or a list in order).
function load (configFiles) {
  let cfg = readJson(DEFAULT_SCENARIO)
  const files = Array.isArray(configFiles) ? configFiles : configFiles ? [configFiles] : []
  for (const f of files) cfg = merge(cfg, readJson(f))
  return validate(cfg)
}

module.exports = { load, merge, isLoopback, checkDevice, CLIENT_CERT_MODES, NTP_MODES }
