#!/usr/bin/env python3
"""Fifty SMTP sessions at once: every message is accepted with 250 (none
refused because other sessions were storing theirs), and each reaches its
box, where POP3 shows it.

Usage: concurrent_load_e2e.py BUILD_FOLDER

The load is bounded: 50 sessions of 3 messages each, each session ends
within a minute; only the server started here is signalled.
"""
import os
import smtplib
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

SESSIONS = 50
PER_SESSION = 3
USERS = 5
BODY = ("x" * 76 + "\r\n") * 26


def main():
    build = os.path.abspath(sys.argv[1])
    names = ["user%d" % i for i in range(USERS)]
    server = pelmora_env.Server(build, boxes=[("example.test", n, "pw") for n in names])
    failures = []
    replies = []
    lock = threading.Lock()

    def session(n):
        try:
            with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as smtp:
                smtp.ehlo()
                for i in range(PER_SESSION):
                    to = "%s@example.test" % names[(n + i) % USERS]
                    smtp.mail("load@far.test")
                    smtp.rcpt(to)
                    code, text = smtp.data("Subject: load %d.%d\r\nTo: %s\r\n\r\n%s" % (n, i, to, BODY))
                    with lock:
                        replies.append((code, text))
        except (OSError, smtplib.SMTPException) as e:
            with lock:
                failures.append("session %d: %r" % (n, e))

    try:
        if not server.start():
            sys.exit("the server did not start")
        threads = [threading.Thread(target=session, args=(n,), daemon=True) for n in range(SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(90)
        refused = [r for r in replies if r[0] != 250]
        ok = not failures and not refused and len(replies) == SESSIONS * PER_SESSION
        print(("ok   " if ok else "FAIL ") + "%d of %d messages answered 250 (%s %s)" %
              (len(replies) - len(refused), SESSIONS * PER_SESSION, failures[:3], refused[:3]), flush=True)

        def delivered():
            total = sum(len(pelmora_env.mailbox("%s@example.test" % n, "pw", server.pop3)) for n in names)
            return total if total >= SESSIONS * PER_SESSION else None
        total = pelmora_env.wait_for(delivered, 60, step=0.2)
        print(("ok   " if total else "FAIL ") + "every message reached its box", flush=True)
        if not ok or not total:
            print("--- server log ---\n" + server.log()[-4000:])
            sys.exit(1)
    finally:
        server.close()


if __name__ == "__main__":
    main()
