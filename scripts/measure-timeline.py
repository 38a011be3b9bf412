#!/usr/bin/env python3
# Helpers of scripts/measure.sh.
#   stamp FIFO OUT       copies the daemon's log lines from FIFO to OUT, each line
#                        prefixed with the wall-clock time it arrived (ms since
#                        the epoch, microseconds after the point), until it is
#                        ended; FIFO.ready tells that it reads (for a build whose
#                        DIAG stand-in does not stamp its lines itself)
#   startup LOG START_MS CONNACK_MS WM_MS [SCENARIO]
#                        the road from daemon start to CONNACK in the stamped log,
#                        split into the daemon's own timers, the simulated
#                        module's modelled time (from its scenario) and the waits
#                        for the platform's servers; what is left is the daemon's
#                        own time, itself split as far as the log shows
#   actions LOG SINCE_MS [UNTIL_MS]
#                        each action in the stamped log in that window, hop by
#                        hop from the daemon reading it off the socket to the
#                        result going out on it (ms)
#   roundtrip            reads measure-peer.js roundtrip's JSON line from
#                        standard input and prints it as a table
import json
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
            out.write('%.3f %s' % (time.time() * 1000, line if line.endswith('\n') else line + '\n'))


def stamp_of(head):
    # "<ms since the epoch>[.<microseconds>]"; None for a line without one.
    whole, dot, frac = head.partition('.')
    if not whole.isdigit() or (dot and not frac.isdigit()):
        return None
    return float(head)


def load(path):
    rows = []
    with open(path, errors='replace') as f:
        for line in f:
            head, _, text = line.partition(' ')
            t = stamp_of(head)
            if t is not None:
                rows.append((t, text))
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


def scenario_value(path, section, key, default):
    # "key = value" under "[section]" in the module's scenario file.
    if not path:
        return default
    current = None
    try:
        with open(path, errors='replace') as f:
            for raw in f:
                line = raw.split('#', 1)[0].strip()
                if line.startswith('[') and line.endswith(']'):
                    current = line[1:-1].strip()
                elif current == section and '=' in line:
                    k, _, v = line.partition('=')
                    if k.strip() == key:
                        return int(v.strip())
    except (OSError, ValueError):
        pass
    return default


