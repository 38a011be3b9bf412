#!/usr/bin/env bash
# Runs the daemon on the simulated module, with the local platform, in a fresh
# temporary root. A console stays in front (sim/console/xrv-run-console.js): it
# runs the simulated module and the daemon, prints one line per step of the road
# as it happens (from the daemon's log and the platform's records), counts down
# the long waits, and offers the peer's side as commands: type help (platform
# actions and configuration, SMS wake-up, host power and USB, EC events, the
# broker, host AT commands as the notebook sends them).
# The root starts with the feature switch on, the POC activated in the IoT service mode (diagnosis on), working-mode
# times of a minute or two and the real-time report on (its first report follows
# the platform connect by a few seconds, the next ones come hourly). A module reboot (AT+QXRVLSER, a POC result,
# recovery) ends the daemon; the console starts it again in the same root, as after a real reboot.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: run-sim.sh [--for SECONDS] [--scenario FILE] [--keep | --root DIR]
                  [--switch-off] [--not-activated] [--no-reports] [--no-build]
  --for SECONDS   run without a console and stop that many seconds after the
                  console starts, at the time its lines show as SECONDS (they
                  count from 0.0s, after the build and the platform's start)
  --scenario FILE start state of the module (default sim/scenarios/demo.scenario)
  --keep          keep the run root afterwards (it is removed otherwise)
  --root DIR      run again on a root an earlier run kept (--keep): nothing is
                  reset or seeded, the daemon finds its records as it left them
  --switch-off    start with the feature switch off (the client does not start)
  --not-activated start with the POC not activated (the managers do not start)
  --no-reports    leave the periodic real-time report off, as a new module has it
  --no-build      run the build as it stands (XRV_BUILD_DIR, default build/dev)
EOF
}
bad_usage() {
  echo "error: $1" >&2
  usage >&2
  exit 2
}

args=("$@")
duration=""
scenario=""
keep=0
again=""
seed_opts=()
reports=(--reports)
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --for|--scenario|--root)
      [ $# -ge 2 ] && [ -n "$2" ] || bad_usage "$1 needs a value"
      case "$1" in
        --for) duration="$2" ;;
        --scenario) scenario="$2" ;;
        --root) again="$2" ;;
      esac
      shift 2 ;;
    --keep) keep=1; shift ;;
    --switch-off) seed_opts+=(--switch-off); shift ;;
    --not-activated) seed_opts+=(--not-activated); shift ;;
    --no-reports) reports=(); shift ;;
    --no-build) build=0; shift ;;
    -h|--help) usage; exit 0 ;;
    *) bad_usage "unknown argument: $1" ;;
  esac
done
# Everything is checked before anything starts.
if [ -n "$duration" ] && ! [[ "$duration" =~ ^[1-9][0-9]{0,6}$ ]]; then
  bad_usage "--for takes a whole number of seconds from 1 to 9999999, not \"$duration\""
fi
if [ -n "$again" ]; then
  [ "$keep" = 0 ] || bad_usage "--keep and --root are alternatives: a root run again with --root stays kept"
  if [ "${#seed_opts[@]}" -gt 0 ] || [ "${#reports[@]}" -eq 0 ]; then
    bad_usage "--switch-off, --not-activated and --no-reports prepare a fresh root; --root runs on a kept one as it is"
  fi
  [ -d "$again" ] || bad_usage "no such run root: $again"
  again=$(realpath "$again")
  # A --keep run still under way has no mark yet: its root is in use, not foreign.
  if [ ! -e "$again/run-sim.kept" ] && [ -e "$again/run-sim.lock" ] && ! flock -n "$again/run-sim.lock" true; then
    echo "error: another run is using $again (a --keep run still under way: run again on it once it has ended)" >&2
    exit 1
  fi
  [ -e "$again/run-sim.kept" ] || bad_usage "$again is not a run root kept by run-sim.sh --keep"
