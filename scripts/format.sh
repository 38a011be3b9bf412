#!/usr/bin/env bash
# The source layout of the tree, kept by clang-format with the rules of the
# top-level .clang-format.
#   scripts/format.sh --check   lists the files whose layout differs; exits 1 when any does
#   scripts/format.sh --apply   rewrites those files in place
# Either takes paths (files or folders) to limit it to them; by default it covers
# every C and C++ source the repository tracks. Build trees, node_modules and the
# nanopb output are never tracked (the build writes them under build/), so they
# are never touched. CLANG_FORMAT names the program (default: clang-format; the
# rules are written for version 14). XRV_FORMAT_JOBS sets how many run at once
# (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 --check|--apply [path...]" >&2
  exit 2
}

mode=
case "${1:-}" in
  --check) mode=check ;;
  --apply) mode=apply ;;
  *) usage ;;
esac
shift

tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "format: $tool not found (apt-get install clang-format)" >&2
  exit 2
fi
[ -f .clang-format ] || { echo "format: no .clang-format at the top of the tree" >&2; exit 2; }
jobs=${XRV_FORMAT_JOBS:-4}

list=$(mktemp)
trap 'rm -f "$list" "$list".*' EXIT
git ls-files -z -- "$@" | grep -z -E '\.(c|cc|cpp|cxx|h|hh|hpp|inc)$' >"$list" || true
if [ ! -s "$list" ]; then
  echo "format: no C or C++ sources under ${*:-the tree}" >&2
  exit 2
fi
count=$(tr -cd '\0' <"$list" | wc -c)

if [ "$mode" = apply ]; then
  xargs -0 -P "$jobs" -n 32 "$tool" -i --style=file <"$list"
  echo "format: applied to $count files; git diff --shortstat shows what changed"
  exit 0
fi

# One line per file that differs. clang-format names every place that differs
# as "<file>:<line>:<col>: error: code should be clang-formatted" and exits 1; any
# other end (a crash, a file it cannot read) fails the check too, so that a
# broken run never reads as a clean tree.
batch() {
  rc=0
  "$XRV_FORMAT_TOOL" --style=file --dry-run --Werror "$@" 2>"$XRV_FORMAT_TMP.$$" || rc=$?
  sed -n -E 's/^(.*):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' "$XRV_FORMAT_TMP.$$" | uniq
  if [ "$rc" != 0 ] && ! grep -q 'code should be clang-formatted' "$XRV_FORMAT_TMP.$$"; then
    echo "format: $XRV_FORMAT_TOOL ended with status $rc on: $*" >&2
    grep -v 'code should be clang-formatted' "$XRV_FORMAT_TMP.$$" | head -n 20 >&2
    echo "!failed"
  elif [ "$rc" -gt 1 ]; then
    echo "format: $XRV_FORMAT_TOOL ended with status $rc on: $*" >&2
    echo "!failed"
  fi
  rm -f "$XRV_FORMAT_TMP.$$"
}
export -f batch
export XRV_FORMAT_TOOL="$tool" XRV_FORMAT_TMP="$list.err"
xargs -0 -P "$jobs" -n 32 bash -c 'batch "$@"' _ <"$list" | sort -u >"$list.out"
if grep -qx '!failed' "$list.out"; then
  echo "format: clang-format could not check every file (see above)" >&2
  exit 2
fi
if [ -s "$list.out" ]; then
  cat "$list.out"
  echo "format: $(wc -l <"$list.out") of $count files differ from .clang-format; scripts/format.sh --apply rewrites them" >&2
  exit 1
fi
echo "format: all $count files keep the layout"
