#!/usr/bin/env bash
# Measured runs of the whole system on this PC (local platform, simulated module,
# daemon) in a fresh temporary root, printed as a report:
#   1. footprint with every manager up: RSS and private dirty memory of the daemon
#      (/proc/<pid>/smaps_rollup), its threads, the stripped sizes of libxrv_pal
#      and quor_framework_pc;
#   2. idle cost: wake-ups (voluntary context switches) and CPU time per thread
#      over an idle window, beside the keep-alives and publications in it;
#   3. action round trip beside a bare QoS 1 publish -> PUBACK to the same
#      broker, in the same rounds: the platform's side as an MQTT client publishes
#      each action itself and waits for its result (type 0, data for the EC, whose
#      result is the EC's own; type 22, answered by the device at once, without
#      the EC); timed at that client and, from the broker's journal, from the
#      broker's receipt of the action to its receipt of the result; beside it the
#      older form (POST to the control interface -> result in the journal) and
#      the daemon's own share, hop by hop, from its time-stamped log;
#   4. start-up to CONNACK beside the sum of the timers on that road.
# What cannot be measured in this build (no CONNACK, no message schema) is said so.
#   --idle SECONDS      idle window (default 600)
#   --count N           round trips of each kind (default 20)
#   --connack-timeout S how long to wait for the platform connection (default 300)
#   --scenario FILE     the module's start state (default sim/scenarios/demo.scenario)
#   --keep              keep the run root
#   --diag-keep N       log lines the daemon keeps in memory besides its log
#                       file (default 0: the PC build's DIAG stand-in would
#                       otherwise keep its newest XRV_DIAG_KEEP_DEFAULT lines,
#                       stubs/diag/xrv_diag.h, which a module does not)
#   --trace             run the daemon under strace -f -tt (into <root>/strace.txt,
#                       with --keep) to find where time goes; the figures of
#                       such a run are not the daemon's own
#   --tree DIR          measure the build of another checkout of this project
#                       (DIR/build/dev, its platform and schemas) as it stands:
#                       nothing is built, its programs are copied into the run root
#   --build DIR         measure this build tree (default build/dev of the tree);
#                       its checkout is the one it was configured from, and a
#                       tree of this checkout is brought up to date first (e.g.
#                       build/gnutls, made by scripts/build-curl-flavour.sh)
#   --beside DIR        another build tree measured in the same run, after the
#                       first, with the same options (may be given more than
#                       once); at the end the headline figures of all of them
#                       side by side (scripts/measure-memory.py side)
#   --malloc-info       with the footprint, malloc's own account of its heap
#                       (gdb calls malloc_info in the daemon: freed memory
#                       left in the heap versus memory in use)
#   --trim-probe        with the footprint, what malloc_trim(0) would give back
#                       (called in the daemon through gdb; the figures after
#                       it in the run include the trim)
#   --heaptrack         run the daemon under heaptrack and stop it right after
#                       the footprint: the allocations still live then, by
#                       call site, and the peak of the start-up road (into
#                       <root>/heaptrack.*; nothing after the footprint is
#                       measured, and the footprint includes heaptrack's own)
#   --soak [MINUTES]    instead of the figures after the start-up: a soak of
#                       MINUTES (default 30) of mixed load at a steady pace
#                       (scripts/measure-soak.js: actions of five types,
#                       configuration set and read, host AT commands, the EC's
#                       data both ways and its queries; each six minutes a broker
#                       restart, a data-call drop and an on-demand episode woken
#                       by a signed SMS); it prints requests sent and answered
#                       per kind and the answers missing, the daemon's private
#                       dirty memory at the start and the end of each tenth, and
#                       its threads and open descriptors at the start and the end,
#                       and where the memory grew, by mapping, and malloc's own
#                       account at the end of the first tenth and at the end;
#                       with --heaptrack, the daemon runs the soak under
#                       heaptrack and is stopped at its end: the allocations
#                       live then, by call site and by owner
# The footprint is also split per mapping (scripts/measure-memory.py split PID,
# which can be run alone on the daemon of any run).
set -euo pipefail
all_args=("$@")
idle=600
count=20
connack_timeout=300
scenario=""
keep=0
tree=""
trace=0
diag_keep=0
malloc_info=0
heaptrack=0
trim_probe=0
soak=0
build=""
besides=()
same=()  # the options every build of a side-by-side run is measured with
while [ $# -gt 0 ]; do
  case "$1" in
    --idle) idle="$2"; same+=("$1" "$2"); shift 2 ;;
    --count) count="$2"; same+=("$1" "$2"); shift 2 ;;
    --connack-timeout) connack_timeout="$2"; same+=("$1" "$2"); shift 2 ;;
    --scenario) scenario=$(realpath "$2"); same+=("$1" "$scenario"); shift 2 ;;
    --keep) keep=1; same+=("$1"); shift ;;
    --trace) trace=1; same+=("$1"); shift ;;
    --diag-keep) diag_keep="$2"; same+=("$1" "$2"); shift 2 ;;
    --tree) tree=$(realpath "$2"); shift 2 ;;
    --build) build=$(realpath "$2"); shift 2 ;;
    --beside) besides+=("$(realpath "$2")"); shift 2 ;;
    --malloc-info) malloc_info=1; same+=("$1"); shift ;;
    --heaptrack) heaptrack=1; same+=("$1"); shift ;;
    --trim-probe) trim_probe=1; same+=("$1"); shift ;;
    --soak) soak=30; if [[ ${2:-} =~ ^[0-9]+$ ]]; then soak=$2; shift; fi; same+=(--soak "$soak"); shift ;;
    *) echo "usage: $0 [--idle S] [--count N] [--connack-timeout S] [--scenario FILE] [--keep] [--diag-keep N] [--trace] [--tree DIR] [--build DIR] [--beside DIR]... [--malloc-info] [--trim-probe] [--heaptrack] [--soak [MINUTES]]" >&2; exit 2 ;;
  esac
