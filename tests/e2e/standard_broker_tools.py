#!/usr/bin/env python3
"""The pieces around the standard broker of the broker scenario.

  set-password FILE USER     reads a password line from standard input and puts
                             USER's salted hash into FILE (kept, never the text)
  auth FILE                  the broker's external authentication program: length-
                             prefixed "auth:user:host:password" requests on standard
                             input, a 16-bit 1 (accepted) or 0 (refused) answer each;
                             the password file is read afresh for every request
  front FD CA CERT KEY SOCKET
                             the broker's TLS side on the loopback listening socket
                             it is handed as descriptor FD (the scenario holds the
                             port from its choice on, so that no other program can
                             take it before the front listens there): the server
                             certificate CERT/KEY, a client certificate required and
                             verified against CA; each connection goes on in the clear
                             to the broker's Unix socket SOCKET. One line on standard
                             output per MQTT event that the scenario waits on (CONNECT,
                             CONNACK, SUBSCRIBE, SUBACK), read off the stream as it
                             passes; a password is never written. While the broker is
                             down, a connection ends after the handshake.
  probe PORT CA LABEL CLIENT USER [CERT KEY]
                             one connection to the front as a client that trusts
                             CA, presenting the client certificate CERT/KEY when
                             given (none otherwise), and an MQTT 3.1.1 CONNECT of
                             CLIENT with USER and the password read from standard
                             input. One line says where it connected from, one what
                             came of it: "probe LABEL: connack code=N" when the
                             broker answered, "probe LABEL: refused: ..." when the
                             connection ended without an answer. A password is never
                             written.

The broker's MQTT listener asks for a client certificate but lets a connection
without one (or with one from any issuer) go on to the password check, since it
uses a certificate only to log in without a password: TLS therefore ends here.
"""

import hashlib
import hmac
import os
import select
import socket
import ssl
import struct
import sys
import threading

ITERATIONS = 20000


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


# ---- password file: one "user:salt:hash" line per account ----

def digest(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode(), salt, ITERATIONS)


def read_accounts(path):
    accounts = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split(":")
                if len(parts) == 3:
                    accounts[parts[0]] = (bytes.fromhex(parts[1]), bytes.fromhex(parts[2]))
    except (OSError, ValueError):
        pass
    return accounts


def set_password(path, user):
    if not user or ":" in user:
        sys.stderr.write("set-password: a user name without ':' is needed\n")
        return 2
    password = sys.stdin.readline().rstrip("\n")
    if not password:
        sys.stderr.write("set-password: no password on standard input\n")
        return 2
    salt = os.urandom(16)
    lines = []
    try:
        with open(path, encoding="utf-8") as f:
            lines = [l for l in f if l.split(":", 1)[0] != user]
    except FileNotFoundError:
        pass
    lines.append("%s:%s:%s\n" % (user, salt.hex(), digest(password, salt).hex()))
    tmp = path + ".new"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.writelines(lines)
    os.replace(tmp, path)
    return 0


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def auth(path):
    src, dst = sys.stdin.buffer, sys.stdout.buffer
    while True:
        head = read_exact(src, 2)
        if head is None:
            return 0
        body = read_exact(src, struct.unpack(">H", head)[0])
        if body is None:
            return 0
        parts = body.decode("utf-8", "replace").split(":", 3)
        accounts = read_accounts(path)
        ok = False
        if parts[0] == "auth" and len(parts) == 4 and parts[1] in accounts:
            salt, want = accounts[parts[1]]
            ok = hmac.compare_digest(digest(parts[3], salt), want)
        elif parts[0] == "isuser" and len(parts) >= 2:
            ok = parts[1] in accounts
        if parts[0] == "auth":
            sys.stderr.write("password check for %s: %s\n" % (parts[1] if len(parts) > 1 else "?",
                                                             "accepted" if ok else "refused"))
            sys.stderr.flush()
        dst.write(struct.pack(">HH", 2, 1 if ok else 0))
        dst.flush()


# ---- the TLS front and what it reads off the stream ----

def mqtt_string(data, at):
    n = struct.unpack_from(">H", data, at)[0]
    return data[at + 2:at + 2 + n].decode("utf-8", "replace"), at + 2 + n


def skip_properties(data, at):
    n, shift = 0, 0
    while True:
        b = data[at]
        at += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return at + n


