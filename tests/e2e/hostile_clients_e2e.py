#!/usr/bin/env python3
"""What hostile and careless clients send, tried against the running server.

Usage: hostile_clients_e2e.py BUILD_FOLDER

pelmora runs with SMTP, POP3 and the IMAP plug-in on a store of its own
with the box alice@example.test. Raw sockets send what no client library
would; smtplib, poplib and imaplib check that the server still serves.
  - NUL: a command holding a NUL byte is refused (SMTP 501, POP3 -ERR,
    IMAP BAD), in names, arguments, literals and authentication data, and
    nothing is delivered to or logged in as the name before the NUL;
  - recipients: one named twice gets one copy; past 1,000 each further
    RCPT gets 452 4.5.3 and the transaction goes on with those accepted;
  - line ends: a message received by SMTP with bare LF and CR line ends is
    stored with CR LF ones; for every message, also one imported with bare
    line ends and a NUL, POP3 LIST's size is what RETR sends and IMAP's
    RFC822.SIZE the length of BODY[];
  - settings: `pelmora-settings set` writes each address-valued setting in
    the form the server reads it (QA\\TreatAsRemote as a text, a service's
    IP as a number), and the server acts on what it wrote;
  - size limit (a second server with UseSMTPMsgSize): EHLO offers SIZE only
    then, a larger SIZE at MAIL gets 552 5.3.4 at once, a message growing
    past the limit is not kept as it comes and gets 552 at its end;
  - slow senders (a third server, time-out 4 s, 5 sessions per address): a
    command line trickled a byte a second, and DATA trickled, end after the
    time-out (SMTP with 421); 1,000 such connections from 20 addresses hold
    a bounded number of server threads, each beyond the bound is told to
    try later, all are closed within the time-out and smtplib and poplib
    are served meanwhile;
  - long lines: 1 MB lines are answered at once (POP3 -ERR, SMTP 500, IMAP
    BAD), and the addresses the flood detector then refuses are told so
    before the close.
Every wait is bounded; only processes started here are signalled.
"""
import base64
import imaplib
import os
import poplib
import re
import smtplib
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "alice-secret"
ALICE = "alice@example.test"


class Line:
    """A raw connection from a loopback address, read line by line."""

    def __init__(self, port, source="127.0.0.1", bound=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=bound, source_address=(source, 0))
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().decode("latin-1").rstrip("\r\n")

    def smtp_reply(self):
        """A whole SMTP reply: its lines joined by newlines."""
        lines = [self.line()]
        while len(lines[-1]) > 3 and lines[-1][3] == "-":
            lines.append(self.line())
        return "\n".join(lines)

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def ask(self, data, reply=None):
        self.send(data)
        return (reply or self.line)()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def b64(data):
    return base64.b64encode(data).decode()