done
if [ "${#besides[@]}" -gt 0 ]; then
  # One run, several builds: each measured in turn with the same options, its
  # report shown as it comes, then the headline figures of all side by side.
  [ -n "$build" ] || build="${tree:-$(realpath "$(dirname "$0")/..")}/build/dev"
  reports=$(mktemp -d "${TMPDIR:-/tmp}/xrv_measure_side_XXXXXX")
  trap 'rm -rf -- "$reports"' EXIT
  n=0
  for b in "$build" "${besides[@]}"; do
    n=$((n + 1))
    printf '\n######## build %d of %d: %s\n' "$n" "$((1 + ${#besides[@]}))" "$b"
    bash "$0" "${same[@]}" --build "$b" | tee "$reports/$n.txt" || true
  done
  printf '\n######## side by side\n'
  python3 "$(dirname "$0")/measure-memory.py" side "$reports"/*.txt
  exit 0
fi
# A daemon ended by a signal leaves its System V message queues and named
# semaphores, and the queues it never used name no process. As root each
# measured build therefore runs in an IPC namespace and a /dev/shm of its own,
# which end with its last process, however the run ends (as scripts/run-sim.sh
# does). Otherwise, what can be traced to a process of the run is removed as
# it ends.
own_ipc=0
if [ "${XRV_MEASURE_IPC:-}" = own ]; then
  own_ipc=1
  mount -t tmpfs -o mode=1777,size=64m xrv_measure_shm /dev/shm 2>/dev/null ||
    echo "note: no /dev/shm of this run's own: the daemon's named semaphores go to the machine's"
elif [ "$(id -u)" = 0 ] && unshare --ipc --mount --propagation private true 2>/dev/null; then
  XRV_MEASURE_IPC=own exec unshare --ipc --mount --propagation private -- bash "$(realpath "$0")" ${all_args[@]+"${all_args[@]}"}
fi
cd "$(dirname "$0")/.."
peer="$PWD/scripts/measure-peer.js"
timeline="$PWD/scripts/measure-timeline.py"
soak_driver="$PWD/scripts/measure-soak.js"
memory="$PWD/scripts/measure-memory.py"
if [ -n "$build" ]; then
  tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  [ -n "$tree" ] || { echo "error: $build is not a configured build tree" >&2; exit 1; }
  tree=$(realpath "$tree")
  if [ "$tree" = "$PWD" ]; then
    cmake --build "$build" -j"${XRV_JOBS:-4}" >/dev/null || { echo "error: the build failed (cmake --build $build)" >&2; exit 1; }
  fi
elif [ -z "$tree" ]; then
  tree=$PWD
  build=$tree/build/dev
  cmake --build --preset dev -j"${XRV_JOBS:-4}" >/dev/null || { echo "error: the build failed (cmake --build --preset dev)" >&2; exit 1; }
else
  build=$tree/build/dev
fi
export XRV_TREE="$tree"
scenario="${scenario:-$tree/sim/scenarios/demo.scenario}"

now_ms() { date +%s%3N; }
section() { printf '\n== %s\n' "$1"; }
kv() { awk -v k="$1" '$1 == k":" { print $2 }' "$2"; }

root=$(mktemp -d "${TMPDIR:-/tmp}/xrv_measure_XXXXXX")
export XRV_ROOT="$root"
# Ports and netlink ids of this run's own, so that another run on the machine
# (run-sim, tests) does not meet it.
# The AT port lies below the ephemeral range, where outgoing connections of
# other programs on the machine cannot hold it.
export XRV_PORT_AT="${XRV_PORT_AT:-$((20000 + RANDOM % 10000))}"
nl=$((0x70000000 + (RANDOM << 8)))
export XRV_NLPORT_EC_SIM="${XRV_NLPORT_EC_SIM:-$nl}" XRV_NLPORT_EC_IRQ="${XRV_NLPORT_EC_IRQ:-$((nl + 1))}"
pids=()
daemon=""
# The queues and named semaphores of the run's processes, once they have
# ended: those of the machine's namespace that one of them sent to or
# received from last, and the semaphores named after one of them.
remove_ipc_of_run() {
  local p ours=" ${pids[*]} ${daemon} "
  awk -v ours="$ours" 'NR > 1 && (index(ours, " " $6 " ") || index(ours, " " $7 " ")) { print $2 }' \
    /proc/sysvipc/msg 2>/dev/null | while read -r q; do ipcrm -q "$q" 2>/dev/null || true; done
  for p in "${pids[@]}" $daemon; do rm -f /dev/shm/sem.xrv"$p"_* 2>/dev/null || true; done
}
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "$own_ipc" = 1 ] || remove_ipc_of_run
  if [ "$keep" = 1 ]; then echo "run root kept: $root"; else rm -rf -- "$root"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The programs run from copies, so that a build in the tree meanwhile leaves the run alone.
mkdir -p "$root/bin"
for f in quor_framework_pc/quor_framework_pc libxrv_pal/libxrv_pal.so sim/module_sim/xrv-module-sim sim/client_seed/xrv-client-seed; do
  if [ -e "$build/$f" ]; then cp "$build/$f" "$root/bin/"; fi
done
export LD_LIBRARY_PATH="$root/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
bin=$root/bin/quor_framework_pc
lib=$root/bin/libxrv_pal.so
sim=$root/bin/xrv-module-sim
seed=$root/bin/xrv-client-seed

echo "measured run: $(date -u '+%Y-%m-%d %H:%M:%S UTC'), tree $tree at $(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "build: ${build#"$PWD"/} ($(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")), scenario $(basename "$scenario"), root $root"
echo "libcurl: $(ldd "$bin" | awk '/libcurl/ { printf "%s%s", sep, $1; sep = ", " }'), TLS: $(ldd "$bin" | awk '/libssl|libgnutls/ { printf "%s%s", sep, $1; sep = ", " }')"

section "sizes (stripped copies)"
for f in "$lib" "$bin"; do
  cp "$f" "$root/stripped.$$"
  strip "$root/stripped.$$"
  printf '%-22s %9d bytes stripped (%d as built)\n' "$(basename "$f")" "$(stat -c %s "$root/stripped.$$")" "$(stat -c %s "$f")"
  rm -f "$root/stripped.$$"
done

# The platform knows the scenario's device, with a password made for this run.
imei=$(awk -F= '/^\[/{s=$0} s=="[identity]" && $1~/^[ \t]*imei[ \t]*$/ {gsub(/[ \t]/,"",$2); print $2; exit}' "$scenario")
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
# The client id need not be the IMEI: the platform's side of the action round
# trip is an MQTT client with the device's credentials and an id of its own.
printf '{"mqtt":{"clientIdMustBeImei":false},"devices":[{"imei":"%s","username":"xrv-device","password":"%s","encryptType":0,"encryptKey":""}]}\n' \
  "$imei" "$password" >"$root/platform.json"
"$tree/sim/platform/bin/xrv-platform" --root "$root" --config "$root/platform.json" --ignore-stdin \
  >"$root/platform.ready" 2>"$root/platform.err" &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$root/platform.ready" ] && break; sleep 0.1; done
[ -s "$root/platform.ready" ] || { echo "error: the local platform did not start:" >&2; cat "$root/platform.err" >&2; exit 1; }
ctl=$(sed -n 's/.*"control":"\([^"]*\)".*/\1/p' "$root/platform.ready")
ntp=$(sed -n 's/.*"ntp":"\([^"]*\)".*/\1/p' "$root/platform.ready")
[ -z "$ntp" ] || export XRV_HOST_NTP_1="${ntp%:*}" XRV_HOST_NTP_2="${ntp%:*}" XRV_PORT_NTP="${ntp##*:}"
# The built-in service URLs name 127.0.0.1 on the HTTPS port: the platform's.
https=$(sed -n 's/.*"https":"\([^"]*\)".*/\1/p' "$root/platform.ready")
[ -z "$https" ] || export XRV_PORT_HTTPS="${https##*:}"

