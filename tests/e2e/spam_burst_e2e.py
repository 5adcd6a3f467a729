#!/usr/bin/env python3
"""A burst of spam sent while the router's passes run: every message is
scanned before it is routed, whenever it arrived.

Usage: spam_burst_e2e.py BUILD_FOLDER

pelmora routes every 100 ms; the in-box's spam word list (written as the
console writes it, "B0000001.spamscan") moves every message holding its
word into the box "trap", and a virus scanner command (a script that takes
a moment for each part, as real scanners do, and notes each) sees the rest.
Ten smtplib sessions send 50 such messages to alice at once, with ten
clean ones to bob among them, so that most of them arrive while a pass is
under way (the log shows passes that began before a message was accepted
and ended after). Every spam message must end in the trap and none in
alice's box, each with its log line; every clean one reaches bob after the
virus scanner saw it. Every wait is bounded; only processes started here
are signalled.
"""
import os
import re
import smtplib
import struct
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

WORD = "burstword"
SESSIONS = 10
PER_SESSION = 5
TOTAL = SESSIONS * PER_SESSION
SCAN_SECONDS = 0.1


def spam_list(action, data, words):
    """The word list file: version, action, data length, 260 bytes of data,
    then one word per line."""
    header = struct.pack("<III", 1, action, len(data)) + data
    return header.ljust(272, b"\0") + b"".join(w.encode() + b"\r\n" for w in words)


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    scanned = tempfile.NamedTemporaryFile(prefix="spam_burst_scanned_", delete=False).name
    scanner = scanned + ".sh"
    with open(scanner, "w") as f:
        f.write("sleep %s\ncat \"$1\" >> %s\necho >> %s\nexit 0\n" % (SCAN_SECONDS, scanned, scanned))
    server = pelmora_env.Server(build, boxes=[("example.test", user, user + "-pw") for user in ("alice", "bob", "trap")],
                                general={"RouteSchedule": 100, "EventLevel": 3},
                                extra={"VirusScanner": {"EnableScan": 1, "ID": 1, "ScanTimeout": 30000,
                                                        "ScanCommand": "/bin/sh %s" % scanner}})
    trap_id = int(server.store("show-box", "example.test", "trap").split("id: ")[1].split()[0], 16)
    with open(os.path.join(server.spool, "B0000001.spamscan"), "wb") as f:
        f.write(spam_list(2, struct.pack("<d", float(trap_id)), [WORD]))

    def box(user, password):
        try:
            return pelmora_env.mailbox(user + "@example.test", password, server.pop3)
        except Exception:  # the box is busy with the router: nothing seen this time
            return None

    errors = []

    def session(n):
        try:
            with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as smtp:
                for i in range(PER_SESSION):
                    body = "Subject: offer %d-%d\r\nFrom: s%d@far.test\r\nTo: alice@example.test\r\n\r\n" \
                           "Cheap %s today\r\n" % (n, i, n, WORD)
                    smtp.sendmail("s%d@far.test" % n, ["alice@example.test"], body)
                    if i == PER_SESSION // 2:
                        smtp.sendmail("f%d@far.test" % n, ["bob@example.test"],
                                      "Subject: minutes %d\r\nFrom: f%d@far.test\r\n\r\nclean text %d\r\n" % (n, n, n))
        except (OSError, smtplib.SMTPException) as e:
            errors.append("session %d: %s" % (n, e))

    try:
        check(server.start(), "pelmora listens")
        # The passes run while the burst comes in.
        check(bool(pelmora_env.wait_for(lambda: server.log().count("pass") >= 2, 20, step=0.1)),
              "the router's passes run")
        threads = [threading.Thread(target=session, args=(n,)) for n in range(SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        check(not errors, "every message of the burst is accepted: %s" % errors)

        moved = re.compile(r"Spam to alice@example\.test is moved into trap@example\.test")
        check(bool(pelmora_env.wait_for(lambda: len(moved.findall(server.log())) >= TOTAL, 60, step=0.2)),
              "the log moves %d messages into the trap (%d)" % (TOTAL, len(moved.findall(server.log()))))
        trapped = pelmora_env.wait_for(lambda: (lambda m: m if m is not None and len(m) >= TOTAL else None)(
            box("trap", "trap-pw")), 30, step=0.2) or []
        check(len(trapped) == TOTAL, "the trap holds all %d (%d)" % (TOTAL, len(trapped)))
        subjects = sorted(re.search(rb"Subject: (offer [0-9-]+)", m).group(1) for m in trapped)
        check(len(set(subjects)) == TOTAL, "each message once in the trap")
        alice = pelmora_env.wait_for(lambda: box("alice", "alice-pw"), 10, step=0.2)
        check(alice == [], "none reached alice unscanned (%s)" % (len(alice) if alice is not None else "box not read"))
        bob = pelmora_env.wait_for(lambda: (lambda m: m if m is not None and len(m) >= SESSIONS else None)(
            box("bob", "bob-pw")), 30, step=0.2) or []
        check(len(bob) == SESSIONS, "every clean message reaches bob (%d)" % len(bob))
        with open(scanned, errors="replace") as f:
            seen = f.read()
        check(all(("clean text %d" % n) in seen for n in range(SESSIONS)),
              "the virus scanner saw every clean message before it was delivered")
        # Some messages came in while a pass was under way: accepted between
        # the start and the end of one pass.
        during = 0
        in_pass = False
        for line in server.log().splitlines():
            if "routing pass starts" in line.lower():
                in_pass = True
            elif "routing pass ends" in line.lower():
                in_pass = False
            elif in_pass and ": accepted from " in line:
                during += 1
        print("messages accepted while a pass ran: %d" % during)
        check(during > 0, "part of the burst arrived while a pass ran")
    finally:
        log = server.log()
        stopped = server.close()
        for name in (scanned, scanner):
            os.remove(name)
    pelmora_env.finish(check, stopped, log)


if __name__ == "__main__":
    main()