def check_nul(check, server):
    # SMTP: every command and every answer of AUTH holding a NUL gets 501.
    s = Line(server.smtp)
    s.smtp_reply()
    check(s.ask(b"EHLO client.test\r\n", s.smtp_reply).startswith("250"), "SMTP: EHLO")
    cases = [
        (b"MAIL FROM:<bob\0junk@example.test>\r\n", "a sender"),
        (b"HELO client\0.test\r\n", "a HELO name"),
        (b"VRFY alice\0junk\r\n", "VRFY"),
        (b"AUTH PLAIN " + b64(b"\0" + ALICE.encode() + b"\0" + PASSWORD.encode() + b"\0junk").encode() + b"\r\n",
         "AUTH PLAIN with a fourth field"),
        (b"AUTH PLAIN " + b64(b"\0" + ALICE.encode() + b"\0junk\0" + PASSWORD.encode()).encode() + b"\r\n",
         "AUTH PLAIN with a NUL inside the name"),
    ]
    for data, what in cases:
        check(s.ask(data, s.smtp_reply).startswith("501"), "SMTP: %s holding a NUL gets 501" % what)
    s.ask(b"AUTH LOGIN\r\n", s.smtp_reply)
    s.ask(b64((ALICE + "\0junk").encode()) + "\r\n", s.smtp_reply)
    check(s.ask(b64(PASSWORD.encode()) + "\r\n", s.smtp_reply).startswith("501"),
          "SMTP: AUTH LOGIN with a NUL after the name gets 501, not a login")
    check(s.ask(b"MAIL FROM:<bob@example.test>\r\n", s.smtp_reply).startswith("250"), "SMTP: MAIL")
    check(s.ask(b"RCPT TO:<alice\0@example.test>\r\n", s.smtp_reply).startswith("501"),
          "SMTP: RCPT TO:<alice NUL @example.test> gets 501")
    check(s.ask(b"RCPT TO:<alice@example.test\0junk>\r\n", s.smtp_reply).startswith("501"),
          "SMTP: RCPT with a NUL after the address gets 501")
    check(s.ask(b"DATA\r\n", s.smtp_reply).startswith("4"), "SMTP: no recipient was taken: DATA is refused")
    check(s.ask(b"QUIT\r\n", s.smtp_reply).startswith("221"), "SMTP: the session goes on to QUIT")
    s.close()
    time.sleep(2)  # a routing pass would have delivered a message by now
    check(len(pelmora_env.mailbox("alice", PASSWORD, server.pop3)) == 0, "nothing was delivered to alice")

    # POP3: USER with a NUL is refused and does not name the box.
    p = Line(server.pop3)
    p.line()
    check(p.ask(("USER %s\0junk\r\n" % ALICE).encode()).startswith("-ERR"), "POP3: USER holding a NUL gets -ERR")
    check(p.ask(("PASS %s\r\n" % PASSWORD).encode()).startswith("-ERR"), "POP3: the PASS after it logs nobody in")
    check(p.ask(("USER %s\r\n" % ALICE).encode()).startswith("+OK"), "POP3: USER")
    check(p.ask(("PASS %s\0junk\r\n" % PASSWORD).encode()).startswith("-ERR"), "POP3: PASS holding a NUL gets -ERR")
    check(p.ask(b"STAT\r\n").startswith("-ERR"), "POP3: and nobody is logged in")
    check(p.ask(("APOP %s\0 0123456789abcdef0123456789abcdef\r\n" % ALICE).encode()).startswith("-ERR"),
          "POP3: APOP holding a NUL gets -ERR")
    p.ask(b"QUIT\r\n")
    p.close()

    # IMAP: a NUL in an atom, a quoted string or a literal is BAD.
    m = Line(server.imap)
    m.line()
    imap_cases = [
        (("a1 LOGIN %s\0junk %s\r\n" % (ALICE, PASSWORD)).encode(), "a1", "an atom"),
        (('a2 LOGIN "%s\0junk" "%s"\r\n' % (ALICE, PASSWORD)).encode(), "a2", "a quoted string"),
    ]
    for data, tag, what in imap_cases:
        check(m.ask(data).startswith(tag + " BAD"), "IMAP: LOGIN with a NUL in %s gets BAD" % what)
    name = (ALICE + "\0junk").encode()
    m.send(b"a3 LOGIN {%d}\r\n" % len(name))
    check(m.line().startswith("+"), "IMAP: the literal is asked for")
    m.send(name + b" {%d}\r\n" % len(PASSWORD))
    answer = m.line()
    if answer.startswith("+"):
        m.send(PASSWORD.encode() + b"\r\n")
        answer = m.line()
    check(answer.startswith("a3 BAD"), "IMAP: LOGIN with a NUL in a literal gets BAD (%s)" % answer)
    m.send(b"a4 AUTHENTICATE CRAM-MD5\r\n")
    check(m.line().startswith("+ "), "IMAP: CRAM-MD5 sends its challenge")
    answer = m.ask(b64((ALICE + "\0junk 0123456789abcdef0123456789abcdef").encode()) + "\r\n")
    check(answer.startswith("a4 BAD"), "IMAP: a CRAM-MD5 answer holding a NUL gets BAD (%s)" % answer)
    check(m.ask(b"a5 NOOP\r\n").startswith("a5 OK"), "IMAP: NOOP after the refusals")
    m.ask(b"a6 LOGOUT\r\n")
    m.close()

    # The real clients are served as before.
    imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=30)
    check(imap.login(ALICE, PASSWORD)[0] == "OK", "imaplib logs in")
    imap.logout()
    with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
        smtp.login(ALICE, PASSWORD)
        check(not smtp.sendmail("bob@example.test", [ALICE], b"Subject: after\r\n\r\nbody\r\n"), "smtplib sends")
    got = pelmora_env.wait_for(lambda: pelmora_env.mailbox("alice", PASSWORD, server.pop3), 30)
    check(len(got) == 1, "poplib fetches the one message")
    log = server.log()
    check("alice\0" not in log, "the log holds no name cut at a NUL")


