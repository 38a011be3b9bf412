#!/usr/bin/env bash
# scripts/test-lib.sh on a small project of its own: a failed test runs once
# more, one that passes then is named with its first failure, one that fails
# twice fails the run; what tests leave behind is named, removed and fails the
# run; a write to the system's own paths is seen.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/test-lib-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/p/scripts"
cp "$repo/scripts/test-lib.sh" "$repo/scripts/test-failures.py" "$work/p/scripts/"
cat >"$work/p/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(check NONE)
enable_testing()
add_test(NAME one.passes COMMAND sh -c "echo fine")
add_test(NAME two.flaky COMMAND sh -c "[ -e \"$MARK\" ] && exit 0; : >\"$MARK\"; echo 'x/a_test.cpp:12: Failure'; echo 'Value of: sim.start()'; echo 'EC endpoint cannot listen'; exit 1")
add_test(NAME three.fails COMMAND sh -c "[ -n \"$FAIL\" ] || exit 0; echo 'x/b_test.cpp:3: Failure'; echo 'always'; exit 1")
add_test(NAME four.leaves COMMAND sh -c "[ -n \"$LEAVE\" ] || exit 0; mkdir \"$TMPDIR/xrv_test_left\"; echo t >\"$TMPDIR/xrv_test_left/diag.log\"; (sleep 120 >/dev/null 2>&1 &); command -v ipcmk >/dev/null && ipcmk -Q >/dev/null; exit 0")
CMAKE
cat >"$work/p/CMakePresets.json" <<'JSON'
{ "version": 6,
  "configurePresets": [ { "name": "dev", "generator": "Ninja", "binaryDir": "${sourceDir}/b" } ],
  "testPresets": [ { "name": "dev", "configurePreset": "dev" } ] }
JSON
cd "$work/p" || exit 1
cmake --preset dev >/dev/null || { echo "FAIL: configure"; exit 1; }

# run NAME [VAR=value...]: xrv_run_tests on the project; its output and status.
run() {
  local name=$1
  shift
  rm -f "$work/mark"
  env MARK="$work/mark" XRV_FLAKY_LIST="$work/flaky-$name" XRV_FAILED_LIST="$work/failed-$name" "$@" \
    bash -c 'source scripts/test-lib.sh; xrv_run_tests dev b 4' >"$work/out-$name" 2>&1
  echo $? >"$work/rc-$name"
}

# A test that passes at its second try: named with its first failure; the run passes.
run flaky
[ "$(cat "$work/rc-flaky")" = 0 ] || fail "a test that passed at its second try failed the run"
grep -q 'running the failed tests once more' "$work/out-flaky" || fail "the failed test was not run again"
grep -qx 'dev: two.flaky (Failed): a_test.cpp:12: / Value of: sim.start() / EC endpoint cannot listen' "$work/flaky-flaky" ||
  fail "the flaky list lacks the test and its first failure: $(cat "$work/flaky-flaky" 2>/dev/null)"
grep -q 'one.passes\|three.fails' "$work/flaky-flaky" && fail "the flaky list names tests that passed at once"

# A test that fails twice fails the run, and is no flaky test.
run twice FAIL=1
[ "$(cat "$work/rc-twice")" != 0 ] || fail "a test that failed twice passed the run"
grep -q 'FAILED twice' "$work/out-twice" || fail "the run did not say which failed twice"
grep -q 'three.fails' "$work/flaky-twice" && fail "a test that failed twice is called flaky"
grep -qx 'dev: three.fails (Failed): b_test.cpp:3: / always' "$work/failed-twice" &&
  grep -qx '  and again (Failed): b_test.cpp:3: / always' "$work/failed-twice" ||
  fail "the list of what failed lacks the test with both its failures: $(cat "$work/failed-twice" 2>/dev/null)"
grep -q 'two.flaky' "$work/failed-twice" && fail "the list of what failed names a test that passed at its second try"

# What a test leaves behind is named and removed; with every test passing at
# once, it fails the run.
: >"$work/mark"
rm -f "$work/flaky-left"
env MARK="$work/mark" LEAVE=1 XRV_FLAKY_LIST="$work/flaky-left" XRV_FAILED_LIST="$work/failed-left" \
  bash -c 'source scripts/test-lib.sh; : >"$MARK"; xrv_run_tests dev b 4' >"$work/out-left" 2>&1
