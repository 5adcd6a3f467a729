#!/usr/bin/env python3
"""One message posted to a mailing list of 10,000 members, beside a private
Postfix expanding an alias of as many addresses.

Usage: bench/list_post_bench.py BUILD_FOLDER [RUNS] [MEMBERS]

BUILD_FOLDER holds an optimised build with the benchmarks, e.g.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF
  cmake --build build/release --target list_post_bench

Ours: bench/list_post_bench times the router's list step from its start
until one envelope per member lies in the store's in-box (every envelope
on the disk), RUNS posts in a row to one list. The peer: a private Postfix
whose virtual alias names the same number of addresses (at a domain it
only queues for); the time from the end of the message's DATA until its
250, which Postfix sends once its queue file holds every recipient of the
expansion (fsynced). Both medians and their ratio are printed. Runs as
root (Postfix starts only so); everything it starts ends with it.
"""
import os
import re
import smtplib
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import peers  # noqa: E402


def ours(build, runs, members):
    result = subprocess.run([os.path.join(build, "bench", "list_post_bench"), str(members), str(runs)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=3600)
    print(result.stdout, end="")
    if result.returncode != 0:
        sys.exit("list_post_bench failed")
    return [float(m) for m in re.findall(r"queued in ([0-9.]+) s", result.stdout)]


def peer(runs, members):
    postfix = peers.Postfix([])
    try:
        alias = os.path.join(postfix.etc, "valias")
        with open(alias, "w") as f:
            f.write("list@example.test " + ",".join("member%d@far.test" % i for i in range(members)) + "\n")
        with open(os.path.join(postfix.etc, "main.cf"), "a") as f:
            f.write("virtual_alias_maps = texthash:%s\n" % alias)
            f.write("virtual_alias_expansion_limit = %d\n" % (members + 100))
            f.write("duplicate_filter_limit = %d\n" % (members + 100))
            # Mail for other hosts only waits in the queue.
            f.write("defer_transports = smtp\n")
        if not postfix.start():
            sys.exit("postfix did not listen")
        body = "From: kim@else.test\r\nTo: list@example.test\r\nSubject: One post\r\n\r\n" + "x" * 2000 + "\r\n"
        times = []
        for run in range(runs):
            with smtplib.SMTP("127.0.0.1", postfix.smtp, timeout=600) as client:
                client.ehlo("bench.test")
                client.mail("kim@else.test")
                client.rcpt("list@example.test")
                client.putcmd("data")
                code, _ = client.getreply()
                if code != 354:
                    sys.exit("postfix refused DATA")
                start = time.monotonic()
                client.send((body + ".\r\n").encode())
                code, reply = client.getreply()
                seconds = time.monotonic() - start
            if code != 250:
                sys.exit("postfix refused the message: %s" % reply)
            print("peer run %d: %d recipients queued in %.3f s" % (run + 1, members, seconds))
            times.append(seconds)
        return times
    finally:
        postfix.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    members = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    print("cores %d, %d runs, one post to %d members (shared machine)" % (os.cpu_count(), runs, members))
    ours_times = ours(build, runs, members)
    peer_times = peer(runs, members)
    a, b = statistics.median(ours_times), statistics.median(peer_times)
    print("median: ours %.3f s, Postfix %.3f s, ratio ours/Postfix %.2f" % (a, b, a / b if b > 0 else float("inf")))


if __name__ == "__main__":
    main()