# A platform in service is warm: its broker's first connections (code paths
# still being compiled) are not the device's.
warmed=$(node "$peer" warm --ready "$root/platform.ready" --count 5 || true)
echo "broker warmed: TLS connect + CONNACK of a measurement client (ms): $(echo "$warmed" | sed -n 's/.*"warmConnectMs":\[\([^]]*\)\].*/\1/p')"

# The client's start state, where this tree has the tool for it.
if [ -x "$seed" ]; then "$seed" --root "$root"; echo "client seeded: $seed"; fi

# A soak drives the module's console: its standard input is a FIFO that the
# soak writes to, and that a sleeping writer of its own keeps open meanwhile
# (the module would read an end at once otherwise); the end of the run ends it.
module_in=/dev/null
if [ "$soak" -gt 0 ]; then
  mkfifo "$root/console.fifo"
  sleep infinity >"$root/console.fifo" &
  pids+=($!)
  module_in="$root/console.fifo"
fi
"$sim" --root "$root" --scenario "$scenario" --at-port "$XRV_PORT_AT" <"$module_in" >"$root/module.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q "AT service on" "$root/module.log" && break; sleep 0.1; done
grep -q "AT service on" "$root/module.log" || { echo "error: the simulated module did not start: $(cat "$root/module.log")" >&2; exit 1; }