rc=$?
[ "$rc" != 0 ] || fail "a run whose tests left things behind passed"
grep -q 'run root or file .*/xrv_test_left' "$work/out-left" || fail "the root left behind is not named"
grep -q '  diag.log 2 bytes' "$work/out-left" || fail "the root's files are not listed"
left_pid=$(sed -n 's/^  process \([0-9]*\): sleep 120 *$/\1/p' "$work/out-left")
[ -n "$left_pid" ] || fail "the process left behind is not named"
# Killed: gone, or a zombie its new parent has yet to reap.
if [ -n "$left_pid" ] && [ -e "/proc/$left_pid" ] && [ "$(awk '{ print $3 }' "/proc/$left_pid/stat" 2>/dev/null)" != Z ]; then
  fail "the process left behind still runs"
  kill "$left_pid"
fi
if [ "$(id -u)" = 0 ] && unshare --ipc true 2>/dev/null && command -v ipcmk >/dev/null; then
  grep -q '^  message queue [0-9]' "$work/out-left" || fail "the message queue left behind is not named"
fi

# The fuzz runs: each target keeps to the folder it is given as TMPDIR; what
# one leaves there, as a named semaphore or as a message queue is named,
# removed and fails the runs, whether the target passed or failed; a target
# that fails shows its output.
mkdir -p "$work/fuzztmp"
# fuzz CASE BODY: the runs over one fuzz target (a shell script of BODY); their
# output and status.
fuzz() {
  rm -rf "$work/fuzzbin"
  mkdir -p "$work/fuzzbin"
  printf '#!/bin/sh\n%s\n' "$2" >"$work/fuzzbin/$1_fuzz"
  chmod +x "$work/fuzzbin/$1_fuzz"
  env TMPDIR="$work/fuzztmp" XRV_FAILED_LIST="$work/failed-fuzz-$1" bash -c 'source scripts/test-lib.sh; xrv_fuzz_runs "$0"' \
    "$work/fuzzbin" >"$work/out-fuzz-$1" 2>&1
  echo $? >"$work/rc-fuzz-$1"
}
fuzz clean 'mkdir "$TMPDIR/xrv_root_of_a" && rm -r "$TMPDIR/xrv_root_of_a"; echo "Done 10 runs in 0 second(s)"'
[ "$(cat "$work/rc-fuzz-clean")" = 0 ] || fail "a fuzz target that left nothing failed the runs: $(cat "$work/out-fuzz-clean")"
grep -q '^fuzz clean_fuzz: Done 10 runs' "$work/out-fuzz-clean" || fail "the fuzz run is not reported"
grep -q 'left behind' "$work/out-fuzz-clean" && fail "a fuzz target that left nothing is said to leave something"
[ -z "$(ls -A "$work/fuzztmp")" ] || fail "the fuzz runs left their folder: $(ls -A "$work/fuzztmp")"
fuzz semaphore ': >"/dev/shm/sem.xrv$$_left"; echo "Done 10 runs in 0 second(s)"'
[ "$(cat "$work/rc-fuzz-semaphore")" != 0 ] || fail "a fuzz target that left a semaphore passed the runs"
grep -q '^  named semaphore /dev/shm/sem\.xrv[0-9]*_left' "$work/out-fuzz-semaphore" || fail "the semaphore left behind is not named"
grep -qx 'fuzz: semaphore_fuzz left named semaphores behind' "$work/failed-fuzz-semaphore" ||
  fail "the list of what failed lacks the target that left a semaphore: $(cat "$work/failed-fuzz-semaphore" 2>/dev/null)"
