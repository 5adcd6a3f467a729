#!/usr/bin/env python3
"""What hostile and careless clients send, tried against the running server.

Usage: hostile_clients_e2e.py BUILD_FOLDER

One pelmora runs with SMTP, POP3 and the IMAP plug-in on a store of its own
with the box alice@example.test, and beside its standard services an SMTP
service with a size limit and an SMTP and a POP3 service with a time-out of
4 s (one server for every part: set-up is the costly step on a loaded
machine). Raw sockets send what no client library would; smtplib, poplib
and imaplib check that the server still serves.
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
    IP as a number) and refuses an address the server would read otherwise
    or cannot use (a leading zero, 255.255.255.255); the server acts on what
    it wrote, and reads a leading zero written by hand as no address, never
    as octal;
  - size limit (the SMTP service with UseSMTPMsgSize): EHLO offers SIZE only
    there, a larger SIZE at MAIL gets 552 5.3.4 at once, a message growing
    past the limit is not kept as it comes and gets 552 at its end;
  - addresses as sent: relayed mail reaches the smart host with its local
    parts as the client sent them; malformed paths get 501 5.1.7 / 5.1.3
    (address literals that are no address, a label of 64 letters), SIZE
    without a size limit 250, parameters not offered 555 5.5.4, AUTH data
    that is not Base64 501 5.5.2 (IMAP: BAD) and no login;
  - slow senders (the services with the 4 s time-out, 5 sessions per
    address and protocol): an SMTP command line, DATA, a POP3 line and an
    IMAP command trickled a byte a second end after the time-out (SMTP with
    421, IMAP with BYE); 1,000 slow connections from 100 addresses are held
    by at most one server thread each, each beyond a bound (per address, or
    IMAP's sessions in all) is told to try later, a client from another
    address is greeted within a second meanwhile, and all are closed within
    the time-out; with SMTP's and POP3's bounds of sessions in all lowered
    a further connection gets 421 4.3.2 / -ERR [SYS/TEMP] at once, and a
    client that reconnects the moment its session closed, every other place
    held, is served 1,000 times in a row (SMTP and POP3 at their bounds in
    all, IMAP at its bound per address);
  - long lines: 1 MB lines are answered at once (POP3 -ERR, SMTP 500, IMAP
    BAD), and the addresses the flood detector then refuses are told so
    before the close;
  - interrupted connections (the console's File > Interrupt connections,
    over the control channel): a new SMTP, POP3 or IMAP client is told why
    it is turned away (421, -ERR, * BYE), and served again once the
    interruption ends.
Every wait is bounded by the work it waits for; only processes started here
are signalled.
"""
import base64
import imaplib
import os
import poplib
import re
import smtplib
import socket
import struct
import subprocess
import sys
import threading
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
        # The file made of the socket holds the connection open too.
        try:
            self.file.close()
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
    # The message sent after the refused commands is routed after anything
    # they could have left: once it is there, alice holds all she gets.
    got = pelmora_env.wait_for(lambda: pelmora_env.mailbox("alice", PASSWORD, server.pop3), 30)
    check(len(got) == 1 and b"Subject: after" in got[0], "nothing was delivered to alice from the refused commands")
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
    pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("alice", PASSWORD, server.pop3)
                                  if b"Subject: many" in m], 120)
    # A message sent once the first copy is there is routed after every
    # envelope of the first: once it is there too, a second copy would be.
    with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
        smtp.sendmail("bob@example.test", [ALICE], b"Subject: marker\r\n\r\nafter many\r\n")
    pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("alice", PASSWORD, server.pop3)
                                  if b"Subject: marker" in m], 60)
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


