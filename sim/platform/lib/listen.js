'use strict'

// Listening helpers: every service binds to the loopback address of the
// run and, when asked, to ::1 on the same port.

function listenTcp (server, host, port) {
  return new Promise((resolve, reject) => {
    const onError = err => { server.removeListener('listening', onListening); reject(err) }
    const onListening = () => { server.removeListener('error', onError); resolve(server.address().port) }
    server.once('error', onError)
    server.once('listening', onListening)
    server.listen({ host, port, exclusive: true })
  })
}

function bindUdp (socket, host, port) {
  return new Promise((resolve, reject) => {
    const onError = err => { socket.removeListener('listening', onListening); reject(err) }
    const onListening = () => { socket.removeListener('error', onError); resolve(socket.address().port) }
    socket.once('error', onError)
    socket.once('listening', onListening)
    socket.bind({ address: host, port, exclusive: true })
  })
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
