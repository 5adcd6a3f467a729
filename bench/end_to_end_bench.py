#!/usr/bin/env python3
"""End to end, beside a private Postfix and Dovecot: SMTP in until every
message is visible by POP3, and the time from one message's 250 until POP3
shows it.

Usage: bench/end_to_end_bench.py BUILD_FOLDER [RUNS] [MESSAGES] [SESSIONS] [USERS]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store, e.g.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
  cmake --build build/release --target pelmora vaultry-store

Runs as root (Postfix starts only so). Both sides run with their default
settings. Each run starts fresh servers, sends MESSAGES messages of about
2 KB to USERS local users round robin over SESSIONS parallel SMTP
connections (python3's smtplib) and measures the time from the first
connection until POP3 shows every message in its box; runs alternate
between our server and Postfix with Dovecot. Then, on each side, 20
messages are sent one at a time and POP3 is polled until each is visible.
Prints the medians and the ratios. Bounded: a run gives up after 10 minutes.
"""
import os
import poplib
import smtplib
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import pelmora_env  # noqa: E402
import peers  # noqa: E402

BOUND = 600.0
BODY = ("x" * 76 + "\r\n") * 26


class Ours:
    name = "pelmora"

    def __init__(self, build, names):
        self.server = pelmora_env.Server(build, boxes=[("example.test", n, "pw") for n in names])
        if not self.server.start():
            sys.exit("the server did not start")
        self.smtp, self.pop3 = self.server.smtp, self.server.pop3

    def login(self, user):
        return "%s@example.test" % user, "pw"

    def close(self):
        self.server.close()


class Theirs:
    name = "postfix+dovecot"

    def __init__(self, build, names):
        self.postfix = peers.Postfix(names)
        self.dovecot = peers.Dovecot("pop3", self.postfix.mail)
        if not self.postfix.start() or not self.dovecot.start():
            self.close()
            sys.exit("postfix or dovecot did not start")
        self.smtp, self.pop3 = self.postfix.smtp, self.dovecot.port

    def login(self, user):
        return user, "pass"

    def close(self):
        self.dovecot.close()
        self.postfix.close()


def box_count(side, user):
    name, password = side.login(user)
    pop = poplib.POP3("127.0.0.1", side.pop3, timeout=30)
    try:
        pop.user(name)
        pop.pass_(password)
        return pop.stat()[0]
    except poplib.error_proto:
        return 0  # Dovecot: no Maildir yet
    finally:
        pop.quit()


def message(n, to):
    return "Subject: bench %d\r\nTo: %s\r\n\r\n%s" % (n, to, BODY)


def throughput(side, names, messages, sessions):
    counter = iter(range(messages))
    lock = threading.Lock()
    errors = []

    def sender():
        try:
            with smtplib.SMTP("127.0.0.1", side.smtp, timeout=60) as smtp:
                while True:
                    with lock:
                        n = next(counter, None)
                    if n is None:
                        return
                    to = "%s@example.test" % names[n % len(names)]
                    smtp.sendmail("bench@far.test", [to], message(n, to))
        except Exception as e:  # reported after the run
            errors.append(e)

    start = time.monotonic()
    threads = [threading.Thread(target=sender) for _ in range(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        sys.exit("sending to %s failed: %r" % (side.name, errors[0]))
    while time.monotonic() - start < BOUND:
        if sum(box_count(side, n) for n in names) >= messages:
            return messages / (time.monotonic() - start)
        time.sleep(0.05)
    sys.exit("not every message reached its box within the bound (%s)" % side.name)


def latencies(side, user, count):
    """Seconds from each message's 250 until POP3 shows it, one at a time."""
    found = box_count(side, user)
    result = []
    with smtplib.SMTP("127.0.0.1", side.smtp, timeout=60) as smtp:
        for n in range(count):
            to = "%s@example.test" % user
            smtp.sendmail("bench@far.test", [to], message(n, to))
            accepted = time.monotonic()
            while box_count(side, user) <= found:
                if time.monotonic() - accepted > 60:
                    sys.exit("a message did not show within a minute (%s)" % side.name)
                time.sleep(0.005)
            result.append(time.monotonic() - accepted)
            found += 1
    return result


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    messages = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    sessions = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    users = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    names = ["user%d" % i for i in range(users)]
    rates = {Ours.name: [], Theirs.name: []}
    for _ in range(runs):
        for kind in (Ours, Theirs):
            side = kind(build, names)
            try:
                rates[kind.name].append(throughput(side, names, messages, sessions))
            finally:
                side.close()
    delays = {}
    for kind in (Ours, Theirs):
        side = kind(build, names)
        try:
            delays[kind.name] = latencies(side, names[0], 20)
        finally:
            side.close()
    o, p = statistics.median(rates[Ours.name]), statistics.median(rates[Theirs.name])
    print("cores %d, %d interleaved runs of %d messages to %d users over %d sessions (shared machine)" %
          (os.cpu_count(), runs, messages, users, sessions))
    print("end to end: pelmora %.0f msg/s, postfix+dovecot %.0f msg/s, ratio %.2f  (runs: %s | %s)" %
          (o, p, o / p, ", ".join("%.0f" % r for r in rates[Ours.name]),
           ", ".join("%.0f" % r for r in rates[Theirs.name])))
    lo, lp = statistics.median(delays[Ours.name]), statistics.median(delays[Theirs.name])
    print("from the 250 until POP3 shows it, median of 20: pelmora %.0f ms, postfix+dovecot %.0f ms" %
          (lo * 1000, lp * 1000))


if __name__ == "__main__":
    main()