def check_recipients(check, server):
    """One copy for a recipient named twice; past 1,000 recipients each
    further RCPT gets 452 4.5.3 and the transaction goes on."""
    s = Line(server.smtp)
    s.smtp_reply()
    s.ask(b"EHLO client.test\r\n", s.smtp_reply)
    check(s.ask(b"MAIL FROM:<>\r\n", s.smtp_reply).startswith("250"), "recipients: MAIL")
    check(s.ask(b"RCPT TO:<alice@example.test>\r\n", s.smtp_reply).startswith("250"), "recipients: alice")
    check(s.ask(b"RCPT TO:<Alice@EXAMPLE.test>\r\n", s.smtp_reply).startswith("250"),
          "recipients: alice named again is taken")
    # 1,200 more distinct recipients, sent at once: 999 fit under the bound.
    s.send(b"".join(b"RCPT TO:<nobody%d@example.test>\r\n" % i for i in range(1200)))
    replies = [s.smtp_reply() for _ in range(1200)]
    taken = sum(1 for r in replies if r.startswith("250"))
    refused = [r for r in replies if not r.startswith("250")]
    check(taken == 999, "999 more recipients are taken, 1,000 in all (%d)" % taken)
    check(len(refused) == 201 and all(r.startswith("452 4.5.3") and "Too many recipients" in r for r in refused),
          "each further one gets 452 4.5.3 Too many recipients (%s)" % (refused[:1],))
    check(s.ask(b"DATA\r\n", s.smtp_reply).startswith("354"), "the transaction goes on: DATA")
    check(s.ask(b"Subject: many\r\n\r\nto many\r\n.\r\n", s.smtp_reply).startswith("250"),
          "the message is taken for those accepted")
    s.ask(b"QUIT\r\n", s.smtp_reply)
    s.close()
    got = pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("alice", PASSWORD, server.pop3)
                                        if b"Subject: many" in m], 60)
    time.sleep(1)
    got = [m for m in pelmora_env.mailbox("alice", PASSWORD, server.pop3) if b"Subject: many" in m]
    check(len(got) == 1, "alice, named twice, gets one copy (%d)" % len(got))


BARE_END = re.compile(rb"\r(?!\n)|(?<!\r)\n")