class Connection:
    """One client's connection: the MQTT packets of both directions, framed."""

    def __init__(self, peer):
        self.peer = peer
        self.client = "?"
        self.user = "-"
        self.level = 4
        self.pending = {True: b"", False: b""}  # from the client / from the broker

    def feed(self, from_client, data):
        buf = self.pending[from_client] + data
        while True:
            size, length, shift, at = None, 0, 0, 1
            while at < len(buf) and at <= 4:
                b = buf[at]
                length |= (b & 0x7F) << shift
                shift += 7
                at += 1
                if not b & 0x80:
                    size = at + length
                    break
            if size is None or len(buf) < size:
                break
            try:
                self.packet(from_client, buf[0] >> 4, buf[at:size])
            except (IndexError, struct.error):
                say("undecoded packet type %d from %s" % (buf[0] >> 4, "client" if from_client else "broker"))
            buf = buf[size:]
        self.pending[from_client] = buf

    def packet(self, from_client, kind, body):
        if from_client and kind == 1:
            _, at = mqtt_string(body, 0)
            self.level, flags = body[at], body[at + 1]
            at += 4
            if self.level == 5:
                at = skip_properties(body, at)
            self.client, at = mqtt_string(body, at)
            if flags & 0x04:
                if self.level == 5:
                    at = skip_properties(body, at)
                _, at = mqtt_string(body, at)
                _, at = mqtt_string(body, at)
            if flags & 0x80:
                self.user, at = mqtt_string(body, at)
            say("connect client=%s user=%s level=%d" % (self.client, self.user, self.level))
        elif not from_client and kind == 2:
            say("connack client=%s user=%s code=%d" % (self.client, self.user, body[1]))
        elif from_client and kind == 8:
            at = 2
            if self.level == 5:
                at = skip_properties(body, at)
            while at < len(body):
                topic, at = mqtt_string(body, at)
                say("subscribe client=%s user=%s filter=%s qos=%d" % (self.client, self.user, topic, body[at] & 3))
                at += 1
        elif not from_client and kind == 9:
            at = 2
            if self.level == 5:
                at = skip_properties(body, at)
            codes = ",".join("0x%02x" % c for c in body[at:])
            say("suback client=%s user=%s codes=%s" % (self.client, self.user, codes))


def serve(ctx, raw, peer, socket_path):
    conn = Connection(peer)
    try:
        raw.settimeout(10)
        tls = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        say("tls refused from %s: %s" % (peer, getattr(e, "reason", None) or e))
        raw.close()
        return
    subject = dict(x[0] for x in (tls.getpeercert() or {}).get("subject", ()))
    say("tls from %s: client certificate %s" % (peer, subject.get("commonName", "?")))
    broker = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        broker.connect(socket_path)
    except OSError as e:
        say("broker unreachable for %s: %s" % (peer, e))
        broker.close()
        tls.close()
        return
    try:
        tls.settimeout(None)
        while True:
            ready = [tls] if tls.pending() else select.select([tls, broker], [], [])[0]
            ended = False
            for src, dst, from_client in ((tls, broker, True), (broker, tls, False)):
                if src not in ready:
                    continue
                data = src.recv(65536)
                if not data:
                    ended = True
                    break
                conn.feed(from_client, data)
                dst.sendall(data)
            if ended:
                break
    except (ssl.SSLError, OSError) as e:
        say("connection of %s ended: %s" % (conn.client, e))
    finally:
        say("closed client=%s user=%s" % (conn.client, conn.user))
        broker.close()
        tls.close()


def front(fd, ca, cert, key, socket_path):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(ca)
    ctx.load_cert_chain(cert, key)
    listener = socket.socket(fileno=fd)
    # Handed on to this program alone: nothing it starts gets the listener.
    os.set_inheritable(fd, False)
    listener.listen(16)
    host, port = listener.getsockname()[:2]
    say("listening on %s:%d" % (host, port))
    while True:
        raw, addr = listener.accept()
        threading.Thread(target=serve, args=(ctx, raw, "%s:%d" % addr, socket_path), daemon=True).start()


# ---- a client of the front, for the scenario's refusals ----

def mqtt_text(text):
    data = text.encode()
    return struct.pack(">H", len(data)) + data


def connect_packet(client, user, password):
    # MQTT 3.1.1, clean session, a user name and a password, keep-alive 30 s.
    body = mqtt_text("MQTT") + bytes([4, 0xC2]) + struct.pack(">H", 30)
    body += mqtt_text(client) + mqtt_text(user) + mqtt_text(password)
    length, encoded = len(body), b""
    while True:
        byte, length = length & 0x7F, length >> 7
        encoded += bytes([byte | (0x80 if length else 0)])
        if not length:
            break
    return bytes([0x10]) + encoded + body


def probe(port, ca, label, client, user, cert=None, key=None):
    password = sys.stdin.readline().rstrip("\n")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(ca)
    if cert:
        ctx.load_cert_chain(cert, key)
    raw = socket.create_connection(("127.0.0.1", port), timeout=20)
    say("probe %s from %s:%d" % ((label,) + raw.getsockname()[:2]))
    answer = b""
    try:
        tls = ctx.wrap_socket(raw, server_hostname="127.0.0.1")
        # With TLS 1.3 a refused certificate shows only after the handshake,
        # as an alert in place of the first answer.
        tls.sendall(connect_packet(client, user, password))
        while len(answer) < 4:
            chunk = tls.recv(4 - len(answer))
            if not chunk:
                break
            answer += chunk
        if len(answer) == 4 and answer[0] >> 4 == 2:
            say("probe %s: connack code=%d" % (label, answer[3]))
            tls.sendall(bytes([0xE0, 0]))  # DISCONNECT
            tls.close()
            return 0
        say("probe %s: refused: the connection ended after %d bytes without a CONNACK" % (label, len(answer)))
    except (ssl.SSLError, OSError) as e:
        say("probe %s: refused: %s" % (label, getattr(e, "reason", None) or e))
    raw.close()
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "set-password":
        return set_password(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "auth":
        return auth(argv[2])
    if len(argv) == 7 and argv[1] == "front":
        return front(int(argv[2]), argv[3], argv[4], argv[5], argv[6])
    if len(argv) in (7, 9) and argv[1] == "probe":
        return probe(int(argv[2]), argv[3], argv[4], argv[5], argv[6], *argv[7:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
