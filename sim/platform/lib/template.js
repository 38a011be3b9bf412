'use strict'

// Answers in the scenario are templates: a text that is exactly one
// "${name}" takes the value of that name with its own type (so a port stays
// a number); "${name}" inside a longer text is replaced by the value's text.
// "${now}" is the current Unix time in seconds and "${now+N}" / "${now-N}"
// that time moved by N seconds.

const PLACEHOLDER = /\$\{([A-Za-z0-9_.+-]+)\}/g
const WHOLE = /^\$\{([A-Za-z0-9_.+-]+)\}$/

function lookup (name, vars) {
  const m = /^now([+-][0-9]+)?$/.exec(name)
  if (m) return Math.floor(Date.now() / 1000) + (m[1] ? parseInt(m[1], 10) : 0)
  let v = vars
  for (const part of name.split('.')) {
    if (v === null || typeof v !== 'object' || !Object.prototype.hasOwnProperty.call(v, part)) {
      throw new Error(`unknown template value \${${name}}`)
    }
    v = v[part]
  }
  return v
}

function expand (value, vars) {
  if (typeof value === 'string') {
    const whole = WHOLE.exec(value)
    if (whole) return lookup(whole[1], vars)
    return value.replace(PLACEHOLDER, (_, name) => String(lookup(name, vars)))
  }
  if (Array.isArray(value)) return value.map(v => expand(v, vars))
  if (value !== null && typeof value === 'object') {
    const out = {}
    for (const [k, v] of Object.entries(value)) out[k] = expand(v, vars)
    return out
  }
  return value
}

module.exports = { expand }
