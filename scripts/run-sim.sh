#!/usr/bin/env bash
# Runs the daemon on the simulated module, with the local platform, in a fresh
# temporary root. A console stays in front (sim/console/xrv-run-console.js): it
# prints one line per step of the road as it happens, from the daemon's log and
# the platform's records, and offers the peer's side as commands: type help
# (platform actions and configuration, SMS wake-up, host power and USB, EC
# events, the broker, host AT commands as the notebook sends them).
#   --for SECONDS   run without a console and stop after that long
#   --scenario FILE start state of the module (default sim/scenarios/demo.scenario)
#   --keep          keep the run root afterwards (it is removed otherwise)
#   --switch-off    start with the feature switch off (the client does not start)
#   --not-activated start with the POC not activated (the managers do not start)
#   --no-reports    leave the periodic real-time report off, as a new module has it
#   --no-build      run the build as it stands (XRV_BUILD_DIR, default build/dev)
# The root starts with the feature switch on, the POC activated in the IoT service mode (diagnosis on), working-mode
# times of a minute or two and the real-time report on (its first report follows
# the platform connect by a second, the next ones come hourly). A module reboot (AT+QXRVLSER, a POC result, recovery)
# ends the daemon; it is started again in the same root, as after a real reboot.
set -euo pipefail
duration=""
scenario=""
keep=0
seed_opts=()
reports=(--reports)
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --for) duration="$2"; shift 2 ;;
    --scenario) scenario="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --switch-off) seed_opts+=(--switch-off); shift ;;
    --not-activated) seed_opts+=(--not-activated); shift ;;
    --no-reports) reports=(); shift ;;
    --no-build) build=0; shift ;;
    *) echo "usage: $0 [--for SECONDS] [--scenario FILE] [--keep] [--switch-off] [--not-activated] [--no-reports] [--no-build]" >&2; exit 2 ;;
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
bin="${XRV_BUILD_DIR:-build/dev}"
if [ "$build" = 1 ]; then
  echo "building (build/dev)..."
  cmake --preset dev >/dev/null || { echo "error: configuring the build failed (run: cmake --preset dev)" >&2; exit 1; }
  cmake --build --preset dev -j"${XRV_BUILD_JOBS:-$(nproc)}" || { echo "error: the build failed; see above" >&2; exit 1; }
  bin=build/dev
fi
for p in quor_framework_pc/quor_framework_pc sim/module_sim/xrv-module-sim; do
  [ -x "$bin/$p" ] || { echo "error: $bin/$p is not built (run without --no-build)" >&2; exit 1; }
done

