#!/usr/bin/env python3
"""Several writers rewrite the memos of one table at once; nothing is lost.

Usage: memo_writers_test.py PATH-TO-vaultry-table [WRITES]

Each round gives every writer records of its own (a record says who owns it
in WHO) and lets them rewrite their records' NOTE memos at random, WRITES
times each (5,000 by default; two minutes at most), all at once: the
writers' lines go to files, so that none waits for its reader; a memo text names its writer, record and generation (GEN, raised
with each write) and is 600 to 1299 bytes long, so values sometimes fit
their blocks and sometimes move to the file's end. The rounds:
  - two processes of ours (vaultry-table memo-churn);
  - three processes of ours;
  - one of ours beside a small writer of this script that allocates as
    the other FoxPro-format engines do: it locks the memo file's first
    byte, reads and advances the next-free block in the header, lets go,
    then writes its entry (not padded to whole blocks) and its record.
Every writer notes each write (record, generation, block). Afterwards this
script reads the files' bytes itself (not through our engine) and checks:
every record holds the last text its writer wrote; no memo block was ever
given to two records; every entry a record left behind when its value
moved still holds the text written there (blocks are never reused, so a
lost or overwritten memo shows whenever it happened); no block lies in the
header page or past the next-free block; the header page past its first 8
bytes is untouched. python3-dbf (when present) reads every memo the same.
"""
import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import time

BLOCK = 64
HEADER = 512
RECORDS_EACH = 12
WRITE_SECONDS = 120  # a writer's bound, however loaded the machine


def churn_text(who, recno, gen):
    """As vaultry-table's MemoChurnText."""
    text = "%s %d %d|" % (who, recno, gen)
    length = 600 + (recno * 7919 + gen * 104729) % 700
    return (text + chr(ord("a") + gen % 26) * length)[:length]


def blocks_of(length):
    return (length + BLOCK + 7) // BLOCK


class Table:
    """The .dbf's header and field places, read from its bytes."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            head = f.read(32)
            self.version = head[0]
            self.count, self.header_len, self.record_len = struct.unpack_from("<IHH", head, 4)
            self.flags = head[28]
            self.fields = {}
            offset = 1
            while True:
                d = f.read(32)
                if not d or d[0] == 0x0D:
                    break
                name = d[:11].split(b"\0")[0].decode()
                self.fields[name] = (chr(d[11]), offset, d[16])
                offset += d[16]

    def record_pos(self, recno):
        return self.header_len + (recno - 1) * self.record_len

    def record_lock(self, recno):
        """Our engine's record lock offset (both layouts)."""
        if self.version in (0x30, 0x31) or self.flags & 0x01:
            return 0x7FFFFFFE - recno
        return 0x40000000 + self.header_len + (recno - 1) * self.record_len

    def rows(self):
        with open(self.path, "rb") as f:
            data = f.read()
        for recno in range(1, self.count + 1):
            pos = self.record_pos(recno)
            yield recno, data[pos:pos + self.record_len]

    def value(self, row, name):
        kind, offset, length = self.fields[name]
        raw = row[offset:offset + length]
        if kind == "M" and length == 4:
            return struct.unpack("<I", raw)[0]
        text = raw.decode("latin-1").strip()
        if kind in "MN":
            return int(text) if text else 0
        return text

    def encode(self, name, number):
        kind, offset, length = self.fields[name]
        if kind == "M" and length == 4:
            return offset, struct.pack("<I", number)
        return offset, ("%*d" % (length, number)).encode()


