#!/usr/bin/env python3
"""The README's reference follows the code's tables.

The README holds what scripts/readme-reference.py makes of the tables now, and
on a copy of the sources each change of a table (a default, a range, a unit, a
result, a status, a field of a message) makes the same README differ; a table
of a form the script does not know, or a name it has no words for, stops it
with an error.
"""
import difflib
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "readme-reference.py")
README = os.path.join(REPO, "README.md")

spec = importlib.util.spec_from_file_location("readme_reference", SCRIPT)
ref = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ref)

SOURCES = [ref.PROTO, ref.MQTTS_H, ref.INBOUND, ref.CONFIG, ref.NV_H, ref.NVM, ref.CFG_FIELDS, ref.LOGGING_H,
           ref.LOCATION_LINKS, ref.EC_CONTROLLER, ref.AT_REQ_H, ref.AT_TABLE, ref.AT_DAEMON_CMDS, ref.AT_DEV, ref.AT_EC,
           ref.AT_BUILDERS, ref.AT_SWITCH, ref.AT_AUTH_H, ref.AT_DEVMGR_NV, ref.BOOTSTRAP_RECORDS, ref.DEVMGR_NV_H]
CONFIG = ref.CONFIG
FIELDS = ref.CFG_FIELDS

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def readme_copy():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    a, b = ref.section(text)
    return text[a:b]


def fresh(work):
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    for rel in SOURCES:
        os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
        shutil.copy(os.path.join(REPO, rel), os.path.join(tree, rel))
    return tree


