#!/usr/bin/env bash
# Runs the daemon on the simulated module in a fresh temporary root and shows its
# log. Stops on Ctrl-C, or after --for SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=""
if [ "${1:-}" = "--for" ]; then duration="$2"; fi

cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" >/dev/null

root=$(mktemp -d /tmp/xrv_run_XXXXXX)
echo "run root: $root"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

XRV_ROOT="$root" XRV_DIAG_LOG="$root/diag.log" build/dev/quor_framework_pc/quor_framework_pc &
pids+=($!)

tail -n +1 -F "$root/diag.log" 2>/dev/null &
pids+=($!)

if [ -n "$duration" ]; then
  sleep "$duration"
else
  wait "${pids[0]}"
fi
