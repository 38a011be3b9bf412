#!/usr/bin/env bash
# Runs the daemon on the simulated module, with the local platform, in a fresh
# temporary root. The simulated module's console stays in front: type AT
# commands as the notebook would (AT+CFSN, AT+QXRVL...), "status", or "quit".
# The daemon's log and the platform's ready line are shown as they come.
#   --for SECONDS   run without a console and stop after that long
#   --scenario FILE start state of the module (default sim/scenarios/demo.scenario)
#   --switch-off    start with the feature switch off (the client does not start)
#   --not-activated start with the POC not activated (the managers do not start)
# The root starts with the feature switch on, the POC activated and working-mode
# times of a minute or two. A module reboot (AT+QXRVLSER, a POC result, recovery)
# ends the daemon; it is started again in the same root, as after a real reboot.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=""
scenario="sim/scenarios/demo.scenario"
seed_opts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --for) duration="$2"; shift 2 ;;
    --scenario) scenario="$2"; shift 2 ;;
    --switch-off) seed_opts+=(--switch-off); shift ;;
    --not-activated) seed_opts+=(--not-activated); shift ;;
    *) echo "usage: $0 [--for SECONDS] [--scenario FILE] [--switch-off] [--not-activated]" >&2; exit 2 ;;
  esac
done

cmake --preset dev >/dev/null
cmake --build --preset dev -j"${XRV_BUILD_JOBS:-4}" >/dev/null

root=$(mktemp -d /tmp/xrv_run_XXXXXX)
export XRV_ROOT="$root"
export XRV_PORT_AT="${XRV_PORT_AT:-40096}"
# The notebook maker variant follows the simulated EC's protocol: brix is OEM 2.
if grep -Eq '^[[:space:]]*protocol[[:space:]]*=[[:space:]]*brix' "$scenario"; then export XRV_OEM=2; fi
echo "run root: $root (AT service on 127.0.0.1:$XRV_PORT_AT)"
pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -s "$root/daemon.pid" ]; then kill "$(cat "$root/daemon.pid")" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  echo "run root kept: $root"
}
trap cleanup EXIT INT TERM

# The local platform: broker, HTTPS services, NTP; its ready line tells the ports.
sim/platform/bin/xrv-platform --root "$root" --ignore-stdin >"$root/platform.ready" 2>"$root/platform.err" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$root/platform.ready" ] && break; sleep 0.1; done
echo "platform: $(head -n1 "$root/platform.ready")"
# The daemon's network time comes from the platform's NTP responder.
ntp=$(sed -n 's/.*"ntp":"\([^"]*\)".*/\1/p' "$root/platform.ready" | head -n1)
if [ -n "$ntp" ]; then
  export XRV_HOST_NTP_1="${ntp%:*}" XRV_HOST_NTP_2="${ntp%:*}" XRV_PORT_NTP="${ntp##*:}"
fi

# The client's start state: feature switch, POC record, short working-mode times.
build/dev/sim/client_seed/xrv-client-seed --root "$root" ${seed_opts[@]+"${seed_opts[@]}"}

# The daemon, logging to the DIAG channel's file under the root. A recorded reboot
# ends it with status 86; it then starts again in the same root.
run_daemon() {
  while :; do
    XRV_DIAG_LOG="$root/diag.log" XRV_SEAM_REBOOT_EXIT=1 build/dev/quor_framework_pc/quor_framework_pc &
    echo $! >"$root/daemon.pid"
    status=0
    wait "$!" || status=$?
    if [ "$status" -ne 86 ]; then
      echo "daemon ended (status $status)"
      return
    fi
    echo "module reboot: the daemon starts again in the same root"
  done
}
touch "$root/diag.log"
run_daemon &
pids+=($!)
tail -n +1 -F "$root/diag.log" 2>/dev/null | sed -u 's/^/daemon: /' &
pids+=($!)

sim=(build/dev/sim/module_sim/xrv-module-sim --root "$root" --scenario "$scenario" --at-port "$XRV_PORT_AT")
if [ -n "$duration" ]; then
  # No console: keep its input open for the run's length, then end it.
  sleep "$duration" | "${sim[@]}"
else
  "${sim[@]}"
fi
