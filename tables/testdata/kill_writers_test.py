#!/usr/bin/env python3
"""Writers of ours killed with kill -9 at random moments leave no key without
its row, and every damage they leave is found and mended.

Usage: kill_writers_test.py VAULTRY-TABLE VAULTRY-CDXCHECK [KILLS]
KILLS (default 20, or $TABLES_KILL_COUNT) rounds run on one table whose
production index has three tags: SEQ (WHO+SEQ: appends go in at the end),
SPREAD (the last digits of SEQ first: appends go in all over the tree, so
blocks split and parents change) and GEN (the memo writers' generation:
every rewrite takes a key out in one place and puts one in elsewhere, so
blocks also merge and even out; the filter leaves out the rows another
engine writes, as it keeps no index). In each round an appender of ours
(vaultry-table append-many) and a memo writer of ours (memo-churn) run;
every other round a writer allocating memos as other FoxPro-format engines
do (memo_writers_test.py's) runs beside them. Once every writer has
written, and the appender has then used a random 20 to 400 ms of processor
time (a loaded machine stretches the round, not shrinks its work), all
are killed with SIGKILL, a few milliseconds apart. Then:
  - no tag holds a record past the table's count (`index-check` and
    vaultry-cdxcheck both look);
  - `vaultry-table index-check` (d4indexCheck, then every record sought in
    every tag) either agrees, and then every seek finds its record, or
    names the damage; damage to the tree itself and a row without keys
    in SEQ or SPREAD (which hold every row) must make vaultry-cdxcheck
    report faults too (a stale or missing GEN key of an update it cannot
    see: it evaluates no keys), and vaultry-cdxcheck may report none when
    the check agrees;
  - python3-dbf (when present) reads every row and memo, and every
    appended row's memo is the one its appender wrote;
  - `index-check --mend` (the rebuild of the store's opening) mends the
    damage, after which the check agrees and every seek finds its record;
    every other time a rebuild is first killed at a random moment of about
    the processor time the last rebuild took, after which the table still
    opens and the check agrees or finds damage.
The counts of damages found and mended are printed at the end.
"""
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import memo_writers_test as memo  # noqa: E402

CHURN_RECORDS = 150
FOREIGN_RECORDS = 12
TAGS = (
    'SEQ=WHO+STR(SEQ,10)',
    'SPREAD=RIGHT(STR(SEQ,10),3)+WHO+STR(SEQ,10)',
    'GEN=STR(GEN,10)+WHO+STR(SEQ,10);WHO <> "foreign"',
)


def run(args, timeout=120):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return p.returncode, p.stdout.strip()


def appended_memo(recno, row):
    """The memo an appender of ours wrote; None for the other rows."""
    return memo.churn_memo(recno, row) if row.who.strip().startswith("app") else None


