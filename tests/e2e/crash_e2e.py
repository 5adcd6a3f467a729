#!/usr/bin/env python3
"""A crash under load loses no acknowledged mail.

Usage: crash_e2e.py BUILD_FOLDER [ROUNDS]

pelmora runs on a store of its own. In each round (five by default) a few
python clients send messages with unique ids over SMTP and record which
were answered 250; at a random moment the server is killed with SIGKILL,
then started again on the same store. A kill in the middle of a message
can leave it stored, its row and files there, but without an envelope, or
its files without a row (it was never answered); the store's tables are
read while the server is down (our own reader of the table files) to know
which. The record of the commits under way that the killed server leaves
names each of them. Each start:
  - sweeps exactly those, one log line for each, before it serves, on the
    record's word (no age asked of the files);
At the end the router has delivered everything into the box, and:
  - every message acknowledged with 250 is in the box;
  - no message is there twice (no envelope doubled), and none went to a
    "Recovered messages" folder (nothing without a record was swept);
  - after a clean stop, no message row lacks an envelope, and no message
    file lacks its row;
  - every index of the store passes vaultry-cdxcheck;
  - no kill leaves a stamp of a clean stop ("tables.stamp"); the clean
    stop at the end writes one.
The load is bounded in time and count; only processes started here are
signalled.
"""
import glob
import os
import random
import re
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "crash-secret"
CLIENTS = 6
ROUND_LOAD = (1.0, 3.0)  # seconds of load before the kill
PER_CONNECTION = 5       # messages sent on one connection


def crash_load(port, round_number, counter):
    """Clients sending numbered messages to the box until stopped; the
    numbers go on from one round to the next."""

    def compose(number):
        mid = "r%d-m%d" % (round_number, number)
        text = ("From: load@far.test\r\nTo: crash@example.test\r\nSubject: crash %s\r\n"
                "X-Crash-Id: %s\r\n\r\n%s\r\n" % (mid, mid, "line of text\r\n" * 20))
        counter[0] = max(counter[0], number)
        return mid, "load@far.test", ["crash@example.test"], text
    return pelmora_env.SmtpLoad([port], compose, clients=CLIENTS, per_connection=PER_CONNECTION,
                                first_number=counter[0])


def table_column(path, field):
    """(deleted, text) of one field for each row of a table file, read
    from its bytes: the header's row count, length and field list. A kill
    between a row and the count that takes it in leaves the row whole past
    the count: the start counts it (a count fault), and so does this (the
    whole rows the file holds up to the last one not all zeros)."""
    with open(path, "rb") as f:
        data = f.read()
    count, header, length = struct.unpack_from("<IHH", data, 4)
    offset, pos, place = 1, 32, None  # each row starts with its deletion flag
    while pos < header and data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0].decode()
        if name == field:
            place = (offset, data[pos + 16])
        offset += data[pos + 16]
        pos += 32
    if place is None:
        raise ValueError("%s has no field %s" % (path, field))

    def nothing(i):  # a row that holds nothing: every byte 0 (or the end-of-file mark, then 0)
        row = data[header + i * length:header + (i + 1) * length]
        return row[:1] in (b"\0", b"\x1a") and not row[1:].strip(b"\0")
    held = max(0, len(data) - header) // length
    while held > count and nothing(held - 1):
        held -= 1
    rows = []
    for i in range(max(count, held)):
        row = data[header + i * length:header + (i + 1) * length]
        if len(row) < length:
            break  # a row the header counts but the file does not hold yet
        rows.append((row[0:1] == b"*", row[place[0]:place[0] + place[1]].decode().strip()))
    return rows


def unqueued(spool):
    """Ids of the message rows no envelope names, and the message files
    (paths) whose message has no row, as the store holds them now."""
    messages = {int(m) for deleted, m in table_column(os.path.join(spool, "Msgs4.dbf"), "MSGID") if not deleted}
    named = {int(m) for deleted, m in table_column(os.path.join(spool, "MsgsEnv4.dbf"), "MSGID") if not deleted}
    rowless = [f for f in glob.glob(os.path.join(spool, "stg*", "M*.msg"))
               if int(os.path.basename(f)[1:-4], 16) not in messages]
    return messages - named, rowless


SWEPT = re.compile(r"Message M([0-9A-F]+) was stored but never queued")
FILES_SWEPT = re.compile(r"The files of message M([0-9A-F]+) (?:were written but its commit never finished|, whose "
                         r"deletion was under way)")