fi
# A scenario named relative to where the caller stands is found from there.
if [ -n "$scenario" ]; then
  [ -f "$scenario" ] || { echo "error: scenario file not found: $scenario" >&2; exit 2; }
  scenario=$(realpath "$scenario")
fi
for tool in setpriv flock ss node; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (run bash scripts/install-deps.sh)" >&2; exit 1; }
done

# A daemon ended by a signal leaves its System V message queues and its named
# semaphores; the queues it never used name no process and cannot be traced
# back to it. As root a run therefore has an IPC namespace and a /dev/shm of
# its own, which end with its last process, however the run ends (as the
# tests' runs do). XRV_RUN_IPC=shared keeps the machine's (as a user other
# than root always does): what can be traced to a process of the run is
# removed as it ends.
if [ "${XRV_RUN_IPC:-}" != shared ] && [ "${XRV_RUN_IPC:-}" != own ] && [ "$(id -u)" = 0 ] &&
   unshare --ipc --mount --propagation private true 2>/dev/null; then
  XRV_RUN_IPC=own exec unshare --ipc --mount --propagation private -- bash "$(realpath "$0")" ${args[@]+"${args[@]}"}
fi
if [ "${XRV_RUN_IPC:-}" = own ]; then
  mount -t tmpfs -o mode=1777,size=64m xrv_run_shm /dev/shm 2>/dev/null ||
    echo "note: no /dev/shm of this run's own: the daemon's named semaphores go to the machine's"
fi
cd "$(dirname "$0")/.."
if [ -z "$scenario" ] && [ -n "$again" ] && [ -f "$again/run-sim.scenario" ]; then
  scenario=$(cat "$again/run-sim.scenario")
  [ -f "$scenario" ] || { echo "error: the kept root's scenario is gone: $scenario (give --scenario)" >&2; exit 2; }
fi
scenario="${scenario:-$PWD/sim/scenarios/demo.scenario}"

# A kept root that another run is using is refused before anything is built;
# its lock, once taken, stays with this run's processes.
if [ -n "$again" ]; then
  exec {lock_fd}>>"$again/run-sim.lock"
  flock -w 2 "$lock_fd" || { echo "error: another run is using $again" >&2; exit 1; }
fi
# The platform's packages are checked before a build that would be of no use without them.
if [ ! -d sim/platform/node_modules ]; then
  echo "error: the local platform's npm packages are missing: run bash scripts/install-deps.sh (or npm ci in sim/platform)" >&2
  exit 1
fi

