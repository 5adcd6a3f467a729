#!/usr/bin/env python3
"""The server's memory as its store grows: VmRSS and VmHWM after each mark
of accepted messages.

Usage: bench/memory_bench.py BUILD_FOLDER [MARKS] [SESSIONS]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store (see
smtp_accept_bench.py). MARKS (default 10000,50000,100000) are the counts
of accepted messages at which the memory is read; SESSIONS (default 20)
parallel SMTP sessions of smtp-source (Debian package postfix) send
messages of 2 KB to one box of a store in a temporary folder, started as
smtp_accept_bench.py starts it (no routing: the in-box only fills). At the
start and at each mark it reads /proc/PID/status three times a second
apart (VmRSS, VmHWM, threads; the median is printed) and, from
/proc/PID/smaps, the resident memory of glibc's main heap and of each of
its other arenas (the anonymous mappings reserved 64 MiB at a time at a
64 MiB boundary, which a thread's first malloc makes while fewer than
eight per core exist; MALLOC_ARENA_MAX is left as the environment has it).
After the readings of each mark gdb (when installed) has the server call
glibc's malloc_stats(), which writes each arena's system bytes and bytes
in use to the server's standard error (a file here): the bytes in use are
what the server holds, the rest what the arenas keep of freed memory.
It fails (exit 1) when VmRSS at a later mark is more than LIMIT_MB
(default 20) above the value at the first mark.
Everything it starts ends with it.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import pelmora_env  # noqa: E402
import smtp_accept_bench  # noqa: E402

ARENA_RESERVE = 64 << 20
LIMIT_MB = float(os.environ.get("LIMIT_MB", "20"))


def status(pid):
    """VmRSS and VmHWM in KiB and the thread count."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM", "Threads"):
                values[key] = int(rest.split()[0])
    return values


def heaps(pid):
    """(resident KiB of the main heap, [resident KiB of each other arena])."""
    regions = []  # (start, end, perms, name, rss)
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                regions.append([start, end, fields[1], fields[5] if len(fields) > 5 else "", 0])
            elif fields[0] == "Rss:" and regions:
                regions[-1][4] = int(fields[1])
    main = sum(r[4] for r in regions if r[3] == "[heap]")
    arenas = []
    for i, (start, end, perms, name, rss) in enumerate(regions):
        if name or start % ARENA_RESERVE or not perms.startswith("rw"):
            continue
        reserved_end = end
        if i + 1 < len(regions) and regions[i + 1][0] == end and regions[i + 1][2].startswith("---") \
                and not regions[i + 1][3]:
            reserved_end = regions[i + 1][1]
        if reserved_end - start == ARENA_RESERVE:
            arenas.append(rss)
    return main, arenas


def sample(pid):
    """The medians of three readings a second apart."""
    readings = []
    for n in range(3):
        if n:
            time.sleep(1)
        s = status(pid)
        main, arenas = heaps(pid)
        readings.append((s["VmRSS"], s["VmHWM"], s["Threads"], main, len(arenas), sum(arenas), max(arenas or [0])))
    return [statistics.median(column) for column in zip(*readings)]


GDB = shutil.which("gdb")


def malloc_stats(pid, stderr_path):
    """(bytes in use, system bytes) of all arenas by glibc's malloc_stats()
    called in the server by gdb; None without gdb."""
    if not GDB:
        return None
    before = os.path.getsize(stderr_path)
    subprocess.run([GDB, "-p", str(pid), "-batch", "-nx", "-ex", "call (void)malloc_stats()"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(stderr_path, errors="replace") as f:
        f.seek(before)
        text = f.read()
    system = re.findall(r"^system bytes\s*=\s*(\d+)", text, re.M)
    in_use = re.findall(r"^in use bytes\s*=\s*(\d+)", text, re.M)
    if not system or not in_use:
        return None
    # The last pair is the total of all arenas (without mmap'd chunks).
    return int(in_use[-1]), int(system[-1])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    marks = [int(n) for n in sys.argv[2].split(",")] if len(sys.argv) > 2 else [10000, 50000, 100000]
    sessions = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    server = pelmora_env.Server(build, boxes=[("example.test", "user", "pw")], general={"NoRoute": 1})
    failed = False
    try:
        stderr_path = os.path.join(server.work, "stderr")
        if not server.start(stderr_path=stderr_path):
            sys.exit("the server did not listen")
        pid = server.proc.pid
        print("cores %d (shared machine, load average %s), %d sessions, messages of 2 KB, MALLOC_ARENA_MAX %s" %
              (os.cpu_count(), " ".join("%.1f" % x for x in os.getloadavg()), sessions,
               os.environ.get("MALLOC_ARENA_MAX", "unset")))
        head = "%9s %9s %9s %7s %9s %7s %11s %11s %9s %9s %11s" % (
            "messages", "VmRSS MB", "VmHWM MB", "threads", "heap MB", "arenas", "arenas MB", "largest MB", "msg/s",
            "in use MB", "malloc'd MB")
        print(head)
        row = "%9d %9.1f %9.1f %7d %9.1f %7d %11.1f %11.1f %9s %9s %11s"

        def stats():
            got = malloc_stats(pid, stderr_path)
            return ("%.1f" % (got[0] / 1048576), "%.1f" % (got[1] / 1048576)) if got else ("-", "-")
        values = sample(pid)
        print(row % ((0, values[0] / 1024, values[1] / 1024, values[2], values[3] / 1024, values[4],
                      values[5] / 1024, values[6] / 1024, "-") + stats()), flush=True)
        sent = 0
        first_rss = None
        for mark in marks:
            rate = smtp_accept_bench.timed_source(server.smtp, mark - sent, sessions, timeout=7200)
            sent = mark
            values = sample(pid)
            print(row % ((mark, values[0] / 1024, values[1] / 1024, values[2], values[3] / 1024, values[4],
                          values[5] / 1024, values[6] / 1024, "%.0f" % rate) + stats()), flush=True)
            if first_rss is None:
                first_rss = values[0]
            elif values[0] - first_rss > LIMIT_MB * 1024:
                print("VmRSS grew %.1f MB past the first mark's" % ((values[0] - first_rss) / 1024))
                failed = True
        print("load average at the end %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        server.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
