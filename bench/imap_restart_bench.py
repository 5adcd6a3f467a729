#!/usr/bin/env python3
"""IMAP on big folders over a server's life, beside Dovecot: our server's
memory as its clients list folders of 100,000 and then 21,000 messages
more and after their sessions end, and what a restart costs a client on
each side (ours keeps nothing of a folder's listing across a restart;
Dovecot keeps its index and cache files).

Folders of 4 KB messages as bench/imap_fetch_bench.py --listing makes
them (multipart, with Date, From, To, Cc, Subject and Message-ID):
APPENDed to ours, written into Dovecot's Maildir (`--maildir-fill`'s
way: APPENDing 100,000 to Dovecot takes most of an hour here).

Memory (ours): the server is restarted on the filled store; its VmRSS
and VmHWM are read at the start, after one session's listing of the big
folder (EXAMINE, FETCH 1:* ENVELOPE, FETCH 1:* BODYSTRUCTURE, FETCH 1:*
BODY.PEEK[HEADER.FIELDS (...)], SEARCH FROM), after another session's
listing of the folder of MORE messages (the two folders together are more
than the header cache keeps), a sweep of the cache (70 s) after the
sessions ended, and after the cache's idle time (IDLE_WAIT seconds, 12
minutes by default: entries unused for 10 minutes go).

Restarts: each side lists every folder once (both make what they keep:
Dovecot its index and cache, on disk), then for each folder size, RUNS
times for each of ENVELOPE, BODYSTRUCTURE and SEARCH FROM: both servers
are stopped and started again (the system's page cache stays as it is,
for both: a restart of the service, not of the machine) and each side in
turn (the first one alternating) gets a session timing its first SELECT,
the operation cold and the operation again (warm). Medians and the
ratios Dovecot's time over ours (above 1: ours is faster).

Usage: bench/imap_restart_bench.py BUILD_FOLDER [--sizes 10000,100000]
       [--more 21000] [--runs 5] [--idle-wait 720] [--skip-memory]
BUILD_FOLDER holds a Release build of pelmora, vaultry-store and the imap
plug-in; Dovecot needs dovecot-core and dovecot-imapd and root. Run it
pinned: `taskset -c 2-7 bench/imap_restart_bench.py build/release`.
Every connection goes to 127.0.0.1; everything started here ends here.
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import pelmora_env  # noqa: E402
from imap_fetch_bench import USER, PASSWORD, both_servers, fill_listing, fill_listing_maildir, timed  # noqa: E402
from imap_raw import RawImap  # noqa: E402

HEADER_FIELDS = "FETCH 1:* BODY.PEEK[HEADER.FIELDS (From To Cc Subject Date Message-ID)]"
COLD_OPS = (
    ("ENVELOPE", "FETCH 1:* ENVELOPE"),
    ("BODYSTRUCTURE", "FETCH 1:* BODYSTRUCTURE"),
    ("SEARCH FROM", 'SEARCH FROM "sender%d@example.org"'),
)


def memory(pid):
    """VmRSS and VmHWM in MB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024.0
    return values["VmRSS"], values["VmHWM"]