def foreign_writer(table_path, memo_path, who, first, last, seed, count=None, seconds=WRITE_SECONDS, started=None):
    """Rewrites the NOTE memos of records first..last as another engine
    would, `count` times (None: no end but `seconds`); returns its writes as
    (record, generation, block). started(), when given, is called after the
    first write."""
    import random
    rng = random.Random(seed)
    table = Table(table_path)
    dbf = os.open(table_path, os.O_RDWR)
    fpt = os.open(memo_path, os.O_RDWR)
    writes = []
    end = time.monotonic() + seconds
    try:
        while (count is None or len(writes) < count) and time.monotonic() < end:
            recno = rng.randint(first, last)
            lock = table.record_lock(recno)
            fcntl.lockf(dbf, fcntl.LOCK_EX, 1, lock)
            row = os.pread(dbf, table.record_len, table.record_pos(recno))
            gen = table.value(row, "GEN") + 1
            text = churn_text(who, recno, gen).encode()
            needed = blocks_of(len(text))
            fcntl.lockf(fpt, fcntl.LOCK_EX, 1, 0)
            try:
                free = struct.unpack(">I", os.pread(fpt, 4, 0))[0]
                os.pwrite(fpt, struct.pack(">I", free + needed), 0)
            finally:
                fcntl.lockf(fpt, fcntl.LOCK_UN, 1, 0)
            os.pwrite(fpt, struct.pack(">II", 1, len(text)) + text, free * BLOCK)
            for name, number in (("GEN", gen), ("NOTE", free)):
                offset, raw = table.encode(name, number)
                os.pwrite(dbf, raw, table.record_pos(recno) + offset)
            fcntl.lockf(dbf, fcntl.LOCK_UN, 1, lock)
            writes.append((recno, gen, free))
            if started is not None and len(writes) == 1:
                started()
    finally:
        os.close(dbf)
        os.close(fpt)
    return writes


def check(table_path, memo_path, foreign_mark, history):
    """The faults found in the files, as texts. `history` holds every write
    as (writer, record, generation, block)."""
    faults = []
    table = Table(table_path)
    with open(memo_path, "rb") as f:
        memo = f.read()
    next_free = struct.unpack_from(">I", memo, 0)[0]
    if memo[8:HEADER] != foreign_mark:
        faults.append("the header page past its first 8 bytes was written")

    def entry(block):
        if block * BLOCK + 8 > len(memo):
            return 0, ""
        kind, length = struct.unpack_from(">II", memo, block * BLOCK)
        return kind, memo[block * BLOCK + 8:block * BLOCK + 8 + length].decode("latin-1")

    for recno, row in table.rows():
        who = table.value(row, "WHO")
        gen = table.value(row, "GEN")
        block = table.value(row, "NOTE")
        want = churn_text(who, recno, gen) if gen else "%s note %d" % (who, table.value(row, "SEQ"))
        if block * BLOCK < HEADER:
            faults.append("record %d: memo block %d lies in the header page" % (recno, block))
            continue
        kind, got = entry(block)
        if kind != 1 or got != want:
            faults.append("record %d (%s, write %d): memo holds %r, not %r" % (recno, who, gen, got[:30], want[:30]))
        if block + blocks_of(len(want)) > next_free:
            faults.append("record %d: its memo ends past the next-free block %d" % (recno, next_free))
    owner = {}
    last_at = {}  # (record, block): the last generation written there
    for who, recno, gen, block in history:
        last_at[(recno, block)] = max(gen, last_at.get((recno, block), 0))
        for b in range(block, block + blocks_of(len(churn_text(who, recno, gen)))):
            if owner.setdefault(b, recno) != recno:
                faults.append("block %d was given to records %d and %d" % (b, owner[b], recno))
                break
    for who, recno, gen, block in history:
        if last_at[(recno, block)] > gen:
            continue  # rewritten in place by the same record
        kind, got = entry(block)
        want = churn_text(who, recno, gen)
        if kind != 1 or got != want:
            faults.append("record %d, write %d at block %d: the entry holds %r" % (recno, gen, block, got[:30]))
    return faults


def churn_memo(recno, row):
    """The memo a churned or appended row holds, as python3-dbf reads it."""
    who, gen = row.who.strip(), int(row.gen or 0)
    return churn_text(who, recno, gen) if gen else "%s note %d" % (who, int(row.seq))