def swept_since(server, start, pattern=SWEPT):
    """Ids of the messages the log reports swept after its first start bytes."""
    return [int(m, 16) for m in pattern.findall(server.log()[start:])]


def file_ids(paths):
    return sorted(int(os.path.basename(f)[1:-4], 16) for f in paths)


def ids_in_box(server):
    found = []
    for message in pelmora_env.mailbox("crash@example.test", PASSWORD, server.pop3):
        m = re.search(rb"X-Crash-Id: (\S+)", message)
        if m:
            found.append(m.group(1).decode())
    return found


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    server = pelmora_env.Server(build, boxes=[("example.test", "crash", PASSWORD)],
                                general={"RouteSchedule": 500})
    acked = set()
    counter = [0]
    rng = random.Random(int(os.environ.get("CORVANE_CRASH_SEED", "0")) or None)
    log = ""
    left = set()     # rows without an envelope that the next start must sweep
    rowless = []
    swept = 0

    def start(what):
        nonlocal swept
        mark = len(server.log())
        if not server.start():
            check(False, what)
            return False
        # The sweep runs before the listeners open; its lines are written by then.
        ids = swept_since(server, mark)
        files = swept_since(server, mark, FILES_SWEPT)
        if (left and len(ids) < len(left)) or (rowless and len(files) < len(rowless)):
            pelmora_env.wait_for(lambda: len(swept_since(server, mark)) >= len(left) and
                                 len(swept_since(server, mark, FILES_SWEPT)) >= len(rowless), 10, step=0.2)
            ids = swept_since(server, mark)
            files = swept_since(server, mark, FILES_SWEPT)
        check(sorted(ids) == sorted(left),
              "%s and sweeps the %d messages the kill left without an envelope (%s), a log line each (%s)" %
              (what, len(left), sorted(left)[:8], sorted(ids)[:8]))
        check(sorted(files) == file_ids(rowless),
              "%s and removes the files of the %d messages the kill left without a row (%s), a log line each (%s)" %
              (what, len(rowless), file_ids(rowless)[:8], sorted(files)[:8]))
        check("Recovered messages" not in server.log()[mark:],
              "%s and gives nothing a home (nothing was without a record)" % what)
        swept += len(left) + len(rowless)
        return True

    try:
        for n in range(1, rounds + 1):
            if not start("round %d: the server starts" % n):
                break
            load = crash_load(server.smtp, n, counter)
            time.sleep(rng.uniform(*ROUND_LOAD))
            server.proc.send_signal(signal.SIGKILL)
            server.proc.wait(30)
            load.stop()
            check(not os.path.exists(os.path.join(server.spool, "tables.stamp")),
                  "round %d: the kill leaves no stamp of a clean stop: the next start checks every table" % n)
            acked |= set(load.acked)
            left, rowless = unqueued(server.spool)
            print("round %d: %d acknowledged so far; the kill left %d messages without an envelope and %d files "
                  "without a row" % (n, len(acked), len(left), len(rowless)), flush=True)
        check(len(acked) > 0, "the load got messages through (%d)" % len(acked))
        start("the server starts on the store after the last kill")
        if not swept:
            print("note: no kill came between a message's files and its envelope this time", flush=True)

        def settled():
            ids = ids_in_box(server)
            return ids if acked <= set(ids) else None
        ids = pelmora_env.wait_for(settled, 120, step=1) or ids_in_box(server)
        missing = sorted(acked - set(ids))
        doubled = sorted({i for i in ids if ids.count(i) > 1})
        check(not missing, "every acknowledged message is in the box (%d missing: %s)" % (len(missing), missing[:5]))
        check(not doubled, "no message is there twice (%s)" % doubled[:5])
    finally:
        log = server.log()
        code = pelmora_env.stop(server.proc) if server.proc is not None else 0
        if code == 0:
            check(os.path.exists(os.path.join(server.spool, "tables.stamp")),
                  "the clean stop at the end stamps the tables")
            left, rowless = unqueued(server.spool)
            check(not left, "after the restart no message is left without an envelope (%s)" % sorted(left)[:8])
            check(not rowless, "and no message file without its row (%s)" % rowless[:5])
        indexes, bad = pelmora_env.index_faults(build, server.spool)
        server.close()
    check(code == 0, "the server stopped cleanly at the end")
    check(indexes and not bad, "every index of the store passes the check (%s)" % bad)
    if failures:
        print("--- server log ---\n" + log[-6000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
