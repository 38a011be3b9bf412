#!/usr/bin/env node
'use strict'

// Builds the text of a wake-up SMS as the platform signs it for one device:
//   {"code":"<00|01>","time":"<time>","sign":"<32 lowercase hex digits>"}
// The sign is the MD5 digest of "code=<code>&time=<time>&key=<key>", where the
// key is the device's bootstrap key computed from its IMEI with the local
// platform's own constants (its scenario, overlaid by the run's --config file),
// so a text built here is one the local platform would send.
//
//   xrv-wake-sms.js --imei IMEI [--code 00|01] [--time DIGITS] [--config FILE]
//
// Prints the text on one line. Code 00 asks for a new bootstrap, 01 (default)
// for coming online; time defaults to the current Unix time in seconds.

const crypto = require('crypto')
const path = require('path')

const PLATFORM_LIB = path.join(__dirname, '..', 'platform', 'lib')
const { bootstrapKey } = require(path.join(PLATFORM_LIB, 'bootstrap-key'))

const CODES = ['00', '01']
// The device refuses a signing text longer than this (its buffer holds 160 bytes).
const SIGNING_TEXT_MAX = 159

// The bootstrap key constants of the local platform run with configFile (or
// with its built-in scenario when configFile is not given).
function keyConstants (configFile) {
  const cfg = require(path.join(PLATFORM_LIB, 'config')).load(configFile)
  return { prefix: cfg.bootstrap.keyPrefix, suffix: cfg.bootstrap.keySuffix }
}

function signOf (code, time, key) {
  return crypto.createHash('md5').update(`code=${code}&time=${time}&key=${key}`, 'latin1').digest('hex')
}

// The wake-up text; throws on a value the device would never accept.
function wakeText ({ imei, code = '01', time, prefix, suffix }) {
  if (typeof imei !== 'string' || !/^[0-9]{1,16}$/.test(imei)) throw new Error('the IMEI must be 1 to 16 decimal digits')
  if (!CODES.includes(code)) throw new Error(`the code must be one of ${CODES.join(', ')}`)
  if (time === undefined) time = String(Math.floor(Date.now() / 1000))
  if (typeof time !== 'string' || !/^[0-9]+$/.test(time)) throw new Error('the time must be decimal digits')
  if (typeof prefix !== 'string' || typeof suffix !== 'string') throw new Error('the key constants must be texts')
  const key = bootstrapKey(imei, prefix, suffix)
  if (`code=${code}&time=${time}&key=${key}`.length > SIGNING_TEXT_MAX) throw new Error('the time is too long to be signed')
  return JSON.stringify({ code, time, sign: signOf(code, time, key) })
}

function usage (why) {
  process.stderr.write(`xrv-wake-sms: ${why}\nusage: xrv-wake-sms.js --imei IMEI [--code 00|01] [--time DIGITS] [--config FILE]\n`)
  process.exit(2)
}

function main (argv) {
  const a = {}
  for (let i = 0; i < argv.length; i += 2) {
    const name = { '--imei': 'imei', '--code': 'code', '--time': 'time', '--config': 'config' }[argv[i]]
    if (!name || argv[i + 1] === undefined) usage(`unexpected argument ${argv[i]}`)
    a[name] = argv[i + 1]
  }
  if (a.imei === undefined) usage('--imei is needed')
  let text
  try {
    const { prefix, suffix } = keyConstants(a.config)
    text = wakeText({ imei: a.imei, code: a.code, time: a.time, prefix, suffix })
  } catch (err) {
    usage(err.message)
  }
  process.stdout.write(text + '\n')
}

if (require.main === module) main(process.argv.slice(2))

module.exports = { keyConstants, wakeText, signOf, SIGNING_TEXT_MAX }
