#!/usr/bin/env python3
"""The reference workload (BENCH.md of the team's guides) beside the
independent xBase engines Debian offers: python3-dbf and Perl's XBase.

Usage: bench/xbase_peers_bench.py BUILD_FOLDER [RUNS] [RECORDS]

BUILD_FOLDER holds index4_bench and single_user_bench (a Release build with -DCORVANE_BENCH=ON).
Each of RUNS (default 3) rounds runs, one after the other on the same
machine:
  - ours: index4_bench RECORDS FOLDER 1 --keep, the whole workload once
    (with (g), reads by record number, and (h), the walk in record order);
  - python3-dbf (no locks, no index) on a FoxPro table of its own (0xF5,
    .fpt memo of 64-byte blocks) in a process of its own: (a) the appends
    of the same records, (g) the reads by record number of (b)'s sequence,
    (h) the walk in record order reading FLDRUID, (d) the replaces of STATE
    by record number (seed 4242);
  - ours on python3-dbf's work: single_user_bench RECORDS FOLDER, (a) the
    appends and (d) the STATE replaces on the table made without its
    compound index and opened exclusively (no locks), then with the locks
    alone (no index, shared) and with the index alone (exclusive);
  - Perl's XBase (read-only, no index writes): (c) the ordered walk over
    the HYARCHY tag of the compound index our engine wrote in that round,
    reading FLDRUID of each record.
It prints the medians in operations per second and, for each operation an
other engine did, ours / theirs. python3-dbf needs Debian's interpreter:
its part runs under /usr/bin/python3 with PYENV_VERSION=system.
"""
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's interpreter, which sees python3-dbf (a pyenv's python3 does not).
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
FIELDS = ("MSGID N(20,0); FLDRUID N(20,0); BOXID N(20,0); STATE N(4,0); ADDRESS C(128); DATE D; BODY M")


def next_random(seed):
    return (seed * 1103515245 + 12345) % 2147483648


def python_dbf(folder, records):
    """The workload's operations that python3-dbf has, on a table of its
    own; their rates by the operation's name."""
    import dbf
    rates = {}
    path = os.path.join(folder, "peer.dbf")
    table = dbf.Table(path, FIELDS, memo_size=64, dbf_type="fp")
    table.open(dbf.READ_WRITE)
    uid = [0] * 101
    seed = 12345
    first_day = datetime.date(2024, 1, 1)
    start = time.monotonic()
    for i in range(1, records + 1):
        seed = next_random(seed)
        box = 1 + seed % 100
        uid[box] += 1
        address = "user%d.%d@example.org" % (box, i % 997)
        body = ("From: %s message %d " % (address, i)).ljust(200, "x")
        table.append((i, uid[box], box, (seed // 256) % 8, address, first_day + datetime.timedelta(days=i // 100),
                      body))
    rates["(a)"] = records / (time.monotonic() - start)
    seed = 777
    start = time.monotonic()
    for _ in range(records):
        seed = next_random(seed)
        k = 1 + seed % records
        if table[k - 1].msgid != k:
            sys.exit("python3-dbf read record %d wrongly" % k)
    rates["(g)"] = records / (time.monotonic() - start)
    start = time.monotonic()
    count = total = 0
    for record in table:
        total += record.fldruid
        count += 1
    if count != records:
        sys.exit("python3-dbf walked %d records" % count)
    rates["(h)"] = records / (time.monotonic() - start)
    seed = 4242
    replaces = min(records, 10000)
    start = time.monotonic()
    for _ in range(replaces):
        seed = next_random(seed)
        record = table[seed % records]
        with record:
            record.state = (record.state + 1) % 8
    rates["(d)"] = replaces / (time.monotonic() - start)
    table.close()
    for ext in (".dbf", ".fpt"):
        os.remove(os.path.join(folder, "peer" + ext))
    return rates


def ours(build, folder, records, program="index4_bench", extra=("1", "--keep")):
    out = subprocess.run([os.path.join(build, "bench", program), str(records), folder, *extra],
                         check=True, stdout=subprocess.PIPE, text=True, timeout=3600).stdout
    rates = {}
    for line in out.splitlines():
        m = re.match(r"^(\([a-z0-9]+\)) (.*?)\s{2,}(\d+)(\s|$)", line)
        if m:
            rates[m.group(1) + " " + m.group(2)] = float(m.group(3))
    return rates


def perl_walk(folder, records):
    out = subprocess.run(["perl", os.path.join(HERE, "xbase_walk.pl"), os.path.join(folder, "bench_index.dbf"),
                          os.path.join(folder, "bench_index.cdx"), "HYARCHY"],
                         check=True, stdout=subprocess.PIPE, text=True, timeout=3600).stdout.split()
    count, seconds = int(out[0]), float(out[1])
    if count != records:
        sys.exit("Perl's XBase walked %d records of %d" % (count, records))
    return count / seconds


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--python-dbf":
        rates = python_dbf(sys.argv[2], int(sys.argv[3]))
        print(" ".join("%s=%f" % kv for kv in rates.items()))
        return
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    records = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    folder = tempfile.mkdtemp(prefix="xbase_peers_")
    env = dict(os.environ, PYENV_VERSION="system")
    our_runs, dbf_runs, perl_runs = {}, {}, []
    loads = [os.getloadavg()[0]]
    try:
        for _ in range(runs):
            for name, rate in ours(build, folder, records).items():
                our_runs.setdefault(name, []).append(rate)
            perl_runs.append(perl_walk(folder, records))
            for name, rate in ours(build, folder, records, "single_user_bench", ()).items():
                our_runs.setdefault(name, []).append(rate)
            out = subprocess.run([SYSTEM_PYTHON, os.path.abspath(__file__), "--python-dbf", folder, str(records)],
                                 check=True, stdout=subprocess.PIPE, text=True, env=env, timeout=3600).stdout
            for pair in out.split():
                name, rate = pair.split("=")
                dbf_runs.setdefault(name, []).append(float(rate))
            loads.append(os.getloadavg()[0])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("records %d, cores %d (shared machine, load average %s), medians of %d interleaved runs, per second" %
          (records, os.cpu_count(), " to ".join("%.1f" % x for x in (min(loads), max(loads))), runs))
    theirs = {"(a)": ("python3-dbf", dbf_runs.get("(a)")), "(g)": ("python3-dbf", dbf_runs.get("(g)")),
              "(h)": ("python3-dbf", dbf_runs.get("(h)")), "(d)": ("python3-dbf", dbf_runs.get("(d)")),
              "(c)": ("Perl XBase", perl_runs)}
    runs_text = lambda values: ", ".join("%.0f" % v for v in values)  # noqa: E731
    for name in sorted(our_runs):
        mine = statistics.median(our_runs[name])
        key = name.split()[0]
        if key in theirs and "not found" not in name and theirs[key][1] and not name.startswith("(f)"):
            engine, values = theirs[key]
            other = statistics.median(values)
            print("%-50s ours %10.0f  %-11s %10.0f  ratio %6.2f  (runs: %s | %s)" %
                  (name, mine, engine, other, mine / other, runs_text(our_runs[name]), runs_text(values)))
        else:
            print("%-50s ours %10.0f  (ours alone; runs: %s)" % (name, mine, runs_text(our_runs[name])))


if __name__ == "__main__":
    main()