# Each line of the daemon's log in diag.log starts with the wall-clock time it
# was written (ms since the epoch, microseconds after the point), for the road's
# timeline below: the PC DIAG stand-in stamps it as it writes (XRV_DIAG_STAMP).
# A build whose stand-in cannot stamp gets a reader that stamps each line as it
# comes through a FIFO (later by the reader's own wake-up).
export XRV_DIAG_KEEP="$diag_keep"
if grep -q XRV_DIAG_STAMP "$lib" "$bin" 2>/dev/null; then
  export XRV_DIAG_STAMP=1
  diag_out="$root/diag.log"
  echo "daemon log: stamped by the daemon's DIAG stand-in as written"
else
  mkfifo "$root/diag.fifo"
  python3 -S "$timeline" stamp "$root/diag.fifo" "$root/diag.log" &
  pids+=($!)
  for _ in $(seq 1 300); do [ -e "$root/diag.fifo.ready" ] && break; sleep 0.05; done
  [ -e "$root/diag.fifo.ready" ] || { echo "error: the log reader did not start" >&2; exit 1; }
  diag_out="$root/diag.fifo"
  echo "daemon log: stamped by a reader as it arrives through a FIFO (this build's DIAG stand-in cannot stamp)"
fi
start_ms=$(now_ms)
if [ "$trace" = 1 ]; then
  XRV_DIAG_LOG="$diag_out" strace -f -tt -s 96 -o "$root/strace.txt" "$bin" &
  tracer=$!
  pids+=("$tracer")
  for _ in $(seq 1 100); do daemon=$(pgrep -P "$tracer" | head -n1) && [ -n "$daemon" ] && break; sleep 0.05; done
