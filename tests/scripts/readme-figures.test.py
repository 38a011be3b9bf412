#!/usr/bin/env python3
"""The README's figures that the tree decides follow the tree.

    readme-figures.test.py BUILD_DIR [README]

- The table of the tests' limits: every test of the configured tree BUILD_DIR
  (as ctest lists it, with its TIMEOUT) matches exactly one row's names, its
  limit is that row's, and every name of the table matches a test.
- The defaults the README gives for a few settings are the ones their code
  takes when the setting is not there.

A test program that is not built yet shows in ctest's list as one placeholder
(t_<folder>_NOT_BUILT), without its cases or their limits: its cases are not
checked, and a name that matches placeholders alone is not counted as stale.
"""
import fnmatch
import json
import os
import re
import subprocess
import sys

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

BEGIN = "<!-- test limits: checked by tests/scripts/readme-figures.test.py -->"
END = "<!-- test limits: end -->"

# A setting's default: how the README gives it, and where its code takes it.
# (name, README pattern, source file, source pattern); each pattern's one group
# is the figure.
DEFAULTS = [
    ("XRV_FUZZ_SECONDS", r"`XRV_FUZZ_SECONDS` \((\d+)\)", "scripts/test-lib.sh", r"XRV_FUZZ_SECONDS:-(\d+)"),
    ("XRV_BUILD_PROGRESS_S", r"a line every (\d+) s\s+\(`XRV_BUILD_PROGRESS_S`\)", "scripts/run-sim.sh",
     r"XRV_BUILD_PROGRESS_S:-(\d+)"),
    ("XRV_TEST_STUCK_S", r"after (\d+) s \(`XRV_TEST_STUCK_S`", "tests/support/xrv_test_main.cpp",
     r'getenv\("XRV_TEST_STUCK_S"\);\s*int seconds = v && \*v \? std::atoi\(v\) : (\d+);'),
    ("XRV_DIAG_KEEP", r"\| `XRV_DIAG_KEEP` \|[^\n]*\| (\d+) \|\n", "stubs/diag/xrv_diag.h",
     r"#define XRV_DIAG_KEEP_DEFAULT (\d+)"),
]

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def limits_table(readme):
    """[(seconds, [name pattern, ...]), ...] of the README's table."""
    a, b = readme.find(BEGIN), readme.find(END)
    if a < 0 or b < a:
        raise SystemExit("FAIL: the README has no table of the tests' limits between its marks")
    rows = []
    for line in readme[a + len(BEGIN):b].splitlines():
        m = re.match(r"\|\s*(\d+) s\s*\|(.*)\|\s*$", line)
        if m:
            rows.append((float(m.group(1)), re.findall(r"`([^`]+)`", m.group(2))))
    if not rows:
        raise SystemExit("FAIL: the README's table of the tests' limits has no row")
    return rows


def tree_tests(build):
    """{name: TIMEOUT or None} of the configured tree, as ctest lists it."""
    run = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"FAIL: ctest cannot list the tests of {build}: {run.stderr}")
    tests = {}
    for t in json.loads(run.stdout)["tests"]:
        limit = None
        for p in t.get("properties", []):
            if p["name"] == "TIMEOUT":
                limit = float(p["value"])
        tests[t["name"]] = limit
    return tests


def check_limits(rows, tests):
    placeholder = re.compile(r"^t_\w+_NOT_BUILT$")
    used = set()
    checked = 0
    for name, limit in sorted(tests.items()):
        if placeholder.match(name):
            continue
        hits = [(seconds, pattern) for seconds, patterns in rows for pattern in patterns
                if fnmatch.fnmatchcase(name, pattern)]
        if not hits:
            fail(f"{name}: no row of the README's table of limits names it (its limit: {limit} s)")
            continue
        if len(hits) > 1:
            fail(f"{name}: more than one row names it: {', '.join(p for _, p in hits)}")
            continue
        seconds, pattern = hits[0]
        used.add(pattern)
        checked += 1
        if limit != seconds:
            fail(f"{name}: the README gives {seconds:g} s (`{pattern}`), the tree {limit} s")
    for seconds, patterns in rows:
        for pattern in patterns:
            if pattern in used:
                continue
            if any(fnmatch.fnmatchcase(n, pattern) for n in tests):
                continue
            # A test program not built yet lists no cases, only its placeholder.
            folder = pattern.split(".")[0].rstrip("*")
            if any(placeholder.match(n) and n.startswith("t_" + folder) for n in tests):
                continue
            fail(f"`{pattern}` ({seconds:g} s): no test of the tree has that name")
    return checked


def check_defaults(readme):
    for name, in_readme, rel, in_code in DEFAULTS:
        said = re.findall(in_readme, readme)
        with open(os.path.join(REPO, rel), encoding="utf-8") as f:
            taken = re.findall(in_code, f.read())
        if len(taken) != 1:
            fail(f"{name}: its default not found once in {rel} ({len(taken)} found)")
        elif not said:
            fail(f"{name}: the README gives no default in the form the check reads")
        else:
            for figure in said:
                if figure != taken[0]:
                    fail(f"{name}: the README gives {figure}, {rel} takes {taken[0]}")


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    build = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(REPO, "README.md")
    with open(path, encoding="utf-8") as f:
        readme = f.read()
    checked = check_limits(limits_table(readme), tree_tests(build))
    if checked == 0:
        fail(f"no test of {build} was checked (is it configured?)")
    check_defaults(readme)
    if not failures:
        print(f"readme-figures: the limits of {checked} tests and {len(DEFAULTS)} defaults are the README's")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