ls /dev/shm/sem.xrv*_left >/dev/null 2>&1 && fail "the semaphore left behind is still there"
fuzz leaves 'mkdir "$TMPDIR/xrv_ec_fuzz_left"; echo "Done 10 runs in 0 second(s)"'
[ "$(cat "$work/rc-fuzz-leaves")" != 0 ] || fail "a fuzz target that left a folder passed the runs"
grep -q "^  $work/fuzztmp/xrv_fuzz_[A-Za-z0-9]*/tmp/xrv_ec_fuzz_left" "$work/out-fuzz-leaves" || fail "the folder left behind is not named"
grep -qx 'fuzz: leaves_fuzz left files behind' "$work/failed-fuzz-leaves" || fail "the list of what failed lacks the target"
[ -z "$(ls -A "$work/fuzztmp")" ] || fail "the folder left behind was not removed: $(ls -A "$work/fuzztmp")"
fuzz crashes 'echo "SUMMARY: AddressSanitizer: heap-buffer-overflow"; exit 1'
[ "$(cat "$work/rc-fuzz-crashes")" != 0 ] || fail "a fuzz target that failed passed the runs"
grep -qx 'fuzz: FAILED: crashes_fuzz' "$work/out-fuzz-crashes" || fail "the failed target is not named"
grep -qx 'fuzz: crashes_fuzz (SUMMARY: AddressSanitizer: heap-buffer-overflow)' "$work/failed-fuzz-crashes" ||
  fail "the list of what failed lacks the target's report: $(cat "$work/failed-fuzz-crashes" 2>/dev/null)"
grep -q 'left behind' "$work/out-fuzz-crashes" && fail "a failed fuzz target that left nothing is said to leave something"
# A target that fails and leaves its root: both are named.
fuzz aborts 'mkdir "$TMPDIR/xrv_devmgr_fuzz_left"; echo "SUMMARY: libFuzzer: deadly signal"; exit 77'
grep -qx 'fuzz: aborts_fuzz (SUMMARY: libFuzzer: deadly signal)' "$work/failed-fuzz-aborts" &&
  grep -qx 'fuzz: aborts_fuzz left files behind' "$work/failed-fuzz-aborts" ||
  fail "a failed target's leftovers are not named beside its failure: $(cat "$work/failed-fuzz-aborts" 2>/dev/null)"
[ -z "$(ls -A "$work/fuzztmp")" ] || fail "the failed target's folder was not removed: $(ls -A "$work/fuzztmp")"
# The fuzz budget: the features a run found in the later half of the inputs it
# made after its corpus, from libFuzzer's status lines.
source scripts/test-lib.sh
printf '%s\n' 'INFO: Seed: 1' '#2	READ units: 3' '#10	INITED cov: 40 ft: 100 corp: 3/30b' \
  '#20	NEW    cov: 41 ft: 110 corp: 4/40b' '#60	NEW    cov: 42 ft: 120 corp: 5/50b' \
  '#100	REDUCE cov: 42 ft: 125 corp: 5/48b' '#110	DONE   cov: 42 ft: 125 corp: 5/48b' 'Done 110 runs in 2 second(s)' \
  >"$work/fuzz-status.log"
[ "$(xrv_fuzz_late_features "$work/fuzz-status.log")" = 5 ] ||
  fail "the features of the later half of a run's inputs: $(xrv_fuzz_late_features "$work/fuzz-status.log"), not 5"
printf '%s\n' '#10	INITED cov: 40 ft: 100 corp: 3/30b' '#10	DONE   cov: 40 ft: 100 corp: 3/30b' >"$work/fuzz-none.log"
[ "$(xrv_fuzz_late_features "$work/fuzz-none.log")" = 0 ] || fail "a run that made no inputs found features"
echo 'Done 10 runs in 0 second(s)' >"$work/fuzz-quiet.log"
[ "$(xrv_fuzz_late_features "$work/fuzz-quiet.log")" = 0 ] || fail "a run without status lines found features"
# The rest of the budget goes by those features; evenly when none grows; the
# seconds that rounding leaves go to the heaviest.
[ "$(xrv_fuzz_budget 8 a b c -- 30 0 10 | tr '\n' ' ')" = "a 6 b 0 c 2 " ] ||
  fail "8 s by weights 30, 0, 10: $(xrv_fuzz_budget 8 a b c -- 30 0 10 | tr '\n' ' ')"
[ "$(xrv_fuzz_budget 9 a b c -- 0 0 0 | tr '\n' ' ')" = "a 3 b 3 c 3 " ] ||
  fail "9 s when nothing grows: $(xrv_fuzz_budget 9 a b c -- 0 0 0 | tr '\n' ' ')"