def read_with_python_dbf(table_path, want=churn_memo):
    """Faults python3-dbf finds reading every row, or None when it is not
    installed. `want(recno, row)` gives the memo a row must hold (None: any)."""
    try:
        import dbf
    except ImportError:
        return None
    faults = []
    t = dbf.Table(table_path)
    t.open(dbf.READ_ONLY)
    try:
        for i, row in enumerate(t, 1):
            memo = want(i, row)
            if memo is not None and row.note != memo:
                faults.append("python3-dbf reads record %d as %r" % (i, row.note[:30]))
    finally:
        t.close()
    return faults


def run_round(tool, folder, label, ours, foreign, count):
    path = os.path.join(folder, label.replace(" ", "_"))
    subprocess.run([tool, "create", path, "SEQ:N:10", "WHO:C:10", "GEN:N:10", "NOTE:M", "--block", str(BLOCK)],
                   check=True, stdout=subprocess.DEVNULL)
    writers = ["ours%d" % i for i in range(1, ours + 1)] + (["foreign"] if foreign else [])
    for who in writers:
        subprocess.run([tool, "append-many", path, str(RECORDS_EACH), who], check=True)
    memo_path = path + ".fpt"
    # Bytes another engine keeps in the header page (its own lists).
    with open(memo_path, "r+b") as f:
        f.seek(8)
        f.write(b"\x5a" * (HEADER - 8 - 16))
    with open(memo_path, "rb") as f:
        foreign_mark = f.read(HEADER)[8:]
    procs = []
    outs = []
    for i in range(ours):
        first = i * RECORDS_EACH + 1
        outs.append(open(os.path.join(folder, "%s_%s.out" % (label.replace(" ", "_"), writers[i])), "w+"))
        procs.append(subprocess.Popen([tool, "memo-churn", path, writers[i], str(first),
                                       str(first + RECORDS_EACH - 1), str(WRITE_SECONDS * 1000), str(count)],
                                      stdout=outs[-1], text=True))
    foreign_writes = []
    if foreign:
        first = ours * RECORDS_EACH + 1
        foreign_writes = foreign_writer(path + ".dbf", memo_path, "foreign", first, first + RECORDS_EACH - 1, 7,
                                        count)
    history = [("foreign", recno, gen, block) for recno, gen, block in foreign_writes]
    counts = []
    for i, p in enumerate(procs):
        p.wait(timeout=WRITE_SECONDS + 60)
        outs[i].seek(0)
        out = outs[i].read()
        outs[i].close()
        if p.returncode != 0:
            return ["a writer of ours failed (%d)" % p.returncode]
        lines = [tuple(int(x) for x in line.split()) for line in out.splitlines() if line.strip()]
        history += [(writers[i], recno, gen, block) for recno, gen, block in lines]
        counts.append(len(lines))
    faults = check(path + ".dbf", memo_path, foreign_mark, history)
    print("%s: %s writes of ours, %d foreign; %d faults" % (label, counts, len(foreign_writes), len(faults)),
          flush=True)
    if not faults:
        more = read_with_python_dbf(path + ".dbf")
        faults += more or []
    return faults


def main():
    tool = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    failures = []
    with tempfile.TemporaryDirectory(prefix="tables_memo_") as folder:
        for label, ours, foreign in (("two of ours", 2, False), ("three of ours", 3, False),
                                     ("ours beside another engine", 1, True)):
            started = time.monotonic()
            faults = run_round(tool, folder, label, ours, foreign, count)
            print("  %.1f s" % (time.monotonic() - started), flush=True)
            for fault in faults[:10]:
                print("  " + fault)
            if faults:
                failures.append("%s: %d faults" % (label, len(faults)))
    finish(failures, "every memo reads back as its writer last wrote it, no block shared")


def finish(failures, ok):
    """Says the failures and ends with 1, or says `ok`."""
    if failures:
        print("FAIL " + "; ".join(failures))
        sys.exit(1)
    print("ok: " + ok)


if __name__ == "__main__":
    main()
