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

function listenTcp (server, host, port) {
  return whenListening(server, () => server.listen({ host, port, exclusive: true }))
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
