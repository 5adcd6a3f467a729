#!/usr/bin/env python3
"""The server tried from outside, as an attacker or a careless
administrator would: mail is not lost, not forged, and nothing is exposed.

Usage: hardening_e2e.py BUILD_FOLDER

pelmora runs on a store of its own; its smart host is a scripted SMTP
server on 127.0.0.1 that ends lines at a bare LF (as some receivers do) and
refuses recipients named "refuse..." with 550 and the data of a message
for "datarefuse..." with 554 to DATA. Checked:
  - a 550 of the remote host gives the sender a notice with the host's
    reply, and the refused envelope is gone only after it;
  - a 554 to DATA returns the message at once, with the host's reply;
  - a message whose file is gone: POP3 RETR and IMAP FETCH refuse it, and
    the log names the box and the message;
  - a message whose body holds "LF . CR LF" reaches that host as one message;
  - a HELO name with a line break is refused and makes no header line;
  - the store, a received message and the log are private (0600/0700);
  - the store's own reports reach pelmora.log;
  - failed AUTH and PASS answers wait longer and longer;
  - SIGHUP reopens the log file and the server goes on;
  - a port written as text, or held by another socket, fails the start;
  - a missing or malformed settings file ends the start with exit 1 and a
    message naming it; --help, --version and unknown switches; a second
    start on the same settings writes nothing into the first one's log.
Every wait is bounded; only processes started here are signalled.
"""
import base64
import imaplib
import os
import poplib
import signal
import socket
import smtplib
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "alice-secret"


class LfHost(pelmora_env.SmtpHost):
    """A scripted smart host that reads lines up to a bare LF: a "." line
    (CR or not) ends the data. Refuses recipients starting with "refuse",
    and the data of a message to one starting with "datarefuse"."""

    name = "lf.host.test"

    def rcpt_reply(self, rcpt):
        return "550 5.1.1 <%s>: no such user here" % rcpt if rcpt.startswith("refuse") else None

    def data_reply(self, rcpts):
        return "554 5.7.1 no mail from you" if any(r.startswith("datarefuse") for r in rcpts) else None


def pelmora(build):
    return os.path.join(build, "app", "pelmora")


