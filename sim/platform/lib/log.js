'use strict'

// The platform's own log: one file under the run root. Standard output is
// reserved for the single ready line; nothing else is ever written there.
// Passwords, keys and tokens are never passed to it.

const fs = require('fs')

let fd = null

function open (file) {
  fd = fs.openSync(file, 'a', 0o600)
}

function write (tag, text) {
  const line = `[${new Date().toISOString()}] [${tag.padStart(8)}] ${text}\n`
  if (fd !== null) {
    try { fs.writeSync(fd, line) } catch (_) { /* a full disk must not stop the peer */ }
  }
}

function close () {
  if (fd !== null) {
    try { fs.closeSync(fd) } catch (_) {}
    fd = null
  }
}

module.exports = { open, write, close }
