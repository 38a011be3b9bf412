'use strict'

// The SM-DP+ of eSIM downloads: POST /xrv-smdp/download with
// {"eid", "matchingId"} hands out the profile the matching id stands for,
// once. The answer is {"iccid", "profileClass", "name"}; an unknown or used
// matching id gets 404. Every download attempt is kept in a journal.

const { Journal } = require('./records')

function parseJson (buf) {
  try {
    return JSON.parse(buf.toString('utf8'))
  } catch (_) {
    return undefined
  }
}

function refuse (status, reason) {
  return { status, body: JSON.stringify({ code: status, msg: reason }), contentType: 'application/json', verdict: reason }
}

function checkProfile (p) {
  if (p === null || typeof p !== 'object') throw new Error('a profile is an object')
  if (typeof p.matchingId !== 'string' || !/^[A-Za-z0-9_-]{1,64}$/.test(p.matchingId)) {
    throw new Error('matchingId must be 1 to 64 letters, digits, - or _')
  }
  if (typeof p.iccid !== 'string' || !/^[0-9]{19,20}$/.test(p.iccid)) throw new Error('iccid must be 19 or 20 digits')
  const cls = p.profileClass === undefined ? 1 : p.profileClass
  if (![0, 1, 2].includes(cls)) throw new Error('profileClass must be 0, 1 or 2')
  if (p.name !== undefined && typeof p.name !== 'string') throw new Error('name must be a text')
  return { matchingId: p.matchingId, iccid: p.iccid, profileClass: cls, name: p.name || '' }
}

class Smdp {
  constructor (cfg) {
    this.profiles = new Map()
    this.used = new Set()
    this.downloads = new Journal(2000)
    for (const p of (cfg.smdp && cfg.smdp.profiles) || []) this.add(p)
  }

  add (p) {
    const profile = checkProfile(p)
    this.profiles.set(profile.matchingId, profile)
    this.used.delete(profile.matchingId)
    return profile
  }

  // The route's handler.
  download (ctx, req, url, body) {
    const type = typeof req.headers['content-type'] === 'string' ? req.headers['content-type'].split(';')[0].trim() : null
    if (type !== 'application/json') return refuse(415, 'Content-Type must be application/json')
    const doc = parseJson(body)
    if (!doc || typeof doc.eid !== 'string' || typeof doc.matchingId !== 'string') {
      return refuse(400, 'body must hold eid and matchingId')
    }
    const profile = this.profiles.get(doc.matchingId)
    let answer
    if (!profile) answer = refuse(404, 'unknown matching id')
    else if (this.used.has(doc.matchingId)) answer = refuse(404, 'matching id already used')
    else {
      this.used.add(doc.matchingId)
      answer = {
        status: 200,
        body: JSON.stringify({ iccid: profile.iccid, profileClass: profile.profileClass, name: profile.name }),
        contentType: 'application/json',
        verdict: 'ok'
      }
    }
    this.downloads.add({ matchingId: doc.matchingId, eid: doc.eid, iccid: profile ? profile.iccid : '', verdict: answer.verdict })
    return answer
  }

  clear () {
    this.downloads.clear()
  }
}

module.exports = { Smdp, checkProfile }
