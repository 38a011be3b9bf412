#!/usr/bin/env bash
# Builds everything and runs all tests; then runs each fuzz target briefly over
# its seed corpus as a regression check (scripts/test-sanitizers.sh fuzz: the
# fuzz targets live in the ASan+UBSan tree). Each stage prints how long it took.
#
# A test that fails is run once more, after the others, and fails the run only
# when it fails again; the tests that passed only on their second try are
# listed at the end with their first failure. The tests run with a folder of
# their own for run roots and temporary files and, where the system allows it
# (as root), in an IPC namespace and a /dev/shm of their own; whatever they
# leave behind (processes, ports, run roots, message queues, semaphores) is
# named, removed, and fails the run. None of the system's own absolute paths
# may appear or change on this machine because of them.
#
# XRV_JOBS sets the build's parallelism (default: every core); XRV_TEST_JOBS
# the tests' (default: four times the cores, as the tests mostly wait on
# timers, sockets and other processes). XRV_TEST_FUZZ=0 leaves the fuzz runs
# out, and XRV_GUARD_PATHS=0 the check of the system's paths (.ci/run does both
# around this script and the sanitizer runs beside it).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-lib.sh
jobs=${XRV_JOBS:-$(nproc)}
test_jobs=${XRV_TEST_JOBS:-$((4 * $(nproc)))}
stage_start=$(date +%s)
stage_done() {
  echo "test.sh: $1 $(($(date +%s) - stage_start)) s"
  stage_start=$(date +%s)
}
cmake --preset dev
cmake --build --preset dev -j"$jobs"
stage_done "dev build"

guard=${XRV_GUARD_PATHS:-1}
[ "$guard" = 0 ] || before=$(xrv_guard_listing)
rc=0
xrv_run_tests dev build/dev "$test_jobs" || rc=$?
stage_done "dev tests"
if [ "$guard" != 0 ]; then
  xrv_guard_check "$before" "the dev tests" || rc=1
fi
[ "$rc" = 0 ] || exit "$rc"

if [ "${XRV_TEST_FUZZ:-1}" != 0 ]; then
  echo "test.sh: fuzz build and runs: the fuzz targets are built in the ASan+UBSan tree (build/asan), then run over" \
    "their seed corpora, their time spent most where coverage still grows (the runs' first line gives the budget)"
  bash scripts/test-sanitizers.sh fuzz
  stage_done "fuzz build and runs"
fi