elif [ "$heaptrack" = 1 ]; then
  XRV_DIAG_LOG="$diag_out" heaptrack -o "$root/heaptrack" "$bin" >"$root/heaptrack.out" 2>&1 &
  tracker=$!
  pids+=("$tracker")
  daemon=""
  for _ in $(seq 1 200); do daemon=$(pgrep -f -n "^$bin\$" || true); [ -n "$daemon" ] && break; sleep 0.05; done
  [ -n "$daemon" ] || { echo "error: the daemon did not start under heaptrack: $(cat "$root/heaptrack.out")" >&2; exit 1; }
elif [ "$soak" -gt 0 ] && cc -shared -fPIC -O2 -pthread -o "$root/bin/malloc-probe.so" "$PWD/scripts/measure-malloc-probe.c"; then
  # malloc's account at the soak's tenths from inside the daemon (gdb's calls
  # into a process fail on some virtual machines); its thread is left out of
  # the soak's thread count.
  mkdir -p "$root/malloc-probe"
  export XRV_MALLOC_PROBE="$root/malloc-probe"
  XRV_DIAG_LOG="$diag_out" LD_PRELOAD="$root/bin/malloc-probe.so" "$bin" &
  daemon=$!
else
  XRV_DIAG_LOG="$diag_out" "$bin" &
  daemon=$!
fi
pids+=("$daemon")

section "start-up to CONNACK"
connack=$(node "$peer" connack --control "$ctl" --imei "$imei" --timeout "$connack_timeout")
connack_ms=$(echo "$connack" | sed -n 's/.*"connackAtMs":\([0-9]*\).*/\1/p')
connected=0
if [ -n "$connack_ms" ]; then
  connected=1
  took=$((connack_ms - start_ms))
  # The timers on the road: the device-event timer (1 s), the wait for the host's
  # USB enumeration (17 tries a second apart, when the host is not enumerated),
  # the working-mode timer as the daemon armed it, the simulated data call's delay.
  wm=$(sed -n 's/.*arm working mode timer [0-9]* for \([0-9]*\) ms.*/\1/p' "$root/diag.log" | head -n1)
  call=$(awk -F= '/^\[/{s=$0} s=="[data]" && $1~/connect_delay_ms/ {gsub(/[ \t]/,"",$2); print $2; exit}' "$scenario")
  sum=$((1000 + 17000 + ${wm:-0} + ${call:-0}))
  echo "daemon start -> CONNACK 0 seen by the broker: ${took} ms (broker polled every 10 ms through the control interface)"
  echo "older sum, as first reported: device-event 1000 + enumeration wait 17000 + working-mode ${wm:-?} + data call ${call:-0} = ${sum} ms; excess $((took - sum)) ms"
  # Where the time goes, from the daemon's stamped log, ending at the daemon's
  # own read of the CONNACK (to the microsecond, where the broker's poll has 10 ms
  # steps): the daemon's timers, the simulated module's modelled delays, the
  # platform's servers, and the daemon's own time.
  read_ms=$(sed -n 's/^\([0-9]*\)\.[0-9]* .*received CONNACK.*/\1/p' "$root/diag.log" | head -n1)
  python3 "$timeline" startup "$root/diag.log" "$start_ms" "${read_ms:-$connack_ms}" "${wm:-0}" "$scenario" || true
