#!/usr/bin/env python3
# Where a running process's private dirty memory lies (a helper of
# scripts/measure.sh, usable alone on any pid):
#   split PID [--top N]   private dirty per mapping from /proc/PID/smaps, grouped:
#                         each shared library (its data, relocated read-only data
#                         and bss together, with its bss mapped
#                         past the file), the program, [heap], the
#                         main stack, each thread's stack (found by the stack
#                         pointer of the thread, /proc/PID/task/TID/syscall,
#                         or else by the guard page glibc puts below a thread
#                         stack), malloc's other heaps and any other anonymous
#                         mapping (large allocations malloc maps on their own);
#                         then, per library the program links itself, the
#                         private dirty of the libraries only it brings in
#   groups PID            the same grouping as one line of JSON (private dirty
#                         kB by "kind: name"), for comparing two moments
#   malloc PID OUT        asks the process's malloc for its own account
#                         (malloc_info through gdb, written to OUT) and prints
#                         the heap's size beside the bytes it holds free: freed
#                         memory left in the heap versus memory still in use.
#                         It stops the process for a moment; measured figures
#                         of the run do not include it. With XRV_MALLOC_PROBE
#                         set, the process has scripts/measure-malloc-probe.c
#                         preloaded and writes the account itself (no gdb)
#   owners STACKS         the heap still in use, by owner, from heaptrack's
#                         stacks of the bytes not freed (heaptrack_print
#                         --flamegraph-cost-type leaked -F STACKS of a run
#                         stopped at the measurement)
#   side REPORT...        the headline figures of several reports of
#                         scripts/measure.sh, one column a report (what
#                         measure.sh --beside prints at the end)
#   trim PID              what giving the heap's free pages back would save:
#                         private dirty before and after malloc_trim(0) called
#                         in the process through gdb (it changes the process:
#                         later figures of the run include the trim)
import json
import os
import re
import struct
import subprocess
import sys
import time

MAP_RE = re.compile(r'^([0-9a-f]+)-([0-9a-f]+) (\S{4}) ([0-9a-f]+) \S+ (\d+)\s*(.*)$')


def read_maps(pid):
    maps = []
    cur = None
    with open('/proc/%d/smaps' % pid) as f:
        for line in f:
            m = MAP_RE.match(line)
            if m:
                cur = {'start': int(m.group(1), 16), 'end': int(m.group(2), 16), 'perm': m.group(3),
                       'offset': int(m.group(4), 16), 'inode': int(m.group(5)), 'path': m.group(6).strip(), 'kb': {}}
                maps.append(cur)
                continue
            key, _, rest = line.partition(':')
            parts = rest.split()
            if cur is not None and len(parts) == 2 and parts[1] == 'kB':
                cur['kb'][key] = int(parts[0])
    return maps


def image_ends(maps):
    # Where each mapped ELF file's image ends in memory (load address + the end
    # of its last loadable segment): its bss past the file's last page is an
    # anonymous mapping below that end.
    ends = []
    seen = set()
    for mp in maps:
        path = mp['path']
        if not path or path.startswith('[') or mp['offset'] != 0 or path in seen:
            continue
        seen.add(path)
        try:
            with open(path, 'rb') as f:
                head = f.read(64)
                if head[:4] != b'\x7fELF' or head[4] != 2:
                    continue
                phoff, = struct.unpack_from('<Q', head, 32)
                phentsize, phnum = struct.unpack_from('<HH', head, 54)
                f.seek(phoff)
                ph = f.read(phentsize * phnum)
        except OSError:
            continue
        loads = []
        for k in range(phnum):
            ptype, = struct.unpack_from('<I', ph, k * phentsize)
            if ptype == 1:
                _, _, _, vaddr, _, _, memsz, _ = struct.unpack_from('<IIQQQQQQ', ph, k * phentsize)
                loads.append((vaddr, vaddr + memsz))
        if not loads:
            continue
        base = mp['start'] - (min(v for v, _ in loads) & ~0xfff)
        ends.append((mp['start'], base + max(e for _, e in loads), path))
    return ends


