#!/usr/bin/env python3
"""Messages retrieved per second from the POP3 server by parallel poplib clients.

Usage:
  bench/pop3_fetch_bench.py BUILD_FOLDER [options]   start bench/pop3_bench_server
  bench/pop3_fetch_bench.py --port PORT [options]    use a server already running

BUILD_FOLDER holds a build made with the benchmarks, e.g.
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF
  cmake --build build/bench --target pop3_bench_server
The bench server makes a new store in a temporary folder with one user box per
client session ("user0".."userN-1" at example.test, password "secret"), each
holding --messages messages of about --size bytes, and ends when this script
does. With --port the boxes must exist on that server under the same names
(see --user and --password).

Each run starts --processes processes of --sessions threads each; every thread
owns one box and repeats whole sessions on it (USER, PASS, STAT, RETR of every
message, QUIT; nothing is deleted) until --seconds pass or it has retrieved
--limit messages. The script prints messages and megabytes per second of each
run and their median. Every connection goes to 127.0.0.1; everything it starts
ends with it.

Options: --runs 3 --processes 4 --sessions 4 --messages 20 --size 4096
         --seconds 10 --limit 20000 --user 'user%d@example.test' --password secret
"""
import argparse
import multiprocessing
import os
import poplib
import statistics
import subprocess
import sys
import threading
import time


def session_loop(port, user, password, seconds, limit):
    """Whole sessions on one box until the time or the count runs out."""
    messages = octets = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end and messages < limit:
        p = poplib.POP3("127.0.0.1", port, timeout=30)
        try:
            p.user(user)
            p.pass_(password)
            count, _ = p.stat()
            for n in range(1, count + 1):
                if time.monotonic() >= end or messages >= limit:
                    break
                _, lines, size = p.retr(n)
                messages += 1
                octets += size
            p.quit()
        except Exception:
            p.close()
            raise
    return messages, octets


def process_main(args):
    port, first_box, sessions, user, password, seconds, limit = args
    results = [None] * sessions
    errors = []

    def run(i):
        try:
            results[i] = session_loop(port, user % (first_box + i), password, seconds, limit)
        except Exception as error:  # reported by the parent
            errors.append(repr(error))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(errors))
    return sum(r[0] for r in results), sum(r[1] for r in results)


def one_run(opts, port):
    jobs = [(port, p * opts.sessions, opts.sessions, opts.user, opts.password, opts.seconds, opts.limit)
            for p in range(opts.processes)]
    start = time.monotonic()
    with multiprocessing.Pool(opts.processes) as pool:
        results = pool.map(process_main, jobs)
    elapsed = time.monotonic() - start
    messages = sum(r[0] for r in results)
    octets = sum(r[1] for r in results)
    return messages / elapsed, octets / elapsed / 1e6, messages


def start_server(build, opts):
    server = os.path.join(os.path.abspath(build), "bench", "pop3_bench_server")
    boxes = opts.processes * opts.sessions
    # The server serves at most as long as every run may take, plus set-up.
    limit = opts.runs * (opts.seconds + 60) + 120
    proc = subprocess.Popen([server, str(boxes), str(opts.messages), str(opts.size), str(limit)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        proc.kill()
        proc.wait()
        sys.exit("the bench server did not start")
    return proc, int(line.split()[1])


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("build", nargs="?")
    parser.add_argument("--port", type=int)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--processes", type=int, default=4)
    parser.add_argument("--sessions", type=int, default=4)
    parser.add_argument("--messages", type=int, default=20)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--limit", type=int, default=20000, help="messages per session thread")
    parser.add_argument("--user", default="user%d@example.test")
    parser.add_argument("--password", default="secret")
    opts = parser.parse_args()
    if (opts.build is None) == (opts.port is None):
        sys.exit(__doc__)
    opts.runs = max(1, min(opts.runs, 20))
    opts.seconds = max(1.0, min(opts.seconds, 120.0))

    proc = None
    try:
        if opts.port is None:
            proc, port = start_server(opts.build, opts)
        else:
            port = opts.port
        rates = []
        for run in range(opts.runs):
            per_second, mb_per_second, messages = one_run(opts, port)
            rates.append(per_second)
            print("run %d: %d messages, %.0f messages/s, %.1f MB/s" % (run + 1, messages, per_second, mb_per_second))
        print("cores %d, %d processes x %d sessions, %d messages of %d bytes per box (shared machine)" %
              (os.cpu_count(), opts.processes, opts.sessions, opts.messages, opts.size))
        print("median %.0f messages/s" % statistics.median(rates))
    finally:
        if proc is not None:
            proc.stdin.close()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    main()
