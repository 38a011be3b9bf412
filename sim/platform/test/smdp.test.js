'use strict'

// The SM-DP+: a matching id hands out its profile once; unknown and used ids
// are refused; the status service's answers can name the SM-DP+'s address.

const { test, before, after } = require('node:test')
const assert = require('node:assert/strict')
const { startPlatform, httpsRequest } = require('../testing/helpers')

let p

before(async () => {
  p = await startPlatform({
    smdp: { profiles: [{ matchingId: 'MATCH-1', iccid: '89860000000000000077', profileClass: 1, name: 'iot one' }] },
    esim: { answer: { status: 200, body: { operation: 'download', activationCode: 'LPA:1$${smdp.address}$MATCH-1' } } }
  }, { tag: 'smdp' })
})

after(async () => {
  assert.equal((await p.stop()).code, 0)
})

function download (matchingId, headers = { 'Content-Type': 'application/json' }) {
  return httpsRequest(p, {
    method: 'POST',
    path: '/xrv-smdp/download',
    headers,
    body: JSON.stringify({ eid: '89049032000000000000000000001234', matchingId })
  })
}

test('a matching id hands out its profile once', async () => {
  const first = await download('MATCH-1')
  assert.equal(first.status, 200)
  assert.deepEqual(JSON.parse(first.body), { iccid: '89860000000000000077', profileClass: 1, name: 'iot one' })
  assert.equal((await download('MATCH-1')).status, 404)
  assert.equal((await download('NO-SUCH-ID')).status, 404)
  assert.equal((await download('MATCH-1', {})).status, 415)
  const { downloads } = await p.control('GET', '/smdp/downloads')
  assert.deepEqual(downloads.map(d => d.verdict), ['ok', 'matching id already used', 'unknown matching id'])
})

test('profiles added through the control interface, and refused ones', async () => {
  await p.control('POST', '/smdp/profiles', { matchingId: 'MATCH-2', iccid: '8986000000000000088', profileClass: 0 })
  const r = await download('MATCH-2')
  assert.equal(r.status, 200)
  assert.equal(JSON.parse(r.body).profileClass, 0)
  await assert.rejects(p.control('POST', '/smdp/profiles', { matchingId: 'bad id!', iccid: '1' }), /matchingId/)
  await assert.rejects(p.control('POST', '/smdp/profiles', { matchingId: 'M3', iccid: '123' }), /iccid/)
})

test('a status answer names the SM-DP+ address', async () => {
  const r = await httpsRequest(p, {
    method: 'POST',
    path: '/v1/esim/status',
    headers: { 'Content-Type': 'application/json', 'API-Token': 'local-esim-token' },
    body: JSON.stringify({ eid: '', iccid: '', mcc: '' })
  })
  assert.equal(r.status, 200)
  assert.equal(JSON.parse(r.body).activationCode, `LPA:1$${p.https.host}:${p.https.port}$MATCH-1`)
})