def thread_sps(pid):
    # The stack pointer of each thread that sits in a system call (the daemon's
    # threads wait in one nearly all the time); a running thread has none here.
    sps = {}
    for tid in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/syscall' % (pid, tid)) as f:
                fields = f.read().split()
            with open('/proc/%d/task/%s/comm' % (pid, tid)) as f:
                comm = f.read().strip()
        except OSError:
            continue
        if len(fields) >= 8 and fields[0] != 'running':
            sps[int(fields[-2], 16)] = '%s/%s' % (comm, tid)
    return sps


def group_of(maps, i, sps, exe, ends):
    mp = maps[i]
    path = mp['path']
    if path == '[heap]':
        return 'heap', '[heap] (the main malloc heap)'
    if path == '[stack]':
        return 'stack', 'main thread stack'
    if path.startswith('['):
        return 'other', path
    if path:
        name = os.path.basename(path)
        return ('program' if os.path.realpath(path) == exe else 'library'), name
    # Anonymous mapping.
    for sp, who in sps.items():
        if mp['start'] <= sp < mp['end']:
            return 'stack', 'thread stack ' + who
    for start, end, lib in ends:
        # A bss mapping may have grown into one with the anonymous mapping
        # right after it: it counts as the library's when it starts inside.
        if start <= mp['start'] < end:
            return ('program' if os.path.realpath(lib) == exe else 'library'), os.path.basename(lib)
    prev = maps[i - 1] if i > 0 else None
    nxt = maps[i + 1] if i + 1 < len(maps) else None
    if prev and prev['end'] == mp['start'] and not prev['path'] and prev['perm'] == '---p' \
            and prev['end'] - prev['start'] <= 64 * 1024 and 'w' in mp['perm']:
        return 'stack', 'thread stack (guard page below, thread not in a system call)'
    if nxt and nxt['start'] == mp['end'] and not nxt['path'] and nxt['perm'] == '---p' \
            and 'w' in mp['perm'] and mp['start'] % (64 << 20) == 0:
        return 'arena', 'malloc heap of its own (a thread arena)'
    return 'anon', 'anonymous (large allocations mapped on their own, other)'


def grouped(pid):
    # (kind, name) -> [private dirty kB, RSS kB, mappings], and the maps.
    maps = read_maps(pid)
    sps = thread_sps(pid)
    exe = os.path.realpath('/proc/%d/exe' % pid)
    ends = image_ends(maps)
    rows = {}
    for i, mp in enumerate(maps):
        kind, name = group_of(maps, i, sps, exe, ends)
        pd = mp['kb'].get('Private_Dirty', 0)
        rss = mp['kb'].get('Rss', 0)
        r = rows.setdefault((kind, name), [0, 0, 0])
        r[0] += pd
        r[1] += rss
        r[2] += 1
    return rows, maps, exe


def groups_json(pid):
    # One line of JSON: private dirty kB by "kind: name", for a caller that
    # compares two moments of a run (the soak's tenths).
    rows, _, _ = grouped(pid)
    print(json.dumps({'%s: %s' % k: r[0] for k, r in rows.items() if r[0]}, sort_keys=True))


