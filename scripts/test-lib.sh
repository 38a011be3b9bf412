# Sourced by scripts/test.sh, scripts/test-sanitizers.sh and .ci/run: runs a
# tree's tests (a failed test once more), names the tests that passed only on
# their second try, keeps the tests off the machine's own paths and checks that
# they leave nothing behind; runs the fuzz targets briefly, with the same check.

# The system's absolute paths on a module. The tests keep to their run roots:
# none of these may appear or change on this machine because of them. The
# listing holds each path's type, size and modification time, so that a write
# to a path that was already there shows as well as a new one. The tests' own
# folder (TMPDIR, see xrv_run_tests) is checked on its own.
xrv_guarded=(/data/ulvex /data/xrv_pal_ipc_server.sock /data/xrv_pal_at_client.sock /data/xrv_pal_fwa.sock
             /data/quor_mbedtls
             /ulvex_current_log.txt /ulvex_previous_log.txt /ulvex_oldest_log.txt
             /dev/socket /dev/i2c-3 /dev/quor_gpio_ctl /dev/quor_ulvex_ctl /dev/quor_wdis_ctl
             /etc/ulvex_main_switch_flag.cfg /etc/ca.crt /etc/client.crt /etc/client.key
             /etc/aws-ca_bootstrap.pem /etc/aws-ca_logging.pem /etc/dqn.cer /etc/tarvix.cer /etc/smdp+.cer
             /etc/resolv.conf
             /sys/power/wake_lock /sys/power/wake_unlock /run/xrv_iface
             /sys/devices/platform/8a00000.ssusb /sys/devices/virtual/net/rmnet_data0
             /seam /platform /smdp)

