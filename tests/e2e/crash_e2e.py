#!/usr/bin/env python3
"""A crash under load loses no acknowledged mail.

Usage: crash_e2e.py BUILD_FOLDER [ROUNDS]

pelmora runs on a store of its own. In each round (five by default) a few
python clients send messages with unique ids over SMTP and record which
were answered 250; at a random moment the server is killed with SIGKILL,
then started again on the same store. At the end the router has delivered
everything into the box, and:
  - every message acknowledged with 250 is in the box;
  - no message is there twice (no envelope doubled);
  - every index of the store passes vaultry-cdxcheck.
The load is bounded in time and count; only processes started here are
signalled.
"""
import glob
import os
import random
import re
import signal
import smtplib
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "crash-secret"
CLIENTS = 3
ROUND_LOAD = (1.0, 3.0)  # seconds of load before the kill
PER_CONNECTION = 5       # messages sent on one connection


class Load:
    """Clients sending numbered messages until stopped; acked ids kept."""

    def __init__(self, port, round_number, counter):
        self.port = port
        self.round = round_number
        self.counter = counter
        self.acked = set()
        self.lock = threading.Lock()
        self.stopping = False
        self.threads = [threading.Thread(target=self.client, daemon=True) for _ in range(CLIENTS)]
        for t in self.threads:
            t.start()

    def next_id(self):
        with self.lock:
            self.counter[0] += 1
            return "r%d-m%d" % (self.round, self.counter[0])

    def client(self):
        end = time.monotonic() + 30  # never longer than this, whatever happens
        while not self.stopping and time.monotonic() < end:
            try:
                smtp = smtplib.SMTP("127.0.0.1", self.port, timeout=10)
                for _ in range(PER_CONNECTION):
                    if self.stopping:
                        break
                    mid = self.next_id()
                    body = ("From: load@far.test\r\nTo: crash@example.test\r\nSubject: crash %s\r\n"
                            "X-Crash-Id: %s\r\n\r\n%s\r\n" % (mid, mid, "line of text\r\n" * 20))
                    smtp.sendmail("load@far.test", ["crash@example.test"], body.encode())
                    with self.lock:
                        self.acked.add(mid)
                smtp.quit()
            except (OSError, smtplib.SMTPException):
                time.sleep(0.05)

    def stop(self):
        self.stopping = True
        for t in self.threads:
            t.join(40)


def ids_in_box(server):
    found = []
    for message in pelmora_env.mailbox("crash@example.test", PASSWORD, server.pop3):
        m = re.search(rb"X-Crash-Id: (\S+)", message)
        if m:
            found.append(m.group(1).decode())
    return found


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    server = pelmora_env.Server(build, boxes=[("example.test", "crash", PASSWORD)],
                                general={"RouteSchedule": 500})
    acked = set()
    counter = [0]
    rng = random.Random(int(os.environ.get("CORVANE_CRASH_SEED", "0")) or None)
    log = ""
    try:
        for n in range(1, rounds + 1):
            if not server.start():
                check(False, "round %d: the server starts again after the kill" % n)
                break
            load = Load(server.smtp, n, counter)
            time.sleep(rng.uniform(*ROUND_LOAD))
            server.proc.send_signal(signal.SIGKILL)
            server.proc.wait(30)
            load.stop()
            acked |= load.acked
            print("round %d: %d acknowledged so far" % (n, len(acked)), flush=True)
        check(len(acked) > 0, "the load got messages through (%d)" % len(acked))
        check(server.start(), "the server starts on the store after the last kill")

        def settled():
            ids = ids_in_box(server)
            return ids if acked <= set(ids) else None
        ids = pelmora_env.wait_for(settled, 120, step=1) or ids_in_box(server)
        missing = sorted(acked - set(ids))
        doubled = sorted({i for i in ids if ids.count(i) > 1})
        check(not missing, "every acknowledged message is in the box (%d missing: %s)" % (len(missing), missing[:5]))
        check(not doubled, "no message is there twice (%s)" % doubled[:5])
    finally:
        log = server.log()
        code = pelmora_env.stop(server.proc) if server.proc is not None else 0
        indexes = glob.glob(os.path.join(server.spool, "*.cdx"))
        checker = os.path.join(build, "tables", "vaultry-cdxcheck")
        bad = []
        for index in indexes:
            r = subprocess.run([checker, index], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=60)
            if r.returncode != 0:
                bad.append("%s: %s" % (os.path.basename(index), r.stdout.strip()[:300]))
        server.close()
    check(code == 0, "the server stopped cleanly at the end")
    check(indexes and not bad, "every index of the store passes the check (%s)" % bad)
    if failures:
        print("--- server log ---\n" + log[-6000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