def check_line_ends(check, server):
    """A message received by SMTP is stored with CR LF line ends; for every
    message, also one stored with bare line ends and a NUL, each size the
    server gives is the number of bytes it then sends."""
    s = Line(server.smtp)
    s.smtp_reply()
    s.ask(b"EHLO client.test\r\n", s.smtp_reply)
    s.ask(b"MAIL FROM:<bob@example.test>\r\n", s.smtp_reply)
    s.ask(b"RCPT TO:<alice@example.test>\r\n", s.smtp_reply)
    s.ask(b"DATA\r\n", s.smtp_reply)
    answer = s.ask(b"Subject: bare ends\nX-Test: 1\r\n\r\none\ntwo\rthree\r\n\n.four\r\n.\r\n", s.smtp_reply)
    check(answer.startswith("250"), "a message with bare LF and CR line ends is taken (%s)" % answer)
    s.ask(b"QUIT\r\n", s.smtp_reply)
    s.close()
    # One imported from a file with bare line ends and a NUL.
    odd = os.path.join(server.work, "odd.eml")
    with open(odd, "wb") as f:
        f.write(b"Subject: imported\r\n\r\nbare\nlf, bare\rcr, a nul \0 here\r\n.dot\nlast\r\n")
    server.store("import", "example.test", "alice", odd)
    got = pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("alice", PASSWORD, server.pop3)
                                        if b"Subject: bare ends" in m], 30)
    check(len(got) == 1, "the message reaches alice")
    pop = poplib.POP3("127.0.0.1", server.pop3, timeout=30)
    pop.user(ALICE)
    pop.pass_(PASSWORD)
    listed = [tuple(int(x) for x in line.split()) for line in pop.list()[1]]
    sizes_match = []
    for number, size in listed:
        _, lines, octets = pop.retr(number)
        sizes_match.append((number, size, octets))
    pop.quit()
    check(len(listed) >= 4 and all(size == octets for _, size, octets in sizes_match),
          "POP3: every size LIST gives is the number of bytes RETR sends (%s)" % sizes_match)
    imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=30)
    imap.login(ALICE, PASSWORD)
    imap.select("INBOX")
    typ, data = imap.fetch("1:*", "(RFC822.SIZE BODY.PEEK[])")
    fetched = [d for d in data if isinstance(d, tuple)]
    pairs = [(int(re.search(rb"RFC822.SIZE (\d+)", head).group(1)), len(body)) for head, body in fetched]
    check(typ == "OK" and len(pairs) == len(listed) and all(a == b for a, b in pairs),
          "IMAP: every RFC822.SIZE is the length of the BODY[] literal (%s)" % pairs)
    stored = [body for _, body in fetched if b"Subject: bare ends" in body]
    check(len(stored) == 1 and not BARE_END.search(stored[0]) and
          stored[0].endswith(b"\r\n\r\none\r\ntwo\r\nthree\r\n\r\n.four\r\n"),
          "the message received by SMTP is stored with every line ending in CR LF (%r)" % stored[-1:])
    imap.logout()


def check_size_limit(check, server):
    """With a size limit of 100 KB: EHLO offers SIZE, a larger SIZE at MAIL
    gets 552 5.3.4, a message growing past it is not kept as it comes and
    gets 552 at its end."""
    limit = 100 * 1024
    with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
        smtp.ehlo("client.test")
        check(smtp.esmtp_features.get("size") == str(limit), "EHLO offers SIZE %d (%s)" % (
            limit, smtp.esmtp_features.get("size")))
        try:
            smtp.sendmail("bob@example.test", [ALICE], b"Subject: big\r\n\r\n" + b"x" * 2 * limit + b"\r\n")
            check(False, "smtplib's message over the limit is refused at MAIL")
        except smtplib.SMTPSenderRefused as e:
            check(e.smtp_code == 552 and b"5.3.4" in e.smtp_error, "smtplib's message over the limit is refused at "
                  "MAIL with 552 5.3.4 (%d %s)" % (e.smtp_code, e.smtp_error))
    s = Line(server.smtp)
    s.smtp_reply()
    s.ask(b"EHLO client.test\r\n", s.smtp_reply)
    started = time.monotonic()
    answer = s.ask(b"MAIL FROM:<bob@example.test> SIZE=104857600\r\n", s.smtp_reply)
    check(answer.startswith("552 5.3.4") and time.monotonic() - started < 5,
          "MAIL declaring 100 MB gets 552 5.3.4 at once (%s)" % answer)
    check(s.ask(b"MAIL FROM:<bob@example.test> SIZE=1000\r\n", s.smtp_reply).startswith("250"),
          "MAIL declaring 1,000 bytes is taken")
    check(s.ask(b"RCPT TO:<alice@example.test>\r\n", s.smtp_reply).startswith("250"), "RCPT")
    check(s.ask(b"DATA\r\n", s.smtp_reply).startswith("354"), "DATA")
    s.send(b"Subject: grows\r\n\r\n")
    line = b"y" * 998 + b"\r\n"
    for _ in range(1000):  # 1 MB, ten times the limit
        s.send(line)
    time.sleep(0.5)
    largest = 0
    for folder, _, files in os.walk(server.spool):
        for name in files:
            try:
                largest = max(largest, os.path.getsize(os.path.join(folder, name)))
            except OSError:
                pass
    check(largest < 2 * limit, "what is received past the limit is not kept (largest store file %d bytes)" % largest)
    answer = s.ask(b".\r\n", s.smtp_reply)
    check(answer.startswith("552 5.3.4"), "the message gets 552 5.3.4 at its end (%s)" % answer)
    check(s.ask(b"QUIT\r\n", s.smtp_reply).startswith("221"), "the session goes on to QUIT")
    s.close()
    with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
        check(not smtp.sendmail("bob@example.test", [ALICE], b"Subject: fits\r\n\r\nsmall\r\n"),
              "a message under the limit is taken")