def startup(log, start_ms, connack_ms, wm_ms, scenario=None):
    rows = load(log)
    start_ms, connack_ms, wm_ms = int(start_ms), int(connack_ms), int(wm_ms)
    total = connack_ms - start_ms
    out = []

    def line(what, ms, note=''):
        out.append('  %-66s %8s ms%s' % (what, '?' if ms is None else '%d' % round(ms), note))

    init = first(rows, 'PC client init done')
    armed = first(rows, 'arm working mode timer')
    expired = first(rows, 'expired: WORKING_MODE', armed or 0)
    if init is None or armed is None or expired is None:
        print('  the stamped log lacks a step of the road (init %s, working-mode timer armed %s, expired %s)'
              % (init, armed, expired))
        return
    print('road in the daemon\'s stamped log (ms after the daemon started):')
    for what, needle in (('first log line', ''),
                         ('client start-up done', 'PC client init done'),
                         ('first power-on event', 'MOUDLE_POWER_ON'),
                         ('host not enumerated: boot-up checks', 'usb ready or timeoutafter'),
                         ('working-mode timer armed', 'arm working mode timer'),
                         ('working-mode timer expired', 'expired: WORKING_MODE'),
                         ('SIM slot switch asked', 'switch sim slot sem init'),
                         ('configuration refresh over', 'wait mbn refresh done'),
                         ('data call requested', 'XRV_ULVEX_CLIENT_PDN_CONNECT_REQ'),
                         ('NTP asked', 'ntp: udp'),
                         ('bootstrap request sent', '[bootstrap]: request to'),
                         ('bootstrap answer', '[bootstrap]: status'),
                         ('TLS handshake with the broker begins', 'prepare to ssl handshake'),
                         ('CONNACK read', 'received CONNACK')):
        t = first(rows, needle)
        out.append('  %-66s %8s' % (what, '?' if t is None else '%d' % (t - start_ms)))
    print('\n'.join(out))
    out.clear()

    # The daemon's own timers on the road: the device-event timer, seventeen
    # one-second waits for the host's USB enumeration, the working-mode timer.
    timers = 1000 + 17000 + wm_ms
    # The simulated module's modelled time, from its scenario: after the slot
    # switch the card turns ready (300 ms, scaled by card_delay_percent) and the
    # modem reloads its configuration (refresh start, then completion); each
    # family of the data call connects after connect_delay_ms.
    card = 300 * scenario_value(scenario, 'uim', 'card_delay_percent', 100) // 100
    refresh = scenario_value(scenario, 'pdc', 'start_delay_ms', 500) + scenario_value(scenario, 'pdc', 'refresh_delay_ms', 500)
    connect = scenario_value(scenario, 'data', 'connect_delay_ms', 200)
    ntp_at = first(rows, 'ntp: udp', expired) or connack_ms
    families = len([1 for t, text in rows if expired <= t <= ntp_at and 'data call sem init' in text])
    switch = span(rows, 'switch sim slot sem init', 'wait mbn refresh done', expired, connack_ms)
    call = span(rows, 'data call sem init', 'receive new connect state: 2', expired, ntp_at, end_last=True)
    module = [
        ('SIM slot switch -> card ready, configuration refreshed: max(card %d, refresh %d)' % (card, refresh),
         max(card, refresh), switch),
        ('data call: %d famil%s x %d' % (families, 'y' if families == 1 else 'ies', connect), families * connect, call),
    ]
    peers = [
        ('NTP answer', span(rows, 'ntp: udp', 'ntp: stime', expired, connack_ms)),
        ('bootstrap over HTTPS', span(rows, '[bootstrap]: request to', '[bootstrap]: status', expired, connack_ms)),
    ]
    tls = first(rows, 'prepare to ssl handshake', expired, connack_ms)
    peers.append(('broker: TCP+TLS handshake, CONNECT -> CONNACK', None if tls is None else (tls, connack_ms)))

    print('daemon start -> CONNACK %d ms, of which:' % total)
    line('timers of the daemon: device-event 1000 + 17 x 1000 enumeration waits + working-mode %d' % wm_ms, timers)
    modelled = 0
    beyond = 0
    for what, model_ms, s in module:
        took = None if s is None else s[1] - s[0]
        line('the simulated module\'s modelled time: ' + what, model_ms,
             '' if took is None else ' (waited %d)' % round(took))
        modelled += model_ms
        beyond += 0 if took is None else took - model_ms
    served = 0
    for what, s in peers:
        ms = None if s is None else s[1] - s[0]
        line('waiting for the platform\'s servers: ' + what, ms)
        served += ms or 0
    own = total - timers - modelled - served
    line('the daemon\'s own time (the rest)', own)
    # Where the rest goes, as far as the log shows it.
    first_line = rows[0][0] if rows else None
    power_on = first(rows, 'MOUDLE_POWER_ON')
    event_thread = first(rows, 'dmgr_event_task thread create success')
    boot_checks = first(rows, 'usb ready or timeoutafter', power_on or 0)
    shares = []
    if first_line is not None:
        shares.append(('process start -> first log line (loading the program and its libraries)', first_line - start_ms))
        shares.append(('first log line -> client start-up done', init - first_line))
    if power_on is not None and event_thread is not None:
        shares.append(('device-event timer beyond its 1000 (from the event thread\'s creation line)',
                       power_on - event_thread - 1000))
    if power_on is not None and boot_checks is not None:
        shares.append(('the 17 enumeration waits beyond 17 x 1000 (each wait\'s work and wake-up)',
                      boot_checks - power_on - 17000))
    shares.append(('working-mode timer beyond its %d' % wm_ms, expired - armed - wm_ms))
    shares.append(('the module\'s answers beyond their modelled time (both processes)', beyond))
    for what, ms in shares:
        line('  of it: ' + what, ms)
    print('\n'.join(out))
    print('excess over the daemon\'s timers: %d ms; over the timers and the module\'s modelled time: %d ms '
          '(the servers %d + the daemon\'s own %d)' % (total - timers, total - timers - modelled, served, own))


# The hops of an action in the daemon, in the order they happen, each named by
# the log line that ends it; a hop missing from an action (type 22 takes no EC
# hop) is left out of that action. A thread woken from its queue is timed from
# the hop before the post: the woken thread may log before the poster does.
ACTION_HOPS = (
    ('read off the socket', 'recievd mqtt packet', None),
    ('decoded, action handled', 'handle_action', 'action type'),
    ('EC send thread woken', 'mq: ec_send_mq', 'get success'),
    ('frame written to the EC (I2C)', 'xrv_pal_i2c_writeBuff', 'write success'),
    ('EC interrupt (netlink) read', 'i2c irq receive kernel message', None),
    ('EC answer read (I2C)', '[EC]recv', None),
    ('EC result callback', 'ec data process done', None),
    ('client thread woken', 'mq: pc_client queue', 'get success'),
    ('result handed to the MQTT client', 'xrv_ulvex_mqtts_publish_req', '/action/result'),
    ('MQTT thread woken', 'mq: mqtts_client queue', 'get success'),
    ('PUBLISH encoded', '_mqe_send_real_publish', '/action/result'),
    ('written to the TLS socket', '_mqe_net_write', 'SockSend result'),
)


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p * len(xs)))]


