'use strict'

// The HTTPS services: each answers a request of the form the device sends
// and refuses a request with a wrong key or token or a missing header; the
// scripted answers and faults change what the next requests get.

const { test, before, after } = require('node:test')
const assert = require('node:assert/strict')
const { startPlatform, httpsRequest } = require('../testing/helpers')

const IMEI = '866123456789012'
// MD5("xRv" + IMEI + "b00tK3y9"), bytes 4 to 11, worked out with md5sum.
const KEY = '73c2dfb18585145f'

const LOG_TOKEN = 'ApiKey local-logger-token'
const LBS_TOKEN = 'ApiKey local-locate-token'
const ESIM_TOKEN = 'local-esim-token'

let p

before(async () => {
  p = await startPlatform({
    bootstrap: {
      answers: {
        '*': null,
        460: {
          code: 0,
          data: {
            cacheTime: '${now+86400}',
            company: 'ACME-CN',
            access: { host: '${mqtts.host}', port: '${mqtts.port}', protocol: 'mqtts', username: '${device.username}', password: '${device.password}' },
            logger: { url: '${https.url}/api/log/upload', token: '${tokens.logger}' },
            locate: { url: '${https.url}/api/lbs/locate', token: '${tokens.locate}' }
          }
        },
        262: 'this is not JSON'
      }
    },
    lbs: { cells: { 4242: { lat: 48.1173, lng: 11.5167 } } }
  }, { tag: 'https' })
})

after(async () => {
  assert.equal((await p.stop()).code, 0)
})

function bootstrapPath ({ sn = IMEI, key = KEY, mcc = '460' } = {}) {
  return `/bootstrap/v2?sn=${sn}&bootstrapKey=${key}&mcc=${mcc}&type=access;logger;locate;service2;apns;mno`
}

const BOOTSTRAP_HEADERS = { 'User-Agent': 'curl/7.39.0', 'Content-Type': 'application/json' }

function bootstrapGet (opts, headers = BOOTSTRAP_HEADERS) {
  return httpsRequest(p, { path: bootstrapPath(opts), headers })
}

const LOG_HEADERS = {
  'Content-Type': 'text/plain',
  'Api-Authorization': LOG_TOKEN,
  company: 'ACME-CN',
  model: 'XK208T'
}

const LBS_BODY = '{"cellTowers": [{"cid": 123456,"lac": 4660,"mcc": 0,"mnc": 0,"signalStrength": -71}]}'
const LBS_HEADERS = { 'Content-Type': 'application/json', Authorization: LBS_TOKEN }

const ESIM_BODY = '{\n\t"eid":\t"89049032000001000000000000000123",\n\t"iccid":\t"8986001234567890123",\n\t"mcc":\t"460"\n}'
const ESIM_HEADERS = { 'Content-Type': 'application/json', 'API-Token': ESIM_TOKEN }

function without (headers, name) {
  const out = { ...headers }
  delete out[name]
  return out
}

async function lastRequest (path) {
  const { requests } = await p.control('GET', `/http/requests?path=${encodeURIComponent(path)}`)
  return requests[requests.length - 1]
}

test('bootstrap answers the settings of the MCC, filled with the live ports and the device\'s credentials', async () => {
  const before = Math.floor(Date.now() / 1000)
  const r = await bootstrapGet()
  assert.equal(r.status, 200)
  const doc = JSON.parse(r.body)
  assert.equal(doc.code, 0)
  assert.equal(doc.data.company, 'ACME-CN')
  assert.equal(doc.data.access.port, p.mqtts.port)
  assert.equal(doc.data.access.host, p.mqtts.host)
  assert.equal(doc.data.access.username, 'xrv-device')
  assert.equal(doc.data.access.password, 'xrv-device-secret')
  assert.equal(doc.data.logger.url, `https://127.0.0.1:${p.https.port}/api/log/upload`)
  assert.equal(doc.data.logger.token, LOG_TOKEN)
  const after = Math.ceil(Date.now() / 1000)
  assert.ok(doc.data.cacheTime >= before + 86400 && doc.data.cacheTime <= after + 86400, `${doc.data.cacheTime}`)
  const rec = await lastRequest('/bootstrap/v2')
  assert.equal(rec.verdict, 'ok')
  assert.equal(new URLSearchParams(rec.query).get('mcc'), '460')
})

