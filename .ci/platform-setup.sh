#!/usr/bin/env bash
# Installs what the local platform (sim/platform) needs on a fresh Debian
# machine: Node.js with npm, the openssl command, and the platform's npm
# packages exactly as sim/platform/package-lock.json pins them.
# Run as root after "apt-get update".
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Only what is missing: a machine may carry a Node.js build that ships its
# own npm, and Debian's npm package cannot be installed beside it.
missing=()
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v openssl >/dev/null 2>&1 || missing+=(openssl)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "platform-setup: installing ${missing[*]}"
  # The set-up's apt-get, which waits for apt's lock as every install here does.
  source "$repo/scripts/install-deps.sh"
  DEBIAN_FRONTEND=noninteractive xrv_apt_get install -y "${missing[@]}"
fi

echo "platform-setup: node $(node --version), npm $(npm --version), $(openssl version)"
cd "$repo/sim/platform"
npm ci --no-audit --no-fund
