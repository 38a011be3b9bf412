#!/usr/bin/env bash
# Builds this checkout against one of Debian's libcurl flavours, whichever the
# machine's own development package is, without changing the machine's
# packages (the two development packages conflict): the flavour's development
# package is fetched with apt-get download and unpacked with dpkg-deb -x under
# build/curl-<flavour>/, and the tree build/<flavour> is configured with its
# headers and the flavour's installed runtime library, then built.
#   scripts/build-curl-flavour.sh openssl|gnutls [--preset dev|asan|tsan] [--target T]...
# (--target builds only those targets, e.g. the test programs of some suites).
# The flavour's runtime package must be installed (libcurl4 for openssl,
# libcurl3-gnutls for gnutls; either installs beside the other).
# Then, e.g.: ctest --test-dir build/gnutls -j8, or
#   scripts/measure.sh --build build/dev --beside build/gnutls
set -euo pipefail
flavour="${1:-}"
preset=dev
targets=()
shift || true
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset="$2"; shift 2 ;;
    --target) targets+=(--target "$2"); shift 2 ;;
    *) flavour="" ; break ;;
  esac
done
case "$flavour" in
  openssl) runtime=libcurl4 ;;
  gnutls) runtime=libcurl3-gnutls ;;
  *) echo "usage: $0 openssl|gnutls [--preset dev|asan|tsan] [--target T]..." >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
if ! dpkg-query -W -f='${Status}' "$runtime" 2>/dev/null | grep -q "ok installed"; then
  echo "error: the runtime of the $flavour flavour is not installed (apt-get install $runtime)" >&2
  exit 1
fi

unpacked="$PWD/build/curl-$flavour"
if [ ! -d "$unpacked/usr/include" ]; then
  rm -rf "$unpacked"
  mkdir -p "$unpacked/deb"
  # The development package of the same version as the installed runtime.
  version=$(dpkg-query -W -f='${Version}' "$runtime")
  (cd "$unpacked/deb" && apt-get download "libcurl4-$flavour-dev=$version" >/dev/null 2>&1) ||
    (cd "$unpacked/deb" && apt-get download "libcurl4-$flavour-dev") ||
    { echo "error: apt-get download libcurl4-$flavour-dev failed" >&2; exit 1; }
  dpkg-deb -x "$unpacked"/deb/*.deb "$unpacked"
fi
include="$unpacked/usr/include/$triplet"
[ -f "$include/curl/curl.h" ] || include="$unpacked/usr/include"
# The development package's link names the runtime library by file name.
link=$(ls "$unpacked/usr/lib/$triplet"/libcurl*.so | head -n1)
library="/usr/lib/$triplet/$(readlink "$link")"
[ -e "$library" ] || { echo "error: $library (from $runtime) is missing" >&2; exit 1; }

build="build/$flavour"
[ "$preset" = dev ] || build="build/$flavour-$preset"
echo "libcurl, $flavour flavour: headers $include, library $library; tree $build (preset $preset)"
cmake --preset "$preset" -B "$build" -DCURL_INCLUDE_DIR="$include" -DCURL_LIBRARY="$library" >/dev/null
cmake --build "$build" -j"${XRV_JOBS:-4}" "${targets[@]}"
