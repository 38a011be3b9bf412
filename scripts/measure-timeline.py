#!/usr/bin/env python3
# Helpers of scripts/measure.sh.
#   stamp FIFO OUT       copies the daemon's log lines from FIFO to OUT, each line
#                        prefixed with the wall-clock time it arrived (ms since
#                        the epoch), until it is ended; FIFO.ready tells that
#                        it reads
#   startup LOG START_MS CONNACK_MS WM_MS
#                        the road from daemon start to CONNACK in the stamped log,
#                        split into the daemon's own timers, the waits for the
#                        simulated module and the waits for the platform's
#                        servers; what is left is the daemon's own time
#   actions LOG SINCE_MS  each action in the stamped log after SINCE_MS: from the
#                        daemon reading it off the socket to it handing the
#                        result to the MQTT engine (ms)
import os
import sys
import time


def stamp(fifo, out_path):
    # Opened for reading and writing, so that the open does not wait for the
    # daemon: the run starts the daemon only once this reader is there (the
    # ready file), and the daemon's first line is not held up by it.
    fd = os.open(fifo, os.O_RDWR)
    with open(out_path, 'a', buffering=1, errors='replace') as out, \
            os.fdopen(fd, 'r', errors='replace') as src:
        with open(fifo + '.ready', 'w'):
            pass
        for line in src:
            out.write('%d %s' % (time.time() * 1000, line if line.endswith('\n') else line + '\n'))


def load(path):
    rows = []
    with open(path, errors='replace') as f:
        for line in f:
            head, _, text = line.partition(' ')
            if head.isdigit():
                rows.append((int(head), text))
    return rows


def first(rows, needle, after=0, before=None):
    for t, text in rows:
        if t >= after and (before is None or t <= before) and needle in text:
            return t
    return None


def last(rows, needle, after=0, before=None):
    found = None
    for t, text in rows:
        if t >= after and (before is None or t <= before) and needle in text:
            found = t
    return found


def span(rows, start_needle, end_needle, after, before, end_last=False):
    s = first(rows, start_needle, after, before)
    if s is None:
        return None
    e = (last if end_last else first)(rows, end_needle, s, before)
    return None if e is None else (s, e)


def startup(log, start_ms, connack_ms, wm_ms):
    rows = load(log)
    start_ms, connack_ms, wm_ms = int(start_ms), int(connack_ms), int(wm_ms)
    total = connack_ms - start_ms
    out = []

    def line(what, ms, note=''):
        out.append('  %-58s %8s ms%s' % (what, '?' if ms is None else '%d' % ms, note))

    init = first(rows, 'PC client init done')
    armed = first(rows, 'arm working mode timer')
    expired = first(rows, 'expired: WORKING_MODE', armed or 0)
    if init is None or armed is None or expired is None:
        print('  the stamped log lacks a step of the road (init %s, working-mode timer armed %s, expired %s)'
              % (init, armed, expired))
        return
    print('road in the daemon\'s stamped log (ms after the daemon started):')
    for what, needle in (('client start-up done', 'PC client init done'),
                         ('first power-on event', 'MOUDLE_POWER_ON'),
                         ('working-mode timer armed', 'arm working mode timer'),
                         ('working-mode timer expired', 'expired: WORKING_MODE'),
                         ('data call requested', 'XRV_ULVEX_CLIENT_PDN_CONNECT_REQ'),
                         ('NTP asked', 'ntp: udp'),
                         ('bootstrap request sent', '[bootstrap]: request to'),
                         ('bootstrap answer', '[bootstrap]: status'),
                         ('TLS handshake with the broker begins', 'prepare to ssl handshake'),
                         ('CONNACK read', 'received CONNACK')):
        t = first(rows, needle)
        out.append('  %-58s %8s' % (what, '?' if t is None else '%d' % (t - start_ms)))
    print('\n'.join(out))
    out.clear()

    timers = 1000 + 17000 + wm_ms
    # Waits for the simulated module after the switch: the card after the slot
    # switch, the modem configuration refresh, the data call (both families).
    module = [
        ('card status after the slot switch', span(rows, 'switch sim slot send successfully',
                                                     'switch wait type set to none', expired, connack_ms)),
        ('modem configuration refresh', span(rows, 'current pdc refresh state', 'wait mbn refresh done',
                                              expired, connack_ms)),
        ('data call (every family)', span(rows, 'data call sem init', 'receive new connect state: 2',
                                         expired, first(rows, 'ntp: udp', expired) or connack_ms, end_last=True)),
    ]
    peers = [
        ('NTP answer', span(rows, 'ntp: udp', 'ntp: stime', expired, connack_ms)),
        ('bootstrap over HTTPS', span(rows, '[bootstrap]: request to', '[bootstrap]: status', expired, connack_ms)),
    ]
    tls = first(rows, 'prepare to ssl handshake', expired, connack_ms)
    peers.append(('broker: TCP+TLS handshake, CONNECT -> CONNACK', None if tls is None else (tls, connack_ms)))
    print('daemon start -> CONNACK %d ms, of which:' % total)
    line('timers of the daemon: device-event 1000 + 17 x 1000 enumeration waits + working-mode %d' % wm_ms, timers)
    waited = timers
    for group, items in (('the simulated module', module), ('the platform\'s servers', peers)):
        for what, s in items:
            ms = None if s is None else s[1] - s[0]
            line('waiting for %s: %s' % (group, what), ms)
            waited += ms or 0
    line('the daemon\'s own time (the rest)', total - waited,
         ' (of it: start-up to client up %d ms)' % (init - start_ms))
    print('\n'.join(out))


def actions(log, since_ms):
    rows = [r for r in load(log) if r[0] >= int(since_ms)]
    times = []
    read_at = None
    for i, (t, text) in enumerate(rows):
        if 'recievd mqtt packet' in text:
            read_at = t
        elif 'handle_action' in text and 'action type' in text and read_at is not None:
            for t2, text2 in rows[i:]:
                if 'publish_process' in text2 and '/action/result' in text2:
                    times.append(t2 - read_at)
                    break
            read_at = None
    if not times:
        print('in the daemon: no action found in the stamped log')
        return
    times.sort()
    print('in the daemon (stamped log, 1 ms steps): socket read -> result to the MQTT engine: '
          'n %d, min %d, median %d, max %d ms' % (len(times), times[0], times[len(times) // 2], times[-1]))


if __name__ == '__main__':
    cmd = sys.argv[1] if len(sys.argv) > 1 else ''
    if cmd == 'stamp' and len(sys.argv) == 4:
        stamp(sys.argv[2], sys.argv[3])
    elif cmd == 'startup' and len(sys.argv) == 6:
        startup(*sys.argv[2:])
    elif cmd == 'actions' and len(sys.argv) == 4:
        actions(*sys.argv[2:])
    else:
        sys.stderr.write('usage: measure-timeline.py stamp FIFO OUT | startup LOG START_MS CONNACK_MS WM_MS | actions LOG SINCE_MS\n')
        sys.exit(2)
