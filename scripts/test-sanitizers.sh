#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers, as CI does after scripts/test.sh:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer: every test;
#   tsan  ThreadSanitizer: the suites whose code runs threads, timers, queues and
#         sockets of its own, and the end-to-end scenarios (the whole suite under
#         TSan does not fit CI's time on two cores); only their programs are built.
# With no argument both run. XRV_JOBS sets the parallelism (default: every core);
# XRV_TSAN_SUITES replaces the list of TSan suites (test directories under tests/).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${XRV_JOBS:-$(nproc)}
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(asan tsan)
read -r -a tsan_suites <<<"${XRV_TSAN_SUITES:-e2e
  libxrv_pal/os libxrv_pal/os_mq libxrv_pal/os_sync libxrv_pal/os_timer libxrv_pal/ipc libxrv_pal/at_client
  libxrv_pal/qmi libxrv_pal/sim_ind libxrv_pal/mbim libxrv_pal/gnss libxrv_pal/data_call libxrv_pal/sms
  quor_framework_pc/mqtts_client quor_framework_pc/mqtts_client_exit quor_framework_pc/mqe
  quor_framework_pc/EC_manage/link quor_framework_pc/EC_manage/manage
  quor_framework_pc/connection_manage quor_framework_pc/connection_manage_task quor_framework_pc/connection_manage_ntp
  quor_framework_pc/diagnostics_manage quor_framework_pc/location_service quor_framework_pc/bootstrap
  sim/modem sim/at_service sim/ec}"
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
  if [ "$run" = asan ]; then
    cmake --build --preset asan -j"$jobs"
    built=$(date +%s)
    ctest --preset asan -j"$jobs"
  else
    # Each suite is one test program, t_<its path with _>, and its tests are
    # named <its path with .>.<suite>.<test>.
    all=$(ninja -C build/tsan -t targets all | sed -n 's/^\(t_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
    targets=() names=()
    for s in "${tsan_suites[@]}"; do
      t="t_${s//\//_}"
      if grep -qx "$t" <<<"$all"; then
        targets+=("$t")
        names+=("${s//\//\\.}")
      fi
    done
    [ ${#targets[@]} -gt 0 ] || { echo "tsan: none of the suites is in this tree" >&2; exit 1; }
    cmake --build --preset tsan -j"$jobs" --target "${targets[@]}"
    built=$(date +%s)
    # <path>.<suite>.<test> exactly: a deeper directory is a program of its own.
    regex="^($(IFS='|'; echo "${names[*]}"))\\.[^.]+\\.[^.]+\$"
    ctest --preset tsan -j"$jobs" -R "$regex"
  fi
  echo "$run: build $((built - start)) s, tests $(($(date +%s) - built)) s"
done