def processor_seconds(pid):
    """The processor time the process has used so far (0 once it is gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_round(tool, path, folder, rng, round_no, foreign):
    """The round's writers, and the files their standard output goes to
    (the first line of the memo writers' says they have written)."""
    outs = [os.path.join(folder, "writer%d.out" % n) for n in range(3 if foreign else 2)]
    args = [[tool, "append-many", path, "100000000", "app%d" % round_no],
            [tool, "memo-churn", path, "churn", "1", str(CHURN_RECORDS), "600000"]]
    if foreign:
        first = CHURN_RECORDS + 1
        args.append([sys.executable, os.path.abspath(__file__), "--foreign", path,
                     str(first), str(first + FOREIGN_RECORDS - 1), str(rng.randrange(1 << 30))])
    procs = []
    for command, out in zip(args, outs):
        with open(out, "w") as f:
            procs.append(subprocess.Popen(command, stdout=f, stderr=subprocess.PIPE, text=True))
    return procs, outs


def let_them_write(procs, outs, path, rows, rng):
    """Waits until every writer has written (the appender's rows past
    `rows`, the memo writers' first line out) and the appender has then
    used a random 20 to 400 ms of processor time, or until a writer ended.
    Bounded by the writers' work (their processor time) and by a wall
    clock far beyond any loaded machine's."""
    appender = procs[0]
    began = time.monotonic()
    writing = None  # the appender's processor time once all were writing
    work = rng.uniform(0.02, 0.4)
    while time.monotonic() - began < 300 and all(p.poll() is None for p in procs):
        if writing is None:
            if memo.Table(path + ".dbf").count > rows and all(os.path.getsize(out) > 0 for out in outs[1:]):
                writing = processor_seconds(appender.pid)
        elif processor_seconds(appender.pid) - writing >= work:
            return
        time.sleep(0.005)


def kill_round(procs, rng):
    """Kills every writer; the faults of those that ended on their own."""
    faults = []
    for p in rng.sample(procs, len(procs)):
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
        time.sleep(rng.uniform(0, 0.01))
    for p in procs:
        _, err = p.communicate(timeout=60)
        if p.returncode != -signal.SIGKILL:
            faults.append("%s ended with %d before the kill: %s" % (" ".join(p.args[1:3]), p.returncode,
                                                                   (err or "").strip()[:300]))
    return faults


def children_processor_seconds():
    """The processor time of this process's children that ended."""
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def kill_rebuild(tool, path, rng, stats):
    """Kills a rebuild at a random moment of about its length (in the
    processor time the last whole rebuild took): the table still opens,
    and its index agrees or the check finds the damage."""
    p = subprocess.Popen([tool, "index-check", path, "--mend"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    at = rng.uniform(0, 1.2 * stats.get("rebuild seconds", 0.5))
    began = time.monotonic()
    while p.poll() is None and processor_seconds(p.pid) < at and time.monotonic() - began < 300:
        time.sleep(0.005)
    p.send_signal(signal.SIGKILL)
    _, err = p.communicate(timeout=60)
    if p.returncode == -signal.SIGKILL:
        stats["rebuilds killed"] += 1
    elif p.returncode != 0:
        return ["a rebuild ended with %d: %s" % (p.returncode, err.strip()[:300])]
    rc, said = run([tool, "index-check", path])
    if rc == 3 and said.startswith("damaged:"):
        stats["left by a killed rebuild"] += 1
    elif rc != 0:
        return ["after a killed rebuild the check says (%d): %s" % (rc, said[:300])]
    return []


def look(tool, cdxcheck, path, rng, stats):
    """Checks the table after a kill, mends it; the faults found."""
    faults = []
    count = memo.Table(path + ".dbf").count
    rc, said = run([tool, "index-check", path])
    cdx_rc, cdx_said = run([cdxcheck, "--data", path + ".dbf", path + ".cdx"])
    if "while the table has" in said or "which the table does not have" in cdx_said:
        faults.append("a key without its row (%d rows): %s / %s" % (count, said[:300], cdx_said[:300]))
    if said.startswith("seek:"):
        faults.append("the check passed but a seek went astray: " + said)
    elif rc == 0:
        if said != "agrees":
            faults.append("index-check said %r" % said)
        if cdx_rc != 0:
            faults.append("vaultry-cdxcheck finds faults the check passed: " + cdx_said[:300])
    elif rc == 3 and said.startswith("damaged:"):
        stats["damaged"] += 1
        # GEN's key changes with every rewrite and its filter leaves rows
        # out, so a row GEN lacks is an update cut between taking the old
        # key out and putting the new one in: vaultry-cdxcheck cannot see
        # it any more than a stale key.
        kind = ("tree" if said.startswith("damaged: the tree of")
                else "row without keys" if " lacks record " in said and not said.startswith("damaged: tag GEN ")
                else "stale key")
        stats[kind] += 1
        if cdx_rc == 1:
            stats["cdxcheck"] += 1
        elif kind != "stale key":
            faults.append("vaultry-cdxcheck finds no fault where the check finds %s: %s" % (kind, said[:300]))
    else:
        faults.append("index-check failed (%d): %s" % (rc, said[:300]))
    more = memo.read_with_python_dbf(path + ".dbf", appended_memo)
    if more is None:
        stats["python3-dbf"] = "not installed"
    else:
        faults += more
    if rc == 3 and said.startswith("damaged:"):
        if stats["damaged"] % 2 == 0:
            faults += kill_rebuild(tool, path, rng, stats)
        used = children_processor_seconds()
        rc, said = run([tool, "index-check", path, "--mend"])
        stats["rebuild seconds"] = children_processor_seconds() - used
        # A killed rebuild may have finished its work: nothing is left to mend.
        if rc != 0 or not (said.endswith("mended") or said == "agrees"):
            faults.append("the rebuild did not mend it (%d): %s" % (rc, said[-300:]))
        else:
            stats["mended"] += 1
        rc, said = run([tool, "index-check", path])
        if rc != 0 or said != "agrees":
            faults.append("after the rebuild the check says (%d): %s" % (rc, said[:300]))
    return faults


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--foreign":
        path, first, last, seed = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
        memo.foreign_writer(path + ".dbf", path + ".fpt", "foreign", first, last, seed, seconds=600,
                            started=lambda: print("writing", flush=True))
        return
    tool, cdxcheck = sys.argv[1], sys.argv[2]
    kills = int(sys.argv[3]) if len(sys.argv) > 3 else int(os.environ.get("TABLES_KILL_COUNT", "20"))
    seed = int(os.environ.get("TABLES_KILL_SEED", str(int(time.time()))))
    rng = random.Random(seed)
    stats = {"damaged": 0, "tree": 0, "row without keys": 0, "stale key": 0, "cdxcheck": 0, "mended": 0,
             "rebuilds killed": 0, "left by a killed rebuild": 0}
    failures = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="tables_kill_") as folder:
        path = os.path.join(folder, "killed")
        create = [tool, "create", path, "SEQ:N:10", "WHO:C:10", "GEN:N:10", "NOTE:M", "--block", str(memo.BLOCK)]
        for tag in TAGS:
            create += ["--tag", tag]
        subprocess.run(create, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([tool, "append-many", path, str(CHURN_RECORDS), "churn"], check=True)
        subprocess.run([tool, "append-many", path, str(FOREIGN_RECORDS), "foreign"], check=True)
        for round_no in range(1, kills + 1):
            foreign = round_no % 2 == 0
            rows = memo.Table(path + ".dbf").count
            procs, outs = start_round(tool, path, folder, rng, round_no, foreign)
            let_them_write(procs, outs, path, rows, rng)
            faults = kill_round(procs, rng)
            faults += look(tool, cdxcheck, path, rng, stats)
            for fault in faults[:5]:
                print("  round %d: %s" % (round_no, fault), flush=True)
            if faults:
                failures.append("round %d%s: %d faults" % (round_no, " (beside another engine)" if foreign else "",
                                                           len(faults)))
        rows = memo.Table(path + ".dbf").count
    print("seed %d: %d kills in %.0f s, %d rows; damages found %d (tree %d, row without keys %d, stale key of an "
          "update %d; vaultry-cdxcheck reported %d), mended %d; rebuilds killed %d, damage found after %d%s"
          % (seed, kills, time.monotonic() - started, rows, stats["damaged"], stats["tree"], stats["row without keys"],
             stats["stale key"], stats["cdxcheck"], stats["mended"], stats["rebuilds killed"],
             stats["left by a killed rebuild"], "; python3-dbf not installed" if "python3-dbf" in stats else ""),
          flush=True)
    memo.finish(failures, "no key without its row; every damage found and mended")


if __name__ == "__main__":
    main()
