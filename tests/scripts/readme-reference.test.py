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

SOURCES = [ref.PROTO, ref.MQTTS_H, ref.INBOUND, ref.CONFIG, ref.NV_H, ref.NVM, ref.LOCATION_LINKS, ref.EC_CONTROLLER,
           ref.AT_REQ_H]
CONFIG = ref.CONFIG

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
            "default": ([(ref.NVM, r'CFG_NUM\("Heart: ", kInt, Heart, 30, 300\)', 'CFG_NUM("Heart: ", kInt, Heart, 45, 300)')],
                        "| 45 (reset: 300) |"),
            "default-text": ([(ref.NVM, r'CFG_TEXT\("Company: ", kText, Company, nullptr,',
                               'CFG_TEXT("Company: ", kText, Company, "acme",')], "| `acme` (reset: `quorvel`) |"),
            "range": ([(CONFIG, r'return \{0, XRV_MQTT_KEEPALIVE_MAX_S, " s"\};', 'return {0, 1200, " s"};')],
                      "| 0 to 1200 |"),
            "range-shared": ([(ref.AT_REQ_H, r"#define XRV_MQTT_KEEPALIVE_MAX_S 65535", "#define XRV_MQTT_KEEPALIVE_MAX_S 600")],
                             "| 0 to 600 |"),
            "range-own": ([(CONFIG, r"XRV_ULVEX_DQN_MODE_SLEEP, XRV_ULVEX_DQN_MODE_ONDEMAND",
                            "XRV_ULVEX_DQN_MODE_WORKING, XRV_ULVEX_DQN_MODE_ONDEMAND")],
                          "| 0 sleep, 1 working, 2 on-demand | 1 | 1 to 2 |"),
            "range-added": ([(CONFIG, r'CFG_INT\("tmin", tmin, tmin, 0, timer_seconds\),',
                              'CFG_INT("tmin", tmin, tmin, 0, keep_alive),')],
                            "| first reconnect delay | 5 | 0 to 65535 |"),
            "range-double": ([(CONFIG, r"#define CFG_DBL\(name, field\)", "#define CFG_DBL(name, field, fits)"),
                              (CONFIG, r"CFG_DBL\((\w+), (\w+)\)", r"CFG_DBL(\1, \2, nullptr)", 0),
                              (CONFIG, r"CFG_DBL\(lat, Lat, nullptr\)", "CFG_DBL(lat, Lat, lat_fits)"),
                              (CONFIG, r"(?m)^struct DoubleField \{",
                               "bool lat_fits(double v) { return v >= -90.0 && v <= 90.0; }\nstruct DoubleField {")],
                             "| geofence: latitude (shape 0) | 0 | -90.0 to 90.0 |"),
            "range-columns": ([(CONFIG, r"#define CFG_INT\(label, name, field, marks, range\)",
                                "#define CFG_INT(label, name, field, marks, range, min, max)"),
                               (CONFIG, r'CFG_INT\((".*?"), (\w+), (\w+), (\w+), (\w+)\)',
                                r"CFG_INT(\1, \2, \3, \4, \5, 0, 100)", 0)],
                              "| report period on AC power | 3600 | 0 to 100 |"),
            "text-limit": ([(CONFIG, r"constexpr size_t kLogCompanyMax = 30;", "constexpr size_t kLogCompanyMax = 20;")],
                           "| empty (reset: `quorvel`) | at most 20 characters |"),
            "text-field": ([(ref.NV_H, r"char Token\[101\];", "char Token[81];")],
                           "| a placeholder | at most 80 characters |"),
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
            "new-column": ([(CONFIG, r"#define CFG_INT\(label, name, field, marks, range\)",
                             "#define CFG_INT(label, name, field, marks, range, step)")],
                           "the meaning of the config table's column(s) step"),
            "new-field": ([(ref.PROTO, r"optional int32 offline_time = 43;",
                            "optional int32 offline_time = 43;\n    optional int32 online_days = 44;")],
                          "how the device takes the Config.item field online_days"),
            "odd-check": ([(CONFIG, r'return \{0, XRV_MQTT_KEEPALIVE_MAX_S, " s"\};', 'return {0, kLimits[1], " s"};')],
                          "a bound of the form the script reads: kLimits[1]"),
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
