'use strict'

// The platform's programs load npm packages that "npm ci" puts in
// sim/platform/node_modules. Where they are missing, Node's own error names a
// module and a stack; this says what to do instead.

function missingPackages (program, err) {
  if (!err || err.code !== 'MODULE_NOT_FOUND') return false
  const first = String(err.message).split('\n')[0]
  console.error(`${program}: ${first}: the local platform's npm packages are missing or incomplete; ` +
    'run "npm ci" in sim/platform (or bash scripts/install-deps.sh)')
  return true
}

module.exports = { missingPackages }