def check_size_limit(check, server, port):
    """With a size limit of 100 KB (the service on port): EHLO offers SIZE,
    a larger SIZE at MAIL gets 552 5.3.4, a message growing past it is not
    kept as it comes and gets 552 at its end."""
    limit = 100 * 1024
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as smtp:
        smtp.ehlo("client.test")
        check(smtp.esmtp_features.get("size") == str(limit), "EHLO offers SIZE %d (%s)" % (
            limit, smtp.esmtp_features.get("size")))
        try:
            smtp.sendmail("bob@example.test", [ALICE], b"Subject: big\r\n\r\n" + b"x" * 2 * limit + b"\r\n")
            check(False, "smtplib's message over the limit is refused at MAIL")
        except smtplib.SMTPSenderRefused as e:
            check(e.smtp_code == 552 and b"5.3.4" in e.smtp_error, "smtplib's message over the limit is refused at "
                  "MAIL with 552 5.3.4 (%d %s)" % (e.smtp_code, e.smtp_error))
    s = Line(port)
    s.smtp_reply()
    s.ask(b"EHLO client.test\r\n", s.smtp_reply)
    started = pelmora_env.quiet_seconds()
    answer = s.ask(b"MAIL FROM:<bob@example.test> SIZE=104857600\r\n", s.smtp_reply)
    check(answer.startswith("552 5.3.4") and pelmora_env.quiet_seconds() - started < 5,
          "MAIL declaring 100 MB gets 552 5.3.4 at once (%s)" % answer)
    check(s.ask(b"MAIL FROM:<bob@example.test> SIZE=1000\r\n", s.smtp_reply).startswith("250"),
          "MAIL declaring 1,000 bytes is taken")
    check(s.ask(b"RCPT TO:<alice@example.test>\r\n", s.smtp_reply).startswith("250"), "RCPT")
    check(s.ask(b"DATA\r\n", s.smtp_reply).startswith("354"), "DATA")
    def sizes():
        found = {}
        for folder, _, files in os.walk(server.spool):
            for name in files:
                if not name.endswith(".log"):
                    try:
                        found[os.path.join(folder, name)] = os.path.getsize(os.path.join(folder, name))
                    except OSError:
                        pass
        return found
    before = sizes()

    def growth():
        return max([size - before.get(path, 0) for path, size in sizes().items()] or [0])
    s.send(b"Subject: grows\r\n\r\n")
    line = b"y" * 998 + b"\r\n"
    grown = 0
    for i in range(1000):  # 1 MB, ten times the limit, looked at as it goes
        s.send(line)
        if i % 100 == 99:
            grown = max(grown, growth())
    answer = s.ask(b".\r\n", s.smtp_reply)
    grown = max(grown, growth())
    check(grown < 2 * limit, "what is received past the limit is not kept (a store file grew by %d bytes at most)"
          % grown)
    check(answer.startswith("552 5.3.4"), "the message gets 552 5.3.4 at its end (%s)" % answer)
    check(s.ask(b"QUIT\r\n", s.smtp_reply).startswith("221"), "the session goes on to QUIT")
    s.close()
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as smtp:
        check(not smtp.sendmail("bob@example.test", [ALICE], b"Subject: fits\r\n\r\nsmall\r\n"),
              "a message under the limit is taken")


