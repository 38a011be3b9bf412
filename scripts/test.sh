#!/usr/bin/env bash
# Builds everything and runs all tests; then runs each fuzz target briefly over
# its seed corpus as a regression check.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset dev
cmake --build --preset dev -j"$jobs"
# The tests must keep to their temporary roots: none of the system's own
# absolute paths may appear on this machine because of them.
guarded=(/data/ulvex /data/xrv_pal_ipc_server.sock /data/xrv_pal_at_client.sock /data/xrv_pal_fwa.sock
         /ulvex_current_log.txt /ulvex_previous_log.txt /ulvex_oldest_log.txt /dev/socket/quor_qbi_domain_socket
         /data/quor_mbedtls /etc/ulvex_main_switch_flag.cfg)
before=$(ls -d "${guarded[@]}" 2>/dev/null || true)
ctest --preset dev -j"$jobs"
after=$(ls -d "${guarded[@]}" 2>/dev/null || true)
if [ "$before" != "$after" ]; then
  echo "tests wrote outside their roots:"; echo "$after"; exit 1
fi

if [ -n "$(find fuzz -name '*_fuzz.cpp' -print -quit)" ]; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j"$jobs"
  for bin in build/fuzz/fuzz/*_fuzz; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    src=$(find fuzz -name "${name}.cpp" | head -n1)
    corpus="$(dirname "$src")/${name}_corpus"
    work=$(mktemp -d)
    args=(-runs="${XRV_FUZZ_RUNS:-20000}" -max_len=4096 -artifact_prefix="$work/")
    if [ -d "$corpus" ]; then
      "$bin" "${args[@]}" "$work" "$corpus" >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    else
      "$bin" "${args[@]}" "$work" >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    fi
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$work.log" || echo done)"
    rm -rf "$work" "$work.log"
  done
fi
