#!/usr/bin/env python3
"""Fifty SMTP sessions at once: every command of every message is accepted
(no 4xx or 5xx because other sessions were storing theirs), and each
accepted message reaches its box exactly once, where POP3 shows it.

Usage: concurrent_load_e2e.py BUILD_FOLDER

The load is bounded: 50 sessions of 4 messages each, which open their
connections first and then send together; every wait has its bound (a
session at most two minutes, delivery at most two more), sized for a
machine of two cores running the build with sanitizers. Only the server
started here is signalled.
"""
import os
import re
import smtplib
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

SESSIONS = 50
PER_SESSION = 4
USERS = 5
BODY = ("x" * 76 + "\r\n") * 26
SESSION_BOUND = 120  # seconds: the client's time-out of one reply
DELIVERY_BOUND = 120


def main():
    build = os.path.abspath(sys.argv[1])
    names = ["user%d" % i for i in range(USERS)]
    server = pelmora_env.Server(build, boxes=[("example.test", n, "pw") for n in names])
    lock = threading.Lock()
    accepted = {}   # message id -> box
    refusals = []   # (message id, command, code, text)
    failures = []   # sessions that broke
    together = threading.Barrier(SESSIONS, timeout=SESSION_BOUND)

    def refused(mid, command, code, text):
        with lock:
            refusals.append((mid, command, code, text))

    def session(n):
        try:
            with smtplib.SMTP("127.0.0.1", server.smtp, timeout=SESSION_BOUND) as smtp:
                code, text = smtp.ehlo()
                if code != 250:
                    return refused("s%d" % n, "EHLO", code, text)
                try:
                    together.wait()
                except threading.BrokenBarrierError:
                    pass  # some session could not connect: the rest send anyway
                for i in range(PER_SESSION):
                    mid = "s%d-m%d" % (n, i)
                    box = names[(n + i) % USERS]
                    to = "%s@example.test" % box
                    code, text = smtp.mail("load@far.test")
                    if code != 250:
                        refused(mid, "MAIL", code, text)
                        smtp.rset()
                        continue
                    code, text = smtp.rcpt(to)
                    if code not in (250, 251):
                        refused(mid, "RCPT", code, text)
                        smtp.rset()
                        continue
                    try:
                        code, text = smtp.data("Subject: load %s\r\nTo: %s\r\nX-Load-Id: %s\r\n\r\n%s" %
                                               (mid, to, mid, BODY))
                    except smtplib.SMTPDataError as e:  # DATA itself refused
                        refused(mid, "DATA", e.smtp_code, e.smtp_error)
                        smtp.rset()
                        continue
                    if code != 250:
                        refused(mid, "end of data", code, text)
                        continue
                    with lock:
                        accepted[mid] = box
        except (OSError, smtplib.SMTPException) as e:
            together.abort()  # the others need not wait for this one
            with lock:
                failures.append("session %d: %r" % (n, e))

    failed = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failed.append(what)

    try:
        if not server.start():
            sys.exit("the server did not start")
        threads = [threading.Thread(target=session, args=(n,), daemon=True) for n in range(SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(2 * SESSION_BOUND)
        check(not any(t.is_alive() for t in threads), "every session ended within its bound")
        check(not failures, "no session broke off (%d: %s)" % (len(failures), failures[:3]))
        check(not refusals, "no command was refused (%d: %s)" % (len(refusals), refusals[:3]))
        check(len(accepted) == SESSIONS * PER_SESSION,
              "%d of %d messages answered 250" % (len(accepted), SESSIONS * PER_SESSION))

        def ids_by_box():
            found = {}
            for name in names:
                for message in pelmora_env.mailbox("%s@example.test" % name, "pw", server.pop3):
                    m = re.search(rb"X-Load-Id: (\S+)", message)
                    if m:
                        found.setdefault(m.group(1).decode(), []).append(name)
            return found

        def delivered():
            found = ids_by_box()
            return found if set(accepted) <= set(found) else None
        found = pelmora_env.wait_for(delivered, DELIVERY_BOUND, step=0.5) or ids_by_box()
        missing = sorted(set(accepted) - set(found))
        misplaced = sorted(mid for mid, box in accepted.items() if mid in found and found[mid] != [box])
        check(not missing, "every accepted message reached its box (%d missing: %s)" % (len(missing), missing[:5]))
        check(not misplaced, "each once, in its own box (%s)" % [(m, found[m]) for m in misplaced[:5]])
        if failed:
            print("--- server log ---\n" + server.log()[-6000:])
            sys.exit(1)
    finally:
        server.close()


if __name__ == "__main__":
    main()