def split(pid, top):
    rows, maps, exe = grouped(pid)
    total = sum(r[0] for r in rows.values())
    kinds = {}
    for (kind, _), r in rows.items():
        kinds[kind] = kinds.get(kind, 0) + r[0]
    titles = [('heap', 'malloc heap ([heap])'), ('arena', 'other malloc heaps'),
              ('anon', 'other anonymous mappings'), ('stack', 'stacks (main + threads)'),
              ('library', 'shared libraries\' data'), ('program', 'the program\'s data'),
              ('other', 'other')]
    print('private dirty by kind (kB), total %d kB:' % total)
    for kind, title in titles:
        if kinds.get(kind):
            print('  %-34s %7d  %5.1f %%' % (title, kinds[kind], 100.0 * kinds[kind] / max(total, 1)))
    print('private dirty by mapping (kB, largest first; RSS beside):')
    order = sorted(rows.items(), key=lambda kv: (-kv[1][0], kv[0][1]))
    shown = 0
    rest = [0, 0, 0]
    for (kind, name), r in order:
        if r[0] == 0 and r[1] == 0:
            continue
        if shown < top:
            print('  %7d  %7d  %-8s %s' % (r[0], r[1], kind, name))
            shown += 1
        else:
            rest = [rest[0] + r[0], rest[1] + r[1], rest[2] + 1]
    if rest[2]:
        print('  %7d  %7d  %-8s (%d more mappings)' % (rest[0], rest[1], '', rest[2]))
    libs = [r for (k, _), r in rows.items() if k == 'library']
    print('shared libraries mapped: %d, of them with private dirty pages: %d'
          % (len(libs), sum(1 for r in libs if r[0])))
    lib_kb = {name: r[0] for (k, name), r in rows.items() if k == 'library'}
    tls = [(name, kb) for name, kb in sorted(lib_kb.items(), key=lambda kv: -kv[1]) if TLS_LIB.search(name)]
    print('HTTPS and TLS libraries\' private dirty (kB): %s' % ', '.join('%s %d' % (n, kb) for n, kb in tls))
    by_needed(maps, exe, lib_kb)


DYNAMIC = {}

# libcurl and the TLS and crypto libraries either flavour of it loads.
TLS_LIB = re.compile(r'^lib(curl|ssl|crypto|gnutls|nettle|hogweed|gmp|tasn1|p11-kit|mbed)')


