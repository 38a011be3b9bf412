#!/usr/bin/env bash
# Installs everything the build, the tests and the simulated run need on a fresh
# Debian machine. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
apt-get update
# libcurl's GnuTLS flavour: the daemon's HTTPS exchanges need nothing of
# OpenSSL, whose global state the other flavour keeps on the daemon's heap
# (about 400 kB more private dirty memory, measured side by side with
# scripts/build-curl-flavour.sh and scripts/measure.sh --beside). The MQTT side
# uses Mbed TLS. clang-format: the layout check (scripts/format.sh) and the test
# that the README's reference reads the sources whatever their layout.
apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libcurl4-gnutls-dev libmbedtls-dev libcjson-dev libnanopb-dev nanopb \
  openssl python3 python3-cryptography iproute2 procps ejabberd
for s in .ci/*-setup.sh; do
  if [ -e "$s" ]; then bash "$s"; fi
done