xrv_guard_listing() {
  local existing=() p
  for p in "${xrv_guarded[@]}"; do [ -e "$p" ] || [ -L "$p" ] && existing+=("$p"); done
  [ ${#existing[@]} -eq 0 ] && return 0
  { find "${existing[@]}" -xdev -printf '%p %y %s %T@\n' 2>/dev/null || true; } | sort
}

# Compares a listing taken before the tests with the paths as they are now;
# WHO names the tests that ran in between. Non-zero when anything differs.
xrv_guard_check() {
  local before=$1 who=$2 after
  after=$(xrv_guard_listing)
  [ "$before" = "$after" ] && return 0
  echo "$who wrote outside their roots (path type size mtime, before then after):"
  diff <(echo "$before") <(echo "$after") || true
  return 1
}

# Whether the tests can have an IPC namespace and a /dev/shm of their own.
xrv_can_isolate() {
  [ "$(id -u)" = 0 ] && unshare --ipc --mount --propagation private true 2>/dev/null
}

# xrv_run_tests PRESET BUILD_DIR JOBS [CTEST_ARGS...]
# Runs the tests of a tree (ctest --preset PRESET -jJOBS CTEST_ARGS) with a
# folder of their own for run roots and temporary files (TMPDIR), and, where
# the system allows it (as root), in an IPC namespace and a /dev/shm of their
# own. A test that fails is run once more, after the others, so that one slowed
# past its limits by a loaded machine fails only when it fails twice; its first
# failure stays in the output above. Then whatever the tests left behind is
# named and removed: processes (with the ports they listen on), run roots and
# files in their folder, message queues and named semaphores.
# The tests that passed only on their second try, each with its first
# failure, go to BUILD_DIR/flaky.txt and are added to $XRV_FLAKY_LIST when set.
# Non-zero when a test failed twice, or when a process, a run root or file, or
# a message queue was left behind although every test passed at its first try
# (a test killed at its limit leaves its processes and root: those are named
# beside it).
xrv_run_tests() {
  local preset=$1 dir=$2 jobs=$3 rc=0 tmp left
  shift 3
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/xrv_tests_XXXXXX")
  # Passable for everyone, as /tmp is: a test may act as another user in its
  # root (which is private to its owner itself).
  chmod 711 "$tmp"
  left="$dir/left-behind.txt"
  : >"$left"
  : >"$dir/flaky.txt"
  if xrv_can_isolate; then
    XRV_TESTS_TMP=$tmp XRV_TESTS_LEFT=$left unshare --ipc --mount --propagation private -- bash -c '
      source scripts/test-lib.sh
      shm=0
      mount -t tmpfs -o mode=1777,size=256m xrv_tests_shm /dev/shm 2>/dev/null && shm=1
      rc=0
      xrv_ctest_twice "$@" || rc=$?
      ipcs -q | awk "NR > 3 && NF { print \"message queue \" \$2 \" (\" \$6 \" messages)\" }" >>"$XRV_TESTS_LEFT"
      [ $shm = 0 ] || find /dev/shm -mindepth 1 -printf "named semaphore /dev/shm/%P\n" >>"$XRV_TESTS_LEFT"
      exit $rc' bash "$preset" "$dir" "$jobs" "$@" || rc=$?
  else
    XRV_TESTS_TMP=$tmp xrv_ctest_twice "$preset" "$dir" "$jobs" "$@" || rc=$?
  fi
  xrv_leftover_processes "$tmp" >>"$left"
  local entry
  for entry in "$tmp"/* "$tmp"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    echo "run root or file $entry"
    # What is in it names the test that made it.
    [ ! -d "$entry" ] || find "$entry" -mindepth 1 -type f -printf '  %P %s bytes\n' | head -n 12
    # and the host seam's journal what it did last.
    [ ! -f "$entry/seam/journal.log" ] || tail -n 3 "$entry/seam/journal.log" | sed 's/^/  journal: /'
  done >>"$left"
  rm -rf "$tmp"
  if [ -s "$dir/flaky.txt" ]; then
    echo "$preset: passed only on their second try (each with its first failure):"
    sed 's/^/  /' "$dir/flaky.txt"
    [ -z "${XRV_FLAKY_LIST:-}" ] || sed "s/^/$preset: /" "$dir/flaky.txt" >>"$XRV_FLAKY_LIST"
  fi
  if [ -s "$left" ]; then
    echo "$preset: the tests left behind (now removed):"
    sed 's/^/  /' "$left"
    # Named semaphores are named and removed, but fail nothing: a daemon
    # ended by a signal leaves them, and their names keep runs apart.
    if [ ! -s "$dir/flaky.txt" ] && [ "$rc" = 0 ] && grep -qv '^named semaphore' "$left"; then
      echo "$preset: FAILED: tests must leave nothing behind"
      rc=1
    fi
  fi
  return $rc
}

# Runs ctest for xrv_run_tests in the tests' folder ($XRV_TESTS_TMP); a failed
# test once more. Writes BUILD_DIR/flaky.txt.
xrv_ctest_twice() {
  local preset=$1 dir=$2 jobs=$3 rc=0
  shift 3
  local log="$dir/Testing/Temporary" first="$dir/first-run.log" console="$dir/first-run.out"
  rm -f "$log/LastTestsFailed.log"
  TMPDIR=$XRV_TESTS_TMP ctest --preset "$preset" -j"$jobs" "$@" 2>&1 | tee "$console"
  rc=${PIPESTATUS[0]}
  cp "$log/LastTest.log" "$first" 2>/dev/null || : >"$first"
  [ "$rc" != 0 ] || return 0
  local failed
  failed=$(sed 's/^[0-9]*://' "$log/LastTestsFailed.log" 2>/dev/null || true)
  [ -n "$failed" ] || return "$rc"
  echo "$preset: running the failed tests once more"
  rc=0
  TMPDIR=$XRV_TESTS_TMP ctest --preset "$preset" -j"$jobs" --rerun-failed 2>&1 | tee "$dir/rerun.out"
  rc=${PIPESTATUS[0]}
  cp "$log/LastTest.log" "$dir/rerun.log" 2>/dev/null || : >"$dir/rerun.log"
  local again= passed=()
  [ "$rc" = 0 ] || again=$(sed 's/^[0-9]*://' "$log/LastTestsFailed.log" 2>/dev/null || true)
  local t
  for t in $failed; do
    grep -qxF -- "$t" <<<"$again" || passed+=("$t")
  done
  [ ${#passed[@]} -eq 0 ] || python3 scripts/test-failures.py "$first" "$console" "${passed[@]}" >"$dir/flaky.txt"
  if [ "$rc" != 0 ]; then
    echo "$preset: FAILED twice: the tests above"
    # Named again where CI's last lines show them, each with its first
    # failure and then its second.
    if [ -n "${XRV_FAILED_LIST:-}" ] && [ -n "$again" ]; then
      # shellcheck disable=SC2086
      paste -d '\n' <(python3 scripts/test-failures.py "$first" "$console" $again | sed "s/^/$preset: /") \
        <(python3 scripts/test-failures.py "$dir/rerun.log" "$dir/rerun.out" $again | sed "s/^[^ ]* /  and again /") \
        >>"$XRV_FAILED_LIST"
    fi
  fi
  return "$rc"
}

# Names the processes still running with the tests' folder in their
# environment (TMPDIR, or a run root XRV_ROOT in it), with the ports they
# listen on, and kills them.
xrv_leftover_processes() {
  local tmp=$1 p pid
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    tr '\0' '\n' 2>/dev/null <"$p/environ" |
      awk -v t="$tmp" 'index($0, "TMPDIR=" t) == 1 || index($0, "XRV_ROOT=" t "/") == 1 { found = 1 }
                       END { exit !found }' || continue
    echo "process $pid: $(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
    ss -Htulnp 2>/dev/null | awk -v p="pid=$pid," 'index($0, p) { print "  listening: " $1 " " $5 }'
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# xrv_fuzz_runs DIR
# Runs each fuzz target of DIR (the programs *_fuzz) briefly over its seed
# corpus (<name>_corpus beside its source under fuzz/); the first that fails
# ends the runs. The budget is time, XRV_FUZZ_SECONDS seconds of fuzzing in all
# (default 240), spent in two rounds (xrv_fuzz_budget): first every target gets
# an equal share of half of it (at least a second), then the rest goes to the
# targets in proportion to the features (libFuzzer's "ft") each still found in
# the later half of its first round's inputs, where coverage still grows;
# one whose coverage stopped growing gets no second round, and when none grows
# the rest is shared evenly. A second round starts from the inputs its target
# kept in the first. The time a target takes per input differs by a thousand
# times from one target to another, so a count of inputs would spend most of
# the time on the slowest: XRV_FUZZ_RUNS runs each target once for that many
# inputs instead. The targets keep
# their run roots and files to a folder of their own (their TMPDIR): under
# TMPDIR when that is set, else in memory where the machine has /dev/shm (the
# NV layer syncs every write), else in /tmp. Where the system allows it (as
# root) the runs have an IPC namespace and a /dev/shm of their own, so that
# every message queue and named semaphore there after a target is the
# target's. A target removes what it made however it ends, a failed one too
# (its supervisor, fuzz/fuzz_guard.cpp): whatever it leaves in its folder, as
# a message queue or as a named semaphore is named, removed and fails the
# runs (after each round of each target). Without a namespace of their own, the
# queues cannot be told from the machine's, and the semaphores are those of
# processes that have ended.
xrv_fuzz_runs() {
  if [ -z "${XRV_FUZZ_IPC:-}" ] && xrv_can_isolate; then
    XRV_FUZZ_IPC=own unshare --ipc --mount --propagation private -- bash -c '
      source scripts/test-lib.sh
      mount -t tmpfs -o mode=1777,size=1g xrv_fuzz_shm /dev/shm 2>/dev/null && export XRV_FUZZ_SHM=own
      xrv_fuzz_runs "$@"' bash "$@"
    return
  fi
  local dir=$1
  local start bin name top tmp kept base=${TMPDIR:-} own_ipc=0 own_shm=0 rc=0 total first rest s xrv_fuzz_late
  local names=() weights=() shares
  start=$(date +%s)
  # Queues and semaphores are told apart from the machine's only in a
  # namespace and a /dev/shm that are really the runs' own.
  if [ "${XRV_FUZZ_IPC:-}" = own ] && [ "$(readlink /proc/self/ns/ipc)" != "$(readlink /proc/1/ns/ipc)" ]; then
    own_ipc=1
    [ "${XRV_FUZZ_SHM:-}" != own ] || own_shm=1
  fi
  if [ -z "$base" ]; then
    base=/tmp
    [ ! -d /dev/shm ] || [ ! -w /dev/shm ] || base=/dev/shm
  fi
  # The targets' folder, and beside it the inputs each target keeps between
  # its rounds: what is in the targets' folder after a target is the target's.
  top=$(mktemp -d "$base/xrv_fuzz_XXXXXX")
  tmp=$top/tmp
  kept=$top/kept
  mkdir "$tmp" "$kept"
  for bin in "$dir"/*_fuzz; do
    [ -x "$bin" ] || continue
    names+=("$(basename "$bin")")
  done
  if [ -n "${XRV_FUZZ_RUNS:-}" ]; then
    echo "fuzz: ${#names[@]} targets, each for ${XRV_FUZZ_RUNS} inputs (XRV_FUZZ_RUNS)"
    for name in "${names[@]}"; do
      xrv_fuzz_one "$dir/$name" "$tmp" "$kept" "$own_ipc" "$own_shm" -runs="$XRV_FUZZ_RUNS" || { rc=1; break; }
    done
  else
    total=${XRV_FUZZ_SECONDS:-240}
    first=$((total / 2 / (${#names[@]} > 0 ? ${#names[@]} : 1)))
    [ "$first" -ge 1 ] || first=1
    rest=$((total - first * ${#names[@]}))
    [ "$rest" -ge 0 ] || rest=0
    echo "fuzz: ${#names[@]} targets, ${total} s of fuzzing (XRV_FUZZ_SECONDS): ${first} s each, then ${rest} s for the" \
      "targets whose coverage still grows, in proportion to the features each found in the later half of its first inputs"
    for name in "${names[@]}"; do
      xrv_fuzz_one "$dir/$name" "$tmp" "$kept" "$own_ipc" "$own_shm" -max_total_time="$first" || { rc=1; break; }
      weights+=("$xrv_fuzz_late")
    done
    if [ "$rc" = 0 ] && [ "$rest" -gt 0 ]; then
      shares=$(xrv_fuzz_budget "$rest" "${names[@]}" -- "${weights[@]}")
      echo "fuzz: second round: $(echo "$shares" | awk '$2 > 0 { printf "%s%s %d s", sep, $1, $2; sep = ", " } END { if (!sep) printf "none" }')"
      while read -r name s; do
        [ "$s" -gt 0 ] || continue
        xrv_fuzz_one "$dir/$name" "$tmp" "$kept" "$own_ipc" "$own_shm" -max_total_time="$s" || { rc=1; break; }
      done <<<"$shares"
    fi
  fi
  # A target that a finding, a time-out or a kill ends has no say in its
  # end: one that makes a run root, named semaphores and message queues is
  # ended by a signal twice, and must leave nothing behind either time.
  if [ "$rc" = 0 ] && [ -x "$dir/$xrv_fuzz_ended_target" ]; then
    xrv_fuzz_end_check "$dir/$xrv_fuzz_ended_target" "$tmp" "$own_ipc" "$own_shm" || rc=1
  fi
  rm -rf "$top"
  echo "fuzz: runs $(($(date +%s) - start)) s"
  return $rc
}

# xrv_fuzz_one BIN TMP KEPT OWN_IPC OWN_SHM LIBFUZZER_ARGS...
# One run of the fuzz target BIN (its TMPDIR TMP) over the inputs it kept in
# KEPT/<name> and its seed corpus, with the budget LIBFUZZER_ARGS give; says
# how it went, and sets xrv_fuzz_late to the features it found in the later
# half of its inputs (xrv_fuzz_late_features). Non-zero when the target failed
# or left anything behind (xrv_fuzz_left, named and removed).
xrv_fuzz_one() {
  local bin=$1 tmp=$2 kept=$3 own_ipc=$4 own_shm=$5 name src corpus work sems pid status left rc=0
  shift 5
  name=$(basename "$bin")
  src=$(find fuzz -name "${name}.cpp" | head -n1)
  corpus="$(dirname "$src")/${name}_corpus"
  work=$(mktemp -d "$tmp/run_XXXXXX")
  mkdir -p "$kept/$name"
  local args=("$@" -max_len=4096 -artifact_prefix="$work/" "$kept/$name")
  [ ! -d "$corpus" ] || args+=("$corpus")
  sems=$(xrv_ended_semaphores)
  TMPDIR=$tmp "$bin" "${args[@]}" >"$work.log" 2>&1 &
  pid=$!
  status=0
  wait "$pid" || status=$?
  left=$(xrv_fuzz_left "$tmp" "$work" "$sems" "$own_ipc" "$own_shm")
  xrv_fuzz_late=$(xrv_fuzz_late_features "$work.log")
  if [ "$status" != 0 ]; then
    cat "$work.log"
    echo "fuzz: FAILED: $name"
    [ -z "${XRV_FAILED_LIST:-}" ] || echo "fuzz: $name ($(grep -m1 -o 'SUMMARY: .*' "$work.log" || echo 'see its output'))" >>"$XRV_FAILED_LIST"
    rc=1
  else
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work.log" || echo done)" \
      "(${1#-}; $xrv_fuzz_late new features in the later half of its inputs)"
  fi
  xrv_fuzz_left_fails "$name" "$tmp" "$work" "$left" || rc=1
  rm -rf "$work" "$work.log"
  return $rc
}

# xrv_fuzz_late_features LOG
# The features (libFuzzer's "ft") a fuzz run found in the later half of the
# inputs it made after it had run its corpus (INITED), from its status lines
# "#<inputs> <event> cov: <n> ft: <n> ..."; 0 when it made none.
xrv_fuzz_late_features() {
  awk '/^#[0-9]+[ \t]/ && match($0, /ft: [0-9]+/) {
         k++; runs[k] = substr($1, 2) + 0; ft[k] = substr($0, RSTART + 4, RLENGTH - 4) + 0
         if ($2 == "INITED" && !first) first = k
       }
       END {
         if (!first) { print 0; exit }
         half = runs[first] + (runs[k] - runs[first]) / 2; at = ft[first]
         for (j = first; j <= k; j++) if (runs[j] <= half) at = ft[j]
         print ft[k] - at
       }' "$1" 2>/dev/null || echo 0
}

# xrv_fuzz_budget SECONDS NAME... -- WEIGHT...
# Shares SECONDS out among the targets in proportion to their weights (whole
# seconds, rounded down; what rounding leaves goes to the heaviest), evenly
# when every weight is 0; prints "<name> <seconds>" a line, in the order given.
xrv_fuzz_budget() {
  local seconds=$1 names=() weights=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do names+=("$1"); shift; done
  shift
  weights=("$@")
  for i in "${!names[@]}"; do echo "${names[$i]} ${weights[$i]:-0}"; done |
    awk -v s="$seconds" '{ name[NR] = $1; w[NR] = $2 + 0; sum += w[NR] }
      END {
        if (NR == 0) exit
        for (i = 1; i <= NR; i++) {
          share[i] = sum > 0 ? int(s * w[i] / sum) : int(s / NR)
          given += share[i]
          if (!top || w[i] > w[top]) top = i
        }
        if (sum > 0) share[top] += s - given
        for (i = 1; i <= NR; i++) print name[i], share[i]
      }'
}

# The target that xrv_fuzz_runs ends by signals: it makes a run root, a named
# semaphore and two message queues.
xrv_fuzz_ended_target=devmgr_mbim_status_fuzz

# xrv_ignores_sigterm PID: true when the process ignores SIGTERM.
xrv_ignores_sigterm() {
  local mask
  mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (((0x$mask >> 14) & 1))
}

# xrv_fuzz_end_check BIN TMP OWN_IPC OWN_SHM
# Runs the fuzz target BIN (its TMPDIR TMP) until it fuzzes and ends its
# fuzzing process with SIGKILL, then a fresh run with SIGABRT; what either
# left is named, removed and makes the check fail.
xrv_fuzz_end_check() {
  local bin=$1 tmp=$2 own_ipc=$3 own_shm=$4 name sig work sems pid child c status left rc=0
  name=$(basename "$bin")
  echo "fuzz: the supervisor's own check: $name is ended on purpose, by SIGKILL and then by SIGABRT," \
    "and must leave nothing behind either time; these two endings are the check, not findings"
  for sig in KILL ABRT; do
    work=$(mktemp -d "$tmp/end_XXXXXX")
    sems=$(xrv_ended_semaphores)
    TMPDIR=$tmp "$bin" -runs=1000000000 -max_len=4096 "$work" >"$work.log" 2>&1 &
    pid=$!
    # libFuzzer says INITED once the target's set-up is done. The process
    # started supervises the one that fuzzes, its child of the same program;
    # one with no supervisor fuzzes itself. Its other child of the same program,
    # the cleaner, ignores SIGTERM (it must outlive a killed supervisor): ended
    # in place of the fuzzing one, it would leave that one fuzzing for its
    # billion runs.
    child=
    for _ in $(seq 1 1200); do
      if grep -q INITED "$work.log"; then
        for c in $(pgrep -P "$pid"); do
          [ "$(readlink "/proc/$c/exe")" = "$(readlink "/proc/$pid/exe")" ] || continue
          xrv_ignores_sigterm "$c" || child=$c
        done
        [ -n "$child" ] || child=$pid
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$child" ]; then
      cat "$work.log"
      echo "fuzz: FAILED: $name did not start fuzzing for the check of its end by SIG$sig"
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      rc=1
    else
      kill -"$sig" "$child"
      status=0
      # (bash's own note of a killed job is left out)
      wait "$pid" 2>/dev/null || status=$?
      left=$(xrv_fuzz_left "$tmp" "$work" "$sems" "$own_ipc" "$own_shm")
      if [ "$status" = 0 ]; then
        echo "fuzz: FAILED: $name ended by SIG$sig ended as if it had passed"
        rc=1
      fi
      xrv_fuzz_left_fails "$name (ended by SIG$sig)" "$tmp" "$work" "$left" || rc=1
      [ -n "$left" ] || [ "$status" = 0 ] ||
        echo "fuzz $name ended on purpose by SIG$sig (the supervisor's check): nothing left behind"
    fi
    rm -rf "$work" "$work.log"
  done
  return $rc
}

# xrv_fuzz_left TMP WORK SEMS OWN_IPC OWN_SHM
# What a fuzz target left, one "  " line each: in its folder TMP besides its
# WORK folder and log, message queues (OWN_IPC 1: every queue of the
# namespace) and named semaphores (OWN_SHM 1: everything in /dev/shm besides
# TMP and the folder that holds it; else the semaphores of ended processes not in SEMS).
xrv_fuzz_left() {
  local tmp=$1 work=$2 sems=$3 own_ipc=$4 own_shm=$5
  {
    find "$tmp" -mindepth 1 -maxdepth 1 ! -path "$work" ! -path "$work.log" -printf '  %p\n'
    [ "$own_ipc" = 0 ] || ipcs -q | awk 'NR > 3 && NF { print "  message queue " $2 " (" $6 " messages)" }'
    if [ "$own_shm" = 1 ]; then
      find /dev/shm -mindepth 1 -maxdepth 1 ! -path "$tmp" ! -path "${tmp%/*}" -printf '  named semaphore %p\n'
    else
      comm -13 <(echo "$sems") <(xrv_ended_semaphores) | sed 's/^/  named semaphore /'
    fi
  } 2>/dev/null || true
}

# xrv_fuzz_left_fails NAME TMP WORK LEFT
# Names and removes what LEFT lists (xrv_fuzz_left); non-zero when it lists
# anything.
xrv_fuzz_left_fails() {
  local name=$1 tmp=$2 work=$3 left=$4 kinds=()
  [ -n "$left" ] || return 0
  echo "fuzz $name left behind (now removed):"
  echo "$left"
  echo "fuzz: FAILED: $name must leave nothing behind, however it ends"
  ! grep -qv '^  \(message queue\|named semaphore\) ' <<<"$left" || kinds+=(files)
  ! grep -q '^  message queue ' <<<"$left" || kinds+=("message queues")
  ! grep -q '^  named semaphore ' <<<"$left" || kinds+=("named semaphores")
  [ -z "${XRV_FAILED_LIST:-}" ] || echo "fuzz: $name left $(IFS=,; echo "${kinds[*]}" | sed 's/,/, /g') behind" >>"$XRV_FAILED_LIST"
  find "$tmp" -mindepth 1 -maxdepth 1 ! -path "$work" ! -path "$work.log" -exec rm -rf {} +
  sed -n 's/^  message queue \([0-9]*\) .*/\1/p' <<<"$left" | while read -r q; do ipcrm -q "$q" 2>/dev/null || true; done
  sed -n 's/^  named semaphore //p' <<<"$left" | while read -r f; do rm -f -- "$f"; done
  return 1
}

# The project's named semaphores (/dev/shm/sem.xrv<pid>_<name>) whose process
# has ended, one path a line, sorted.
xrv_ended_semaphores() {
  local f p
  for f in /dev/shm/sem.xrv[0-9]*_*; do
    [ -e "$f" ] || continue
    p=${f#/dev/shm/sem.xrv}
    p=${p%%_*}
    [ -d "/proc/$p" ] || echo "$f"
  done | sort
}
