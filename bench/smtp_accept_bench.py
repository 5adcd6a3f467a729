#!/usr/bin/env python3
"""Messages accepted per second by the SMTP server, beside a private Postfix.

Usage: bench/smtp_accept_bench.py BUILD_FOLDER [RUNS] [MESSAGES] [SESSIONS,...]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store, e.g.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
  cmake --build build/release --target pelmora vaultry-store

Runs as root (Postfix starts only so). For each number of parallel sessions
(default 1, 20 and 50) it sends MESSAGES messages of 2 KB with smtp-source
(Debian package postfix), RUNS times, alternating between our server and a
private Postfix that queues and delivers them into Maildirs (both with
their default durability: a 250 means the message is on the disk), and
prints the medians and their ratio. Then one more run of each at 1 and at
20 sessions counts the sync calls per message of each server (fsync,
fdatasync, syncfs, sync, sync_file_range and msync, one each) by the
kernel's syscall tracepoints (perf stat; strace where perf cannot), which
do not slow the servers. Run it pinned, both stacks on the same cores:
  taskset -c 2-7 bench/smtp_accept_bench.py build/release
Both stacks keep their mail in temporary folders: TMPDIR chooses the file
system (e.g. one with a journal).
Everything it starts ends with it.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import pelmora_env  # noqa: E402
import peers  # noqa: E402

SMTP_SOURCE = shutil.which("smtp-source") or "/usr/sbin/smtp-source"


def timed_source(port, messages, sessions):
    start = time.monotonic()
    subprocess.run([SMTP_SOURCE, "-s", str(sessions), "-m", str(messages), "-l", "2048",
                    "-f", "bench@example.test", "-t", "user@example.test", "127.0.0.1:%d" % port],
                   check=True, timeout=600)
    return messages / (time.monotonic() - start)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    messages = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    session_counts = [int(n) for n in sys.argv[4].split(",")] if len(sys.argv) > 4 else [1, 20, 50]
    # No routing: the in-box only fills, as Postfix's queue does with its
    # delivery running beside it.
    server = pelmora_env.Server(build, boxes=[("example.test", "user", "pw")], general={"NoRoute": 1})
    postfix = peers.Postfix(["user"])
    try:
        if not server.start():
            sys.exit("the server did not listen")
        if not postfix.start():
            sys.exit("postfix did not listen")
        print("cores %d, %d interleaved runs of %d messages of 2 KB (shared machine)" % (os.cpu_count(), runs, messages))
        for sessions in session_counts:
            ours, peer = [], []
            for _ in range(runs):
                ours.append(timed_source(server.smtp, messages, sessions))
                peer.append(timed_source(postfix.smtp, messages, sessions))
            o, p = statistics.median(ours), statistics.median(peer)
            print("%2d sessions: pelmora %.0f msg/s, postfix %.0f msg/s, ratio %.2f  (runs: %s | %s)" %
                  (sessions, o, p, o / p, ", ".join("%.0f" % r for r in ours), ", ".join("%.0f" % r for r in peer)))
        counted = min(messages, 1000)
        for sessions in (1, 20):
            _, ours, each = peers.count_syncs(server.proc.pid, lambda: timed_source(server.smtp, counted, sessions))
            _, theirs, _ = peers.count_syncs(postfix.master_pid(), lambda: timed_source(postfix.smtp, counted, sessions))
            print("sync calls per message at %d sessions (%s; %d messages): pelmora %.2f (%s), postfix %.2f" %
                  (sessions, ", ".join(peers.SYNC_CALLS), counted, ours / counted,
                   ", ".join("%s %d" % kv for kv in each.items() if kv[1]), theirs / counted))
    finally:
        server.close()
        postfix.close()


if __name__ == "__main__":
    main()
