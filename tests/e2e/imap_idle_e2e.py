#!/usr/bin/env python3
"""IMAP IDLE (RFC 2177) against pelmora with the IMAP plug-in.

Usage: imap_idle_e2e.py BUILD_FOLDER

A client (imaplib, with the IDLE exchange written over its socket: the
Debian imaplib has no idle()) selects INBOX and idles. Checked:
  - CAPABILITY lists IDLE and IDLE is answered "+ idling";
  - a message delivered by SMTP reaches the idling client as EXISTS (and
    RECENT), a flag set by a second session as FETCH FLAGS and a message
    expunged by the second session as EXPUNGE, each within a second of
    the change (the delivery: of a second session's STATUS showing it);
  - DONE ends the IDLE with its tagged OK and the session goes on; a
    stray one-word line after it is answered as a tag without a command;
  - mutt with imap_idle (through a relay that keeps the exchange) idles,
    is told of a message delivered meanwhile and ends the IDLE with DONE;
  - under IdleTimeout 2 (a second server) an IDLE ends with
    "* BYE Idle for too long" and the close.
Every wait is bounded; only processes started here are signalled.
"""
import imaplib
import os
import re
import select
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "demo", "demo"
ADDRESS = "demo@example.test"
# Within a second of the change, as the server promises; the run measures
# from the moment it knows the change is made (a reply it waited for),
# which is later than the change itself.
ARRIVAL = 1.0


def message(n):
    return ("From: sender@example.org\r\nTo: %s\r\nSubject: idle %d\r\n\r\nbody %d\r\n" % (ADDRESS, n, n)).encode()


def deliver(port, n):
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as s:
        s.sendmail("sender@example.org", [ADDRESS], message(n))


def login(port):
    m = imaplib.IMAP4("127.0.0.1", port, timeout=30)
    m.login(USER, PASSWORD)
    return m


def inbox_count(port):
    m = login(port)
    try:
        return int(m.select("INBOX", readonly=True)[1][0])
    finally:
        m.logout()


class IdleReader:
    """The idling client's lines, read from imaplib's socket directly (a
    socket file that once timed out cannot be read again). Started when
    imaplib holds nothing unread; when a run hands the socket back to
    imaplib, the server has sent nothing after the last line read here."""

    def __init__(self, m):
        self.sock = m.sock
        self.pending = b""

    def lines(self, want, bound):
        """Lines until one starts with `want`, or until `bound` seconds
        pass: (lines, seconds taken). Both on pelmora_env's quiet clock: the
        time a loaded machine keeps the run from a processor counts for
        neither."""
        began = pelmora_env.quiet_seconds()
        lines = []
        while True:
            end = self.pending.find(b"\r\n")
            if end >= 0:
                line = self.pending[:end].decode("latin-1")
                self.pending = self.pending[end + 2:]
                lines.append(line)
                if line.startswith(want):
                    break
                continue
            left = bound - (pelmora_env.quiet_seconds() - began)
            if left <= 0:
                break
            if not select.select([self.sock], [], [], left)[0]:
                continue
            data = self.sock.recv(65536)
            if not data:
                break
            self.pending += data
        return lines, pelmora_env.quiet_seconds() - began