test('bootstrap refuses what the device would never send', async t => {
  const cases = [
    { name: 'wrong key', opts: { key: 'ffffffffffffffff' }, status: 403 },
    { name: 'key of another IMEI', opts: { sn: '866123456789013' }, status: 403 },
    { name: 'missing Content-Type', headers: without(BOOTSTRAP_HEADERS, 'Content-Type'), status: 400 },
    { name: 'missing mcc', path: `/bootstrap/v2?sn=${IMEI}&bootstrapKey=${KEY}`, status: 400 },
    { name: 'missing key', path: `/bootstrap/v2?sn=${IMEI}&mcc=460`, status: 400 },
    { name: 'sn not an IMEI', opts: { sn: '86612345678901x' }, status: 400 },
    { name: 'MCC without settings', opts: { mcc: '208' }, status: 404 }
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const r = c.path
        ? await httpsRequest(p, { path: c.path, headers: BOOTSTRAP_HEADERS })
        : await bootstrapGet(c.opts, c.headers)
      assert.equal(r.status, c.status)
      assert.notEqual(JSON.parse(r.body).code, 0)
      const rec = await lastRequest('/bootstrap/v2')
      assert.equal(rec.status, c.status)
      assert.notEqual(rec.verdict, 'ok')
    })
  }
  const post = await httpsRequest(p, { method: 'POST', path: bootstrapPath(), headers: BOOTSTRAP_HEADERS, body: '' })
  assert.equal(post.status, 405)
})

test('a scenario answer given as text is sent as it stands', async () => {
  const r = await bootstrapGet({ mcc: '262' })
  assert.equal(r.status, 200)
  assert.equal(r.body, 'this is not JSON')
})

test('log upload takes the log text with its credential, company and model', async t => {
  const text = '[2026-01-01 00:00:00] first\n[2026-01-01 00:00:01] second\n'
  const r = await httpsRequest(p, { method: 'POST', path: '/api/log/upload', headers: LOG_HEADERS, body: text })
  assert.equal(r.status, 200)
  assert.equal(JSON.parse(r.body).lines, 2)
  const rec = await lastRequest('/api/log/upload')
  assert.equal(Buffer.from(rec.bodyBase64, 'base64').toString(), text)
  const names = rec.headers.map(h => h[0].toLowerCase())
  assert.ok(names.indexOf('content-type') < names.indexOf('api-authorization'))
  assert.ok(names.indexOf('company') < names.indexOf('model'))

  const cases = [
    { name: 'wrong token', headers: { ...LOG_HEADERS, 'Api-Authorization': 'ApiKey nope' }, status: 401 },
    { name: 'missing Api-Authorization', headers: without(LOG_HEADERS, 'Api-Authorization'), status: 401 },
    { name: 'missing company', headers: without(LOG_HEADERS, 'company'), status: 400 },
    { name: 'missing model', headers: without(LOG_HEADERS, 'model'), status: 400 },
    { name: 'another model', headers: { ...LOG_HEADERS, model: 'XK999' }, status: 400 },
    { name: 'missing Content-Type', headers: without(LOG_HEADERS, 'Content-Type'), status: 400 },
    { name: 'JSON instead of text', headers: { ...LOG_HEADERS, 'Content-Type': 'application/json' }, status: 415 }
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const bad = await httpsRequest(p, { method: 'POST', path: '/api/log/upload', headers: c.headers, body: text })
      assert.equal(bad.status, c.status)
    })
  }
})

