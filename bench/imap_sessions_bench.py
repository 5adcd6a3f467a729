#!/usr/bin/env python3
"""IMAP listings by many sessions at once, and the warm listing, beside
Dovecot: our server's memory while ten sessions list a folder of 100,000
messages and after they end, and the time of a listing answered from what
each server keeps, interleaved with Dovecot's in the same run.

Folders of 4 KB messages as bench/imap_fetch_bench.py --listing makes
them (multipart, with Date, From, To, Cc, Subject and Message-ID):
APPENDed to ours, written into Dovecot's Maildir.

Memory (ours): the server is restarted on the filled store; one session
lists the biggest folder (EXAMINE, FETCH 1:* ENVELOPE, FETCH 1:*
BODYSTRUCTURE: the header cache at its budget), then SESSIONS sessions
(processes) at once each EXAMINE it and FETCH 1:* ENVELOPE twice. VmRSS
is sampled every 0.2 s meanwhile (its peak, and VmHWM); then read 5 s,
70 s and IDLE_WAIT seconds (12 minutes: the cache's idle time and a
sweep) after the sessions ended.

Warm listing: for each folder size each side lists the folder once
untimed (both make what they keep: Dovecot its index and cache files),
then RUNS times, the first side alternating, a new session of each
EXAMINEs it and times FETCH 1:* ENVELOPE and FETCH 1:* ALL (FLAGS,
INTERNALDATE, RFC822.SIZE and ENVELOPE). Medians, and the ratios
Dovecot's time over ours (above 1: ours is faster).

Usage: bench/imap_sessions_bench.py BUILD_FOLDER [--sizes 10000,100000]
       [--sessions 10] [--runs 7] [--idle-wait 720] [--skip-memory]
BUILD_FOLDER holds a Release build of pelmora, vaultry-store and the imap
plug-in; Dovecot needs dovecot-core and dovecot-imapd and root. Run it
pinned: `taskset -c 2-7 bench/imap_sessions_bench.py build/release`.
Every connection goes to 127.0.0.1; everything started here ends here.
"""
import argparse
import multiprocessing
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from imap_fetch_bench import USER, PASSWORD, both_servers, timed  # noqa: E402
from imap_raw import RawImap  # noqa: E402
from imap_restart_bench import fill_both, memory, restart_ours  # noqa: E402

WARM_OPS = (("ENVELOPE", "FETCH 1:* ENVELOPE"), ("ALL", "FETCH 1:* ALL"))
BOUND_MB = 256


def session_listing(port, folder, ready, go, out):
    """One of the sessions at once: EXAMINE, then (when all are in) FETCH
    1:* ENVELOPE twice; its seconds and the lines of the second."""
    c = RawImap(port, timeout=3600)
    c.login(USER, PASSWORD)
    c.command("EXAMINE " + folder)
    ready.put(1)
    go.wait()
    first, _ = timed(c, "FETCH 1:* ENVELOPE")
    second, got = timed(c, "FETCH 1:* ENVELOPE")
    out.put((first, second, sum(1 for g in got if b" FETCH " in g[:20])))
    c.command("LOGOUT")
    c.close()


class PeakSampler:
    """VmRSS of the process every 0.2 s in a thread: its peak, in MB."""

    def __init__(self, pid):
        self.pid, self.peak, self.stopping = pid, 0.0, False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stopping:
            self.peak = max(self.peak, memory(self.pid)[0])
            time.sleep(0.2)

    def stop(self):
        self.stopping = True
        self.thread.join()
        return self.peak


