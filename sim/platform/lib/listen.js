'use strict'

// Listening helpers: every service binds to the loopback address of the
// run and, when asked, to ::1 on the same port.

// Resolves with the port once the server or socket listens.
function whenListening (emitter, start) {
  return new Promise((resolve, reject) => {
    const onError = err => { emitter.removeListener('listening', onListening); reject(err) }
    const onListening = () => { emitter.removeListener('error', onError); resolve(emitter.address().port) }
    emitter.once('error', onError)
    emitter.once('listening', onListening)
    start()
  })
}

// With again set, the port is one this server had a moment ago (a broker
// restarted, a listener opened anew): a socket of the machine may hold it for
// a short while (an outgoing connection given it from the ephemeral range, the
// old listener still closing), so the listen is tried again for a few seconds
// before it fails.
async function listenTcp (server, host, port, { again = false } = {}) {
  const until = Date.now() + 5000
  for (;;) {
    try {
      return await whenListening(server, () => server.listen({ host, port, exclusive: true }))
    } catch (err) {
      if (!again || port === 0 || err.code !== 'EADDRINUSE' || Date.now() >= until) throw err
      await new Promise(resolve => setTimeout(resolve, 100))
    }
  }
}

function bindUdp (socket, host, port) {
  return whenListening(socket, () => socket.bind({ address: host, port, exclusive: true }))
}

function closeTcp (server) {
  return new Promise(resolve => {
    if (!server || !server.listening) return resolve()
    server.close(() => resolve())
  })
}

function hostPort (host, port) {
  return host.includes(':') ? `[${host}]:${port}` : `${host}:${port}`
}

module.exports = { listenTcp, bindUdp, closeTcp, hostPort }