[ "$(xrv_fuzz_budget 11 a b c -- 1 3 1 | tr '\n' ' ')" = "a 2 b 7 c 2 " ] ||
  fail "11 s by weights 1, 3, 1: $(xrv_fuzz_budget 11 a b c -- 1 3 1 | tr '\n' ' ')"
# Two targets, one whose coverage still grows: each has its first round, the
# rest goes to the one that grows, which starts from the inputs it kept.
rm -rf "$work/fuzzbin"
mkdir -p "$work/fuzzbin"
cat >"$work/fuzzbin/grows_fuzz" <<'SH'
#!/bin/sh
echo "$1" >>"$FUZZ_ARGS/grows"
kept=; for a; do case "$a" in -*) ;; *) [ -n "$kept" ] || kept=$a ;; esac; done
[ ! -e "$kept/unit" ] || echo "$1" >>"$FUZZ_ARGS/grows-kept"
: >"$kept/unit"
printf '#10\tINITED cov: 5 ft: 100\n#100\tNEW    cov: 6 ft: 150\n#110\tDONE   cov: 6 ft: 150\nDone 110 runs in 1 second(s)\n'
SH
cat >"$work/fuzzbin/flat_fuzz" <<'SH'
#!/bin/sh
echo "$1" >>"$FUZZ_ARGS/flat"
printf '#10\tINITED cov: 5 ft: 100\n#110\tDONE   cov: 5 ft: 100\nDone 110 runs in 1 second(s)\n'
SH
chmod +x "$work/fuzzbin/grows_fuzz" "$work/fuzzbin/flat_fuzz"
mkdir -p "$work/fuzzargs"
env TMPDIR="$work/fuzztmp" FUZZ_ARGS="$work/fuzzargs" XRV_FUZZ_SECONDS=10 \
  bash -c 'source scripts/test-lib.sh; xrv_fuzz_runs "$0"' "$work/fuzzbin" >"$work/out-fuzz-budget" 2>&1 ||
  fail "the runs over two targets that pass failed: $(cat "$work/out-fuzz-budget")"
[ "$(tr '\n' ' ' <"$work/fuzzargs/grows")" = "-max_total_time=2 -max_total_time=6 " ] ||
  fail "the target that grows ran with $(tr '\n' ' ' <"$work/fuzzargs/grows"), not 2 s and then the other 6 s"
[ "$(tr '\n' ' ' <"$work/fuzzargs/flat")" = "-max_total_time=2 " ] ||
  fail "the target that stopped growing ran with $(tr '\n' ' ' <"$work/fuzzargs/flat"), not its first 2 s alone"
grep -qx 'fuzz: second round: grows_fuzz 6 s' "$work/out-fuzz-budget" || fail "the second round's shares are not said"
[ "$(cat "$work/fuzzargs/grows-kept" 2>/dev/null)" = "-max_total_time=6" ] ||
  fail "the second round did not start from the inputs the first kept"
[ -z "$(ls -A "$work/fuzztmp")" ] || fail "the runs left their folder: $(ls -A "$work/fuzztmp")"

if [ "$(id -u)" = 0 ] && unshare --ipc true 2>/dev/null && command -v ipcmk >/dev/null; then
  fuzz queue 'ipcmk -Q >/dev/null; echo "Done 10 runs in 0 second(s)"'
  [ "$(cat "$work/rc-fuzz-queue")" != 0 ] || fail "a fuzz target that left a message queue passed the runs"
  grep -q '^  message queue [0-9]* (0 messages)' "$work/out-fuzz-queue" || fail "the message queue left behind is not named"
  grep -qx 'fuzz: queue_fuzz left message queues behind' "$work/failed-fuzz-queue" ||
    fail "the list of what failed lacks the target that left a queue: $(cat "$work/failed-fuzz-queue" 2>/dev/null)"
fi

# The system's own paths: a change between the listings is seen.
source scripts/test-lib.sh
xrv_guarded=("$work/system")
mkdir -p "$work/system"
before=$(xrv_guard_listing)
xrv_guard_check "$before" "nothing" >/dev/null || fail "an unchanged path counts as written"
echo x >"$work/system/new"
xrv_guard_check "$before" "the check" >"$work/out-guard" && fail "a new file under a guarded path went unseen"
grep -q "the check wrote outside their roots" "$work/out-guard" || fail "the writer is not named"

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
