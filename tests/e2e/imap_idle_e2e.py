#!/usr/bin/env python3
"""IMAP IDLE (RFC 2177) against pelmora with the IMAP plug-in.

Usage: imap_idle_e2e.py BUILD_FOLDER

A client (imaplib, with the IDLE exchange written over its socket: the
Debian imaplib has no idle()) selects INBOX and idles. Checked:
  - CAPABILITY lists IDLE and IDLE is answered "+ idling";
  - a message delivered by SMTP reaches the idling client as EXISTS (and
    RECENT), a flag set by a second session as FETCH FLAGS and a message
    expunged by the second session as EXPUNGE, each within a second of
    the change (the delivery: of SMTP's reply to the data, the router's
    move included);
  - DONE ends the IDLE with its tagged OK and the session goes on;
  - under IdleTimeout 2 (a second server) an IDLE ends with
    "* BYE Idle for too long" and the close.
Every wait is bounded; only processes started here are signalled.
"""
import imaplib
import os
import select
import smtplib
import socket
import sys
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
        pass: (lines, seconds taken)."""
        began = time.monotonic()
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
            left = bound - (time.monotonic() - began)
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                break
            data = self.sock.recv(65536)
            if not data:
                break
            self.pending += data
        return lines, time.monotonic() - began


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
    deliver(server.smtp, 3)
    lines, took = idle.lines("* 3 EXISTS", 20)
    check(lines == ["* 3 EXISTS"], "a message delivered by SMTP reaches the idling client: %r" % lines)
    check(took < ARRIVAL, "within a second of SMTP's reply to the data, the router's move included (%.2f s)" % took)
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
    typ, data = idler.fetch("2", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    check(typ == "OK" and b"idle 3" in data[0][1], "the session goes on, numbered as it was told: %r" % data)
    idler.logout()


def timeout_round(check, build):
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True,
                                extra={"IMAP": {"IdleTimeout": 2}})
    try:
        check(server.start(), "pelmora with IdleTimeout 2 serves IMAP")
        m = login(server.imap)
        m.select("INBOX")
        m.send(b"T1 IDLE\r\n")
        check(m.readline() == b"+ idling\r\n", "IDLE under IdleTimeout 2")
        began = time.monotonic()
        lines, _ = IdleReader(m).lines("* BYE", 15)
        check(lines == ["* BYE Idle for too long"], "the idle time-out ends the IDLE with BYE: %r" % lines)
        check(time.monotonic() - began < 10, "after about two seconds (%.1f s)" % (time.monotonic() - began))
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
        timeout_round(check, build)
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
