#!/usr/bin/env bash
# Runs the daemon on the simulated module, with the local platform, in a fresh
# temporary root. The simulated module's console stays in front: type AT
# commands as the notebook would (AT+CFSN, AT+QXRVL...), "status", or "quit".
# The daemon's log and the platform's ready line are shown as they come.
#   --for SECONDS   run without a console and stop after that long
#   --scenario FILE start state of the module (default sim/scenarios/demo.scenario)
#   --keep          keep the run root afterwards (it is removed otherwise)
set -euo pipefail
duration=""
scenario=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --for) duration="$2"; shift 2 ;;
    --scenario) scenario="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--for SECONDS] [--scenario FILE] [--keep]" >&2; exit 2 ;;
  esac
done
# A scenario named relative to where the caller stands is found from there.
if [ -n "$scenario" ]; then
  [ -f "$scenario" ] || { echo "error: scenario file not found: $scenario" >&2; exit 2; }
  scenario=$(realpath "$scenario")
fi
cd "$(dirname "$0")/.."
scenario="${scenario:-$PWD/sim/scenarios/demo.scenario}"

# The first build takes minutes: show its progress; a failed build stops the run.
echo "building (build/dev)..."
cmake --preset dev >/dev/null || { echo "error: configuring the build failed (run: cmake --preset dev)" >&2; exit 1; }
cmake --build --preset dev -j"$(nproc)" || { echo "error: the build failed; see above" >&2; exit 1; }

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
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then
    echo "run root kept: $root"
  else
    rm -rf -- "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What a leftover run (or anything else) holds makes this run fail later with an
# unclear message: say plainly what holds it, and stop before starting anything.
port_holder() {
  ss -Hltnp "sport = :$1" 2>/dev/null | sed -n 's/.*users:(\(.*\))$/\1/p' | head -n1
}
netlink_holder() {
  local inode pid
  inode=$(awk -v id="$1" 'NR > 1 && $3 == id { print $NF; exit }' /proc/net/netlink 2>/dev/null)
  [ -n "$inode" ] || return 0
  for pid in /proc/[0-9]*; do
    if ls -l "$pid/fd" 2>/dev/null | grep -q "socket:\[$inode\]"; then
      echo "pid ${pid#/proc/} ($(tr '\0' ' ' <"$pid/cmdline" | cut -c1-80))"; return 0
    fi
  done
  echo "inode $inode (owner not visible)"
}
busy=0
if [ -n "$(ss -Hltn "sport = :$XRV_PORT_AT" 2>/dev/null)" ]; then
  echo "error: TCP port $XRV_PORT_AT (AT service) is already in use by: $(port_holder "$XRV_PORT_AT")" >&2
  busy=1
fi
for nl in "EC_SIM 4294901777" "EC_IRQ 4294901776"; do
  name=${nl% *} id=${nl#* }
  var="XRV_NLPORT_$name"; [ -n "${!var:-}" ] && id=$((${!var}))
  holder=$(netlink_holder "$id")
  if [ -n "$holder" ]; then
    echo "error: netlink port id $id ($name) is already in use by: $holder" >&2
    busy=1
  fi
done
[ "$busy" = 0 ] || { echo "stop that run (or choose other ports: XRV_PORT_AT, XRV_NLPORT_EC_SIM, XRV_NLPORT_EC_IRQ) and try again" >&2; exit 1; }

# The local platform: broker, HTTPS services, NTP; its ready line tells the ports.
sim/platform/bin/xrv-platform --root "$root" --ignore-stdin >"$root/platform.ready" 2>"$root/platform.err" &
platform=$!
pids+=("$platform")
for _ in $(seq 1 300); do
  [ -s "$root/platform.ready" ] && break
  kill -0 "$platform" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$root/platform.ready" ]; then
  echo "error: the local platform did not start:" >&2
  if [ -s "$root/platform.err" ]; then sed 's/^/  /' "$root/platform.err" >&2
  else echo "  (no reason given; it was still silent after 30 s)" >&2; fi
  if [ ! -d sim/platform/node_modules ]; then
    echo "  its npm packages are missing: run bash scripts/install-deps.sh (or npm ci in sim/platform)" >&2
  fi
  exit 1
fi
echo "platform: $(head -n1 "$root/platform.ready")"
# The daemon's network time comes from the platform's NTP responder.
ntp=$(sed -n 's/.*"ntp":"\([^"]*\)".*/\1/p' "$root/platform.ready" | head -n1)
if [ -n "$ntp" ]; then
  export XRV_HOST_NTP_1="${ntp%:*}" XRV_HOST_NTP_2="${ntp%:*}" XRV_PORT_NTP="${ntp##*:}"
fi

# The daemon, logging to the DIAG channel's file under the root.
XRV_DIAG_LOG="$root/diag.log" build/dev/quor_framework_pc/quor_framework_pc &
daemon=$!
pids+=("$daemon")
touch "$root/diag.log"
# tail follows the daemon: it ends with it, and the filter ends with tail.
tail --pid="$daemon" -n +1 -F "$root/diag.log" 2>/dev/null | sed -u 's/^/daemon: /' &
pids+=($!)

sim=(build/dev/sim/module_sim/xrv-module-sim --root "$root" --scenario "$scenario" --at-port "$XRV_PORT_AT")
if [ -n "$duration" ]; then
  # No console: the module runs until it is told to stop; stop it (and the rest)
  # once the run's length is over.
  "${sim[@]}" </dev/null &
  pids+=($!)
  sleep "$duration"
else
  "${sim[@]}"
fi
