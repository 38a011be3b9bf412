#!/usr/bin/env bash
# scripts/install-deps.sh's apt-get with a stand-in apt-get and lock files of
# its own: it waits while another process holds apt's lock and says so, runs
# once the lock is free, gives up at its bound, and tries again when another
# process took the lock first.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/install-deps-check-XXXXXX")
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A stand-in apt-get: logs its arguments, and whether the holder had let the
# lock go when it ran; fails as apt-get does on a taken lock as often as
# $work/lock-failures says.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
echo "$* released=$([ -e "$WORK/released" ] && echo yes || echo no)" >>"$WORK/apt-get.log"
n=$(cat "$WORK/lock-failures" 2>/dev/null || echo 0)
if [ "$n" -gt 0 ]; then
  echo $((n - 1)) >"$WORK/lock-failures"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt)" >&2
  exit 100
fi
[ -z "${APT_FAILS:-}" ] || { echo "E: Unable to locate package nothing-of-that-name" >&2; exit 100; }
exit 0
SH
chmod +x "$work/bin/apt-get"
: >"$work/lock-frontend"
: >"$work/lock"

# A process that holds a POSIX lock on the file, as apt and dpkg do, until
# $work/release appears; then it writes $work/released and ends.
hold() {
  rm -f "$work/release" "$work/released" "$work/holding"
  python3 -c '
import fcntl, os, sys, time
f = open(sys.argv[1], "w")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2] + "/holding", "w").close()
while not os.path.exists(sys.argv[2] + "/release"):
    time.sleep(0.05)
open(sys.argv[2] + "/released", "w").close()
' "$1" "$work" &
  holder=$!
  for _ in $(seq 1 600); do [ -e "$work/holding" ] && return 0; sleep 0.1; done
  fail "the holder did not take its lock"
}

# run NAME [VAR=value...]: the script's apt-get (update) in the background; its
# output goes to $work/out-NAME, its status to $work/rc-NAME.
run() {
  local name=$1
  shift
  rm -f "$work/rc-$name" "$work/apt-get.log"
  env PATH="$work/bin:$PATH" WORK="$work" "$@" bash -c '
    source "$0/scripts/install-deps.sh"
    xrv_apt_locks=("$WORK/lock-frontend" "$WORK/lock")
    xrv_apt_get update
    echo $? >"$WORK/rc-$1"' "$repo" "$name" >"$work/out-$name" 2>&1 &
}
# Waits for the run's end (generously: it only waits on the lock and the stand-in).
finished() {
  for _ in $(seq 1 1200); do [ -e "$work/rc-$1" ] && return 0; sleep 0.1; done
  fail "$1: the run did not end"
  return 1
}

# No lock held: apt-get runs at once, with the arguments given.
run free
finished free
[ "$(cat "$work/rc-free")" = 0 ] || fail "free: the run failed: $(cat "$work/out-free")"
grep -q '^-o DPkg::Lock::Timeout=[0-9]* update released=' "$work/apt-get.log" ||
  fail "free: apt-get did not run with the arguments: $(cat "$work/apt-get.log" 2>/dev/null)"
grep -q 'waiting' "$work/out-free" && fail "free: the run said it waits with no lock held"

# A lock held: the run says so, naming the file and the process, and apt-get
# runs only once the process has let it go.
hold "$work/lock"
run held
said=0
for _ in $(seq 1 600); do grep -q "waiting for apt's lock" "$work/out-held" && { said=1; break; }; sleep 0.1; done
[ "$said" = 1 ] || fail "held: the run did not say it waits: $(cat "$work/out-held")"
grep -qF "$work/lock held by process $holder ($(cat "/proc/$holder/comm"))" "$work/out-held" ||
  fail "held: the lock's file and holder are not named: $(cat "$work/out-held")"
[ -e "$work/apt-get.log" ] && fail "held: apt-get ran while the lock was held"
: >"$work/release"
finished held
wait "$holder" 2>/dev/null
holder=
[ "$(cat "$work/rc-held")" = 0 ] || fail "held: the run failed: $(cat "$work/out-held")"
[ "$(grep -c . "$work/apt-get.log" 2>/dev/null)" = 1 ] && grep -q 'released=yes' "$work/apt-get.log" ||
  fail "held: apt-get did not run once after the lock was let go: $(cat "$work/apt-get.log" 2>/dev/null)"
grep -q "apt's lock is free" "$work/out-held" || fail "held: the end of the wait is not said"

# A lock never let go: the run gives up at its bound, says so, and apt-get
# never runs.
hold "$work/lock-frontend"
run bound XRV_APT_LOCK_WAIT=2
finished bound
[ "$(cat "$work/rc-bound")" != 0 ] || fail "bound: a run that never got the lock passed"
grep -q "gave up waiting for apt's lock after 2 s: $work/lock-frontend held by process $holder" "$work/out-bound" ||
  fail "bound: giving up is not said with the holder: $(cat "$work/out-bound")"
[ -e "$work/apt-get.log" ] && fail "bound: apt-get ran although the lock was never free"
: >"$work/release"
wait "$holder" 2>/dev/null
holder=

# Another process takes the lock between the look and apt-get's own try:
# apt-get is run again; a failure of another kind is not.
echo 2 >"$work/lock-failures"
run raced
finished raced
[ "$(cat "$work/rc-raced")" = 0 ] || fail "raced: the run failed: $(cat "$work/out-raced")"
[ "$(grep -c . "$work/apt-get.log" 2>/dev/null)" = 3 ] ||
  fail "raced: apt-get did not run three times: $(cat "$work/apt-get.log" 2>/dev/null)"
grep -q 'Could not get lock' "$work/out-raced" || fail "raced: apt-get's own error is not shown"
run fails APT_FAILS=1
finished fails
[ "$(cat "$work/rc-fails")" = 100 ] || fail "fails: apt-get's failure is not the run's: $(cat "$work/rc-fails")"
[ "$(grep -c . "$work/apt-get.log" 2>/dev/null)" = 1 ] ||
  fail "fails: a failure other than the lock's was tried again: $(cat "$work/apt-get.log" 2>/dev/null)"

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