TIMEOUT = 4  # the slow server's ConnectionTimeout, seconds
PER_ADDRESS = 5  # its MaxSessionsPerAddress for SMTP and POP3


def threads_of(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def trickled(port, first, each, bound):
    """Connects, reads the first line, sends `first` and then one byte of
    `each` a second; (reply line or "" at the close, seconds from the first
    trickled byte to the close)."""
    c = Line(port, bound=bound + 10)
    c.line()
    if first:
        c.send(first)
        if first.startswith(b"DATA") or first.startswith(b"EHLO"):
            for _ in first.split(b"\r\n")[:-1]:
                c.smtp_reply()
    started = time.monotonic()
    c.sock.setblocking(False)
    got = b""
    while time.monotonic() - started < bound:
        try:
            c.sock.send(each)
        except OSError:
            break
        end = time.monotonic() + 1
        closed = False
        while time.monotonic() < end:
            try:
                data = c.sock.recv(4096)
                if not data:
                    closed = True
                    break
                got += data
            except BlockingIOError:
                time.sleep(0.05)
            except OSError:
                closed = True
                break
        if closed:
            break
    elapsed = time.monotonic() - started
    c.close()
    return got.decode("latin-1").split("\r\n")[0], elapsed


def check_slow_senders(check, server):
    """A line, and DATA by its size, must come within the time-out as a
    whole; 1,000 slow connections from 20 addresses hold a bounded number of
    threads while other clients are served."""
    bound = TIMEOUT + 8
    reply, took = trickled(server.smtp, b"EHLO slow.test\r\n", b"N", bound)
    check(reply.startswith("421") and took < TIMEOUT + 3,
          "SMTP: a command line trickled a byte a second is ended after the time-out (%.1f s, %r)" % (took, reply))
    reply, took = trickled(server.smtp, b"EHLO slow.test\r\nMAIL FROM:<>\r\nRCPT TO:<alice@example.test>\r\n"
                           b"DATA\r\n", b"x\r\n", bound)
    check(reply.startswith("421") and took < TIMEOUT + 3,
          "SMTP: DATA trickled a line a second is ended after the time-out (%.1f s, %r)" % (took, reply))
    reply, took = trickled(server.pop3, b"", b"U", bound)
    check(took < TIMEOUT + 3, "POP3: a command line trickled a byte a second is closed after the time-out (%.1f s)"
          % took)

    import selectors
    sources = ["127.0.1.%d" % i for i in range(1, 21)]
    conns = []  # [socket, port, first bytes received, closed]
    before = threads_of(server.proc.pid)
    for i in range(1000):
        port = server.smtp if i % 10 < 7 else server.pop3
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(sources[i % 20], 0))
        except OSError:
            continue
        sock.setblocking(False)
        conns.append([sock, port, b"", False])
    check(len(conns) == 1000, "1,000 slow connections are made (%d)" % len(conns))
    selector = selectors.DefaultSelector()
    for conn in conns:
        selector.register(conn[0], selectors.EVENT_READ, conn)
    most = 0
    served = None
    started = time.monotonic()
    last_trickle = 0
    while time.monotonic() - started < TIMEOUT + 10 and not all(c[3] for c in conns):
        now = time.monotonic()
        if now - last_trickle >= 1:
            last_trickle = now
            for conn in conns:
                if not conn[3]:
                    try:
                        conn[0].send(b"x")
                    except OSError:
                        pass
        for key, _ in selector.select(0.2):
            conn = key.data
            try:
                data = conn[0].recv(4096)
            except OSError:
                data = b""
            if data:
                conn[2] += data
            else:
                conn[3] = True
                selector.unregister(conn[0])
        most = max(most, threads_of(server.proc.pid))
        if served is None and time.monotonic() - started > 1:
            # Another client is served meanwhile.
            t0 = time.monotonic()
            try:
                with smtplib.SMTP("127.0.0.1", server.smtp, timeout=20) as smtp:
                    smtp.sendmail("bob@example.test", [ALICE], b"Subject: amid\r\n\r\nslow ones\r\n")
                sent = time.monotonic() - t0
                pop = poplib.POP3("127.0.0.1", server.pop3, timeout=20)
                pop.user(ALICE)
                pop.pass_(PASSWORD)
                pop.quit()
                served = time.monotonic() - t0
                print("amid the slow ones SMTP took %.2f s, POP3 %.2f s" % (sent, served - sent), flush=True)
            except (OSError, smtplib.SMTPException, poplib.error_proto) as e:
                served = -1
                print("the client amid the slow ones failed: %r" % e)
    for conn in conns:
        conn[0].close()
    selector.close()
    # Its connection waits behind the slow ones the listener has still to
    # take (a thread each, costly in a sanitizer build on a loaded machine):
    # served within the slow sessions' time-out and a little more, not held.
    check(served is not None and 0 <= served < TIMEOUT + 6,
          "smtplib sends and poplib logs in from 127.0.0.1 amid them (%s s)" % served)
    greeted = [c for c in conns if c[2].startswith(b"220") or c[2].startswith(b"+OK")]
    told = [c for c in conns if c[2].startswith(b"421 4.7.0") or c[2].startswith(b"-ERR [SYS/TEMP]")]
    check(len(greeted) <= 2 * PER_ADDRESS * len(sources),
          "at most %d sessions per address and protocol are greeted (%d)" % (PER_ADDRESS, len(greeted)))
    check(len(greeted) + len(told) == len(conns),
          "every other connection is told to try later (%d greeted, %d told)" % (len(greeted), len(told)))
    check(all(c[3] for c in conns), "the server closed every slow connection within %d s" % (TIMEOUT + 10))
    smtp_greeted = [c for c in greeted if c[1] == server.smtp]
    check(all(b"\r\n421 " in c[2] for c in smtp_greeted),
          "each greeted SMTP one got 421 at its time-out (%d of %d)" % (
              sum(1 for c in smtp_greeted if b"\r\n421 " in c[2]), len(smtp_greeted)))
    # The sessions kept are 100; the rest are refusals that end at once.
    check(most - before < 800, "the server's threads stay bounded, far below the connections: %d at most, %d "
          "before" % (most, before))