def dynamic_of(path):
    # (soname, [needed names]) of an ELF file, from readelf.
    if path not in DYNAMIC:
        try:
            out = subprocess.run(['readelf', '-d', path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True).stdout
        except OSError:
            out = ''
        so = re.search(r'\(SONAME\)\s+Library soname: \[([^\]]+)\]', out)
        DYNAMIC[path] = (so.group(1) if so else None,
                         re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', out))
    return DYNAMIC[path]


def needed_of(path):
    return dynamic_of(path)[1]


def by_needed(maps, exe, lib_kb):
    # Which of the program's own links brings which library in: a library that
    # only one direct dependency reaches is there for that one alone.
    paths = {}
    soname = {}
    for mp in maps:
        path = mp['path']
        if path and not path.startswith('[') and mp['offset'] == 0 and os.path.realpath(path) != exe:
            name = dynamic_of(path)[0] or os.path.basename(path)
            paths.setdefault(name, path)
            soname[name] = os.path.basename(path)
    closure = {}

    def reach(name, seen):
        if name in seen or name not in paths:
            return
        seen.add(name)
        for n in needed_of(paths[name]):
            reach(n, seen)
    direct = needed_of(exe)
    for d in direct:
        seen = set()
        reach(d, seen)
        closure[d] = {soname.get(n, n) for n in seen}
    alone = {}
    for d in direct:
        others = set()
        for e in direct:
            if e != d:
                others |= closure[e]
        only = closure[d] - others
        alone[d] = (sum(lib_kb.get(n, 0) for n in only), len(only))
    print('libraries\' private dirty by the program\'s own link that alone brings them in:')
    for d, (kb, n) in sorted(alone.items(), key=lambda kv: -kv[1][0]):
        if n:
            print('  %7d kB  %-22s (%d libraries)' % (kb, d, n))


# The first rule whose word appears in an allocation's stack names its owner.
OWNERS = [
    ('HTTPS: libcurl and its TLS library (global set-up, algorithm tables, exchanges)',
     ('curl_global_init', 'curl_easy_perform', 'curl_multi_perform', 'curl_easy_init', 'OPENSSL_', 'CRYPTO_',
      'EVP_', 'RAND_')),
    ('GnuTLS set-up when loaded (its own library constructors)', ('asn1_', 'gnutls')),
    ('MQTT TLS (mbed TLS: contexts, records, certificates)', ('mbedtls_',)),
    ('PC seam recorder', ('xrv_seam_',)),
    ('threads (thread-local blocks)', ('_dl_allocate_tls', 'allocate_stack')),
    ('libraries\' other load-time set-up (libstdc++ exception pool, locale)', ('_dl_init',)),
    ('log channel', ('xrv_pal_log', 'msg_sprintf', 'Diag_LSM')),
]


def owners(path):
    sums = {}
    total = 0
    with open(path, errors='replace') as f:
        for line in f:
            stack, _, cost = line.rstrip('\n').rpartition(' ')
            if not cost.isdigit():
                continue
            n = int(cost)
            total += n
            who = 'the daemon\'s own (managers, queues, timers, records)'
            for name, words in OWNERS:
                if any(w in stack for w in words):
                    who = name
                    break
            sums[who] = sums.get(who, 0) + n
    print('heap in use at the measurement by owner (heaptrack), %d kB:' % (total // 1024))
    for who, n in sorted(sums.items(), key=lambda kv: -kv[1]):
        print('  %7d kB  %s' % (n // 1024, who))


def gdb_call(pid, calls):
    args = ['timeout', '30', 'gdb', '-nx', '-batch', '-p', str(pid), '-ex', 'set confirm off',
            '-ex', 'set pagination off']
    for c in calls + ['detach', 'quit']:
        args += ['-ex', c]
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


def private_dirty(pid):
    with open('/proc/%d/smaps_rollup' % pid) as f:
        for line in f:
            if line.startswith('Private_Dirty:'):
                return int(line.split()[1])
    return 0


def trim(pid):
    before = private_dirty(pid)
    heap_before = sum(m['kb'].get('Private_Dirty', 0) for m in read_maps(pid) if m['path'] == '[heap]')
    out = gdb_call(pid, ['call (int)malloc_trim(0)'])
    if '$1' not in out:
        print('malloc_trim probe: not taken (gdb could not call into the process)')
        return
    after = private_dirty(pid)
    heap_after = sum(m['kb'].get('Private_Dirty', 0) for m in read_maps(pid) if m['path'] == '[heap]')
    print('malloc_trim(0) probe: private dirty %d -> %d kB (heap %d -> %d kB)'
          % (before, after, heap_before, heap_after))


def malloc(pid, out):
    # gdb stops every thread, has malloc write its account to OUT and lets the
    # process go on. A thread stopped inside malloc would hold its lock: the
    # call is given a time limit.
    if os.path.exists(out):
        os.unlink(out)
    probe = os.environ.get('XRV_MALLOC_PROBE')
    if probe:
        # The daemon runs with scripts/measure-malloc-probe.c preloaded: it
        # writes the account itself when asked.
        done, xml = os.path.join(probe, 'done'), os.path.join(probe, 'malloc_info.xml')
        for old in (done, xml):
            if os.path.exists(old):
                os.unlink(old)
        open(os.path.join(probe, 'ask'), 'w').close()
        for _ in range(100):
            if os.path.exists(done):
                break
            time.sleep(0.1)
        if os.path.exists(xml):
            os.rename(xml, out)
    else:
        gdb_call(pid, ['call (void*)fopen("%s", "w")' % out, 'call (int)malloc_info(0, $1)', 'call (int)fclose($1)'])
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        print('malloc account: not taken (%s)' % ('the probe did not answer' if probe else 'gdb could not call into the process'))
        return
    text = open(out).read()
    # The top-level totals follow the per-heap blocks.
    tail = text[text.rfind('</heap>'):]

    def total(t):
        m = re.search(r'<total type="%s" count="(\d+)" size="(\d+)"/>' % t, tail)
        return (int(m.group(1)), int(m.group(2))) if m else (0, 0)

    def system(t):
        m = re.search(r'<system type="%s" size="(\d+)"/>' % t, tail)
        return int(m.group(1)) if m else 0
    heaps = len(re.findall(r'<heap nr=', text))
    fast, rest = total('fast'), total('rest')
    mmap = total('mmap')
    cur = system('current')
    free = fast[1] + rest[1]
    print('malloc account (malloc_info): %d heap(s), %d kB from the system, of it %d kB free in %d chunks '
          '(%d kB in use); %d chunk(s) mapped on their own, %d kB'
          % (heaps, cur // 1024, free // 1024, fast[0] + rest[0], (cur - free) // 1024, mmap[0], mmap[1] // 1024))


# What side compares: (row title, pattern on a report line, group); the first
# match in a report counts.
SIDE_ROWS = [
    ('libcurl', r'^libcurl: (.*)$', 1),
    ('load at the start', r'^measured run: .* load (\S+)', 1),
    ('RSS (kB)', r'^RSS (\d+) kB', 1),
    ('private dirty (kB)', r'^RSS .* private dirty (\d+) kB', 1),
    ('  malloc heap', r'^  malloc heap \(\[heap\]\)\s+(\d+)', 1),
    ('  shared libraries\' data', r'^  shared libraries\' data\s+(\d+)', 1),
    ('  stacks', r'^  stacks \(main \+ threads\)\s+(\d+)', 1),
    ('  the program\'s data', r'^  the program\'s data\s+(\d+)', 1),
    ('  libraries that libcurl alone brings', r'^\s+(\d+ kB)\s+libcurl\S*\s+(\(\d+ libraries\))', 0),
    ('  HTTPS and TLS libraries', r'^HTTPS and TLS libraries\' private dirty \(kB\): (.*)$', 1),
    ('heap in use (heaptrack, kB)', r'^heap in use at the measurement by owner \(heaptrack\), (\d+) kB', 1),
    ('  of it libcurl and its TLS library', r'^\s+(\d+) kB\s+HTTPS: libcurl', 1),
    ('  of it GnuTLS load-time set-up', r'^\s+(\d+) kB\s+GnuTLS set-up', 1),
    ('  of it the daemon\'s own', r'^\s+(\d+) kB\s+the daemon\'s own', 1),
    ('threads', r'^threads: (\d+)', 1),
    ('start -> CONNACK (ms)', r'^daemon start -> CONNACK 0 seen by the broker: (\d+) ms', 1),
    ('  the daemon\'s own time (ms)', r'^\s+the daemon\'s own time \(the rest\)\s+(\d+) ms', 1),
    ('  bootstrap over HTTPS (ms)', r'bootstrap over HTTPS\s+(\d+) ms', 1),
    ('bare publish -> PUBACK (median ms)', r'^\s+bare publish -> PUBACK\s+median\s+(\S+)', 1),
    ('type 0 round trip (median ms, ratio)', r'^\s+type 0:\S+ at the platform client\s+median\s+(\S+).*ratio\s+(\S+)', 0),
    ('type 22 round trip (median ms, ratio)', r'^\s+type 22: at the platform client\s+median\s+(\S+).*ratio\s+(\S+)', 0),
    ('after the idle window: RSS, private dirty', r'^footprint after the idle window: RSS (\d+) kB, private dirty (\d+) kB', 0),
]


def side(paths):
    columns = []
    for path in paths:
        with open(path, errors='replace') as f:
            lines = f.read().splitlines()
        title = next((l.split(' ', 2)[1] for l in lines if l.startswith('build: ')), path)
        values = {}
        for name, pattern, group in SIDE_ROWS:
            rx = re.compile(pattern)
            for line in lines:
                m = rx.search(line)
                if m:
                    values[name] = m.group(group) if group else ', '.join(m.groups())
                    break
        columns.append((title, values))
    width = max(len(r[0]) for r in SIDE_ROWS)
    print('%-*s  %s' % (width, '', '  |  '.join(t for t, _ in columns)))
    for name, _, _ in SIDE_ROWS:
        if any(name in v for _, v in columns):
            print('%-*s  %s' % (width, name, '  |  '.join(v.get(name, '-') for _, v in columns)))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == 'split':
        top = 25
        if len(sys.argv) >= 5 and sys.argv[3] == '--top':
            top = int(sys.argv[4])
        split(int(sys.argv[2]), top)
    elif len(sys.argv) == 3 and sys.argv[1] == 'groups':
        groups_json(int(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == 'owners':
        owners(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == 'side':
        side(sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == 'trim':
        trim(int(sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == 'malloc':
        malloc(int(sys.argv[2]), sys.argv[3])
    else:
        sys.stderr.write('usage: %s split PID [--top N] | groups PID | malloc PID OUT | owners STACKS | side REPORT... | trim PID\n' % sys.argv[0])
        sys.exit(2)


if __name__ == '__main__':
    main()
