#!/usr/bin/env python3
"""Names the first failure of each test given, one line per test:
   <test> (<how it ended>): <what its output says went wrong>
from a ctest run's full log (Testing/Temporary/LastTest.log) and its console
output (which says how each failed test ended: Failed, Timeout, SEGFAULT...).

usage: test-failures.py LAST_TEST_LOG CTEST_OUTPUT TEST...
"""
import re
import sys

LIMIT = 400


def blocks(log_text):
    """The output of each test in the log, by name."""
    out = {}
    for m in re.finditer(r'^\d+/\d+ Test: (.+?)\n.*?^Output:\n-+\n(.*?)^<end of output>', log_text, re.M | re.S):
        out[m.group(1)] = m.group(2)
    return out


def endings(console_text):
    """How each failed test ended, from ctest's list of failed tests."""
    out = {}
    for m in re.finditer(r'^\s*\d+ - (.+?) \(([^()]*)\)\s*$', console_text, re.M):
        out[m.group(1)] = m.group(2)
    return out


def squeeze(lines):
    text = ' / '.join(' '.join(l.split()) for l in lines if l.strip())
    return text if len(text) <= LIMIT else text[:LIMIT - 3] + '...'


def reason(output):
    lines = output.splitlines()
    # A test framework's failure: the place, then what differed (up to a blank
    # line, the next failure or the end of the test).
    for i, line in enumerate(lines):
        # ("unknown file" for an exception thrown outside a test's body)
        if re.search(r'(:\d+|^unknown file): Failure$', line):
            place = re.sub(r'^.*/', '', line[:-len(': Failure')])
            rest = []
            for follow in lines[i + 1:i + 8]:
                if not follow.strip() or re.match(r'\[ *(FAILED|RUN|OK) *\]', follow) or follow.endswith(': Failure'):
                    break
                rest.append(follow)
            return squeeze([place + ':'] + rest)
    # A Node.js test: its name, then the first lines of its error.
    for i, line in enumerate(lines):
        if line.startswith('not ok '):
            for j in range(i + 1, min(i + 20, len(lines))):
                if re.match(r'\s*error: ', lines[j]):
                    said = [l for l in lines[j + 1:j + 6] if l.strip()][:2]
                    return squeeze([line] + said)
            return squeeze([line])
    for pattern in (r'ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:',
                    r'Error:|error:|terminate called|Assertion .* failed'):
        for i, line in enumerate(lines):
            if re.search(pattern, line):
                return squeeze(lines[i:i + 2])
    tail = [l for l in lines if l.strip()][-2:]
    return squeeze(tail) if tail else 'no output'


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], errors='replace') as f:
        outputs = blocks(f.read())
    with open(argv[2], errors='replace') as f:
        ended = endings(f.read())
    for name in argv[3:]:
        print('%s (%s): %s' % (name, ended.get(name, 'Failed'), reason(outputs.get(name, ''))))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
