#!/usr/bin/env python3
"""Messages accepted per second by the SMTP server, beside Postfix's smtp-sink.

Usage: bench/smtp_accept_bench.py BUILD_FOLDER [RUNS] [MESSAGES] [SESSIONS]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store, e.g.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
  cmake --build build/release --target pelmora vaultry-store

Each run sends MESSAGES messages of 2 KB over SESSIONS parallel sessions with
smtp-source (Debian package postfix), once to our server on 127.0.0.1 and
once to smtp-sink on 127.0.0.2, which accepts and discards. It prints the
median rate of each and their ratio. Everything it starts ends with it.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import pelmora_env  # noqa: E402

SMTP_SOURCE = shutil.which("smtp-source") or "/usr/sbin/smtp-source"
SMTP_SINK = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"


def timed_source(target, messages, sessions):
    start = time.monotonic()
    subprocess.run([SMTP_SOURCE, "-s", str(sessions), "-m", str(messages), "-l", "2048",
                    "-f", "bench@example.test", "-t", "user@example.test", target],
                   check=True, timeout=600)
    return messages / (time.monotonic() - start)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    messages = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    sessions = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    # No routing: the in-box only fills.
    server = pelmora_env.Server(build, boxes=[("example.test", "user", "pw")], general={"NoRoute": 1})
    sink = None
    try:
        if not server.start():
            sys.exit("the server did not listen")
        port = server.smtp

        sink_port = pelmora_env.free_port("127.0.0.2")
        # As root, smtp-sink wants an account to run as.
        as_user = ["-u", "postfix"] if os.geteuid() == 0 else []
        sink = subprocess.Popen([SMTP_SINK] + as_user + ["127.0.0.2:%d" % sink_port, "100"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not pelmora_env.wait_listening(sink_port, host="127.0.0.2"):
            sys.exit("smtp-sink did not listen")

        ours, peer = [], []
        for _ in range(runs):
            ours.append(timed_source("127.0.0.1:%d" % port, messages, sessions))
            peer.append(timed_source("127.0.0.2:%d" % sink_port, messages, sessions))
        o, p = statistics.median(ours), statistics.median(peer)
        print("cores %d, %d runs of %d messages of 2 KB over %d sessions (shared machine)" %
              (os.cpu_count(), runs, messages, sessions))
        print("pelmora   median %.0f messages/s  (runs: %s)" % (o, ", ".join("%.0f" % r for r in ours)))
        print("smtp-sink median %.0f messages/s  (runs: %s)" % (p, ", ".join("%.0f" % r for r in peer)))
        print("ratio pelmora/smtp-sink %.3f" % (o / p))
    finally:
        server.close()
        if sink is not None:
            pelmora_env.stop(sink)


if __name__ == "__main__":
    main()