TIMEOUT = 6  # the slow services' ConnectionTimeout and IMAP's CommandTimeout, seconds
BURST_TIMEOUT = 20  # the burst services' ConnectionTimeout and IMAP's IdleTimeout, seconds
PER_ADDRESS = 5  # MaxSessionsPerAddress of SMTP, POP3 and IMAP
IMAP_SESSIONS = 150  # IMAP\\MaxSessions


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
    trickled byte to the close). Seconds of pelmora_env's quiet clock: what
    a loaded machine keeps the run from a processor counts for neither the
    bound nor the time taken."""
    c = Line(port, bound=bound + 10)
    c.line()
    if first:
        c.send(first)
        if first.startswith(b"DATA") or first.startswith(b"EHLO"):
            for _ in first.split(b"\r\n")[:-1]:
                c.smtp_reply()
    started = pelmora_env.quiet_seconds()
    c.sock.setblocking(False)
    got = b""
    while pelmora_env.quiet_seconds() - started < bound:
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
    elapsed = pelmora_env.quiet_seconds() - started
    c.close()
    return got.decode("latin-1").split("\r\n")[0], elapsed


def greeting_time(port, source="127.0.0.1"):
    """(first line, seconds from the connect to it, of pelmora_env's quiet clock)."""
    t0 = pelmora_env.quiet_seconds()
    try:
        c = Line(port, source=source, bound=10)
        line = c.line()
        c.close()
    except OSError:
        line = ""
    return line, pelmora_env.quiet_seconds() - t0


def check_slow_senders(check, server, ports):
    """A line, and DATA by its size, must come within the time-out as a
    whole; 1,000 slow connections from 100 addresses hold at most one
    thread each while another address is greeted at once."""
    bound = TIMEOUT + 8
    cases = [
        ("SMTP: a command line trickled a byte a second", ports["slow_smtp"], b"EHLO slow.test\r\n", b"N", "421"),
        ("SMTP: DATA trickled a line a second", ports["slow_smtp"],
         b"EHLO slow.test\r\nMAIL FROM:<>\r\nRCPT TO:<alice@example.test>\r\nDATA\r\n", b"x\r\n", "421"),
        ("POP3: a command line trickled a byte a second", ports["slow_pop3"], b"", b"U", ""),
        ("IMAP: a command line trickled a byte a second", server.imap, b"", b"N", "* BYE"),
    ]
    # Side by side: each waits for its own time-out.
    results = {}
    threads = [threading.Thread(target=lambda c=c: results.__setitem__(c[0], trickled(c[1], c[2], c[3], bound)))
               for c in cases]
    for t in threads:
        t.start()
    for t in threads:
        pelmora_env.wait_for(lambda: not t.is_alive(), bound + 20, 0.1)
    for name, _, _, _, want in cases:
        reply, took = results.get(name, ("(no result)", bound + 20))
        check(reply.startswith(want) and took < TIMEOUT + 3,
              "%s is ended after the time-out, as a whole (%.1f s, %r)" % (name, took, reply))

    # The burst: services whose time-out outlasts taking them all in, so
    # that they are held together.
    import selectors
    sources = ["127.0.1.%d" % i for i in range(1, 101)]
    # Each address: 6 SMTP, 2 POP3 and 2 IMAP connections.
    kinds = ["smtp"] * 6 + ["pop3"] * 2 + ["imap"] * 2
    port_of = {"smtp": ports["burst_smtp"], "pop3": ports["burst_pop3"], "imap": server.imap}
    # [socket, kind, address, bytes received, first answer, closed at, look of
    # the first answer, look of the close]
    conns = []
    before = threads_of(server.proc.pid)
    began = time.monotonic()
    for i in range(1000):
        kind = kinds[i // 100]
        try:
            sock = socket.create_connection(("127.0.0.1", port_of[kind]), timeout=10,
                                            source_address=(sources[i % 100], 0))
        except OSError:
            continue
        sock.setblocking(False)
        conns.append([sock, kind, sources[i % 100], b"", None, None, 0, None])
    check(len(conns) == 1000, "1,000 slow connections from 100 addresses are made (%d)" % len(conns))
    selector = selectors.DefaultSelector()
    for conn in conns:
        selector.register(conn[0], selectors.EVENT_READ, conn)
    most = 0
    probes = None
    last_trickle = 0
    look = 0
    # Bounded by the work: taking them in, then each one's time-out. The
    # times of answers and closes are the quiet clock's (pelmora_env).
    deadline = pelmora_env.quiet_seconds() + 120
    while pelmora_env.quiet_seconds() < deadline and not all(c[5] is not None for c in conns):
        now = time.monotonic()
        if now - last_trickle >= 1:
            last_trickle = now
            for conn in conns:
                # SMTP and POP3 trickle a line that never ends; IMAP waits
                # idle (a byte would be a command, cut at CommandTimeout).
                if conn[5] is None and conn[1] != "imap":
                    try:
                        conn[0].send(b"x")
                    except OSError:
                        pass
        # Every socket that is ready is read to its end in one look, and the
        # looks are counted: a close and a greeting the server sent in that
        # order are seen in the same look or in that order.
        look += 1
        for key, _ in selector.select(0.2):
            conn = key.data
            while True:
                try:
                    data = conn[0].recv(4096)
                except BlockingIOError:
                    break
                except OSError:
                    data = b""
                if data:
                    conn[3] += data
                    if conn[4] is None:
                        conn[4] = pelmora_env.quiet_seconds()
                        conn[6] = look
                else:
                    conn[5] = pelmora_env.quiet_seconds()
                    conn[7] = look
                    selector.unregister(conn[0])
                    break
        most = max(most, threads_of(server.proc.pid))
        if probes is None and all(c[4] is not None for c in conns):
            # All are answered: another address is greeted at once while
            # they are held.
            held = sum(1 for c in conns if c[5] is None and not refused(c[3]))
            probes = (held, time.monotonic() - began, greeting_time(server.smtp), greeting_time(server.pop3))
            t0 = time.monotonic()
            try:
                with smtplib.SMTP("127.0.0.1", server.smtp, timeout=20) as smtp:
                    smtp.sendmail("bob@example.test", [ALICE], b"Subject: amid\r\n\r\nslow ones\r\n")
                pop = poplib.POP3("127.0.0.1", server.pop3, timeout=20)
                pop.user(ALICE)
                pop.pass_(PASSWORD)
                pop.quit()
                served = time.monotonic() - t0
            except (OSError, smtplib.SMTPException, poplib.error_proto) as e:
                served = -1
                print("the client amid the slow ones failed: %r" % e)
            check(served >= 0, "smtplib sends and poplib logs in from 127.0.0.1 amid them (%.2f s)" % served)
    for conn in conns:
        conn[0].close()
    selector.close()
    check(probes is not None, "every slow connection is answered within 120 s")
    if probes is None:
        return
    held, taken, (smtp_line, smtp_took), (pop_line, pop_took) = probes
    check(smtp_line.startswith("220") and smtp_took < 1 and pop_line.startswith("+OK") and pop_took < 1,
          "with %d slow sessions held (all answered in %.1f s), 127.0.0.1 is greeted within a second: SMTP in "
          "%.2f s, POP3 in %.2f s" % (held, taken, smtp_took, pop_took))
    greeted = [c for c in conns if c[3].startswith(b"220") or c[3].startswith(b"+OK") or c[3].startswith(b"* OK")]
    told = [c for c in conns if refused(c[3])]

    def most_at_once(group):
        """The most sessions of the group open at one moment: by the looks
        they were seen in, a close before a greeting of the same look."""
        events = sorted([(c[6], 1) for c in group] + [(c[7] if c[7] is not None else look + 1, -1) for c in group],
                        key=lambda e: (e[0], e[1]))
        now_open = top = 0
        for _, step in events:
            now_open += step
            top = max(top, now_open)
        return top

    per_address = max(most_at_once([c for c in greeted if c[1] == kind and c[2] == address])
                      for kind in port_of for address in sources)
    check(per_address <= PER_ADDRESS, "at most %d sessions per address and protocol at once (%d)"
          % (PER_ADDRESS, per_address))
    imap_at_once = most_at_once([c for c in greeted if c[1] == "imap"])
    check(imap_at_once <= IMAP_SESSIONS and
          any(c[1] == "imap" and c[3].startswith(b"* BYE Too many connections to this server") for c in told),
          "IMAP runs at most its %d sessions in all, the rest told so (%d at once)" % (IMAP_SESSIONS, imap_at_once))
    check(len(greeted) + len(told) == len(conns),
          "every other connection is told to try later (%d greeted, %d told)" % (len(greeted), len(told)))
    check(all(c[5] is not None for c in conns), "the server closed every slow connection")
    late = [c for c in greeted if c[5] is None or c[5] - c[4] > BURST_TIMEOUT + 5]
    check(not late, "each session is closed at its time-out of %d s (%d later)" % (BURST_TIMEOUT, len(late)))
    smtp_greeted = [c for c in greeted if c[1] == "smtp"]
    check(all(b"\r\n421 " in c[3] for c in smtp_greeted),
          "each greeted SMTP one got 421 at its time-out (%d of %d)" % (
              sum(1 for c in smtp_greeted if b"\r\n421 " in c[3]), len(smtp_greeted)))
    imap_greeted = [c for c in greeted if c[1] == "imap"]
    check(all(b"\r\n* BYE" in c[3] for c in imap_greeted),
          "each greeted IMAP one got BYE at its time-out (%d of %d)" % (
              sum(1 for c in imap_greeted if b"\r\n* BYE" in c[3]), len(imap_greeted)))
    # One thread per session at most (the threads idle before are taken
    # first), and those the SMTP and POP3 listeners keep idle (at most 64
    # each) after the connections refused per address on a session's
    # thread; those refused for IMAP's bound in all get none. The sessions
    # at once are counted as the clients saw them, and a loaded machine can
    # show a session closed while its thread is still ending: the idle
    # threads of both listeners are the margin.
    at_once = most_at_once(greeted)
    check(most - before <= at_once + 2 * 64,
          "the server's threads grow by at most one per session and the idle ones: %d at most, %d before, "
          "%d sessions at once" % (most, before, at_once))

    # The sessions of a protocol in all: with the bounds lowered to 2, a
    # third connection, from an address of its own, is refused at once.
    for section in ("SERVICE\\SMTP", "POP3"):
        settings_tool(server, "set", section, "MaxSessions", "2")
    for name, port, want in (("SMTP", server.smtp, "421 4.3.2 "), ("POP3", server.pop3, "-ERR [SYS/TEMP] ")):
        holders = []
        for attempt in range(30):  # the sessions above close on their own
            c = Line(port, source="127.0.3.%d" % (len(holders) + 1))
            line = c.line()
            if line.startswith("220") or line.startswith("+OK"):
                holders.append(c)
                if len(holders) == 2:
                    break
            else:
                c.close()
                time.sleep(0.2)
        line, took = greeting_time(port, "127.0.3.9")
        check(len(holders) == 2 and line.startswith(want) and "Too many connections to this server" in line and
              took < 1, "%s: past its sessions in all a connection is refused at once (%.2f s, %r)" % (name, took, line))
        for c in holders:
            c.close()
    check_reconnects_at_the_bound(check, server)
    for section in ("SERVICE\\SMTP", "POP3"):
        settings_tool(server, "delete", section, "MaxSessions")


RECONNECTS = 1000  # per protocol


def hold_place(port, source, greeting, results):
    """A connection that holds a session (the sessions of the checks before
    close on their own: tried again for a while); None when none came, the
    last answer then in results["held_answer"]."""
    for attempt in range(30):
        c = Line(port, source=source)
        line = c.line()
        if line.startswith(greeting):
            return c
        results["held_answer"] = line
        c.close()
        time.sleep(0.2)
    return None


def reconnect_at_the_bound(port, source, greeting, quit_command, held, noop, results):
    """With the other places held, RECONNECTS times: connect, quit, wait for
    the server's close, connect again at once. Fills results with the count
    of connections greeted and the first refusal seen."""
    holders = [hold_place(port, held, greeting, results) for i in range(results["hold"])]
    greeted, refusal = 0, None
    try:
        if all(holders):
            for i in range(RECONNECTS):
                if i % 50 == 0:
                    for c in holders:  # no idle time-out frees a place meanwhile
                        c.send(noop)
                try:
                    c = Line(port, source=source, bound=20)
                    line = c.line()
                    if not line.startswith(greeting):
                        refusal = refusal or "%d: %r" % (i, line)
                        c.close()
                        continue
                    greeted += 1
                    c.send(quit_command)
                    c.sock.settimeout(20)
                    while c.sock.recv(4096):
                        pass
                    c.close()
                except OSError as e:
                    refusal = refusal or "%d: %s" % (i, e)
    finally:
        for c in holders:
            if c:
                c.close()
    results.update(held=all(holders), greeted=greeted, refusal=refusal)


def check_reconnects_at_the_bound(check, server):
    """A client that reconnects the moment the server closed its session,
    while every other place of a bound is held, is served each time: SMTP
    and POP3 at their sessions in all (lowered to 2 here), IMAP at its
    sessions per address; the three at once."""
    runs = {
        "SMTP": (server.smtp, "127.0.5.1", "220", b"QUIT\r\n", "127.0.5.2", b"NOOP\r\n", 1),
        "POP3": (server.pop3, "127.0.6.1", "+OK", b"QUIT\r\n", "127.0.6.2", b"CAPA\r\n", 1),
        "IMAP": (server.imap, "127.0.7.1", "* OK", b"a LOGOUT\r\n", "127.0.7.1", b"k NOOP\r\n", PER_ADDRESS - 1),
    }
    results = {name: {"hold": run[6]} for name, run in runs.items()}
    threads = [threading.Thread(target=reconnect_at_the_bound, args=run[:6] + (results[name],))
               for name, run in runs.items()]
    began = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    for name, got in results.items():
        check(got.get("held") and got.get("greeted") == RECONNECTS and got.get("refusal") is None,
              "%s: reconnected %d times at its bound after the close, none refused (%s greeted, first refusal %s%s)"
              % (name, RECONNECTS, got.get("greeted"), got.get("refusal"),
                 "" if got.get("held") else "; no place held: %r" % got.get("held_answer")))
    print("the reconnections at the bounds took %.1f s" % (time.monotonic() - began))


def refused(data):
    return (data.startswith(b"421 ") or data.startswith(b"-ERR [SYS/TEMP]") or
            data.startswith(b"* BYE Too many connections"))


def check_long_lines(check, server):
    """A line over the protocol's limit is answered at once, and a
    connection the flood detector refuses is told before its close."""
    import threading

    def first_answer(port, source, greeting_lines, payload):
        c = Line(port, source=source)
        for _ in range(greeting_lines):
            c.line()
        sender = threading.Thread(target=lambda: _send_quietly(c.sock, payload), daemon=True)
        t0 = pelmora_env.quiet_seconds()
        sender.start()
        answer = c.line()
        took = pelmora_env.quiet_seconds() - t0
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


def _send_quietly(sock, payload):
    try:
        sock.sendall(payload)
    except OSError:
        pass


def settings_tool(server, *args):
    return subprocess.run([os.path.join(server.build, "core", "pelmora-settings")] + list(args), env=server.env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)


def write_address_settings(check, server):
    """Before the start: every address-valued setting of the catalogue
    (QA\\TreatAsRemote, a text; Services\\Service#\\IP, a number) written by
    the tool as the server reads it."""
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


def check_address_settings(check, server):
    """The server acts on what the tool wrote; an address the server would
    read otherwise, or cannot use, is refused by the tool; one written by
    hand with a leading zero is no address to the server, never octal."""

    def user_answer(source):
        far = Line(server.pop3, source=source)
        far.line()
        answer = far.ask(("USER %s\r\n" % ALICE).encode())
        far.close()
        return answer

    answer = user_answer("127.0.0.3")
    check(answer.startswith("-ERR") and "TLS" in answer.upper(),
          "POP3 USER from 127.0.0.3 is refused in plain text: the server read the setting (%s)" % answer)
    near = poplib.POP3("127.0.0.1", server.pop3, timeout=30)
    near.user(ALICE)
    check(near.pass_(PASSWORD).startswith(b"+OK"), "POP3 from 127.0.0.1 logs in")
    near.quit()
    for value in ("127.0.0.010", "127.0.0.08", "255.255.255.255"):
        done = settings_tool(server, "set", "QA", "TreatAsRemote", "--string", value)
        check(done.returncode != 0 and "leading zeros" in done.stderr,
              "pelmora-settings refuses QA\\TreatAsRemote %s: %s" % (value, done.stderr.strip()))
    done = settings_tool(server, "set", "Services\\Service1", "IP", "127.000.0.1")
    check(done.returncode != 0, "pelmora-settings refuses a service IP with leading zeros")
    check(settings_tool(server, "get", "QA", "TreatAsRemote").stdout.strip() == "127.0.0.3",
          "the refused writes left the value as it was")
    # Written by hand: 127.0.0.010 is no address (inet_aton would read
    # 127.0.0.8), so no loopback address counts as remote.
    with open(server.registry) as f:
        text = f.read()
    with open(server.registry, "w") as f:
        f.write(text.replace('"TreatAsRemote"="127.0.0.3"', '"TreatAsRemote"="127.0.0.010"'))
    for source in ("127.0.0.8", "127.0.0.10", "127.0.0.3"):
        answer = user_answer(source)
        check(answer.startswith("+OK"), "with 127.0.0.010 written by hand, USER from %s is taken (%s)" % (source, answer))
    settings_tool(server, "set", "QA", "TreatAsRemote", "--string", "127.0.0.3")
    check(user_answer("127.0.0.3").startswith("-ERR"), "127.0.0.3 written again by the tool counts as remote again")


def check_addresses(check, server, host):
    """Relayed mail keeps its local parts as sent; malformed paths,
    parameters not offered and AUTH data that is not Base64 are refused."""
    s = Line(server.smtp)
    s.smtp_reply()
    s.ask(b"EHLO client.test\r\n", s.smtp_reply)
    cases = [
        (b'MAIL FROM:<"a>\r\n', "501 5.1.7", 'MAIL FROM:<"a>'),
        (b"MAIL FROM:<a b@far.test>\r\n", "501 5.1.7", "MAIL FROM:<a b@far.test>"),
        ("MAIL FROM:<Zo\u00eb <zoe@far.test>>\r\n".encode(), "501 5.1.7", "MAIL FROM:<Zo\u00eb <zoe@far.test>>"),
        (b"MAIL FROM:a@[1.2.4>I@&S]\r\n", "501 5.1.7", "an address literal holding > and @, without brackets"),
        (b"MAIL FROM:<a@[300.1.1.1]>\r\n", "501 5.1.7", "an address literal past 255"),
        (("MAIL FROM:<a@%s.test>\r\n" % ("l" * 64)).encode(), "501 5.1.7", "a label of 64 letters"),
        (b"MAIL FROM:<bob@far.test> SIZE=1000\r\n", "250", "SIZE=1000 without a size limit"),
        (b"RSET\r\n", "250", "RSET"),
        (b"MAIL FROM:<bob@far.test> BODY=8BITMIME\r\n", "555 5.5.4", "a MAIL parameter not offered"),
        (b"MAIL FROM:<bob@far.test>\r\n", "250", "MAIL FROM:<bob@far.test>"),
        (b'RCPT TO:<"alice>\r\n', "501 5.1.3", 'RCPT TO:<"alice>'),
        (b"RCPT TO:<a b@example.test>\r\n", "501 5.1.3", "RCPT TO:<a b@example.test>"),
        (b"RCPT TO:<alice@example.test> NOTIFY=NEVER\r\n", "555 5.5.4", "a RCPT parameter not offered"),
        (b"RSET\r\n", "250", "RSET"),
    ]
    for data, want, what in cases:
        answer = s.ask(data, s.smtp_reply)
        check(answer.startswith(want), "SMTP: %s gets %s (%s)" % (what, want, answer))
    # Base64 with junk inside that would decode, skipped, to alice's login.
    plain = b64(b"\0" + ALICE.encode() + b"\0" + PASSWORD.encode())
    answer = s.ask(("AUTH PLAIN %s!%s\r\n" % (plain[:8], plain[8:])).encode(), s.smtp_reply)
    check(answer.startswith("501 5.5.2"), "SMTP: AUTH PLAIN data that is not Base64 gets 501 5.5.2 (%s)" % answer)
    s.ask(b"AUTH LOGIN\r\n", s.smtp_reply)
    s.ask((b64(ALICE.encode()) + "\r\n").encode(), s.smtp_reply)
    answer = s.ask(("%s*%s\r\n" % (b64(PASSWORD.encode())[:4], b64(PASSWORD.encode())[4:])).encode(), s.smtp_reply)
    check(answer.startswith("501 5.5.2"), "SMTP: AUTH LOGIN data that is not Base64 gets 501 5.5.2 (%s)" % answer)
    s.ask(b"MAIL FROM:<bob@example.test>\r\n", s.smtp_reply)
    check(s.ask(b"RCPT TO:<someone@far.test>\r\n", s.smtp_reply).startswith("571"),
          "SMTP: and nobody was logged in (relaying is refused)")
    s.ask(b"QUIT\r\n", s.smtp_reply)
    s.close()
    m = Line(server.imap)
    m.line()
    answer = m.ask(("a AUTHENTICATE PLAIN %s!!!!%s\r\n" % (plain[:8], plain[8:])).encode())
    check(answer.startswith("a BAD"), "IMAP: AUTHENTICATE PLAIN data that is not Base64 gets BAD (%s)" % answer)
    check(m.ask(b"b SELECT INBOX\r\n").startswith("b BAD"), "IMAP: and nobody was logged in")
    m.close()

    # Relayed mail reaches the smart host with its local parts as sent; the
    # local recipient's is folded to find its box.
    s = Line(server.smtp)
    s.smtp_reply()
    s.ask(b"EHLO client.test\r\n", s.smtp_reply)
    check(s.ask(("AUTH PLAIN %s\r\n" % plain).encode(), s.smtp_reply).startswith("235"), "SMTP: alice logs in")
    for line in (b"MAIL FROM:<Zoe.Smith@Far.Test>\r\n", b"RCPT TO:<Bob.Jones@Remote.Test>\r\n",
                 b'RCPT TO:<"Odd Box"@remote.test>\r\n', b"RCPT TO:<ALICE@Example.Test>\r\n", b"DATA\r\n"):
        answer = s.ask(line, s.smtp_reply)
        check(answer[:1] in ("2", "3"), "SMTP: %s (%s)" % (line.decode().strip(), answer))
    check(s.ask(b"Subject: cases\r\n\r\nkept as sent\r\n.\r\n", s.smtp_reply).startswith("250"),
          "SMTP: the message is taken")
    s.ask(b"QUIT\r\n", s.smtp_reply)
    s.close()
    got = server.wait_delivered(lambda: host.messages, 90)
    with host.lock:
        commands = list(host.commands)
    check(bool(got) and "MAIL FROM:<Zoe.Smith@far.test>" in commands,
          "the smart host gets the sender's local part as sent: %s" % [c for c in commands if c.startswith("MAIL")])
    check("RCPT TO:<Bob.Jones@remote.test>" in commands and 'RCPT TO:<"Odd Box"@remote.test>' in commands,
          "and each recipient's: %s" % [c for c in commands if c.startswith("RCPT")])
    mine = pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("alice", PASSWORD, server.pop3)
                                         if b"kept as sent" in m], 60)
    check(len(mine) == 1, "ALICE@Example.Test reaches the box alice")