test('cell location answers in the form the device reads, per cell when the scenario names it', async t => {
  const r = await httpsRequest(p, { method: 'POST', path: '/api/lbs/locate', headers: LBS_HEADERS, body: LBS_BODY })
  assert.equal(r.status, 200)
  assert.equal(r.body, '{"location": {"lat" : 22.543, "lng" : 114.057 }, "accuracy" : 560}')
  const known = await httpsRequest(p, { method: 'POST', path: '/api/lbs/locate', headers: LBS_HEADERS, body: LBS_BODY.replace('123456', '4242') })
  assert.match(known.body, /"lat" : 48.1173, "lng" : 11.5167 }/)

  const cases = [
    { name: 'wrong token', headers: { ...LBS_HEADERS, Authorization: 'ApiKey other' }, status: 401 },
    { name: 'missing Authorization', headers: without(LBS_HEADERS, 'Authorization'), status: 401 },
    { name: 'missing Content-Type', headers: without(LBS_HEADERS, 'Content-Type'), status: 400 },
    { name: 'not JSON', body: '{"cellTowers": [', status: 400 },
    { name: 'members out of order', body: '{"cellTowers": [{"lac": 4660,"cid": 123456,"mcc": 0,"mnc": 0,"signalStrength": -71}]}', status: 400 },
    { name: 'two cells', body: `{"cellTowers": [${LBS_BODY.slice(16, -2)},${LBS_BODY.slice(16, -2)}]}`, status: 400 },
    { name: 'value not a number', body: LBS_BODY.replace('-71', '"-71"'), status: 400 }
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const bad = await httpsRequest(p, { method: 'POST', path: '/api/lbs/locate', headers: c.headers || LBS_HEADERS, body: c.body || LBS_BODY })
      assert.equal(bad.status, c.status)
    })
  }
})

test('eSIM status checks its token and body; an apitoken answer makes the new token valid', async t => {
  const r = await httpsRequest(p, { method: 'POST', path: '/v1/esim/status', headers: ESIM_HEADERS, body: ESIM_BODY })
  assert.equal(r.status, 304)

  await p.control('POST', '/http/script', { path: '/v1/esim/status', status: 200, body: { operation: 'apitoken', token: 'dyn-token-1' } })
  const issued = await httpsRequest(p, { method: 'POST', path: '/v1/esim/status', headers: ESIM_HEADERS, body: ESIM_BODY })
  assert.equal(issued.status, 200)
  assert.deepEqual(JSON.parse(issued.body), { operation: 'apitoken', token: 'dyn-token-1' })
  const dyn = await httpsRequest(p, { method: 'POST', path: '/v1/esim/status', headers: { ...ESIM_HEADERS, 'API-Token': 'dyn-token-1' }, body: ESIM_BODY })
  assert.equal(dyn.status, 304)

  const cases = [
    { name: 'unknown token', headers: { ...ESIM_HEADERS, 'API-Token': 'dyn-token-2' }, status: 401 },
    { name: 'missing API-Token', headers: without(ESIM_HEADERS, 'API-Token'), status: 401 },
    { name: 'missing Content-Type', headers: without(ESIM_HEADERS, 'Content-Type'), status: 400 },
    { name: 'missing eid', body: '{"iccid": "8986", "mcc": "460"}', status: 400 },
    { name: 'not an object', body: '["eid"]', status: 400 }
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const bad = await httpsRequest(p, { method: 'POST', path: '/v1/esim/status', headers: c.headers || ESIM_HEADERS, body: c.body || ESIM_BODY })
      assert.equal(bad.status, c.status)
    })
  }
})

test('an unknown path is not found', async () => {
  const r = await httpsRequest(p, { path: '/api/unknown', headers: BOOTSTRAP_HEADERS })
  assert.equal(r.status, 404)
})

test('the HTTPS server is trusted through the test CA only', async () => {
  await assert.rejects(httpsRequest(p, { path: bootstrapPath(), headers: BOOTSTRAP_HEADERS, ca: p.pki('foreign-ca.crt') }),
    /self[- ]signed|unable to verify|certificate/i)
})

