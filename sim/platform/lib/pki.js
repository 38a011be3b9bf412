'use strict'

// The test PKI of one run, made with the openssl command at every start:
// - a test CA (RSA 2048, SHA-256) that signs the server certificate (SAN
//   localhost, 127.0.0.1, ::1) and the device's client certificate;
// - a foreign CA with its own client certificate, which tests use to show
//   that a peer from another CA is refused.
// The device-side files land where the system reads them, under the run
// root's etc/; the rest stays under platform/pki/.

const fs = require('fs')
const path = require('path')
const crypto = require('crypto')
const { execFile } = require('child_process')

const OPENSSL_CNF = `
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ v3_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_server ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_client ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
`

// Files the system reads, relative to the run root. The eSIM status query
// and the SM-DP+ connection trust the test CA too, so every HTTPS peer of
// the system is this platform.
const DEVICE_CA_FILES = [
  'etc/ca.crt',
  'etc/aws-ca_bootstrap.pem',
  'etc/aws-ca_logging.pem',
  'etc/tarvix.cer',
  'etc/dqn.cer',
  'etc/smdp+.cer'
]

function openssl (args, cwd) {
  return new Promise((resolve, reject) => {
    execFile('openssl', args, { cwd, timeout: 60000 }, (err, stdout, stderr) => {
      if (err) {
        reject(new Error(`openssl ${args[0]} failed: ${String(stderr).trim() || err.message}`))
      } else {
        resolve(stdout)
      }
    })
  })
}

function serial () {
  // Positive 64-bit serial: the top bit cleared.
  const b = crypto.randomBytes(8)
  b[0] &= 0x7f
  return '0x' + b.toString('hex')
}

async function rsaKey (file, cwd) {
  // PKCS#1 form ("BEGIN RSA PRIVATE KEY"), the form the device's key files have.
  await openssl(['genrsa', '-traditional', '-out', file, '2048'], cwd)
}

async function ecKey (file, cwd) {
  await openssl(['ecparam', '-genkey', '-name', 'prime256v1', '-noout', '-out', file], cwd)
}

async function selfSignedCa (key, cert, cn, cwd) {
  await openssl(['req', '-x509', '-new', '-config', 'openssl.cnf', '-extensions', 'v3_ca',
    '-key', key, '-subj', `/CN=${cn}`, '-sha256', '-days', '3650', '-set_serial', serial(), '-out', cert], cwd)
}

async function issue (name, cn, ext, caCert, caKey, cwd) {
  await openssl(['req', '-new', '-config', 'openssl.cnf', '-key', `${name}.key`, '-subj', `/CN=${cn}`,
    '-sha256', '-out', `${name}.csr`], cwd)
  await openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', caCert, '-CAkey', caKey,
    '-set_serial', serial(), '-days', '825', '-sha256', '-extfile', 'openssl.cnf', '-extensions', ext,
    '-out', `${name}.crt`], cwd)
  fs.unlinkSync(path.join(cwd, `${name}.csr`))
}

function copy (from, to, mode) {
  fs.mkdirSync(path.dirname(to), { recursive: true })
  fs.copyFileSync(from, to)
  fs.chmodSync(to, mode)
}

// Makes every certificate and key of the run; returns their paths.
async function generate (root, deviceCn) {
  const dir = path.join(root, 'platform', 'pki')
  fs.rmSync(dir, { recursive: true, force: true })
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 })
  fs.writeFileSync(path.join(dir, 'openssl.cnf'), OPENSSL_CNF)

  await Promise.all([
    rsaKey('ca.key', dir), rsaKey('server.key', dir), rsaKey('client.key', dir),
    ecKey('foreign-ca.key', dir), ecKey('foreign-client.key', dir)
  ])
  await Promise.all([
    selfSignedCa('ca.key', 'ca.crt', 'XRV Local Test CA', dir),
    selfSignedCa('foreign-ca.key', 'foreign-ca.crt', 'XRV Foreign CA', dir)
  ])
  await Promise.all([
    issue('server', 'localhost', 'v3_server', 'ca.crt', 'ca.key', dir),
    issue('client', deviceCn, 'v3_client', 'ca.crt', 'ca.key', dir),
    issue('foreign-client', deviceCn, 'v3_client', 'foreign-ca.crt', 'foreign-ca.key', dir)
  ])
  for (const f of fs.readdirSync(dir)) {
    if (f.endsWith('.key')) fs.chmodSync(path.join(dir, f), 0o600)
  }

  for (const rel of DEVICE_CA_FILES) copy(path.join(dir, 'ca.crt'), path.join(root, rel), 0o644)
  copy(path.join(dir, 'client.crt'), path.join(root, 'etc/client.crt'), 0o644)
  copy(path.join(dir, 'client.key'), path.join(root, 'etc/client.key'), 0o600)

  const p = f => path.join(dir, f)
  return {
    dir,
    caCert: p('ca.crt'),
    caKey: p('ca.key'),
    serverCert: p('server.crt'),
    serverKey: p('server.key'),
    clientCert: p('client.crt'),
    clientKey: p('client.key'),
    foreignCaCert: p('foreign-ca.crt'),
    foreignClientCert: p('foreign-client.crt'),
    foreignClientKey: p('foreign-client.key'),
    deviceFiles: DEVICE_CA_FILES.concat(['etc/client.crt', 'etc/client.key']).map(rel => path.join(root, rel))
  }
}

module.exports = { generate, DEVICE_CA_FILES }
