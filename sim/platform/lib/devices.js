'use strict'

// The devices the platform knows: IMEI, MQTT user name and the passwords it
// accepts (a device with payload security sends its password encrypted, so a
// scenario may list that form too), and the payload settings that the
// bootstrap answer hands out.

const crypto = require('crypto')
const { checkDevice } = require('./config')

class Devices {
  constructor (list) {
    this.byImei = new Map()
    for (const d of list) this.set(d)
  }

  set (d) {
    checkDevice(d)
    const entry = {
      imei: d.imei,
      username: d.username,
      passwords: Array.isArray(d.password) ? d.password.slice() : [d.password],
      encryptType: Number.isInteger(d.encryptType) ? d.encryptType : 0,
      encryptKey: typeof d.encryptKey === 'string' ? d.encryptKey : ''
    }
    this.byImei.set(entry.imei, entry)
    return entry
  }

  get (imei) {
    return this.byImei.get(imei) || null
  }

  first () {
    return this.byImei.values().next().value || null
  }

  findByCredentials (username, password) {
    for (const d of this.byImei.values()) {
      if (credentialsMatch(d, username, password)) return d
    }
    return null
  }

  // The values a bootstrap answer template may name as ${device.…}.
  templateView (d) {
    return { imei: d.imei, username: d.username, password: d.passwords[0], encryptType: d.encryptType, encryptKey: d.encryptKey }
  }
}

function sameBytes (a, b) {
  const x = Buffer.isBuffer(a) ? a : Buffer.from(a, 'utf8')
  const y = Buffer.isBuffer(b) ? b : Buffer.from(b, 'utf8')
  return x.length === y.length && crypto.timingSafeEqual(x, y)
}

function credentialsMatch (device, username, password) {
  if (typeof username !== 'string' || !Buffer.isBuffer(password)) return false
  if (!sameBytes(device.username, username)) return false
  return device.passwords.some(p => sameBytes(p, password))
}

module.exports = { Devices, credentialsMatch }