def check_long_lines(check, server):
    """A line over the protocol's limit is answered at once, and a
    connection the flood detector refuses is told before its close."""
    import threading

    def first_answer(port, source, greeting_lines, payload):
        c = Line(port, source=source)
        for _ in range(greeting_lines):
            c.line()
        sender = threading.Thread(target=lambda: _send_quietly(c.sock, payload), daemon=True)
        t0 = time.monotonic()
        sender.start()
        answer = c.line()
        took = time.monotonic() - t0
        c.close()
        sender.join(10)
        return answer, took

    megabyte = b"x" * (1 << 20)
    answer, took = first_answer(server.pop3, "127.0.2.1", 1, b"USER " + megabyte + b"\r\n")
    check(answer.startswith("-ERR") and took < 2, "POP3: a 1 MB line is answered -ERR at once (%.2f s, %r)" %
          (took, answer))
    answer, took = first_answer(server.smtp, "127.0.2.2", 1, b"NOOP " + megabyte + b"\r\n")
    check(answer.startswith("500") and took < 2, "SMTP: a 1 MB line is answered 500 at once (%.2f s, %r)" %
          (took, answer))
    answer, took = first_answer(server.imap, "127.0.2.3", 1, b"a1 NOOP " + megabyte + b"\r\n")
    check(answer.startswith("a1 BAD") and took < 2, "IMAP: a 1 MB line is answered BAD at once (%.2f s, %r)" %
          (took, answer))
    # The long lines flagged their addresses: the flood detector refuses them.
    c = Line(server.pop3, source="127.0.2.1")
    answer = c.line()
    check(answer.startswith("-ERR") and c.line() == "", "POP3: a flagged address is told -ERR, then closed (%r)"
          % answer)
    c.close()
    c = Line(server.smtp, source="127.0.2.2")
    answer = c.smtp_reply()
    check(answer.startswith("421") and c.line() == "", "SMTP: a flagged address is told 421, then closed (%r)"
          % answer)
    c.close()


