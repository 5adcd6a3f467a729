#!/usr/bin/env python3
"""Several server instances on one store, beside a private Postfix and
Dovecot: SMTP accept and end-to-end rates with 1, 2 and 3 instances.

Usage: bench/multi_instance_bench.py BUILD_FOLDER [RUNS] [MESSAGES] [SESSIONS] [USERS]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store (see
end_to_end_bench.py). Runs as root (Postfix starts only so). Each run
starts fresh servers: 1 instance (the default one), 2 and 3 instances
(General\\InstanceName a, b, c, each with its own settings file and ports)
on one store, and Postfix with Dovecot; MESSAGES messages of about 2 KB go
to USERS local users round robin over SESSIONS parallel SMTP connections
spread over the instances' ports, as fast as they are taken. Measured:
messages accepted per second (until the last 250) and end to end (until
POP3 shows every message). The four set-ups alternate in each run; the
medians of the runs and their ratios to Postfix are printed. Run it
pinned, every server on the same cores:
  taskset -c 2-7 bench/multi_instance_bench.py build/release 5
Bounded: a run gives up after 10 minutes.
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import end_to_end_bench  # noqa: E402
import pelmora_env  # noqa: E402


class Instances:
    """`count` pelmora instances on one store (one: the default instance)."""

    def __init__(self, build, names, count):
        self.name = "pelmora x%d" % count
        self.server = pelmora_env.Server(build, boxes=[("example.test", n, "pw") for n in names])
        self.instances = []
        if count == 1:
            if not self.server.start():
                sys.exit("the server did not start")
            self.smtp_ports, self.pop3 = [self.server.smtp], self.server.pop3
            return
        for label in "abc"[:count]:
            instance = pelmora_env.Instance(self.server, label)
            self.instances.append(instance)
            if not instance.start():
                self.close()
                sys.exit("instance %s did not start" % label)
        self.smtp_ports = [i.smtp for i in self.instances]
        self.pop3 = self.instances[0].pop3

    def login(self, user):
        return "%s@example.test" % user, "pw"

    def close(self):
        for instance in self.instances:
            instance.stop()
        self.server.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    messages = int(sys.argv[3]) if len(sys.argv) > 3 else 600
    sessions = int(sys.argv[4]) if len(sys.argv) > 4 else 12
    users = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    names = ["user%d" % i for i in range(users)]
    sides = [("pelmora x1", lambda: Instances(build, names, 1)), ("pelmora x2", lambda: Instances(build, names, 2)),
             ("pelmora x3", lambda: Instances(build, names, 3)),
             ("postfix+dovecot", lambda: end_to_end_bench.Theirs(build, names))]
    accept = {name: [] for name, _ in sides}
    e2e = {name: [] for name, _ in sides}
    for _ in range(runs):
        for name, make in sides:
            side = make()
            try:
                rate, _, accepted = end_to_end_bench.throughput(side, names, messages, sessions)
            finally:
                side.close()
            accept[name].append(accepted)
            e2e[name].append(rate)
    peer = "postfix+dovecot"
    print("cores %d, %d interleaved runs of %d messages to %d users over %d sessions (shared machine)" %
          (os.cpu_count(), runs, messages, users, sessions))
    print("| set-up | accepted msg/s | ratio to Postfix | end to end msg/s | ratio to Postfix+Dovecot |")
    print("|---|---|---|---|---|")
    for name, _ in sides:
        a, e = statistics.median(accept[name]), statistics.median(e2e[name])
        print("| %s | %.0f (%s) | %.2f | %.0f (%s) | %.2f |" %
              (name, a, ", ".join("%.0f" % v for v in accept[name]), a / statistics.median(accept[peer]),
               e, ", ".join("%.0f" % v for v in e2e[name]), e / statistics.median(e2e[peer])))


if __name__ == "__main__":
    main()
