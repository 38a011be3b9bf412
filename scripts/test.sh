#!/usr/bin/env bash
# Builds everything and runs all tests; then runs each fuzz target briefly over
# its seed corpus as a regression check. Each stage prints how long it took.
# XRV_JOBS sets the parallelism of builds and tests (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${XRV_JOBS:-$(nproc)}
stage_start=$(date +%s)
stage_done() {
  echo "test.sh: $1 $(($(date +%s) - stage_start)) s"
  stage_start=$(date +%s)
}
cmake --preset dev
cmake --build --preset dev -j"$jobs"
stage_done "dev build"
# The tests must keep to their temporary roots: none of the system's own
# absolute paths may appear or change on this machine because of them. The
# listing holds each path's type, size and modification time, so a write to a
# path that was already there shows as well as a new one.
guarded=(/data/ulvex /data/xrv_pal_ipc_server.sock /data/xrv_pal_at_client.sock /data/xrv_pal_fwa.sock
         /data/quor_mbedtls
         /ulvex_current_log.txt /ulvex_previous_log.txt /ulvex_oldest_log.txt
         /dev/socket /dev/i2c-3 /dev/quor_gpio_ctl /dev/quor_ulvex_ctl /dev/quor_wdis_ctl
         /etc/ulvex_main_switch_flag.cfg /etc/ca.crt /etc/client.crt /etc/client.key
         /etc/aws-ca_bootstrap.pem /etc/aws-ca_logging.pem /etc/dqn.cer /etc/tarvix.cer /etc/smdp+.cer
         /etc/resolv.conf
         /sys/power/wake_lock /sys/power/wake_unlock /run/xrv_iface
         /sys/devices/platform/8a00000.ssusb /sys/devices/virtual/net/rmnet_data0
         /seam /platform /smdp
         "${TMPDIR:-/tmp}"/xrv_root "${TMPDIR:-/tmp}"/xrv_root_*)
guard_listing() {
  local existing=() p
  for p in "${guarded[@]}"; do [ -e "$p" ] || [ -L "$p" ] && existing+=("$p"); done
  [ ${#existing[@]} -eq 0 ] && return 0
  { find "${existing[@]}" -xdev -printf '%p %y %s %T@\n' 2>/dev/null || true; } | sort
}
before=$(guard_listing)
# A test that fails is run once more, after the others, so that one slowed past
# its limits by a loaded machine fails only when it fails twice; its first
# failure stays in the output above.
rc=0
ctest --preset dev -j"$jobs" || rc=$?
if [ "$rc" != 0 ]; then
  echo "dev tests: running the failed tests once more"
  rc=0
  ctest --preset dev -j"$jobs" --rerun-failed || rc=$?
  [ "$rc" = 0 ] || { echo "dev tests: FAILED twice: the tests above"; exit "$rc"; }
fi
stage_done "dev tests"
# A default run root made during the tests is new since the first expansion.
guarded+=("${TMPDIR:-/tmp}"/xrv_root_*)
after=$(guard_listing)
if [ "$before" != "$after" ]; then
  echo "tests wrote outside their roots (path type size mtime, before then after):"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi

if [ -n "$(find fuzz -name '*_fuzz.cpp' -print -quit)" ]; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j"$jobs"
  stage_done "fuzz build"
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
  stage_done "fuzz runs"
fi