# Run roots of earlier runs that were cut short (killed, the machine stopped)
# go before a new one is made: a root whose run is over has no live process
# naming it. Roots kept on purpose (--keep) stay.
runs_dir="${TMPDIR:-/tmp}"
root_in_use() {
  local owner
  owner=$(cat "$1/run-sim.pid" 2>/dev/null || true)
  if [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; then return 0; fi
  grep -lsF -- "$1" /proc/[0-9]*/cmdline /proc/[0-9]*/environ 2>/dev/null | grep -q .
}
for old in "$runs_dir"/xrv_run_*; do
  [ -d "$old" ] && [ -O "$old" ] && [ ! -L "$old" ] || continue
  [ -e "$old/run-sim.kept" ] && continue
  root_in_use "$old" && continue
  echo "removing the run root of a finished run: $old"
  rm -rf -- "$old"
done

root=$(mktemp -d "$runs_dir/xrv_run_XXXXXX")
echo $$ >"$root/run-sim.pid"
export XRV_ROOT="$root"
port_chosen=${XRV_PORT_AT:+1}
export XRV_PORT_AT="${XRV_PORT_AT:-40096}"
# The notebook maker variant follows the simulated EC's protocol: brix is OEM 2.
if grep -Eq '^[[:space:]]*protocol[[:space:]]*=[[:space:]]*brix' "$scenario"; then export XRV_OEM=2; fi
echo "run root: $root"
pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then
    rm -f -- "$root/run-sim.pid"
    : >"$root/run-sim.kept"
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
# The port's other sockets: a connection that holds it as its own end (an
# outgoing one that got it from the ephemeral range, or one still in TIME-WAIT)
# keeps the AT service from listening there as well.
port_connection() {
  ss -Hantp "sport = :$1" 2>/dev/null | awk '$1 != "LISTEN" { print $1 " to " $5 (NF > 5 ? " " $6 : ""); exit }'
}
busy=0
if [ -n "$(ss -Hltn "sport = :$XRV_PORT_AT" 2>/dev/null)" ]; then
  echo "error: TCP port $XRV_PORT_AT (AT service) is already in use by: $(port_holder "$XRV_PORT_AT")" >&2
  busy=1
elif conn=$(port_connection "$XRV_PORT_AT") && [ -n "$conn" ]; then
  if [ -n "$port_chosen" ]; then
    echo "error: TCP port $XRV_PORT_AT (AT service) is held by a connection: $conn" >&2
    busy=1
  else
    # Nobody serves there: the default port only, so take the next free one.
    for p in $(seq $((XRV_PORT_AT + 1)) $((XRV_PORT_AT + 200))); do
      if [ -z "$(ss -Hant "sport = :$p" 2>/dev/null)" ]; then
        echo "TCP port $XRV_PORT_AT is held by a connection ($conn); the AT service takes port $p"
        export XRV_PORT_AT=$p
        break
      fi
    done
  fi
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
echo "AT service on 127.0.0.1:$XRV_PORT_AT"

# The local platform: broker, HTTPS services, NTP; its ready line tells the ports.
# It knows the scenario's module as its device, with a password made for this run.
imei=$(awk -F= '/^\[/{s=$0} s=="[identity]" && $1~/^[ \t]*imei[ \t]*$/ {gsub(/[ \t]/,"",$2); print $2; exit}' "$scenario")
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
platform_args=(--root "$root" --ignore-stdin)
if [ -n "$imei" ]; then
  printf '{"devices":[{"imei":"%s","username":"xrv-device","password":"%s","encryptType":0,"encryptKey":""}]}\n' \
    "$imei" "$password" >"$root/platform.json"
  platform_args+=(--config "$root/platform.json")
fi
sim/platform/bin/xrv-platform "${platform_args[@]}" >"$root/platform.ready" 2>"$root/platform.err" &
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
# The built-in service URLs (bootstrap, locate) name 127.0.0.1 on the HTTPS port:
# the platform's.
https=$(sed -n 's/.*"https":"\([^"]*\)".*/\1/p' "$root/platform.ready" | head -n1)
if [ -n "$https" ]; then export XRV_PORT_HTTPS="${https##*:}"; fi

# The client's start state (feature switch, POC record, short working-mode
# times), where this tree has the tool that writes it.
if [ -x "$bin"/sim/client_seed/xrv-client-seed ]; then
  "$bin"/sim/client_seed/xrv-client-seed --root "$root" ${seed_opts[@]+"${seed_opts[@]}"} ${reports[@]+"${reports[@]}"}
fi

# The daemon, logging to the DIAG channel's file under the root; the console
# reads that file. A recorded reboot ends it with status 86; it then starts
# again in the same root, as after a real reboot.
run_daemon() {
  local daemon status
  trap 'kill "$daemon" 2>/dev/null; exit 0' TERM
  while :; do
    XRV_DIAG_LOG="$root/diag.log" XRV_SEAM_REBOOT_EXIT=1 "$bin"/quor_framework_pc/quor_framework_pc &
    daemon=$!
    status=0
    wait "$daemon" || status=$?
    if [ "$status" -ne 86 ]; then
      echo "daemon ended (status $status)"
      return
    fi
    echo "module reboot: the daemon starts again in the same root"
  done
}
touch "$root/diag.log"
# The daemon asks the module for its identity as it starts, as it does on a
# module whose modem is already up: it starts once the simulated module serves.
wait_for_module() {
  local i
  for i in $(seq 1 600); do
    [ -S "$root/dev/socket/xrv_sim_qmi" ] && [ -S "$root/dev/socket/xrv_sim_ctl" ] && return 0
    sleep 0.1
  done
  echo "error: the simulated module did not come up within 60 s; the daemon is not started" >&2
  return 1
}
(wait_for_module && run_daemon) &
pids+=($!)

# The console runs the simulated module as its child and ends it with itself.
sim=("$bin"/sim/module_sim/xrv-module-sim --root "$root" --scenario "$scenario" --at-port "$XRV_PORT_AT")
console=(node sim/console/xrv-run-console.js --root "$root" --platform "$root/platform.ready"
         --daemon-log "$root/diag.log" --daemon-bin "$bin"/quor_framework_pc/quor_framework_pc
         --scenario "$scenario")
# The console runs in the background and is waited for, so that a TERM or INT
# sent to this script alone (kill, timeout) ends the run at once, every process
# of it included, and not only once the console has ended by itself.
status=0
if [ -n "$duration" ]; then
  # No console input: stop everything once the run's length is over.
  "${console[@]}" --for "$duration" -- "${sim[@]}" </dev/null &
else
  "${console[@]}" -- "${sim[@]}" <&0 &
fi
console_pid=$!
pids+=("$console_pid")
wait "$console_pid" || status=$?
exit "$status"