def run_pelmora(build, registry, *args, bound=60, cwd=None):
    env = dict(os.environ, CORVANE_REGISTRY=registry)
    return subprocess.run([pelmora(build)] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=bound, cwd=cwd)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def smtp_session(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    f = s.makefile("rb")

    def command(text):
        if text is not None:
            s.sendall(text.encode("latin-1") + b"\r\n")
        reply = b""
        while True:
            line = f.readline()
            reply += line
            if len(line) < 4 or line[3:4] != b"-":
                return reply.decode("latin-1")
    return s, command


def main():
    build = os.path.abspath(sys.argv[1])
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    host = LfHost()
    server = pelmora_env.Server(
        build, boxes=[("example.test", "alice", PASSWORD)], imap=True,
        general={"RouteSchedule": 500},
        delivery={"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": host.port},
        extra={"Schedule": {"UseAllways": 1}})
    log = ""
    try:
        check(server.start(), "the server listens on 127.0.0.1")
        smtp = smtplib.SMTP("127.0.0.1", server.smtp, timeout=60)
        smtp.login("alice@example.test", PASSWORD)

        # A remote refusal: the sender hears of it, with the host's reply.
        smtp.sendmail("alice@example.test", ["refuse-me@far.test"],
                      b"From: alice@example.test\r\nTo: refuse-me@far.test\r\nSubject: refused one\r\n\r\nHello\r\n")

        def notice():
            return [m for m in pelmora_env.mailbox("alice@example.test", PASSWORD, server.pop3)
                    if b"refuse-me@far.test" in m and b"Action: failed" in m]
        got = pelmora_env.wait_for(notice, 90)
        check(len(got) == 1, "a 550 of the remote host gives the sender one notice")
        if got:
            check(b"550 5.1.1" in got[0] and b"Diagnostic-Code: smtp; 550 5.1.1" in got[0],
                  "the notice carries the remote host's reply")
            check(b"Undelivered Mail Returned to Sender" in got[0], "the notice has the returned-mail text")

        # A permanent refusal of DATA: returned at once, not retried for days.
        smtp.sendmail("alice@example.test", ["datarefuse-me@far.test"],
                      b"From: alice@example.test\r\nTo: datarefuse-me@far.test\r\nSubject: data refused\r\n\r\nHi\r\n")

        def data_notice():
            return [m for m in pelmora_env.mailbox("alice@example.test", PASSWORD, server.pop3)
                    if b"datarefuse-me@far.test" in m and b"Action: failed" in m]
        got = pelmora_env.wait_for(data_notice, 60)
        check(len(got) == 1 and b"Diagnostic-Code: smtp; 554 5.7.1 no mail from you" in got[0],
              "a 554 to DATA returns the message at once with the host's reply")

        smtp.quit()

        # Bare-LF smuggling: "LF . CR LF" inside the body, sent as raw bytes
        # (a client library would stuff that dot itself).
        s, command = smtp_session(server.smtp)
        command(None)
        command("EHLO smuggler.test")
        command("AUTH PLAIN " + base64.b64encode(b"\0alice@example.test\0" + PASSWORD.encode()).decode())
        command("MAIL FROM:<alice@example.test>")
        command("RCPT TO:<bob@far.test>")
        command("DATA")
        s.sendall(b"From: alice@example.test\r\nTo: bob@far.test\r\nSubject: smuggle\r\n\r\n"
                  b"first line\n.\r\nMAIL FROM:<forged@evil.test>\r\nRCPT TO:<victim@far.test>\r\nDATA\r\n"
                  b"forged text\r\n.\r\n")
        taken = command(None)
        command("QUIT")
        s.close()
        check(taken.startswith("250"), "the server takes the message (%s)" % taken.strip())

        def smuggled():
            with host.lock:
                return [m for m in host.messages if b"Subject: smuggle" in m[2]]
        got = pelmora_env.wait_for(smuggled, 90)
        with host.lock:
            forged = [c for c in host.commands if "forged@evil.test" in c]
            count = len(host.messages)
        check(len(got) == 1 and b"forged text" in got[0][2],
              "the bare-LF message reaches a host that ends lines at LF as one message")
        check(not forged and count == 1, "no second, forged transaction reaches that host (%d)" % count)

        # HELO with a line break: refused, no header line.
        s, command = smtp_session(server.smtp)
        command(None)
        helo = command("HELO evil.test\nX-Injected: yes")
        command("HELO good.test")
        command("MAIL FROM:<x@far.test>")
        command("RCPT TO:<alice@example.test>")
        command("DATA")
        data_end = command("Subject: helo check\r\n\r\nbody\r\n.")
        command("QUIT")
        s.close()
        check(helo.startswith("501"), "a HELO name holding a line break is refused with 501 (%s)" % helo.strip())
        got = pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("alice@example.test", PASSWORD, server.pop3)
                                            if b"helo check" in m], 60)
        check(data_end.startswith("250") and len(got) == 1 and b"X-Injected" not in got[0],
              "the message of that session has no injected header line")

        # A message whose file is gone: refused, and the log names it.
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as local:
            local.sendmail("x@far.test", ["alice@example.test"], b"Subject: file goes\r\n\r\nbody\r\n")
        row = pelmora_env.wait_for(lambda: [line for line in server.store("box", "example.test", "alice").splitlines()
                                            if "file goes" in line], 60)
        if row:
            uid, message_id = row[0].split()[:2]
            number = int(message_id[1:], 16)
            # Its number is found while its file is there: TOP of it is refused after.
            pop = poplib.POP3("127.0.0.1", server.pop3, timeout=30)
            pop.user("alice@example.test")
            pop.pass_(PASSWORD)
            numbers = [i + 1 for i in range(pop.stat()[0]) if b"file goes" in b"\n".join(pop.top(i + 1, 0)[1])]
            pop.quit()
            os.remove(os.path.join(server.spool, "stg%d" % (number // 5000), message_id + ".msg"))
            pop = poplib.POP3("127.0.0.1", server.pop3, timeout=30)
            pop.user("alice@example.test")
            pop.pass_(PASSWORD)
            try:
                pop.retr(numbers[0])
                check(False, "RETR of a message whose file is gone is refused")
            except (poplib.error_proto, IndexError) as e:
                check("corrupt or missing" in str(e), "RETR of a message whose file is gone is refused (%s)" % e)
            pop.quit()
            imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=30)
            imap.login("alice@example.test", PASSWORD)
            imap.select("INBOX")
            typ, _ = imap.uid("FETCH", uid, "(BODY.PEEK[])")
            check(typ == "NO", "IMAP FETCH of it is refused, not served as its header alone (%s)" % typ)
            imap.logout()
            logged = pelmora_env.wait_for(lambda: [line for line in server.log().splitlines()
                                                   if message_id in line and "alice@example.test" in line and
                                                   "cannot be read" in line], 10, 0.2)
            check(len(logged) >= 2, "POP3 and IMAP each log the read error naming the box and the message: %s" % logged)
        else:
            check(False, "the message to alice is routed")

        # Private files: the store, a message and the log.
        spool = server.spool
        files, folders = [], []
        for root, dirs, names in os.walk(spool):
            folders += [os.path.join(root, d) for d in dirs]
            files += [os.path.join(root, n) for n in names if not n.endswith(".ctl")]
        loose = [p for p in files if mode(p) & 0o077] + [p for p in folders if mode(p) & 0o077]
        messages = [p for p in files if p.endswith(".msg") or p.endswith(".hdr")]
        check(messages and not loose, "store files and folders are 0600/0700 (%s)" % loose[:3])
        check(mode(os.path.join(spool, "pelmora.log")) == 0o600, "the log is 0600")

        # Password guessing: each failure waits longer.
        s, command = smtp_session(server.smtp)
        command(None)
        command("EHLO guess.test")
        wrong = base64.b64encode(b"\0alice@example.test\0wrong").decode()
        began = time.monotonic()
        first = command("AUTH PLAIN " + wrong)
        after_first = time.monotonic()
        second = command("AUTH PLAIN " + wrong)
        after_second = time.monotonic()
        command("QUIT")
        s.close()
        check(first.startswith("5") and second.startswith("5"), "wrong AUTH answers are refusals")
        check(after_first - began >= 0.9 and after_second - after_first >= 1.9,
              "failed AUTH waits 1 s, then 2 s (%.1f, %.1f)" % (after_first - began, after_second - after_first))
        p = socket.create_connection(("127.0.0.1", server.pop3), timeout=60)
        pf = p.makefile("rb")
        pf.readline()
        p.sendall(b"USER alice@example.test\r\n")
        pf.readline()
        began = time.monotonic()
        p.sendall(b"PASS wrong\r\n")
        answer = pf.readline()
        waited = time.monotonic() - began
        p.close()
        check(answer.startswith(b"-ERR") and waited >= 0.9, "a failed POP3 PASS waits (%.1f s)" % waited)

        # SIGHUP: the log is opened again, the server goes on.
        logfile = os.path.join(spool, "pelmora.log")
        os.rename(logfile, logfile + ".1")
        server.proc.send_signal(signal.SIGHUP)
        reopened = pelmora_env.wait_for(lambda: os.path.exists(logfile) and "opened again" in server.log(), 30, 0.2)
        after = smtplib.SMTP("127.0.0.1", server.smtp, timeout=60)
        after.helo("after-hangup.test")
        after.quit()
        check(reopened and server.proc.poll() is None, "SIGHUP reopens the log and the server runs on")
        check(pelmora_env.wait_for(lambda: "after-hangup.test" in server.log(), 30, 0.2),
              "lines after SIGHUP go to the new log file")

        # A second start on the same settings: refused, the log untouched.
        before = server.log()
        second_run = run_pelmora(build, server.registry)
        check(second_run.returncode != 0 and "Another server runs" in second_run.stderr,
              "a second start on the same settings is refused (%d)" % second_run.returncode)
        added = server.log()[len(before):]
        check(not any(word in added for word in ("Pelmora starting", "Another server", "shut down", "stopping")),
              "the refused start writes nothing into the running server's log (%r)" % added[-300:])

        # The store's own reports reach pelmora.log: a file takes the place
        # of the message folder, so the store cannot make a new message.
        for name in os.listdir(spool):
            if name.startswith("stg") and os.path.isdir(os.path.join(spool, name)):
                os.rename(os.path.join(spool, name), os.path.join(spool, name + ".moved"))
                with open(os.path.join(spool, name), "w") as f:
                    f.write("in the way")
        s, command = smtp_session(server.smtp)
        command(None)
        command("HELO store.test")
        # Without a message the server answers MAIL with 451 and ends the
        # session.
        mail = command("MAIL FROM:<x@far.test>")
        s.close()
        check(mail.startswith("45"), "MAIL is refused for now (%s)" % mail.strip())
        check(pelmora_env.wait_for(lambda: "Cannot make the message folder" in server.log(), 30, 0.2),
              "the store's report reaches pelmora.log")
    finally:
        code = server.proc.poll() if server.proc else None
        log = server.log()
        stopped = server.close()
        host.close()
    check(code is None and stopped == 0, "the server ran throughout and stopped cleanly")

    # Start-up refusals.
    work = pelmora_env.tempfile.mkdtemp(prefix="pelmora_e2e_start_")
    try:
        missing = os.path.join(work, "missing.reg")
        r = run_pelmora(build, missing, cwd=work)
        check(r.returncode == 1 and missing in r.stderr, "a missing settings file ends with exit 1 naming it")
        check(not os.path.exists(os.path.join(work, "Store4.dbf")), "no store is made in the current folder")
        bad = os.path.join(work, "bad.reg")
        with open(bad, "w") as f:
            f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n"
                    "\"SpoolDir\"=\"%s\"\n\"Broken\n" % work)
        r = run_pelmora(build, bad)
        check(r.returncode == 1 and bad in r.stderr and "line 5" in r.stderr,
              "a malformed settings file ends with exit 1 naming the file and line (%s)" % r.stderr.strip())
        r = run_pelmora(build, missing, "--help")
        check(r.returncode == 0 and "Usage: pelmora" in r.stdout, "--help prints the usage")
        r = run_pelmora(build, missing, "--version")
        check(r.returncode == 0 and r.stdout.startswith("pelmora "), "--version prints the version")
        r = run_pelmora(build, missing, "--bogus")
        check(r.returncode == 2 and "--bogus" in r.stderr, "an unknown switch is an error")

        for what, port_value, holder in (("a port written as text", '"Port"="%d"', False),
                                         ("a port held by another socket", '"Port"=dword:%08x', True)):
            spool = os.path.join(work, "store_%d" % holder) + "/"
            port = pelmora_env.free_port()
            hold = None
            if holder:
                hold = socket.socket()
                hold.bind(("127.0.0.1", port))
                hold.listen(1)
            registry = os.path.join(work, "ports_%d.reg" % holder)
            with open(registry, "w") as f:
                f.write("REGEDIT4\n\n" + pelmora_env.KEY % "General" +
                        '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n\n' % spool +
                        pelmora_env.KEY % "Services\\Service0" +
                        ('"Type"=dword:00000002\n' + port_value + '\n"IP"=dword:0100007f\n') % port)
            r = run_pelmora(build, registry)
            try:
                with open(os.path.join(spool, "pelmora.log"), errors="replace") as f:
                    start_log = f.read()
            except OSError:
                start_log = ""
            if hold:
                hold.close()
            check(r.returncode == 1, "%s fails the start (exit %d)" % (what, r.returncode))
            reason = "in use" if holder else "is a text where a number is expected"
            check(reason in start_log and "Cannot open port" in start_log,
                  "%s: the log names the reason" % what)
    finally:
        pelmora_env.shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("--- server log ---\n" + log[-6000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
