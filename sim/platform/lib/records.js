'use strict'

// A bounded journal of what the platform saw, numbered in arrival order so
// that a test can ask for "everything after number N". Besides the ISO time
// (whole milliseconds) each entry has atMs, milliseconds since the epoch with
// the microseconds after the point, for timing the steps between entries.

const { performance } = require('perf_hooks')

// Milliseconds since the epoch, to the microsecond: the clock of atMs.
function nowMs () {
  return Math.round((performance.timeOrigin + performance.now()) * 1000) / 1000
}

class Journal {
  constructor (limit = 10000) {
    this.limit = limit
    this.items = []
    this.next = 1
  }

  add (item) {
    const atMs = nowMs()
    const entry = { seq: this.next++, time: new Date().toISOString(), atMs, ...item }
    this.items.push(entry)
    if (this.items.length > this.limit) this.items.shift()
    return entry
  }

  list (filter = () => true, since = 0) {
    return this.items.filter(e => e.seq > since && filter(e))
  }

  clear () {
    this.items = []
  }
}

module.exports = { Journal, nowMs }
