#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers, as CI does after scripts/test.sh:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer: every test;
#   tsan  ThreadSanitizer: the suites whose code runs threads, timers, queues and
#         sockets of its own, and the end-to-end scenarios (the whole suite under
#         TSan does not fit CI's time on two cores).
# With no argument both run. XRV_JOBS sets the parallelism (default: every core);
# XRV_TSAN_TESTS replaces the regular expression of the TSan selection.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${XRV_JOBS:-$(nproc)}
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(asan tsan)
tsan_tests=${XRV_TSAN_TESTS:-'^(e2e|libxrv_pal\.(os|os_mq|os_sync|os_timer|ipc|at_client|qmi|sim_ind|mbim|gnss|data_call)|quor_framework_pc\.(mqtts_client|mqtts_client_exit|mqe|EC_manage\.(link|manage)|connection_manage|connection_manage_task|connection_manage_ntp|diagnostics_manage|location_service|bootstrap)|sim\.(modem|at_service|ec))\.'}
# A report ends the test that caused it; the stacks name the code.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
for run in "${runs[@]}"; do
  case "$run" in
    asan|tsan) ;;
    *) echo "usage: $0 [asan] [tsan]" >&2; exit 2 ;;
  esac
  start=$(date +%s)
  cmake --preset "$run"
  cmake --build --preset "$run" -j"$jobs"
  built=$(date +%s)
  if [ "$run" = asan ]; then
    ctest --preset asan -j"$jobs"
  else
    ctest --preset tsan -j"$jobs" -R "$tsan_tests"
  fi
  echo "$run: build $((built - start)) s, tests $(($(date +%s) - built)) s"
done
