#!/usr/bin/env bash
# Builds and runs tests under the sanitizers, as CI does beside scripts/test.sh:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer (clang); the same
#         tree holds the fuzz targets, and their runs come with it;
#   tsan  ThreadSanitizer (clang);
#   fuzz  the fuzz targets alone: each runs briefly over its seed corpus as a
#         regression check, and on where its coverage still grows
#         (scripts/test.sh runs this).
# By default asan and tsan each run the suites whose code runs threads, timers,
# queues and sockets of its own (the service core and its controllers, platform
# messaging, the front end, the device manager, the EC link, the connection
# manager, the MQTT client, SMS, ...) and the end-to-end scenarios, whose
# daemon and module programs are built under the same sanitizer; only those
# programs are built. The parsers and decoders get their ASan+UBSan runs from
# the fuzz targets. --all builds and runs every test instead (about an hour
# on two cores).
#
# The tests run as scripts/test.sh runs them (scripts/test-lib.sh): a test that
# fails is run once more and fails the run only when it fails twice; those that
# passed only on their second try are listed; what the tests leave behind is
# named and removed. A sanitizer report (ASan, LeakSanitizer, UBSan's "runtime
# error:", TSan) in any test's output fails the run even when the test passed
# or passed on its second try; the full logs stay in build/<run>/first-run.log
# and rerun.log.
#
# With no run named, asan and tsan run. XRV_JOBS sets the builds' parallelism
# (default: every core); XRV_TEST_JOBS the tests' (default: four times the
# cores, as the tests mostly wait on timers, sockets and other processes).
# XRV_SANITIZER_SUITES replaces the list of suites (test directories under
# tests/); XRV_TSAN_SUITES or XRV_ASAN_SUITES replace it for one run only.
# XRV_FUZZ_SECONDS sets the fuzz runs' seconds of fuzzing in all (default 240;
# xrv_fuzz_runs in scripts/test-lib.sh says how they are shared out);
# XRV_FUZZ_RUNS runs each target for that many inputs instead.
# XRV_GUARD_PATHS=0 leaves out the check of the system's own paths (.ci/run
# checks them around this script and scripts/test.sh together).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-lib.sh
jobs=${XRV_JOBS:-$(nproc)}
test_jobs=${XRV_TEST_JOBS:-$((4 * $(nproc)))}
all=0
runs=()
for a in "$@"; do
  case "$a" in
    --all) all=1 ;;
    asan|tsan|fuzz) runs+=("$a") ;;
    *) echo "usage: $0 [--all] [asan] [tsan] [fuzz]" >&2; exit 2 ;;
  esac