else
  echo "not measured: $(echo "$connack" | sed -n 's/.*"error":"\([^"]*\)".*/\1/p')"
  echo "(the daemon in this build does not reach the platform; footprint and idle cost below are of the daemon as it runs)"
fi

if [ "$soak" -gt 0 ]; then
  section "soak of $soak minutes"
  [ "$connected" = 1 ] || { echo "not run: the daemon did not reach the platform"; exit 1; }
  node "$soak_driver" --ready "$root/platform.ready" --imei "$imei" --username xrv-device --password "$password" \
    --pid "$daemon" --at-port "$XRV_PORT_AT" --console "$root/console.fifo" --module-log "$root/module.log" \
    --root "$root" --minutes "$soak" || soaked=$?
  [ "$heaptrack" = 1 ] || exit "${soaked:-0}"
fi

# A soak under heaptrack goes on to its heap profile below, at the soak's end.
if [ "$soak" = 0 ]; then
  section "footprint"
  sleep 2
  rollup=/proc/$daemon/smaps_rollup
  if [ -r "$rollup" ]; then
    echo "RSS $(kv Rss "$rollup") kB, PSS $(kv Pss "$rollup") kB, private dirty $(kv Private_Dirty "$rollup") kB, private clean $(kv Private_Clean "$rollup") kB, swap $(kv Swap "$rollup") kB"
    echo "threads: $(awk '/^Threads:/ {print $2}' "/proc/$daemon/status"): $(for t in /proc/$daemon/task/*; do cat "$t/comm"; done | sort | uniq -c | awk '{printf "%s%s(x%d)", sep, $2, $1; sep=", "}')"
    python3 "$memory" split "$daemon" || true
    if [ "$malloc_info" = 1 ]; then python3 "$memory" malloc "$daemon" "$root/malloc_info.xml" || true; fi
    if [ "$trim_probe" = 1 ]; then python3 "$memory" trim "$daemon" || true; fi
  else
    echo "the daemon is not running: $(tail -n 3 "$root/diag.log" 2>/dev/null)"
  fi
fi
if [ "$heaptrack" = 1 ]; then
  # What is live now is what heaptrack reports as never freed once the daemon
  # is stopped here.
  kill "$daemon" 2>/dev/null || true
  wait "$tracker" 2>/dev/null || true
  data=$(ls "$root"/heaptrack*.zst "$root"/heaptrack*.gz 2>/dev/null | head -n1 || true)
  if [ -n "$data" ]; then
    section "heap profile (heaptrack, daemon stopped at the $([ "$soak" -gt 0 ] && echo "soak's end" || echo footprint))"
    heaptrack_print -f "$data" -p 1 -a 0 -T 0 -l 1 -n 15 -s 3 >"$root/heaptrack.txt" 2>&1 || true
    grep -E '^(total runtime|calls to allocation|temporary memory|peak heap memory|peak RSS|total memory leaked|suppressed leaks)' "$root/heaptrack.txt" || true
    heaptrack_print -f "$data" --flamegraph-cost-type leaked -F "$root/heaptrack.live" >/dev/null 2>&1 &&
      python3 "$memory" owners "$root/heaptrack.live" || true
    echo "(live allocations by call site and the peak's consumers: $root/heaptrack.txt; keep the root with --keep)"
  else
    echo "heaptrack wrote no data: $(tail -n 3 "$root/heaptrack.out")"
  fi
  exit "${soaked:-0}"
fi

if [ "$connected" = 1 ]; then
  section "action round trip vs bare publish -> PUBACK"
  echo "the platform's side as an MQTT client; medians (ms); type 0 = data for the EC, type 22 = answered at once"
  actions_from=$(now_ms)
  node "$peer" roundtrip --ready "$root/platform.ready" --imei "$imei" --username xrv-device --password "$password" \
    --count "$count" --actions "0:4:BEEF,22" | tee "$root/roundtrip.json" | python3 "$timeline" roundtrip
  python3 "$timeline" actions "$root/diag.log" "$actions_from" "$(now_ms)" || true
  echo "older form (POST /mqtt/publish to the control interface -> result in the journal, polled every 5 ms;"
  echo "the platform's HTTP and the polling are in its figure), with its own bare PUBACK and control delivery:"
  node "$peer" puback --ready "$root/platform.ready" --imei "$imei" --count "$count"
  node "$peer" action --control "$ctl" --imei "$imei" --count "$count" --type 0 --param1 4 --param2 BEEF
else
  section "action round trip vs bare publish -> PUBACK"
  node "$peer" puback --ready "$root/platform.ready" --imei "$imei" --count "$count"
  echo "action round trip not measured: the daemon is not connected to the platform"
fi

section "idle cost over ${idle} s"
snapshot() {  # tid comm voluntary nonvoluntary cpu-ticks
  for t in /proc/$daemon/task/*; do
    [ -r "$t/status" ] || continue
    printf '%s %s %s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")" \
      "$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status")" \
      "$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat")"
  done | sort -k1,1
}
if [ -d "/proc/$daemon" ]; then
  before_counts=$(node "$peer" count --control "$ctl" --imei "$imei")
  snapshot >"$root/idle.before"
  proc_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$daemon/stat"; }
  ticks_before=$(proc_ticks)
  # The threads of a timer expiry live only for their callback and are gone from
  # the table below; the kernel's count over the whole process sees them too.
  if command -v perf >/dev/null 2>&1 && perf stat -x, -e context-switches -p "$daemon" -- true >/dev/null 2>&1; then
    perf stat -x, -e context-switches,task-clock -p "$daemon" -o "$root/idle.perf" -- sleep "$idle" || sleep "$idle"
  else
    sleep "$idle"
  fi
  ticks_after=$(proc_ticks)
  snapshot >"$root/idle.after"
  after_counts=$(node "$peer" count --control "$ctl" --imei "$imei")
  hz=$(getconf CLK_TCK)
  printf '%-8s %-26s %10s %10s %10s\n' tid thread wakeups per-min cpu-ms
  join "$root/idle.before" "$root/idle.after" | awk -v s="$idle" -v hz="$hz" '
    { w = $7 - $3; c = ($9 - $5) * 1000 / hz; tw += w; tc += c
      printf "%-8s %-26s %10d %10.1f %10d\n", $1, $2, w, w * 60 / s, c }
    END { printf "%-8s %-26s %10d %10.1f %10d\n", "", "all threads", tw, tw * 60 / s, tc }'
  hz_ms=$(( 1000 / $(getconf CLK_TCK) ))
  echo "whole process (ended threads included): CPU $(( (ticks_after - ticks_before) * hz_ms )) ms"
  if [ -s "$root/idle.perf" ]; then
    awk -F, -v s="$idle" '$3 == "context-switches" { printf "whole process, kernel count (perf): %d context switches, %.1f per minute\n", $1, $1 * 60 / s }
      $3 == "task-clock" { printf "whole process, kernel count (perf): task clock %.1f ms\n", $1 }' "$root/idle.perf"
  fi
  echo "platform side, before: $before_counts"
  echo "platform side, after:  $after_counts"
  rollup=/proc/$daemon/smaps_rollup
  if [ -r "$rollup" ]; then
    echo "footprint after the idle window: RSS $(kv Rss "$rollup") kB, private dirty $(kv Private_Dirty "$rollup") kB, threads $(awk '/^Threads:/ {print $2}' "/proc/$daemon/status")"
    python3 "$memory" split "$daemon" --top 12 || true
  fi
else
  echo "not measured: the daemon is not running"
fi
