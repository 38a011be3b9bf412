#!/usr/bin/env bash
# The README's reference follows the code's tables: the README holds what
# scripts/readme-reference.py makes of them now, and on a copy of the sources
# each change of a table (a default, a range, an action type, a field of a
# message) makes the same README differ; a table of a form the script does not
# know, or an action type it has no words for, stops it with an error.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/readme-reference-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
gen() { python3 "$repo/scripts/readme-reference.py" "$@"; }

gen --check "$repo/README.md" >"$work/out" 2>&1 || fail "the README's reference differs from the code's tables: $(cat "$work/out")"

sources=(quor_framework_pc/pc_client/lib/xrv_protobuf/xrv_mqtt_msg.proto
         quor_framework_pc/pc_client/src/pc_mqtts_controller.h
         quor_framework_pc/pc_client/src/pc_mqtts_controller_inbound.cpp
         quor_framework_pc/pc_client/src/pc_mqtts_controller_config.cpp
         quor_framework_pc/common/xrv_ulvex_client_nv.h
         quor_framework_pc/pc_client/src/pc_client_nvm.cpp
         quor_framework_pc/location_service/src/xrv_ulvex_location_links.cpp)
fresh() {
  rm -rf "$work/tree"
  for f in "${sources[@]}"; do
    mkdir -p "$work/tree/$(dirname "$f")"
    cp "$repo/$f" "$work/tree/$f"
  done
}

# change NAME FILE SED-EXPRESSION WANT: the change must take and make the check
# fail with a diff that shows WANT.
change() {
  local name=$1 file=$2 expr=$3 want=$4
  fresh
  sed -i -e "$expr" "$work/tree/$file"
  if cmp -s "$repo/$file" "$work/tree/$file"; then
    fail "$name: the change did not take in $file"
    return
  fi
  gen --tree "$work/tree" --check "$repo/README.md" >"$work/out-$name" 2>&1
  local rc=$?
  [ "$rc" = 1 ] || fail "$name: the check gave $rc, not 1: $(cat "$work/out-$name")"
  grep -qF -- "$want" "$work/out-$name" || fail "$name: the diff does not show '$want': $(cat "$work/out-$name")"
}

fresh
gen --tree "$work/tree" --check "$repo/README.md" >"$work/out" 2>&1 || fail "the copy of the sources differs already: $(cat "$work/out")"

change default quor_framework_pc/pc_client/src/pc_client_nvm.cpp 's/c->Heart = 30;/c->Heart = 45;/' \
  '| 45 (reset: 300) |'
change range quor_framework_pc/pc_client/src/pc_mqtts_controller_config.cpp 's/v <= 65535;/v <= 1200;/' '| 0 to 1200 |'
change range-added quor_framework_pc/pc_client/src/pc_mqtts_controller_config.cpp \
  's/CFG_INT("tmin", tmin, tmin, 0),/CFG_INT_IN("tmin", tmin, tmin, 0, heart_fits),/' \
  '| first reconnect delay | 5 | 0 to 65535 |'
change unit quor_framework_pc/common/xrv_ulvex_client_nv.h 's|// EC heartbeat period, min|// EC heartbeat period, s|' \
  '| `Eccfg` | s | EC heartbeat period |'
change result quor_framework_pc/pc_client/src/pc_mqtts_controller_inbound.cpp \
  's/case XRV_ULVEX_DQN_ACT_CMD_UPGRADE:/case XRV_ULVEX_DQN_ACT_CMD_UPGRADE: if (a.cid[0]) return XRV_ULVEX_DQN_ACT_FAILED;/' \
  'firmware updates are not supported (logged) | 1, 415 |'
change status quor_framework_pc/pc_client/lib/xrv_protobuf/xrv_mqtt_msg.proto 's/COMMAND_FAILED = 7;/COMMAND_FAILED = 9;/' \
  '| action | 415 | not supported | 1 | 9 `COMMAND_FAILED` |'
change schema quor_framework_pc/pc_client/lib/xrv_protobuf/xrv_mqtt_msg.proto \
  's/optional string data = 3;/optional string data = 3;\n    optional int32 seq = 4;/' '4 `seq` int32'

# Changes the script cannot follow stop it, with what it needs.
stops() {
  local name=$1 file=$2 expr=$3 want=$4
  fresh
  sed -i -e "$expr" "$work/tree/$file"
  gen --tree "$work/tree" --check "$repo/README.md" >"$work/out-$name" 2>&1
  local rc=$?
  [ "$rc" = 2 ] || fail "$name: the script gave $rc, not 2: $(cat "$work/out-$name")"
  grep -qF -- "$want" "$work/out-$name" || fail "$name: the error does not say '$want': $(cat "$work/out-$name")"
}
# A new action type in the enum and in run_action, without words for it.
fresh
sed -i 's/XRV_ULVEX_DQN_ACT_CMD_UPGRADE = 99,/&\n  XRV_ULVEX_DQN_ACT_CMD_BEEP = 23,/' \
  "$work/tree/quor_framework_pc/pc_client/src/pc_mqtts_controller.h"
sed -i 's/    case XRV_ULVEX_DQN_ACT_CMD_NTS_QUERY:/    case XRV_ULVEX_DQN_ACT_CMD_BEEP: return XRV_ULVEX_DQN_ACT_DONE;\n&/' \
  "$work/tree/quor_framework_pc/pc_client/src/pc_mqtts_controller_inbound.cpp"
gen --tree "$work/tree" >"$work/out-new-type" 2>&1
rc=$?
[ "$rc" = 2 ] && grep -qF 'the words of the action type XRV_ULVEX_DQN_ACT_CMD_BEEP' "$work/out-new-type" ||
  fail "new-type: an action type without words did not stop the script ($rc): $(cat "$work/out-new-type")"
stops new-column quor_framework_pc/pc_client/src/pc_mqtts_controller_config.cpp \
  's/#define CFG_INT(label, name, field, marks)/#define CFG_INT(label, name, field, marks, step)/' \
  "the meaning of the config table's column(s) step"
stops new-field quor_framework_pc/pc_client/lib/xrv_protobuf/xrv_mqtt_msg.proto \
  's/optional int32 offline_time = 43;/optional int32 offline_time = 43;\n    optional int32 online_days = 44;/' \
  'how the device takes the Config.item field online_days'

[ "$failures" = 0 ] && echo "readme-reference: all checks passed"
[ "$failures" = 0 ]
