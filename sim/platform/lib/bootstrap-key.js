'use strict'

// The bootstrap key that proves a device to the bootstrap service: the MD5
// digest of prefix + IMEI + suffix (the two constants are shared with the
// device), of which the middle eight bytes (4 to 11) are written as 16
// lowercase hexadecimal digits.

const crypto = require('crypto')

function bootstrapKey (imei, prefix, suffix) {
  const digest = crypto.createHash('md5').update(prefix + imei + suffix, 'latin1').digest()
  return digest.subarray(4, 12).toString('hex')
}

// Constant-time comparison of a received key with the expected one.
function keyMatches (received, expected) {
  if (typeof received !== 'string' || received.length !== expected.length) return false
  return crypto.timingSafeEqual(Buffer.from(received, 'latin1'), Buffer.from(expected, 'latin1'))
}

module.exports = { bootstrapKey, keyMatches }