def edit(tree, rel, old, new, count=1):
    """Replaces old (a regular expression) in one file of the copy; the change must take."""
    path = os.path.join(tree, rel)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    changed, n = re.subn(old, new, text, count=count)
    if n == 0:
        raise AssertionError(f"the change {old!r} did not take in {rel}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(changed)


def made(tree):
    """The reference of a copy, or the script's error."""
    try:
        return ref.make(ref.Tree(tree)), None
    except ref.Stop as e:
        return None, str(e)


def changed(work, edits):
    """The reference of a fresh copy of the sources with edits made, or the script's error."""
    tree = fresh(work)
    for e in edits:
        edit(tree, *e)
    return made(tree)


def main():
    # The README itself, through the script's own check, as a user runs it.
    run = subprocess.run([sys.executable, SCRIPT, "--check", README], capture_output=True, text=True)
    if run.returncode != 0:
        fail("the README's reference differs from the code's tables:\n" + run.stdout + run.stderr)
    copy = readme_copy()
    work = tempfile.mkdtemp(prefix="readme-reference-check-", dir=os.environ.get("TMPDIR"))
    try:
        out, error = made(fresh(work))
        if out != copy:
            fail(f"a copy of the sources differs already: {error or 'other text'}")

        # The sources laid out by the formatter, at the project's width and at
        # narrower ones that wrap the tables, calls and declarations it reads:
        # the same reference.
        tool = shutil.which(os.environ.get("CLANG_FORMAT", "clang-format"))
        if not tool:
            fail("clang-format is not installed (scripts/install-deps.sh installs it)")
        else:
            with open(os.path.join(REPO, ".clang-format"), encoding="utf-8") as f:
                style = f.read()
            for width in (120, 60, 40):
                tree = fresh(work)
                with open(os.path.join(tree, ".clang-format"), "w", encoding="utf-8") as f:
                    f.write(re.sub(r"(?m)^ColumnLimit:.*$", f"ColumnLimit: {width}", style))
                sources = [os.path.join(tree, rel) for rel in SOURCES if not rel.endswith(".proto")]
                subprocess.run([tool, "-i", "--style=file"] + sources, check=True)
                out, error = made(tree)
                if error:
                    fail(f"layout at {width} columns: the script stopped: {error}")
                elif out != copy:
                    fail(f"layout at {width} columns: the reference differs:\n" +
                         "".join(difflib.unified_diff(copy.splitlines(True), out.splitlines(True), n=0)))

        # name: [(file, old, new), ...], a line the changed reference must hold
        changes = {
            "default": ([(FIELDS, r'PC_CLIENT_CFG_NUM\("Heart: ", kInt, Heart, 30, 300,',
                          'PC_CLIENT_CFG_NUM("Heart: ", kInt, Heart, 45, 300,')], "| 45 (reset: 300) |"),
            "default-text": ([(FIELDS, r'PC_CLIENT_CFG_TEXT\("Company: ", kText, Company, nullptr,',
                               'PC_CLIENT_CFG_TEXT("Company: ", kText, Company, "acme",')], "| `acme` (reset: `quorvel`) |"),
            "range": ([(FIELDS, r'number\("Heart", 0, XRV_MQTT_KEEPALIVE_MAX_S, " s"\)', 'number("Heart", 0, 1200, " s")')],
                      "| 0 to 1200 |"),
            "range-shared": ([(ref.AT_REQ_H, r"#define XRV_MQTT_KEEPALIVE_MAX_S 65535", "#define XRV_MQTT_KEEPALIVE_MAX_S 600")],
                             "| 0 to 600 |"),
            "range-own": ([(FIELDS, r"XRV_ULVEX_DQN_MODE_SLEEP, XRV_ULVEX_DQN_MODE_ONDEMAND",
                            "XRV_ULVEX_DQN_MODE_WORKING, XRV_ULVEX_DQN_MODE_ONDEMAND")],
                          "| 0 sleep, 1 working, 2 on-demand | 1 | 1 to 2 |"),
            "range-added": ([(FIELDS, r'cfg_rule::seconds\("tmin"\)',
                              'xrv_field::number("tmin", 0, XRV_MQTT_KEEPALIVE_MAX_S, " s")')],
                            "| first reconnect delay | 5 | 0 to 65535 |"),
            "range-helper": ([(FIELDS, r'return number\(n, 1, kCfgTimerMaxS, " s"\);', 'return number(n, 2, kCfgTimerMaxS, " s");')],
                             "| report period on AC power | 3600 | 2 to 4294967 |"),
            "range-service": ([(ref.LOCATION_LINKS, r"#define XRV_LOCATION_GNSS_MAX_S 3600", "#define XRV_LOCATION_GNSS_MAX_S 600")],
                              "| GNSS acquisition time | 300 | 1 to 600 |"),
            "range-double": ([(FIELDS, r'xrv_field::real\("Lat"\)', 'xrv_field::number("Lat", -90, 90)')],
                             "| geofence: latitude (shape 0) | 0 | -90 to 90 |"),
            "range-units": ([(CONFIG, r"constexpr int64_t kOfflineSecondsPerUnit = 60;",
                              "constexpr int64_t kOfflineSecondsPerUnit = 3600;")],
                            "| 86400 | 1 to 1193 |"),
            "text-limit": ([(FIELDS, r"constexpr size_t kCfgLogCompanyMax = 30;", "constexpr size_t kCfgLogCompanyMax = 20;")],
                           "| empty (reset: `quorvel`) | at most 20 characters |"),
            "text-field": ([(ref.NV_H, r"char Token\[101\];", "char Token[81];")],
                           "| a placeholder | at most 80 characters |"),
            "url-rule": ([(FIELDS, r'xrv_field::url\("Url", kCfgLocationUrlMax, 0, false\)', 'xrv_field::url("Url", kCfgLocationUrlMax)')],
                         "| a URL of 1 to 100 characters: `https://`, printable ASCII without a space, at most one `@` "
                         "before its host |"),
            "action-param": ([(ref.LOGGING_H, r"#define LOGGING_COMPANY_CODE_SIZE 31", "#define LOGGING_COMPANY_CODE_SIZE 21")],
                             "| company code: at most 20 characters |"),
            "txid-rule": ([(ref.INBOUND, r'xrv_field::decimal\("txid", 0, INT32_MAX\)', 'xrv_field::decimal("txid", 0, 99999)')],
                          "| 0 to 99999 in decimal digits | echoed in the answer |"),
            "txid-answer": ([(ref.INBOUND, r"rep_act_result\(static_cast<uint32_t>\(type\), XRV_ULVEX_DQN_ACT_BAD_REQUEST, received",
                              "rep_act_result(static_cast<uint32_t>(type), XRV_ULVEX_DQN_ACT_FAILED, received")],
                            "the answer carries the `txid` as it came (0 when it holds a control character, a NUL or a "
                            "byte that is not UTF-8, which the device never echoes) | 1 |"),
            "unit": ([(ref.NV_H, r"// EC heartbeat period, min", "// EC heartbeat period, s")],
                     "| `Eccfg` | s | EC heartbeat period |"),
            "result": ([(ref.INBOUND, r"case XRV_ULVEX_DQN_ACT_CMD_UPGRADE:",
                         "case XRV_ULVEX_DQN_ACT_CMD_UPGRADE: if (a.cid[0]) return XRV_ULVEX_DQN_ACT_FAILED;")],
                       "firmware updates are not supported (logged) | 1, 415 |"),
            "ec-answer": ([(ref.EC_CONTROLLER, r"outcome == 0 \? 100 : 400;", "outcome == 0 ? 100 : 1;")],
                          "100, 1 once the EC has answered"),
            "status": ([(ref.PROTO, r"COMMAND_FAILED = 7;", "COMMAND_FAILED = 9;")],
                       "| action | 415 | not supported | 1 | 9 `COMMAND_FAILED` |"),
            "schema": ([(ref.PROTO, r"optional string data = 3;", "optional string data = 3;\n    optional int32 seq = 4;")],
                       "4 `seq` int32"),
            # The host's commands: the front end's limits, forms and counts, and the daemon's ranges it names.
            "at-text-limit": ([(ref.AT_DAEMON_CMDS, r"constexpr uint16_t kBsUrlSize = 73;", "constexpr uint16_t kBsUrlSize = 65;")],
                              '| `AT+QXRVLBS=6,"<url>"` | `url` a quoted text of at most 64 characters |'),
            "at-number-limit": ([(ref.AT_DAEMON_CMDS, r"constexpr uint32_t kEsimSwitchMax = 1;",
                                  "constexpr uint32_t kEsimSwitchMax = 3;")],
                                "| `AT+QXRVLESIM=9,<switch>` | `switch` a number, 0 to 3 |"),
            "at-shared-limit": ([(ref.AT_REQ_H, r"#define XRV_MQTT_KEEPALIVE_MAX_S 65535", "#define XRV_MQTT_KEEPALIVE_MAX_S 600")],
                                "| `AT+QXRVLSPC=4,<Heart>` | `Heart` a number, 0 to 600 |"),
            "at-apn-limit": ([(ref.AT_DEVMGR_NV, r"constexpr uint32_t kApnTextSize = 64;", "constexpr uint32_t kApnTextSize = 33;")],
                             "`username` a quoted text of at most 32 characters"),
            "at-form": ([(ref.AT_TABLE, r"quorvel_HandleCmd_QXRVLEN_set", "nullptr")], "| AT+QXRVLEN | read, test | access lock |"),
            "at-ec-limit": ([(ref.AT_EC, r"constexpr uint32_t kDataSize = 257;", "constexpr uint32_t kDataSize = 129;")],
                            '| `AT+QXRVLEC=4,<value>,"<data>"` | `value` a number; `data` a quoted text of at most 128 characters |'),
            "at-mode": ([(ref.AT_SWITCH, r'XRV_AT_CMD_ID_SER, 2,', "XRV_AT_CMD_ID_SER, 3,")],
                        "| `AT+QXRVLSER=<mode>` | the service mode, 0 to 3;"),
            "at-daemon-range": ([(ref.BOOTSTRAP_RECORDS, r"#define BOOTSTRAP_DEFAULT_RETRY_TIME 7200u",
                                  "#define BOOTSTRAP_DEFAULT_RETRY_TIME 3600u")],
                                "the bootstrap retry interval, which the daemon holds to 1 to 3600 s"),
            "at-devmgr-time": ([(ref.DEVMGR_NV_H, r'return \{"exit_iot_time", 1, 0xFFFF\};', 'return {"exit_iot_time", 1, 0x7FFF};')],
                               "(item 1 enter_primary_time, 2 enter_polling_time: 1 to 65535 s; item 3 exit_iot_time: 1 to "
                               "32767 s; item 4 stay_airplane_mode_time, 5 handle_pending_cmd_time: 1 to 4294967 s)"),
            "at-code": ([(ref.AT_AUTH_H, r"#define XRV_AT_AUTH_CODE_MAX 60", "#define XRV_AT_AUTH_CODE_MAX 64")],
                        "the access code, a quoted text of at most 64 characters"),
        }
        for name, (edits, want) in changes.items():
            out, error = changed(work, edits)
            if error:
                fail(f"{name}: the script stopped: {error}")
            elif out == copy:
                fail(f"{name}: the reference did not change")
            elif want not in out:
                fail(f"{name}: the reference does not show {want!r}")

        # Changes the script cannot follow stop it, saying what it needs.
        stops = {
            "new-type": ([(ref.MQTTS_H, r"XRV_ULVEX_DQN_ACT_CMD_UPGRADE = 99,",
                           "XRV_ULVEX_DQN_ACT_CMD_UPGRADE = 99,\n  XRV_ULVEX_DQN_ACT_CMD_BEEP = 23,"),
                          (ref.INBOUND, r"    case XRV_ULVEX_DQN_ACT_CMD_NTS_QUERY:",
                           "    case XRV_ULVEX_DQN_ACT_CMD_BEEP: return XRV_ULVEX_DQN_ACT_DONE;\n"
                           "    case XRV_ULVEX_DQN_ACT_CMD_NTS_QUERY:")],
                         "the words of the action type XRV_ULVEX_DQN_ACT_CMD_BEEP"),
            "new-column": ([(CONFIG, r"#define CFG_INT\(label, name, field, marks\)",
                             "#define CFG_INT(label, name, field, marks, step)")],
                           "the meaning of the config table's column(s) step"),
            "new-field-column": ([(FIELDS, r"#define PC_CLIENT_CFG_NUM\(dump, kind, field, init, reset, rule\)",
                                   "#define PC_CLIENT_CFG_NUM(dump, kind, field, init, reset, rule, step)")],
                                 "the meaning of the column(s) step of the field table"),
            "new-field": ([(ref.PROTO, r"optional int32 offline_time = 43;",
                            "optional int32 offline_time = 43;\n    optional int32 online_days = 44;")],
                          "how the device takes the Config.item field online_days"),
            "odd-check": ([(FIELDS, r'number\("Heart", 0, XRV_MQTT_KEEPALIVE_MAX_S, " s"\)', 'number("Heart", 0, kLimits[1], " s")')],
                          "a bound of the form the script reads: kLimits[1]"),
            "odd-rule": ([(FIELDS, r'xrv_field::real\("Lat"\)', 'xrv_field::host("Lat", 8)')],
                         'a rule of the form the script reads in the rule of Lat'),
            "at-new-command": ([(ref.AT_TABLE, r'\{"AT\+QXRVLCNT",', '{"AT+QXRVLNEW", quorvel_HandleCmd_QXRVLCNT_set, nullptr, nullptr},\n    {"AT+QXRVLCNT",')],
                               "the words of the host command AT+QXRVLNEW"),
            "at-new-op": ([(ref.AT_DAEMON_CMDS, r"    \{8, 1, 8, \{kNoField",
                            '    {15, 1, 15, {kNoField, kNoField, kNoField}, nullptr, "xrv_x"},\n    {8, 1, 8, {kNoField')],
                          "the words of AT+QXRVLESIM=15"),
            "at-count": ([(ref.AT_DAEMON_CMDS, r"\{7, 2, 7, \{number_at\(kEsimValue\)", "{7, 3, 7, {number_at(kEsimValue)")],
                         "the counts of AT+QXRVLESIM=7: the code takes [3], the words name [2]"),
            "at-builder-count": ([(ref.AT_BUILDERS, r"forward_bare\(cb, params, 1, XRV_AT_CMD_ID_DEV, 2,",
                                   "forward_bare(cb, params, 2, XRV_AT_CMD_ID_DEV, 2,")],
                                 "the counts of AT+QXRVLDEV=2: the code takes [2], the words name [1]"),
            # A read or test form the front end serves has a row of its own, and a
            # row names no form the front end does not serve.
            "at-read-form": ([(ref.AT_TABLE, r"quorvel_HandleCmd_QXRVLDEV_set, nullptr",
                               "quorvel_HandleCmd_QXRVLDEV_set, quorvel_HandleCmd_QXRVLBS_read")],
                             "the words of AT+QXRVLDEV?"),
            "at-test-form": ([(ref.AT_TABLE, r"quorvel_HandleCmd_QXRVLBS_read, nullptr",
                               "quorvel_HandleCmd_QXRVLBS_read, quorvel_HandleCmd_QXRVLEN_test")],
                             "the words of AT+QXRVLBS=?"),
            "at-form-gone": ([(ref.AT_TABLE, r"quorvel_HandleCmd_QXRVLBS_read", "nullptr")],
                             "the front end's read form of AT+QXRVLBS, which the words give as AT+QXRVLBS?"),
            "unread-param": ([(ref.INBOUND, r"accept_text\(voice, url_field\.rule, a\.param1\.text, a\.param1\.length\)",
                               "accept_text(voice, url_field.rule, text_of(a.param1))")],
                             "the rule act_log_upload holds param1 of XRV_ULVEX_DQN_ACT_CMD_LOG_UPLOAD to"),
        }
        for name, (edits, want) in stops.items():
            out, error = changed(work, edits)
            if not error:
                fail(f"{name}: the script did not stop")
            elif want not in error:
                fail(f"{name}: the error does not say {want!r}: {error}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if not failures:
        print("readme-reference: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