done
[ ${#runs[@]} -gt 0 ] || runs=(asan tsan)
default_suites="e2e
  libxrv_pal/os libxrv_pal/os_mq libxrv_pal/os_sync libxrv_pal/os_timer libxrv_pal/ipc
  libxrv_pal/at_client libxrv_pal/at_front libxrv_pal/at_front_nofilter
  libxrv_pal/qmi libxrv_pal/sim_ind libxrv_pal/mbim libxrv_pal/gnss libxrv_pal/data_call libxrv_pal/sms
  quor_framework_pc/pc_client quor_framework_pc/pc_client/controllers quor_framework_pc/pc_client/ec_link
  quor_framework_pc/pc_mqtts_controller quor_framework_pc/pc_mqtts_platform quor_framework_pc/test_at_cmd_handle
  quor_framework_pc/mqtts_client quor_framework_pc/mqtts_client_exit quor_framework_pc/mqe
  quor_framework_pc/EC_manage/link quor_framework_pc/EC_manage/manage
  quor_framework_pc/connection_manage quor_framework_pc/connection_manage_task quor_framework_pc/connection_manage_ntp
  quor_framework_pc/device_manage quor_framework_pc/device_manage/wm quor_framework_pc/device_manage/indications
  quor_framework_pc/mbim_filter_devmgr quor_framework_pc/mbim_filter_devmgr/bridge
  quor_framework_pc/diagnostics_manage quor_framework_pc/location_service quor_framework_pc/bootstrap
  sim/modem sim/at_service sim/ec"
# A report ends the test that caused it; the stacks name the code.
# No alternate signal stack: the runtime's own clean-up of it trips over the
# stacks of the C library's timer threads when they end.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:use_sigaltstack=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# Picks the run's test programs: sets targets and regex.
select_suites() {
  local run=$1 list s t
  if [ "$run" = asan ]; then list=${XRV_ASAN_SUITES:-${XRV_SANITIZER_SUITES:-$default_suites}}
  else list=${XRV_TSAN_SUITES:-${XRV_SANITIZER_SUITES:-$default_suites}}; fi
  read -r -d '' -a suites <<<"$list" || true
  # Each suite is one test program, t_<its path with _>, and its tests are
  # named <its path with .>.<suite>.<test>.
  local have names=()
  have=$(ninja -C "build/$run" -t targets all | sed -n 's/^\(t_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
  targets=()
  for s in "${suites[@]}"; do
    t="t_${s//\//_}"
    if grep -qx "$t" <<<"$have"; then
      targets+=("$t")
      names+=("${s//\//\\.}")
    else
      echo "$run: no test program for $s in this tree" >&2
    fi
  done
  [ ${#targets[@]} -gt 0 ] || { echo "$run: none of the suites is in this tree" >&2; return 1; }
  # <path>.<suite>.<test> exactly: a deeper directory is a program of its own.
  regex="^($(IFS='|'; echo "${names[*]}"))\\.[^.]+\\.[^.]+\$"
}

# Builds a run's tree: the selected test programs (every test with --all), and
# in the asan tree the fuzz targets as well. Non-zero when the build fails.
build_run() {
  local run=$1 start extra=()
  start=$(date +%s)
  cmake --preset "$run" >/dev/null || return 1
  [ "$run" != asan ] || extra=(xrv_fuzz_targets)
  if [ "$all" = 1 ]; then
    cmake --build --preset "$run" -j"$jobs" || return 1
    regex=.
  else
    select_suites "$run" || return 1
    cmake --build --preset "$run" -j"$jobs" --target "${targets[@]}" "${extra[@]}" || return 1
  fi
  echo "$run: build $(($(date +%s) - start)) s"
}

# A sanitizer report in any test's output, passed or failed, in ctest's full
# log (the file, then the test and the report's first line).
sanitizer_reports() {
  awk '/^[0-9]+\/[0-9]+ Test(ing)?: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test(ing)?: /, "", test) }
       /ERROR: AddressSanitizer|WARNING: ThreadSanitizer|ERROR: ThreadSanitizer|ERROR: LeakSanitizer|runtime error:/ {
         print FILENAME ": " test ": " $0 }' "$@"
}

# Runs the selected tests (scripts/test-lib.sh); a sanitizer report in the
# first run's log or the rerun's fails the run whatever the rerun shows.
test_run() {
  local run=$1 start rc=0 dir="build/$1" logs=()
  start=$(date +%s)
  rm -f "$dir/first-run.log" "$dir/rerun.log"
  xrv_run_tests "$run" "$dir" "$test_jobs" --no-tests=error -R "$regex" || rc=$?
  for f in "$dir/first-run.log" "$dir/rerun.log"; do [ ! -e "$f" ] || logs+=("$f"); done
  local reports=
  [ ${#logs[@]} -eq 0 ] || reports=$(sanitizer_reports "${logs[@]}")
  if [ -n "$reports" ]; then
    echo "$run: FAILED: sanitizer reports (the logs keep the whole reports):"
    echo "$reports"
    [ -z "${XRV_FAILED_LIST:-}" ] || echo "$reports" | sed "s/^/$run: sanitizer report: /" >>"$XRV_FAILED_LIST"
    rc=1
  fi
  echo "$run: tests $(($(date +%s) - start)) s"
  return $rc
}

guard=${XRV_GUARD_PATHS:-1}
[ "$guard" = 0 ] || before=$(xrv_guard_listing)
# Builds the run's tree, then runs its tests and, for asan, the fuzz runs.
run_one() {
  local run=$1 rc=0 fuzz_pid= fuzz_log
  build_run "$run" || { echo "$run: FAILED: its build"; return 1; }
  if [ "$run" = asan ]; then
    fuzz_log=$(mktemp)
    xrv_fuzz_runs build/asan/fuzz >"$fuzz_log" 2>&1 &
    fuzz_pid=$!
  fi
  test_run "$run" || rc=1
  if [ -n "$fuzz_pid" ]; then
    wait "$fuzz_pid" || rc=1
    cat "$fuzz_log"
    rm -f "$fuzz_log"
  fi
  return $rc
}
# Each run builds its own tree, and the runs' builds go on at once; a run's
# tests (and, after the asan build, the fuzz runs, which keep one core busy)
# start as soon as its own build is done. The tests mostly wait on timers,
# sockets and other processes, so on a machine of few cores a run whose build
# waited for the other's would have its tests end last, on cores the others'
# tests leave idle. Each run's output follows, in order, once all are done.
pending=() logs=() failed=0
for run in "${runs[@]}"; do
  if [ "$run" = fuzz ]; then
    start=$(date +%s)
    cmake --preset asan >/dev/null
    cmake --build --preset fuzz -j"$jobs"
    echo "fuzz: build $(($(date +%s) - start)) s"
    xrv_fuzz_runs build/asan/fuzz || failed=1
    continue
  fi
  log=$(mktemp)
  run_one "$run" >"$log" 2>&1 &
  pending+=($!) logs+=("$log")
done
for i in "${!pending[@]}"; do
  wait "${pending[$i]}" || failed=1
  cat "${logs[$i]}"
  rm -f "${logs[$i]}"
done
if [ "$guard" != 0 ]; then
  xrv_guard_check "$before" "the sanitizer runs' tests" || failed=1
fi
exit $failed
