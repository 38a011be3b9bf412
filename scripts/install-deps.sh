#!/usr/bin/env bash
# Installs everything the build, the tests and the simulated run need on a fresh
# Debian machine. Run as root.
#
# A fresh machine updates itself at first (apt's daily update, unattended
# upgrades), and apt takes its lock for minutes then. Each apt-get here waits
# for the lock instead of failing at once, XRV_APT_LOCK_WAIT seconds at most
# (default 900), and says on screen which process it waits for.

# apt's and dpkg's lock files: the front end's, dpkg's own, the package
# lists' and the downloaded archives'.
xrv_apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# The first of the lock files that a process holds a lock on, as "PATH held by
# process PID (COMMAND)"; nothing when none is held. The kernel's table of
# locks names each file by device and inode.
xrv_apt_lock_holder() {
  local f key pid
  for f in "${xrv_apt_locks[@]}"; do
    [ -e "$f" ] || continue
    key=$(stat -c '%Hd %Ld %i' "$f" | awk '{ printf "%02x:%02x:%s", $1, $2, $3 }')
    # Holders only: a waiting process's line has "->" in its second field.
    pid=$(awk -v k="$key" '$2 != "->" && $6 == k { print $5; exit }' /proc/locks 2>/dev/null)
    [ -n "$pid" ] || continue
    echo "$f held by process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo '?'))"
    return 0
  done
}

# Waits until no process holds any of apt's locks, or until DEADLINE (seconds
# since the epoch); says what it waits for, and non-zero when it gave up.
xrv_apt_wait_for_locks() {
  local deadline=$1 holder said=
  while holder=$(xrv_apt_lock_holder) && [ -n "$holder" ]; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "install-deps: gave up waiting for apt's lock after ${XRV_APT_LOCK_WAIT:-900} s: $holder" >&2
      echo "install-deps: run this script again once that process has ended (XRV_APT_LOCK_WAIT sets the wait)" >&2
      return 1
    fi
    if [ "$holder" != "$said" ]; then
      echo "install-deps: waiting for apt's lock, $((deadline - $(date +%s))) s at most: $holder"
      said=$holder
    fi
    sleep 1
  done
  [ -z "$said" ] || echo "install-deps: apt's lock is free"
}

# apt-get with its arguments, once apt's lock is free. The lock can still be
# taken between the look and apt-get's own try: apt-get waits for it as well,
# and a failure to get it is tried again, all within the same bound.
xrv_apt_get() {
  local wait=${XRV_APT_LOCK_WAIT:-900} deadline rc err left errexit=
  deadline=$(($(date +%s) + wait))
  [[ $- != *e* ]] || errexit=1
  err=$(mktemp "${TMPDIR:-/tmp}/xrv_apt_XXXXXX")
  while :; do
    xrv_apt_wait_for_locks "$deadline" || { rm -f "$err"; return 1; }
    left=$((deadline - $(date +%s)))
    [ "$left" -gt 0 ] || left=0
    # apt-get's errors go to the screen as they come, and to a file to be read.
    set +e
    { apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 1>&3 3>&- | tee "$err" >&2 3>&-; } 3>&1
    rc=${PIPESTATUS[0]}
    [ -z "$errexit" ] || set -e
    if [ "$rc" = 0 ] || ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$err" ||
       [ "$(date +%s)" -ge "$deadline" ]; then
      rm -f "$err"
      return "$rc"
    fi
    echo "install-deps: another process took apt's lock first; waiting again"
  done
}

xrv_install_deps() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  export DEBIAN_FRONTEND=noninteractive
  xrv_apt_get update
  # libcurl's GnuTLS flavour: the daemon's HTTPS exchanges need nothing of
  # OpenSSL, whose global state the other flavour keeps on the daemon's heap
  # (about 400 kB more private dirty memory, measured side by side with
  # scripts/build-curl-flavour.sh and scripts/measure.sh --beside). The MQTT side
  # uses Mbed TLS. clang-format: the layout check (scripts/format.sh) and the test
  # that the README's reference reads the sources whatever their layout. lld:
  # the clang trees' linker.
  # ejabberd: an MQTT broker nobody here wrote, for the one end-to-end test that
  # runs the device against a standard broker (tests/e2e/standard_broker_e2e.cpp);
  # a run of scripts/run-sim.sh uses the local platform's own broker, and the
  # ejabberd service the package sets up is not used.
  echo "install-deps: installing the build tools (lld: the clang trees' linker), the libraries, clang-format," \
       "openssl and Python for the tests, and ejabberd (an MQTT broker nobody here wrote, only for the" \
       "end-to-end test against a standard broker; scripts/run-sim.sh uses the local platform's own)"
  xrv_apt_get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format lld \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libcurl4-gnutls-dev libmbedtls-dev libcjson-dev libnanopb-dev nanopb \
    openssl python3 python3-cryptography iproute2 procps ejabberd
  local s
  for s in .ci/*-setup.sh; do
    if [ -e "$s" ]; then
      # Their own apt-get runs with the lock free at its start.
      xrv_apt_wait_for_locks "$(($(date +%s) + ${XRV_APT_LOCK_WAIT:-900}))"
      bash "$s"
    fi
  done
}

# Sourced (by its test), it only defines the functions above.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  xrv_install_deps
fi
