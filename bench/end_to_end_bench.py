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
connections (python3's smtplib) as fast as they are taken, and measures
the time from the first connection until POP3 shows every message in its
box; meanwhile a poller logs into each box by POP3 in turn, so that each
message's time from its 250 until POP3 shows it is known too (a box's
k-th message shows when its count reaches k; its 250s are taken in
order). Runs alternate between our server and Postfix with Dovecot. Then,
on each side, 20 messages are sent one at a time and POP3 is polled until
each is visible. Prints the medians and the ratios, and the median and
95th percentile of the arrival-to-visible times with the senders flat
out. Run it pinned, both stacks on the same cores:
  taskset -c 2-7 bench/end_to_end_bench.py build/release
TMPDIR chooses the file system both stacks keep their mail on. Bounded: a
run gives up after 10 minutes.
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


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def throughput(side, names, messages, sessions):
    """(messages per second, each message's seconds from its 250 until
    POP3 showed it, messages accepted per second). The sessions go to the
    side's SMTP ports (`smtp_ports`, else its one `smtp`) in turn."""
    ports = side.smtp_ports if hasattr(side, "smtp_ports") else [side.smtp]
    counter = iter(range(messages))
    lock = threading.Lock()
    errors = []
    accepted = {n: [] for n in names}  # each box's 250 times
    shown = {n: [] for n in names}     # when each box's k-th message showed

    def sender(port):
        try:
            with smtplib.SMTP("127.0.0.1", port, timeout=60) as smtp:
                while True:
                    with lock:
                        n = next(counter, None)
                    if n is None:
                        return
                    user = names[n % len(names)]
                    to = "%s@example.test" % user
                    smtp.sendmail("bench@far.test", [to], message(n, to))
                    at = time.monotonic()
                    with lock:
                        accepted[user].append(at)
        except Exception as e:  # reported after the run
            errors.append(e)

    def poller():
        while time.monotonic() - start < BOUND and sum(len(v) for v in shown.values()) < messages:
            for user in names:
                count = box_count(side, user)
                now = time.monotonic()
                while len(shown[user]) < count:
                    shown[user].append(now)

    start = time.monotonic()
    threads = [threading.Thread(target=sender, args=(ports[i % len(ports)],)) for i in range(sessions)]
    watch = threading.Thread(target=poller)
    watch.start()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        sys.exit("sending to %s failed: %r" % (side.name, errors[0]))
    watch.join()
    if sum(len(v) for v in shown.values()) < messages:
        sys.exit("not every message reached its box within the bound (%s)" % side.name)
    rate = messages / (max(max(v) for v in shown.values() if v) - start)
    accept_rate = messages / (max(max(v) for v in accepted.values() if v) - start)
    delays = []
    for user in names:
        for at, seen in zip(sorted(accepted[user]), shown[user]):
            delays.append(max(0.0, seen - at))
    return rate, delays, accept_rate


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
    medians = {Ours.name: [], Theirs.name: []}
    p95s = {Ours.name: [], Theirs.name: []}
    for _ in range(runs):
        for kind in (Ours, Theirs):
            side = kind(build, names)
            try:
                rate, delays, _ = throughput(side, names, messages, sessions)
                rates[kind.name].append(rate)
                medians[kind.name].append(percentile(delays, 0.5))
                p95s[kind.name].append(percentile(delays, 0.95))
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
    for name in (Ours.name, Theirs.name):
        print("%s, senders flat out, from the 250 until POP3 shows it: median %.0f ms, 95th percentile %.0f ms"
              " (medians of the runs; runs' 95th percentiles: %s)" %
              (name, statistics.median(medians[name]) * 1000, statistics.median(p95s[name]) * 1000,
               ", ".join("%.0f" % (v * 1000) for v in p95s[name])))
    lo, lp = statistics.median(delays[Ours.name]), statistics.median(delays[Theirs.name])
    print("from the 250 until POP3 shows it, one at a time, median of 20: pelmora %.0f ms, postfix+dovecot %.0f ms" %
          (lo * 1000, lp * 1000))


if __name__ == "__main__":
    main()