def control_call(server, member):
    """Calls a method of the running server over its control channel, as
    the console does; the call's result (0 done)."""
    def text(t):
        b = t.encode()
        return struct.pack("<I", len(b)) + b
    frame = b"C" + text("Pelmora") + text(member) + struct.pack("<I", 0) + b"\x01" + struct.pack("<II", 0, 0)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.settimeout(10)
        c.connect(os.path.join(server.spool, "pelmora.ctl"))
        c.sendall(struct.pack("<I", len(frame)) + frame)
        head = c.recv(4, socket.MSG_WAITALL)
        body = c.recv(struct.unpack("<I", head)[0], socket.MSG_WAITALL)
    # 'R', class, member, dispatch id, invoke kind, then the result.
    at = 1
    for _ in range(2):
        at += 4 + struct.unpack("<I", body[at:at + 4])[0]
    return struct.unpack("<i", body[at + 5:at + 9])[0]


def check_interrupt(check, server):
    """After the console's Interrupt connections a new client is told why
    it is turned away, and served again once the interruption ends (the
    delivery scheduler's next round, which a connect request starts now)."""
    reason = "the server is interrupting its connections"
    for name, port, want in (("SMTP", server.smtp, "421 "), ("POP3", server.pop3, "-ERR [SYS/TEMP] "),
                             ("IMAP", server.imap, "* BYE ")):
        check(control_call(server, "Interrupt") == 0, "%s: the console interrupts the connections" % name)
        c = Line(port, source="127.0.0.6")
        line = c.line()
        closed = c.line() == ""
        c.close()
        check(line.startswith(want) and (name == "IMAP" or reason in line) and closed,
              "%s: a new client is told why, then closed (%r)" % (name, line))
    server.connect_now()
    served = pelmora_env.wait_for(lambda: greeting_time(server.smtp, "127.0.0.6")[0].startswith("220") and
                                  greeting_time(server.pop3, "127.0.0.6")[0].startswith("+OK"), 60, 0.2)
    check(served, "once the interruption ends, SMTP and POP3 greet again")


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    host = pelmora_env.SmtpHost()
    ports = {name: pelmora_env.free_port() for name in ("size_smtp", "slow_smtp", "slow_pop3", "burst_smtp",
                                                         "burst_pop3")}
    loopback = 0x0100007F
    extra = {
        "Services\\Service3": {"Type": 2, "Port": ports["size_smtp"], "IP": loopback},
        "Services\\Service3\\SMTP": {"UseSMTPMsgSize": 1, "SMTPMsgSize": 100},
        "Services\\Service4": {"Type": 2, "Port": ports["slow_smtp"], "IP": loopback, "ConnectionTimeout": TIMEOUT},
        "Services\\Service5": {"Type": 1, "Port": ports["slow_pop3"], "IP": loopback, "ConnectionTimeout": TIMEOUT},
        "Services\\Service6": {"Type": 2, "Port": ports["burst_smtp"], "IP": loopback,
                                "ConnectionTimeout": BURST_TIMEOUT},
        "Services\\Service7": {"Type": 1, "Port": ports["burst_pop3"], "IP": loopback,
                                "ConnectionTimeout": BURST_TIMEOUT},
        "SERVICE\\SMTP": {"MaxSessionsPerAddress": PER_ADDRESS},
        "POP3": {"MaxSessionsPerAddress": PER_ADDRESS},
        "IMAP": {"MaxSessionsPerAddress": PER_ADDRESS, "MaxSessions": IMAP_SESSIONS, "CommandTimeout": TIMEOUT,
                 "IdleTimeout": BURST_TIMEOUT},
    }
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)], imap=True,
                                general={"RouteSchedule": 300}, extra=extra,
                                delivery={"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": host.port})
    log = ""
    began = time.monotonic()
    try:
        write_address_settings(check, server)
        check(server.start(), "pelmora starts, listening on the addresses the tool wrote")
        check(all(pelmora_env.wait_listening(p, proc=server.proc) for p in ports.values()),
              "and on its other services")
        check_nul(check, server)
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
            smtp.ehlo("client.test")
            check(not smtp.has_extn("size"), "without a size limit EHLO offers no SIZE")
        check_recipients(check, server)
        check_line_ends(check, server)
        check_address_settings(check, server)
        check_size_limit(check, server, ports["size_smtp"])
        check_addresses(check, server, host)
        check_slow_senders(check, server, ports)
        check_long_lines(check, server)
        check_interrupt(check, server)
    finally:
        log = server.log()
        stopped = server.close()
        host.close()
    print("the run took %.0f s" % (time.monotonic() - began))
    pelmora_env.finish(check, stopped, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
