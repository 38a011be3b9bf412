#!/usr/bin/env bash
# Builds everything and runs all tests; then runs each fuzz target briefly over
# its seed corpus as a regression check.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset dev
cmake --build --preset dev -j"$jobs"
ctest --preset dev -j"$jobs"

if [ -n "$(find fuzz -name '*_fuzz.cpp' -print -quit)" ]; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j"$jobs"
  for bin in build/fuzz/fuzz/*_fuzz; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    src=$(find fuzz -name "${name}.cpp" | head -n1)
    corpus="$(dirname "$src")/${name}_corpus"
    work=$(mktemp -d)
    args=(-runs="${XRV_FUZZ_RUNS:-20000}" -max_len=4096)
    if [ -d "$corpus" ]; then
      "$bin" "${args[@]}" "$work" "$corpus" >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    else
      "$bin" "${args[@]}" "$work" >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    fi
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$work.log" || echo done)"
    rm -rf "$work" "$work.log"
  done
fi