def _send_quietly(sock, payload):
    try:
        sock.sendall(payload)
    except OSError:
        pass


def settings_tool(server, *args):
    return subprocess.run([os.path.join(server.build, "core", "pelmora-settings")] + list(args), env=server.env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)


def second_server(check, build):
    """A server whose settings the tool wrote: every address-valued setting
    of the catalogue (QA\\TreatAsRemote, a text; Services\\Service#\\IP, a
    number) written as the server reads it, and acted on; a size limit."""
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)],
                                extra={"Services\\Service1\\SMTP": {"UseSMTPMsgSize": 1, "SMTPMsgSize": 100}})

    def body():
        for section, name, value in (("QA", "TreatAsRemote", "127.0.0.3"),
                                     ("Services\\Service0", "IP", "127.0.0.1"),
                                     ("Services\\Service1", "IP", "127.0.0.1")):
            done = settings_tool(server, "set", section, name, "--string", value)
            check(done.returncode == 0, "pelmora-settings set %s %s --string %s (%s)" % (section, name, value,
                                                                                       done.stderr.strip()))
        exported = settings_tool(server, "export").stdout
        check('"TreatAsRemote"="127.0.0.3"' in exported, "QA\\TreatAsRemote is written as a text")
        check('"IP"=dword:0100007f' in exported, "a service's IP is written as a number")
        shown = settings_tool(server, "get", "QA", "TreatAsRemote").stdout.strip()
        check(shown == "127.0.0.3", "get shows it (%s)" % shown)
        check(server.start(), "pelmora listens on the address the tool wrote")
        far = Line(server.pop3, source="127.0.0.3")
        far.line()
        answer = far.ask(("USER %s\r\n" % ALICE).encode())
        check(answer.startswith("-ERR") and "TLS" in answer.upper(),
              "POP3 USER from 127.0.0.3 is refused in plain text: the server read the setting (%s)" % answer)
        far.close()
        near = poplib.POP3("127.0.0.1", server.pop3, timeout=30)
        near.user(ALICE)
        check(near.pass_(PASSWORD).startswith(b"+OK"), "POP3 from 127.0.0.1 logs in")
        near.quit()
        check_size_limit(check, server)
    return run(check, server, "the second server", body)


def slow_server(check, build):
    """A server with a time-out of a few seconds and a small bound of
    sessions per address."""
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)], imap=True,
                                extra={"SERVICE\\SMTP": {"MaxSessionsPerAddress": PER_ADDRESS},
                                       "POP3": {"MaxSessionsPerAddress": PER_ADDRESS}})
    for number in (0, 1):
        settings_tool(server, "set", "Services\\Service%d" % number, "ConnectionTimeout", str(TIMEOUT))

    def body():
        check(server.start(), "the slow server starts")
        check_slow_senders(check, server)
        check_long_lines(check, server)
    return run(check, server, "the slow server", body)


def run(check, server, name, body):
    """body() against the server, which is then stopped; its log."""
    try:
        body()
    finally:
        log = server.log()
        stopped = server.close()
    check(stopped == 0, name + " stopped cleanly")
    return log


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)], imap=True,
                                general={"RouteSchedule": 300})
    log = ""
    try:
        check(server.start(), "pelmora starts")
        check_nul(check, server)
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
            smtp.ehlo("client.test")
            check(not smtp.has_extn("size"), "without a size limit EHLO offers no SIZE")
        check_recipients(check, server)
        check_line_ends(check, server)
    finally:
        log = server.log()
        stopped = pelmora_env.stop(server.proc) if server.proc else 0
    check(stopped == 0, "pelmora stopped cleanly")
    pelmora_env.shutil.rmtree(server.work, ignore_errors=True)
    log2 = second_server(check, build)
    log3 = slow_server(check, build)
    if check.failures:
        print("--- log ---\n" + log[-5000:] + "\n--- second log ---\n" + log2[-3000:] + "\n--- third log ---\n" +
              log3[-3000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
