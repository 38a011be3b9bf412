'use strict'
// Loopback ports for a test to give by number to a program that listens on
// them later (the platform's listeners, the simulated module's AT service).
// They lie below the range the system hands out to outgoing connections and to
// listeners on port 0, so that none of those takes one between its choice here
// and the program's listen (a port of that range, let go here, could be).
const fs = require('fs')
const net = require('net')

// n distinct ports, each free at this moment.
async function freePorts (n) {
  let low = 32768
  try { low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || low } catch (e) {}
  const bottom = Math.max(10000, low - 12000)
  const free = (port) => new Promise((resolve) => {
    const s = net.createServer()
    s.on('error', () => resolve(false))
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)))
  })
  const ports = []
  for (let tries = 0; ports.length < n && tries < 50 * n; tries++) {
    const port = bottom + Math.floor(Math.random() * Math.max(1, low - bottom))
    if (!ports.includes(port) && await free(port)) ports.push(port)
  }
  if (ports.length < n) throw new Error('no free ports below the system\'s own range')
  return ports
}

module.exports = { freePorts }