test('scripted answers replace status and body for as many requests as asked, then the service answers again', async () => {
  await p.control('POST', '/http/script', { path: '/bootstrap/v2', status: 500, body: '{"code":0}', times: 2 })
  assert.equal((await bootstrapGet()).status, 500)
  const second = await bootstrapGet()
  assert.equal(second.status, 500)
  assert.equal(second.body, '{"code":0}')
  assert.equal((await bootstrapGet()).status, 200)
  const rec = await lastRequest('/bootstrap/v2')
  assert.equal(rec.scripted, false)
})

test('a delayed answer comes no earlier than the delay', async () => {
  await p.control('POST', '/http/script', { path: '/api/lbs/locate', delayMs: 400 })
  const t0 = Date.now()
  const r = await httpsRequest(p, { method: 'POST', path: '/api/lbs/locate', headers: LBS_HEADERS, body: LBS_BODY })
  assert.ok(Date.now() - t0 >= 400)
  assert.equal(r.status, 200)
})

test('a stalled answer never comes and a cut connection gives no answer', async () => {
  await p.control('POST', '/http/script', [{ path: '/v1/esim/status', stall: true }, { path: '/v1/esim/status', close: true }])
  await assert.rejects(httpsRequest(p, { method: 'POST', path: '/v1/esim/status', headers: ESIM_HEADERS, body: ESIM_BODY, timeoutMs: 500 }), /timeout/)
  await assert.rejects(httpsRequest(p, { method: 'POST', path: '/v1/esim/status', headers: ESIM_HEADERS, body: ESIM_BODY }), /socket hang up|ECONNRESET/)
  const { requests } = await p.control('GET', '/http/requests?path=/v1/esim/status')
  assert.deepEqual(requests.slice(-2).map(r => [r.scripted, r.status]), [[true, 0], [true, 0]])
})

test('a redirect sends the client back to the service, which then answers', async () => {
  await p.control('POST', '/http/script', { path: '/bootstrap/v2', redirect: 'self' })
  const r = await bootstrapGet()
  assert.equal(r.status, 302)
  assert.equal(r.headers.location, bootstrapPath())
  const followed = await httpsRequest(p, { path: r.headers.location, headers: BOOTSTRAP_HEADERS })
  assert.equal(followed.status, 200)
  assert.equal(JSON.parse(followed.body).code, 0)

  await p.control('POST', '/http/script', { path: '/bootstrap/v2', redirect: '${https.url}/elsewhere', redirectStatus: 307 })
  const away = await bootstrapGet()
  assert.equal(away.status, 307)
  assert.equal(away.headers.location, `https://127.0.0.1:${p.https.port}/elsewhere`)
})

test('chunked delivery hands the body over in several pieces', async () => {
  await p.control('POST', '/http/script', { path: '/bootstrap/v2', chunked: true, chunkSize: 64, chunkDelayMs: 30 })
  const r = await bootstrapGet()
  assert.equal(r.status, 200)
  assert.equal(r.headers['transfer-encoding'], 'chunked')
  assert.ok(r.body.length > 3 * 64)
  // Pieces may merge on the way; with a pause between them most do not.
  assert.ok(r.chunks >= 3, `${r.chunks} pieces for ${r.body.length} bytes`)
  assert.equal(JSON.parse(r.body).code, 0)
})

test('a script for every path applies to whichever service is asked next; bad scripts are refused', async () => {
  await p.control('POST', '/http/script', { path: '*', status: 503 })
  assert.equal((await httpsRequest(p, { method: 'POST', path: '/api/log/upload', headers: LOG_HEADERS, body: 'x\n' })).status, 503)
  assert.equal((await httpsRequest(p, { method: 'POST', path: '/api/log/upload', headers: LOG_HEADERS, body: 'x\n' })).status, 200)

  for (const bad of [{ path: 'bootstrap' }, { path: '/x', status: 99 }, { path: '/x', stal: true }, { path: '/x', times: -1 }]) {
    await assert.rejects(p.control('POST', '/http/script', bad), err => err.status === 400)
  }
  await p.control('POST', '/http/script', { path: '/bootstrap/v2', status: 500 })
  await p.control('DELETE', '/http/script')
  assert.equal((await bootstrapGet()).status, 200)
})