# What another run (or anything else) holds makes this run fail later with an
# unclear message. A port or netlink id the caller chose is checked, and what
# holds it named; the defaults give way to free ones, so that runs and test
# suites share a machine.
port_holder() {
  ss -Hltnp "sport = :$1" 2>/dev/null | sed -n 's/.*users:(\(.*\))$/\1/p' | head -n1
}
# The port's other sockets: a connection that holds it as its own end (an
# outgoing one that got it from the ephemeral range, or one still in TIME-WAIT)
# keeps the AT service from listening there as well.
port_connection() {
  ss -Hantp "sport = :$1" 2>/dev/null | awk '$1 != "LISTEN" { print $1 " to " $5 (NF > 5 ? " " $6 : ""); exit }'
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
netlink_taken() { awk -v id="$1" 'NR > 1 && $3 == id { found = 1 } END { exit !found }' /proc/net/netlink 2>/dev/null; }

busy=0
if [ -n "${XRV_PORT_AT:-}" ]; then
  if [ -n "$(ss -Hltn "sport = :$XRV_PORT_AT" 2>/dev/null)" ]; then
    echo "error: TCP port $XRV_PORT_AT (AT service) is already in use by: $(port_holder "$XRV_PORT_AT")" >&2
    busy=1
  elif conn=$(port_connection "$XRV_PORT_AT") && [ -n "$conn" ]; then
    echo "error: TCP port $XRV_PORT_AT (AT service) is held by a connection: $conn" >&2
    busy=1
  fi
  at_port=$XRV_PORT_AT
else
  # The module takes the first port from 40096 on that its listener can bind:
  # the bind itself claims the port, so neither a run starting at the same
  # moment nor an outgoing connection given the port in the meantime can take
  # it between a look and the bind. The console tells the daemon the port.
  at_port=40096+
fi
if [ -n "${XRV_NLPORT_EC_SIM:-}${XRV_NLPORT_EC_IRQ:-}" ]; then
  for nl in "EC_SIM 4294901777" "EC_IRQ 4294901776"; do
    name=${nl% *} id=${nl#* }
    var="XRV_NLPORT_$name"; [ -n "${!var:-}" ] && id=$((${!var}))
    holder=$(netlink_holder "$id")
    if [ -n "$holder" ]; then
      echo "error: netlink port id $id ($name) is already in use by: $holder" >&2
      busy=1
    fi
  done
fi
[ "$busy" = 0 ] || { echo "stop that run (or choose other ports: XRV_PORT_AT, XRV_NLPORT_EC_SIM, XRV_NLPORT_EC_IRQ) and try again" >&2; exit 1; }

# Reads the build's output: ninja's "[done/total] step" lines become one line
# of progress every $1 seconds and one at the end; anything else (a warning, an
# error) passes as it comes. A step that runs longer than that (a large file,
# a link) gets its line all the same: a slow machine shows how far it is, and
# is not taken for one that hangs.
build_progress() {
  local every=$1 start=$SECONDS shown=$SECONDS done=0 total="" line rc part=""
  while :; do
    line=""
    if IFS= read -r -t "$every" line; then
      line=$part$line part=""
      if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
        done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
        if ((SECONDS - shown >= every || done == total)); then
          echo "build: $done of $total steps done, $((SECONDS - start)) s so far"
          shown=$SECONDS
        fi
      else
        printf '%s\n' "$line"
      fi
      continue
    else
      rc=$?
    fi
    # read ends with more than 128 when its time is up, else at the end of the
    # output. What it read of a line before its time was up is the start of that
    # line, kept for the rest of it.
    if ((rc <= 128)); then
      line=$part$line
      [ -z "$line" ] || printf '%s\n' "$line"
      break
    fi
    part+=$line
    echo "build: ${total:+$done of $total steps done, }$((SECONDS - start)) s so far, a step still running"
    shown=$SECONDS
  done
}

# A run needs the library, the daemon, the simulated module and the seed tool;
# the tests and benchmarks are left to scripts/test.sh. A fresh clone's build
# of them takes minutes, as many as its CPU time over the build jobs that
# really run at once (README, Running the system, gives a named machine's
# figures); a line every XRV_BUILD_PROGRESS_S seconds (15) says how far it is.
# A failed build stops the run.
bin="${XRV_BUILD_DIR:-build/dev}"
if [ "$build" = 1 ]; then
  jobs=${XRV_BUILD_JOBS:-$(nproc)}
  every=${XRV_BUILD_PROGRESS_S:-15}
  [[ $every =~ ^[1-9][0-9]{0,3}$ ]] || every=15
  echo "building the daemon, the library, the simulated module and the seed tool (build/dev, $jobs jobs);" \
       "on a fresh clone a few minutes on a quiet machine, more on a busy one:" \
       "a line every $every s says how far it is"
  cmake --preset dev >/dev/null || { echo "error: configuring the build failed (run: cmake --preset dev)" >&2; exit 1; }
  cmake --build --preset dev -j"$jobs" --target quor_framework_pc xrv-module-sim xrv-client-seed 2>&1 |
    build_progress "$every" || { echo "error: the build failed; see above" >&2; exit 1; }
  bin=build/dev
fi
for p in quor_framework_pc/quor_framework_pc sim/module_sim/xrv-module-sim sim/client_seed/xrv-client-seed; do
  [ -x "$bin/$p" ] || { echo "error: $bin/$p is not built (run without --no-build)" >&2; exit 1; }
done

# Every run holds a lock on its root for as long as any process of it lives:
# the processes it starts inherit the lock's descriptor. A root whose lock is
# free belongs to a run that is over (cut short: killed, the machine stopped)
# and goes before a new one is made. Roots kept on purpose (--keep) stay.
runs_dir="${TMPDIR:-/tmp}"
root_in_use() {
  if [ -e "$1/run-sim.lock" ]; then
    ! flock -n "$1/run-sim.lock" true
  else
    # No lock file yet: a run is making it this moment, unless the root is old.
    [ -n "$(find "$1" -maxdepth 0 -newermt '-60 seconds' 2>/dev/null)" ]
  fi
}
for old in "$runs_dir"/xrv_run_*; do
  [ -d "$old" ] && [ -O "$old" ] && [ ! -L "$old" ] || continue
  # The folder where runs of an earlier version of this script claim their
  # ports is no root: its lock files must outlive the runs that hold them.
  [ "${old##*/}" = xrv_run_ports ] && continue
  [ -e "$old/run-sim.kept" ] && continue
  [ "$old" = "$again" ] && continue
  root_in_use "$old" && continue
  echo "removing the run root of a finished run: $old (the run is gone and left it behind)"
  rm -rf -- "$old"
done

pids=()
root=""
# The end of the run speaks to a terminal or a reader that may be gone: a
# closed window refuses writes (EIO), a reader that ended raises SIGPIPE. A
# line that cannot be written is dropped; the end goes on.
tell() { printf '%s\n' "$*" 2>/dev/null || true; }
cleanup() {
  # Nothing stops the end half way: not a failed write, nor the hang-up a
  # closed terminal sends again (the shell the run was typed into passes its
  # own on, and the kernel sends one more as that shell ends).
  set +e
  trap '' HUP PIPE
  trap - EXIT INT TERM
  # The console first (the last one started), then the platform it reads: a
  # platform that ends first would be a fault to the console.
  local i pid ended
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  # Each program's end is said, the platform's too (the console says the
  # module's and the daemon's): its status, or the signal that ended it.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    ended=0
    wait "$pid" 2>/dev/null || ended=$?
    if [ "$pid" = "${platform:-}" ]; then
      if [ "$ended" -gt 128 ] && [ "$ended" -lt 160 ]; then
        tell "platform: ended (SIG$(kill -l "$((ended - 128))" 2>/dev/null || echo "$((ended - 128))"))"
      else
        tell "platform: ended ($ended)"
      fi
    fi
  done
  wait 2>/dev/null || true
  [ -n "$root" ] || return 0
  if [ "$keep" = 1 ]; then
    : >"$root/run-sim.kept"
    tell "run root kept: $root (run again on it: bash scripts/run-sim.sh --root $root)"
  else
    rm -rf -- "$root"
    tell "run root removed: $root"
  fi
}
# Every end of the script from here on ends the run: the processes it started,
# then its root (removed, or kept with --keep), made just below.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A terminal that goes away (its window closed) ends the run as a TERM does;
# the hang-ups that follow the first are ignored at once.
trap 'trap "" HUP; exit 129' HUP

# Another run starting now looks at the locks as well, taking a free one for a
# moment: a new root's lock is taken under another name and moved into place
# held (a kept root's lock was taken above).
if [ -n "$again" ]; then
  root=$again
  keep=1
else
  root=$(mktemp -d "$runs_dir/xrv_run_XXXXXX")
  exec {lock_fd}>>"$root/run-sim.lock.new"
  if ! flock -n "$lock_fd" || ! mv -- "$root/run-sim.lock.new" "$root/run-sim.lock"; then
    echo "error: another run is using $root" >&2
    exit 1
  fi
fi
echo "$scenario" >"$root/run-sim.scenario"
export XRV_ROOT="$root"
# The notebook maker variant follows the simulated EC's protocol: brix is OEM 2.
if grep -Eq '^[[:space:]]*protocol[[:space:]]*=[[:space:]]*brix' "$scenario"; then export XRV_OEM=2; fi
echo "run root: $root${again:+ (again, as the last run left it)}"

if [ -z "${XRV_NLPORT_EC_SIM:-}${XRV_NLPORT_EC_IRQ:-}" ]; then
  # Ids of this run alone: a range no test suite uses, at a place given by this
  # script's process id (unique among the live runs), stepping past ids a run
  # cut short may still hold. The ids of a run are its own; the daemon and the
  # simulated module learn them from the environment.
  base=$((0x5A000000 + ($$ & 0xFFFFF) * 2))
  for _ in $(seq 1 64); do
    if ! netlink_taken "$base" && ! netlink_taken "$((base + 1))"; then break; fi
    base=$((base + 0x200000))
  done
  export XRV_NLPORT_EC_IRQ=$base XRV_NLPORT_EC_SIM=$((base + 1))
fi
if [ "$at_port" = 40096+ ]; then
  echo "AT service: the module takes 127.0.0.1:40096 or, when anything holds that, the next free port;" \
       "EC netlink ids $XRV_NLPORT_EC_IRQ (interrupt line) and $XRV_NLPORT_EC_SIM (EC)"
else
  echo "AT service on 127.0.0.1:$at_port; EC netlink ids ${XRV_NLPORT_EC_IRQ:-4294901776} (interrupt line)" \
       "and ${XRV_NLPORT_EC_SIM:-4294901777} (EC)"
fi

# Each process this script starts ends when the script ends, however it ends:
# a TERM from the kernel follows the script's death (SIGKILL included). The
# command is started by itself in the background, so that its parent is this
# script and not a subshell that would outlive it.
deathsig=(setpriv --pdeathsig TERM --)

# The local platform: broker, HTTPS services, NTP; its ready line tells the ports.
# It knows the scenario's module as its device, with a password made for this run
# (a kept root keeps the one its daemon knows).
imei=$(awk -F= '/^\[/{s=$0} s=="[identity]" && $1~/^[ \t]*imei[ \t]*$/ {gsub(/[ \t]/,"",$2); print $2; exit}' "$scenario")
platform_args=(--root "$root" --ignore-stdin)
if [ -n "$imei" ]; then
  if [ -z "$again" ] || [ ! -s "$root/platform.json" ]; then
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    printf '{"devices":[{"imei":"%s","username":"xrv-device","password":"%s","encryptType":0,"encryptKey":""}]}\n' \
      "$imei" "$password" >"$root/platform.json"
  fi
  platform_args+=(--config "$root/platform.json")
fi
# A kept root's cached settings (the bootstrap's answer, kept for hours) name
# the broker's and the HTTPS services' ports of its last run, which its last
# ready line tells: the platform serves on those again, and a port another
# program holds now is named. They stay in platform.ports.json, also for a run
# whose platform did not start.
kept_ports=""
if [ -n "$again" ]; then
  if [ -s "$root/platform.ready" ]; then
    kept_field() { sed -n "s/.*\"$1\":\"[^\"]*:\([0-9]*\)\".*/\1/p" "$root/platform.ready" | head -n1; }
    mqtts_port=$(kept_field mqtts) mqtt_port=$(kept_field mqtt) https_port=$(kept_field https)
    if [ -n "$mqtts_port" ] && [ -n "$mqtt_port" ] && [ -n "$https_port" ]; then
      printf '{"ports":{"mqtts":%s,"mqtt":%s,"https":%s}}\n' "$mqtts_port" "$mqtt_port" "$https_port" \
        >"$root/platform.ports.json"
    fi
  fi
  if [ -s "$root/platform.ports.json" ]; then
    kept_ports=$(sed -n 's/.*"mqtts":\([0-9]*\),"mqtt":\([0-9]*\),"https":\([0-9]*\).*/\1 \2 \3/p' \
      "$root/platform.ports.json")
    busy=0
    for port in $kept_ports; do
      if [ -n "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]; then
        echo "error: TCP port $port, which the kept root's cached settings name for the local platform, is in use by:" \
             "$(port_holder "$port")" >&2
        busy=1
      fi
    done
    [ "$busy" = 0 ] || { echo "stop what holds it and run again on the root" >&2; exit 1; }
    platform_args+=(--config "$root/platform.ports.json")
  fi
fi
rm -f -- "$root/platform.ready"
"${deathsig[@]}" sim/platform/bin/xrv-platform "${platform_args[@]}" >"$root/platform.ready" 2>"$root/platform.err" &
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
  exit 1
fi
ready_field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" "$root/platform.ready" | head -n1; }
ntp=$(ready_field ntp)
https=$(ready_field https)
echo "platform: MQTT over TLS on $(ready_field mqtts), HTTPS on $https, NTP on $ntp; control $(ready_field control)${kept_ports:+ (the ports of the last run on this root, which its cached settings name)}"
# The daemon's network time comes from the platform's NTP responder.
if [ -n "$ntp" ]; then
  export XRV_HOST_NTP_1="${ntp%:*}" XRV_HOST_NTP_2="${ntp%:*}" XRV_PORT_NTP="${ntp##*:}"
fi
# The built-in service URLs (bootstrap, locate) name 127.0.0.1 on the HTTPS port:
# the platform's.
if [ -n "$https" ]; then export XRV_PORT_HTTPS="${https##*:}"; fi

# The client's start state (feature switch, POC record, short working-mode
# times) on a fresh root; a kept root keeps its own.
if [ -z "$again" ]; then
  "$bin"/sim/client_seed/xrv-client-seed --root "$root" ${seed_opts[@]+"${seed_opts[@]}"} ${reports[@]+"${reports[@]}"} ||
    { echo "error: seeding the run root failed (run $bin/sim/client_seed/xrv-client-seed --root $root --verbose)" >&2; exit 1; }
  switch="on"; poc="activated, IoT service mode, diagnosis on"; rpt="on"
  for o in ${seed_opts[@]+"${seed_opts[@]}"}; do
    [ "$o" = --switch-off ] && switch="off"
    [ "$o" = --not-activated ] && poc="not activated"
  done
  [ "${#reports[@]}" -eq 0 ] && rpt="off"
  echo "root prepared: feature switch $switch; POC $poc; working-mode times of a minute or two; real-time reports $rpt"
else
  # The last run's daemon log stays beside this run's.
  if [ -e "$root/diag.log" ]; then mv -f -- "$root/diag.log" "$root/diag.previous.log"; fi
fi
touch "$root/diag.log"

# The console runs the simulated module and the daemon as its children and ends
# them with itself. The daemon logs to the DIAG channel's file under the root,
# which the console reads.
# Should this script die without its cleanup (SIGKILL), the console does what
# the cleanup would have done once the platform has ended: the root goes unless
# it is kept.
sim=("$bin"/sim/module_sim/xrv-module-sim --root "$root" --scenario "$scenario" --at-port "$at_port")
console=(node sim/console/xrv-run-console.js --root "$root" --platform "$root/platform.ready"
         --daemon-log "$root/diag.log" --daemon-bin "$bin"/quor_framework_pc/quor_framework_pc
         --scenario "$scenario" --script-pid "$$" --platform-pid "$platform" --root-end "$([ "$keep" = 1 ] && echo keep || echo remove)")
# The console runs in the background and is waited for, so that a TERM or INT
# sent to this script alone (kill, timeout) ends the run at once, every process
# of it included, and not only once the console has ended by itself.
status=0
if [ -n "$duration" ]; then
  # No console input: stop everything once the run's length is over.
  "${deathsig[@]}" "${console[@]}" --for "$duration" -- "${sim[@]}" </dev/null &
else
  "${deathsig[@]}" "${console[@]}" -- "${sim[@]}" <&0 &
fi
console_pid=$!
pids+=("$console_pid")
wait "$console_pid" || status=$?
exit "$status"
