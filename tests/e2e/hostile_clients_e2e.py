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
  - settings: `pelmora-settings set` writes each address-valued setting in
    the form the server reads it (QA\\TreatAsRemote as a text, a service's
    IP as a number), and the server acts on what it wrote;
  - size limit (a second server with UseSMTPMsgSize): EHLO offers SIZE only
    then, a larger SIZE at MAIL gets 552 5.3.4 at once, a message growing
    past the limit is not kept as it comes and gets 552 at its end.
Every wait is bounded; only processes started here are signalled.
"""
import base64
import imaplib
import os
import poplib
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


def settings_tool(server, *args):
    return subprocess.run([os.path.join(server.build, "core", "pelmora-settings")] + list(args), env=server.env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)


def second_server(check, build):
    """A server whose settings the tool wrote: every address-valued setting
    of the catalogue (QA\\TreatAsRemote, a text; Services\\Service#\\IP, a
    number) written as the server reads it, and acted on; a size limit."""
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)],
                                extra={"Services\\Service1\\SMTP": {"UseSMTPMsgSize": 1, "SMTPMsgSize": 100}})
    try:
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
    finally:
        log = server.log()
        stopped = server.close()
    check(stopped == 0, "the second server stopped cleanly")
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
    finally:
        log = server.log()
        stopped = pelmora_env.stop(server.proc) if server.proc else 0
    check(stopped == 0, "pelmora stopped cleanly")
    pelmora_env.shutil.rmtree(server.work, ignore_errors=True)
    log2 = second_server(check, build)
    if check.failures:
        print("--- log ---\n" + log[-5000:] + "\n--- second log ---\n" + log2[-3000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