def listing(port, folder, count):
    """One client's listing of the folder; the seconds of each step."""
    c = RawImap(port, timeout=3600)
    assert c.login(USER, PASSWORD)
    took = {"EXAMINE": timed(c, "EXAMINE " + folder)[0]}
    for name, command in COLD_OPS[:2] + (("HEADER.FIELDS", HEADER_FIELDS),) + COLD_OPS[2:]:
        took[name] = timed(c, command % (count // 2) if "%d" in command else command)[0]
    c.command("LOGOUT")
    c.close()
    return took


def fill_both(ours, dovecot, sizes):
    """Folders ListN of N listing messages of 4 KB on both sides, then the
    machine the run has (cores, affinity, load)."""
    for n in sizes:
        t = time.monotonic()
        fill_listing(ours.imap, "List%d" % n, n, 4096)
        fill_listing_maildir(dovecot, "List%d" % n, n, 4096)
        print("List%d filled on both in %.0f s" % (n, time.monotonic() - t), flush=True)
    print("cores: %d, affinity %s, load %s" % (os.cpu_count(), sorted(os.sched_getaffinity(0)),
                                               " ".join("%.1f" % x for x in os.getloadavg())), flush=True)


def restart_ours(ours):
    pelmora_env.stop(ours.proc)
    if not ours.start(bound=300):
        raise RuntimeError("pelmora did not start again")


def restart_dovecot(dovecot):
    pid = dovecot.pid()
    os.kill(pid, 15)
    for _ in range(600):
        try:
            os.kill(pid, 0)
        except OSError:
            break
        time.sleep(0.1)
    if not dovecot.start():
        raise RuntimeError("dovecot did not start again")


def cold(port, folder, count, command):
    """A session's first SELECT, the command once (cold) and again (warm)."""
    text = command % (count // 2) if "%d" in command else command
    c = RawImap(port, timeout=3600)
    assert c.login(USER, PASSWORD)
    select = timed(c, "SELECT " + folder)[0]
    first, got = timed(c, text)
    again, got_again = timed(c, text)
    c.command("LOGOUT")
    c.close()
    if len(got) != len(got_again):
        raise RuntimeError("%s answered %d lines, then %d" % (text, len(got), len(got_again)))
    return select, first, again


def memory_phase(ours, big, more, idle_wait):
    pid = ours.proc.pid
    rows = [("after the start",) + memory(pid)]
    took = listing(ours.imap, "List%d" % big, big)
    rows.append(("after listing %d" % big,) + memory(pid))
    print("listing of %d: %s" % (big, ", ".join("%s %.2f s" % kv for kv in took.items())), flush=True)
    took = listing(ours.imap, "List%d" % more, more)
    rows.append(("after listing %d more (%d)" % (more, big + more),) + memory(pid))
    print("listing of %d: %s" % (more, ", ".join("%s %.2f s" % kv for kv in took.items())), flush=True)
    time.sleep(70)
    rows.append(("sessions ended, 70 s later",) + memory(pid))
    time.sleep(max(0, idle_wait - 70))
    rows.append(("sessions ended, %d s later" % idle_wait,) + memory(pid))
    print("our server's memory (MB):")
    print("  %-32s %8s %8s" % ("when", "VmRSS", "VmHWM"))
    for when, rss, hwm in rows:
        print("  %-32s %8.1f %8.1f" % (when, rss, hwm), flush=True)


def restart_phase(sides, ours, dovecot, sizes, runs):
    for name, port in sides:
        for n in sizes:
            took = listing(port, "List%d" % n, n)
            print("%s, first listing of %d: %s" % (name, n, ", ".join("%s %.2f s" % kv for kv in took.items())),
                  flush=True)
    results = {}
    for n in sizes:
        for op, command in COLD_OPS:
            got = {name: {"select": [], "cold": [], "warm": []} for name, _ in sides}
            for run in range(runs):
                restart_ours(ours)
                restart_dovecot(dovecot)
                order = sides if run % 2 == 0 else sides[::-1]
                for name, port in order:
                    select, first, again = cold(port, "List%d" % n, n, command)
                    got[name]["select"].append(select)
                    got[name]["cold"].append(first)
                    got[name]["warm"].append(again)
            results[(n, op)] = got
            print("%d %s, runs (ours | dovecot): SELECT %s | %s; cold %s | %s; warm %s | %s" % (
                n, op, *(", ".join("%.4f" % v for v in got[name][kind])
                         for kind in ("select", "cold", "warm") for name in ("ours", "dovecot"))), flush=True)
    print("medians of %d runs after a restart of both, seconds, ratio dovecot/ours:" % runs)
    print("| folder | operation | ours | Dovecot | ratio | again: ours | Dovecot | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for n in sizes:
        selects = {name: [] for name, _ in sides}
        for op, _ in COLD_OPS:
            got = results[(n, op)]
            o, d = statistics.median(got["ours"]["cold"]), statistics.median(got["dovecot"]["cold"])
            ow, dw = statistics.median(got["ours"]["warm"]), statistics.median(got["dovecot"]["warm"])
            print("| %d | %s | %.4f | %.4f | %.2f | %.4f | %.4f | %.2f |" % (n, op, o, d, d / o, ow, dw, dw / ow))
            for name, _ in sides:
                selects[name] += got[name]["select"]
        o, d = statistics.median(selects["ours"]), statistics.median(selects["dovecot"])
        print("| %d | first SELECT (%d) | %.4f | %.4f | %.2f | | | |" % (n, len(selects["ours"]), o, d, d / o),
              flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sizes", default="10000,100000")
    ap.add_argument("--more", type=int, default=21000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle-wait", type=int, default=720)
    ap.add_argument("--skip-memory", action="store_true")
    args = ap.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    big = max(sizes)

    with both_servers(args.build) as (ours, dovecot):
        sides = [("ours", ours.imap), ("dovecot", dovecot.port)]
        fill_both(ours, dovecot, sorted(set(sizes + [args.more])))
        if not args.skip_memory:
            restart_ours(ours)
            memory_phase(ours, big, args.more, args.idle_wait)
        restart_phase(sides, ours, dovecot, sizes, args.runs)
        print("load at the end %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
