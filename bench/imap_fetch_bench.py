#!/usr/bin/env python3
"""IMAP beside Dovecot: messages per second of `FETCH 1:* BODY.PEEK[]` by
parallel imaplib sessions, and the time of SELECT plus `UID FETCH 1:*
(FLAGS)` on a large folder, for our server (pelmora with the IMAP plug-in)
and a private Dovecot on loopback, in the same run.

Usage: bench/imap_fetch_bench.py BUILD_FOLDER [options]
BUILD_FOLDER holds a Release build of pelmora, vaultry-store and the imap
plug-in (scripts/run makes build/release). Dovecot needs the Debian
packages dovecot-core and dovecot-imapd and root (it drops to user mail).

Options: --runs 3 --processes 4 --sessions 5 --messages 200 --size 4096
         --large 10000 --seconds 10
Every connection goes to 127.0.0.1; everything started here ends here.
"""
import argparse
import imaplib
import multiprocessing
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import pelmora_env  # noqa: E402
import peers  # noqa: E402


def message(i, size):
    head = "From: sender%d@example.org\r\nTo: user@example.test\r\nSubject: message %d\r\n\r\n" % (i, i)
    line = ("line of message %d " % i).ljust(76, "x") + "\r\n"
    body = (line * (size // len(line) + 1))[: max(0, size - len(head))]
    return (head + body).encode()


def fill(port, user, password, folder, count, size):
    m = imaplib.IMAP4("127.0.0.1", port, timeout=60)
    m.login(user, password)
    if folder != "INBOX":
        m.create(folder)
    for i in range(count):
        m.append(folder, None, None, message(i, size))
    m.logout()


def fetch_sessions(port, user, password, seconds, sessions, out):
    done = [0] * sessions

    def loop(k):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            m = imaplib.IMAP4("127.0.0.1", port, timeout=60)
            m.login(user, password)
            m.select("INBOX", readonly=True)
            typ, data = m.fetch("1:*", "(BODY.PEEK[])")
            done[k] += sum(1 for d in data if isinstance(d, tuple))
            m.logout()

    threads = [threading.Thread(target=loop, args=(k,)) for k in range(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put(sum(done))


def fetch_rate(port, user, password, args):
    q = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=fetch_sessions, args=(port, user, password, args.seconds, args.sessions, q))
             for _ in range(args.processes)]
    start = time.monotonic()
    for p in procs:
        p.start()
    total = sum(q.get() for _ in procs)
    for p in procs:
        p.join()
    return total / (time.monotonic() - start)


def large_select(port, user, password, folder):
    m = imaplib.IMAP4("127.0.0.1", port, timeout=120)
    m.login(user, password)
    start = time.monotonic()
    m.select(folder)
    typ, data = m.uid("FETCH", "1:*", "(FLAGS)")
    took = time.monotonic() - start
    m.logout()
    return took, len(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--processes", type=int, default=4)
    ap.add_argument("--sessions", type=int, default=5)
    ap.add_argument("--messages", type=int, default=200)
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--large", type=int, default=10000)
    ap.add_argument("--seconds", type=float, default=10)
    args = ap.parse_args()

    ours = pelmora_env.Server(os.path.abspath(args.build), boxes=[("example.test", "bench", "pass")], imap=True)
    dovecot = None
    try:
        if not ours.start():
            print("pelmora did not start")
            return 1
        dovecot = peers.Dovecot("imap")
        if not dovecot.start():
            print("dovecot did not start")
            return 1
        sides = [("ours", ours.imap, "bench"), ("dovecot", dovecot.port, "bench")]
        for name, port, user in sides:
            t = time.monotonic()
            fill(port, user, "pass", "INBOX", args.messages, args.size)
            fill(port, user, "pass", "Large", args.large, 512)
            print("%s: filled in %.1f s" % (name, time.monotonic() - t), flush=True)
        rates = {name: [] for name, _, _ in sides}
        selects = {name: [] for name, _, _ in sides}
        for run in range(args.runs):
            for name, port, user in sides:
                rate = fetch_rate(port, user, "pass", args)
                took, n = large_select(port, user, "pass", "Large")
                rates[name].append(rate)
                selects[name].append(took)
                print("run %d %s: %.0f messages/s; SELECT + UID FETCH 1:* (FLAGS) of %d: %.3f s" %
                      (run + 1, name, rate, n, took), flush=True)
        print("cores: %d (shared machine)" % os.cpu_count())
        for name in rates:
            print("median %s: %.0f messages/s, large SELECT+FETCH %.3f s" %
                  (name, statistics.median(rates[name]), statistics.median(selects[name])))
        print("ratio ours/dovecot: fetch %.2f, large SELECT+FETCH time %.2f" %
              (statistics.median(rates["ours"]) / statistics.median(rates["dovecot"]),
               statistics.median(selects["ours"]) / statistics.median(selects["dovecot"])))
    finally:
        ours.close()
        if dovecot:
            dovecot.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
