#!/usr/bin/env python3
"""Messages per second end to end: SMTP in, the router, the users' boxes.

Usage: bench/end_to_end_bench.py BUILD_FOLDER [RUNS] [MESSAGES] [SESSIONS] [USERS]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store, e.g.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
  cmake --build build/release --target pelmora vaultry-store

Each run starts a fresh server (the route pass every 500 ms), sends MESSAGES
messages of about 2 KB to USERS local users round robin over SESSIONS
parallel SMTP connections (python3's smtplib), and measures the time from
the first connection until every message is in its box, as POP3 sees it.
Prints the median rate. Bounded: a run gives up after 10 minutes.
"""
import os
import poplib
import smtplib
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import pelmora_env  # noqa: E402

BOUND = 600.0
BODY = ("x" * 76 + "\r\n") * 26


def box_count(port, user):
    pop = poplib.POP3("127.0.0.1", port, timeout=30)
    try:
        pop.user(user)
        pop.pass_("pw")
        return pop.stat()[0]
    finally:
        pop.quit()


def one_run(build, messages, sessions, users):
    names = ["user%d" % i for i in range(users)]
    server = pelmora_env.Server(build, boxes=[("example.test", n, "pw") for n in names],
                                general={"RouteSchedule": 500})
    try:
        if not server.start():
            sys.exit("the server did not start")
        counter = iter(range(messages))
        lock = threading.Lock()
        errors = []

        def sender():
            try:
                with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as smtp:
                    while True:
                        with lock:
                            n = next(counter, None)
                        if n is None:
                            return
                        to = "%s@example.test" % names[n % users]
                        smtp.sendmail("bench@far.test", [to],
                                      "Subject: bench %d\r\nTo: %s\r\n\r\n%s" % (n, to, BODY))
            except Exception as e:  # reported after the run
                errors.append(e)

        start = time.monotonic()
        threads = [threading.Thread(target=sender) for _ in range(sessions)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            sys.exit("sending failed: %r" % errors[0])
        while time.monotonic() - start < BOUND:
            if sum(box_count(server.pop3, "%s@example.test" % n) for n in names) >= messages:
                return messages / (time.monotonic() - start)
            time.sleep(0.2)
        sys.exit("not every message reached its box within the bound")
    finally:
        server.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    messages = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    sessions = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    users = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    rates = [one_run(build, messages, sessions, users) for _ in range(runs)]
    print("cores %d, %d runs of %d messages to %d users over %d sessions (shared machine)" %
          (os.cpu_count(), runs, messages, users, sessions))
    print("end to end median %.0f messages/s  (runs: %s)" %
          (statistics.median(rates), ", ".join("%.0f" % r for r in rates)))


if __name__ == "__main__":
    main()