def idle_round(check, server):
    port = server.imap
    for n in (1, 2):
        deliver(server.smtp, n)
    check(pelmora_env.wait_for(lambda: inbox_count(port) == 2, 20, 0.2), "two messages are in INBOX")

    idler = login(port)
    typ, caps = idler.capability()
    check(typ == "OK" and b"IDLE" in caps[0].split(), "CAPABILITY lists IDLE: %r" % caps)
    idler.select("INBOX")
    tag = idler._new_tag()
    idler.send(tag + b" IDLE\r\n")
    idler.sock.settimeout(10)
    first = idler.readline()
    check(first == b"+ idling\r\n", "IDLE is answered with its continuation: %r" % first)
    idle = IdleReader(idler)

    other = login(port)
    # The router's move (its syncs) takes as long as the disk wants: the
    # time counted is from the moment a second session's STATUS shows the
    # message in INBOX.
    deliver(server.smtp, 3)
    sent = time.monotonic()
    shown = pelmora_env.wait_for(
        lambda: b"MESSAGES 3" in b" ".join(other.status("INBOX", "(MESSAGES)")[1]), 20, 0.02)
    check(shown, "the message delivered by SMTP is in INBOX (%.2f s after SMTP's reply)" % (time.monotonic() - sent))
    lines, took = idle.lines("* 3 EXISTS", 20)
    check(lines == ["* 3 EXISTS"], "it reaches the idling client: %r" % lines)
    check(took < ARRIVAL, "within a second of its being in INBOX (%.2f s)" % took)
    # The two before it were never seen by a session either.
    recent, _ = idle.lines("* 3 RECENT", 2)
    check(recent == ["* 3 RECENT"], "and it is recent there: %r" % recent)

    # A flag set by the second session.
    other.select("INBOX")
    typ, _ = other.store("1", "+FLAGS.SILENT", "(\\Flagged)")
    check(typ == "OK", "the second session flags message 1")
    lines, took = idle.lines("* 1 FETCH", 10)
    check(lines == ["* 1 FETCH (FLAGS (\\Flagged \\Recent))"], "the flag reaches the idling client: %r" % lines)
    check(took < ARRIVAL, "within a second of the STORE's OK (%.2f s)" % took)

    # An expunge by the second session.
    other.store("2", "+FLAGS.SILENT", "(\\Deleted)")
    typ, _ = other.expunge()
    check(typ == "OK", "the second session expunges message 2")
    lines, took = idle.lines("* 2 EXPUNGE", 10)
    check(lines[-1:] == ["* 2 EXPUNGE"], "the expunge reaches the idling client: %r" % lines)
    check(took < ARRIVAL, "within a second of the EXPUNGE's OK (%.2f s)" % took)
    other.logout()

    # Nothing more while nothing changes; DONE ends it.
    quiet, _ = idle.lines("", 0.5)
    check(quiet == [], "nothing is sent while nothing changes: %r" % quiet)
    idler.send(b"DONE\r\n")
    lines, _ = idle.lines(tag.decode(), 10)
    check(lines[-1:] == ["%s OK IDLE terminated" % tag.decode()], "DONE ends the IDLE: %r" % lines)
    # A stray one-word line after it (a second DONE): a tag without a
    # command, the line end no part of the tag; the session stays in step.
    for word in ("DONE", "x1"):
        idler.send(word.encode() + b"\r\n")
        lines, _ = idle.lines(word, 10)
        check(lines == ["%s BAD Null command" % word], "a stray line %r is a tag without a command: %r" % (word, lines))
    typ, data = idler.fetch("2", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    check(typ == "OK" and b"idle 3" in data[0][1], "the session goes on, numbered as it was told: %r" % data)
    idler.logout()


class Recorder:
    """A TCP relay on a free port of 127.0.0.1 to the server, keeping what
    each side sent, in order: [(side, bytes)], side "c" or "s"."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.said = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", self.target))
        for a, b, side in ((client, server, "c"), (server, client, "s")):
            threading.Thread(target=self.pipe, args=(a, b, side), daemon=True).start()

    def pipe(self, a, b, side):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.said.append((side, data))
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def text(self, side):
        with self.lock:
            return b"".join(d for s, d in self.said if s == side).decode("latin-1")

    def close(self):
        self.listener.close()


def mutt_idles(check, server, work):
    """mutt with imap_idle, through a relay that keeps the exchange: it
    idles, a message delivered meanwhile reaches it as EXISTS while it
    idles, and it ends the IDLE with DONE."""
    if shutil.which("mutt") is None or shutil.which("script") is None:
        check(False, "mutt and script are installed")
        return
    relay = Recorder(server.imap)
    rc = os.path.join(work, "muttrc")
    with open(rc, "w") as f:
        f.write('set imap_user="%s"\nset imap_pass="%s"\nset folder="imap://127.0.0.1:%d/"\n'
                'set spoolfile="+INBOX"\nset imap_authenticators="login"\nset ssl_starttls=no\nset ssl_force_tls=no\n'
                'set imap_idle=yes\nset mail_check=1\nset timeout=1\nset quit=yes\n'
                'set header_cache=""\nset message_cachedir=""\n' % (USER, PASSWORD, relay.port))
    mutt = subprocess.Popen(["script", "-qec", "mutt -n -F %s" % rc, "/dev/null"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, TERM="vt100", COLUMNS="100", LINES="30"))
    try:
        idling = pelmora_env.wait_for(lambda: "+ idling" in relay.text("s"), 30, 0.1)
        check(idling and re.search(r"\S+ IDLE\r\n", relay.text("c")),
              "mutt (imap_idle) starts an IDLE and is answered \"+ idling\"")
        before = inbox_count(server.imap)
        deliver(server.smtp, 10)
        told = pelmora_env.wait_for(
            lambda: re.search(r"\+ idling\r\n(.*\r\n)*\* %d EXISTS" % (before + 1), relay.text("s")), 20, 0.1)
        check(told, "the message delivered meanwhile reaches mutt as EXISTS while it idles")
        done = pelmora_env.wait_for(lambda: re.search(r"DONE\r\n", relay.text("c")), 20, 0.1)
        check(bool(done) and "OK IDLE terminated" in relay.text("s"), "mutt ends the IDLE with DONE and gets its OK")
    finally:
        try:
            mutt.stdin.write(b"q")
            mutt.stdin.close()
        except OSError:
            pass
        try:
            mutt.wait(timeout=10)
        except subprocess.TimeoutExpired:
            mutt.kill()
            mutt.wait()
        relay.close()


def timeout_round(check, build):
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True,
                                extra={"IMAP": {"IdleTimeout": 2}})
    try:
        check(server.start(), "pelmora with IdleTimeout 2 serves IMAP")
        m = login(server.imap)
        m.select("INBOX")
        m.send(b"T1 IDLE\r\n")
        check(m.readline() == b"+ idling\r\n", "IDLE under IdleTimeout 2")
        lines, took = IdleReader(m).lines("* BYE", 15)
        check(lines == ["* BYE Idle for too long"], "the idle time-out ends the IDLE with BYE: %r" % lines)
        check(took < 10, "after about two seconds (%.1f s)" % took)
        closed = False
        try:
            m.sock.settimeout(10)
            closed = m.sock.recv(4096) == b""
        except socket.timeout:
            closed = False
        except OSError:
            closed = True
        check(closed, "and the session closes the connection")
        m.sock.close()
    finally:
        code = server.close()
    check(code == 0, "the second server stops cleanly (%s)" % code)


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True)
    try:
        check(server.start(), "pelmora serves SMTP and IMAP")
        idle_round(check, server)
        work = tempfile.mkdtemp(prefix="imap_idle_mutt_")
        try:
            mutt_idles(check, server, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        timeout_round(check, build)
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