def memory_phase(ours, folder, count, sessions, idle_wait):
    restart_ours(ours)
    pid = ours.proc.pid
    rows = [("after the start",) + memory(pid)]
    c = RawImap(ours.imap, timeout=3600)
    assert c.login(USER, PASSWORD)
    c.command("EXAMINE " + folder)
    took = [timed(c, command)[0] for command in ("FETCH 1:* ENVELOPE", "FETCH 1:* BODYSTRUCTURE")]
    c.command("LOGOUT")
    c.close()
    rows.append(("one session listed %d (ENVELOPE %.1f s, BODYSTRUCTURE %.1f s)" % (count, *took),) + memory(pid))
    go, ready, out = multiprocessing.Event(), multiprocessing.Queue(), multiprocessing.Queue()
    procs = [multiprocessing.Process(target=session_listing, args=(ours.imap, folder, ready, go, out))
             for _ in range(sessions)]
    sampler = PeakSampler(pid)
    for p in procs:
        p.start()
    # Every session in and its folder examined: the views are held.
    for _ in procs:
        ready.get(timeout=600)
    time.sleep(1)
    rows.append(("%d sessions examined it" % sessions,) + memory(pid))
    start = time.monotonic()
    go.set()
    results = [out.get(timeout=7200) for _ in procs]
    for p in procs:
        p.join()
    wall = time.monotonic() - start
    peak = sampler.stop()
    rows.append(("%d sessions listed it twice (%.0f s)" % (sessions, wall),) + memory(pid))
    ended = time.monotonic()
    for after in (5, 70, idle_wait):
        time.sleep(max(0.0, ended + after - time.monotonic()))
        rows.append(("sessions ended, %d s later" % after,) + memory(pid))
    print("%d sessions, each FETCH 1:* ENVELOPE first / second (s): %s; lines of each second: %s" % (
        sessions, ", ".join("%.1f / %.1f" % (a, b) for a, b, _ in results),
        sorted(set(n for _, _, n in results))))
    print("our server's memory (MB; the bound %d, the peak of VmRSS sampled every 0.2 s while the %d sessions "
          "ran: %.1f):" % (BOUND_MB, sessions, peak))
    print("| when | VmRSS | VmHWM |")
    print("|---|---|---|")
    for when, rss, hwm in rows:
        print("| %s | %.1f | %.1f |" % (when, rss, hwm), flush=True)


def warm_times(port, folder):
    c = RawImap(port, timeout=3600)
    assert c.login(USER, PASSWORD)
    c.command("EXAMINE " + folder)
    times = {name: timed(c, command)[0] for name, command in WARM_OPS}
    c.command("LOGOUT")
    c.close()
    return times


def warm_phase(sides, sizes, runs):
    print("| folder | operation | ours | Dovecot | ratio | runs: ours | Dovecot |")
    print("|---|---|---|---|---|---|---|")
    for n in sizes:
        folder = "List%d" % n
        for _, port in sides:
            warm_times(port, folder)  # untimed: both make what they keep
        got = {name: {op: [] for op, _ in WARM_OPS} for name, _ in sides}
        for run in range(runs):
            for name, port in (sides if run % 2 == 0 else sides[::-1]):
                for op, t in warm_times(port, folder).items():
                    got[name][op].append(t)
        for op, _ in WARM_OPS:
            o, d = statistics.median(got["ours"][op]), statistics.median(got["dovecot"][op])
            print("| %d | FETCH 1:* %s | %.4f | %.4f | %.2f | %s | %s |" % (
                n, op, o, d, d / o, ", ".join("%.3f" % v for v in got["ours"][op]),
                ", ".join("%.3f" % v for v in got["dovecot"][op])), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sizes", default="10000,100000")
    ap.add_argument("--sessions", type=int, default=10)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--idle-wait", type=int, default=720)
    ap.add_argument("--skip-memory", action="store_true")
    args = ap.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]

    with both_servers(args.build) as (ours, dovecot):
        sides = [("ours", ours.imap), ("dovecot", dovecot.port)]
        fill_both(ours, dovecot, sizes)
        if not args.skip_memory:
            memory_phase(ours, "List%d" % max(sizes), max(sizes), args.sessions, args.idle_wait)
        warm_phase(sides, sizes, args.runs)
        print("load at the end %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