def actions(log, since_ms, until_ms=None):
    until = float(until_ms) if until_ms else float('inf')
    rows = [r for r in load(log) if float(since_ms) <= r[0] <= until]
    # Each action: from its read off the socket to its result written out.
    found = []  # (type, {hop: time})
    i = 0
    while i < len(rows):
        t, text = rows[i]
        if 'recievd mqtt packet' not in text:
            i += 1
            continue
        # The packet read is an action when its handling follows before the next read.
        j = i + 1
        kind = None
        while j < len(rows) and 'recievd mqtt packet' not in rows[j][1]:
            if 'handle_action' in rows[j][1] and 'action type: ' in rows[j][1]:
                kind = rows[j][1].split('action type: ')[1].split(',')[0]
                break
            j += 1
        if kind is None:
            i += 1
            continue
        at = {}
        k = i
        for name, needle, also in ACTION_HOPS:
            for m in range(k, len(rows)):
                text2 = rows[m][1]
                if needle in text2 and (also is None or also in text2):
                    at[name] = rows[m][0]
                    k = m
                    break
                # The next action's read ends the search for this one's hops.
                if m > i and 'handle_action' in text2 and 'action type: ' in text2 and m != j:
                    break
        found.append((kind, at))
        i = j + 1
    if not found:
        print('in the daemon: no action found in the stamped log')
        return
    for kind in sorted(set(k for k, _ in found), key=lambda x: int(x) if x.lstrip('-').isdigit() else 999):
        acts = [a for k, a in found if k == kind]
        total = [a['written to the TLS socket'] - a['read off the socket'] for a in acts
                 if 'written to the TLS socket' in a and 'read off the socket' in a]
        if not total:
            continue
        print('in the daemon, type %s (from its stamped log): socket read -> result written to the '
              'TLS socket: n %d, median %.3f, p90 %.3f, max %.3f ms; hop by hop (median, p90, max ms):'
              % (kind, len(total), pct(total, 0.5), pct(total, 0.9), max(total)))
        prev = ACTION_HOPS[0][0]
        for name, _, _ in ACTION_HOPS[1:]:
            d = [a[name] - a[prev] for a in acts if name in a and prev in a]
            if len(d) * 2 < len(acts):
                continue
            print('    %-40s %8.3f %8.3f %8.3f' % (name, pct(d, 0.5), pct(d, 0.9), max(d)))
            prev = name


def roundtrip(text):
    try:
        r = json.loads(text)
    except ValueError:
        print('  not measured: %s' % text.strip())
        return
    if 'error' in r:
        print('  not measured: %s' % r['error'])
        return

    def fmt(st):
        return '-' if not st else 'median %7.3f  p90 %7.3f  min %7.3f  max %8.3f  (n %d)' % (
            st['median'], st['p90'], st['min'], st['max'], st['n'])

    print('  %-44s %s' % ('bare publish -> PUBACK', fmt(r['pubackMs'])))
    for a in r['actions']:
        ratio = a['ratioToPuback']
        print('  %-44s %s  ratio %.2f' % (a['action'] + ': at the platform client', fmt(a['clientMs']), ratio['client']))
        if a['brokerMs']:
            print('  %-44s %s  ratio %.2f' % (a['action'] + ': broker receipt -> result', fmt(a['brokerMs']),
                                              ratio['broker']))
    print('  (%s)' % r.get('how', ''))


if __name__ == '__main__':
    cmd = sys.argv[1] if len(sys.argv) > 1 else ''
    if cmd == 'stamp' and len(sys.argv) == 4:
        stamp(sys.argv[2], sys.argv[3])
    elif cmd == 'startup' and len(sys.argv) in (6, 7):
        startup(*sys.argv[2:])
    elif cmd == 'actions' and len(sys.argv) in (4, 5):
        actions(*sys.argv[2:])
    elif cmd == 'roundtrip' and len(sys.argv) == 2:
        roundtrip(sys.stdin.read())
    else:
        sys.stderr.write('usage: measure-timeline.py stamp FIFO OUT | startup LOG START_MS CONNACK_MS WM_MS [SCENARIO] | actions LOG SINCE_MS [UNTIL_MS] | roundtrip < JSON\n')
        sys.exit(2)
