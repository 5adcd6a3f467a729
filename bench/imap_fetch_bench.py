#!/usr/bin/env python3
"""IMAP beside Dovecot, in the same run, interleaved: our server (pelmora
with the IMAP plug-in) and a private Dovecot on loopback.

Figures of each run, for each side:
  fetch1    messages/s of one session's `FETCH 1:* BODY[]` over 1,000
            messages of 4 KB (the folder examined: nothing changes)
  fetch10   messages/s of ten sessions (ten processes) doing the same at once
  select    seconds of SELECT of a folder of 10,000 messages
  uidfetch  seconds of `UID FETCH 1:* (FLAGS)` there
  search    seconds of `SEARCH HEADER Subject ...` there (one match)
  append    messages/s of APPENDs of 4 KB by one session, one after another
The medians of the runs and the ratios ours/Dovecot as speeds (above 1:
ours is faster) are printed at the end.

With --listing 1000,10000,100000 (and --runs) it measures the listing
items a mail client fetches on folders of as many messages of 4 KB
(multipart, with Date, From, To, Cc, Subject and Message-ID), and on a
folder of 100 messages of 1 MB (a text part and a base64 attachment):
FETCH 1:* ENVELOPE, FETCH 1:* BODYSTRUCTURE, FETCH 1:* BODY.PEEK[HEADER.
FIELDS (From To Cc Subject Date Message-ID)], and SEARCH FROM, TO and CC
(one match each); each operation once untimed on each side first (both
servers build what they keep), then the runs interleaved, medians and
ratios (Dovecot's time over ours: above 1, ours is faster). With
--maildir-fill Dovecot's folders are written into its Maildir instead of
APPENDed (its index then made at the first, untimed operation).

With --big 10000,100000 (and nothing else) it measures large folders
instead, for each size: the first SELECT (the folder read), a second one,
EXPUNGE of 10 and of 1,000 messages, and a SELECT by another session after
them; a folder is filled with 100 messages, copies of them, and at its end
the 1,010 messages of their own that the EXPUNGEs remove.

Usage: bench/imap_fetch_bench.py BUILD_FOLDER [--runs 5] [--messages 1000]
       [--size 4096] [--large 10000] [--appends 1000] [--big SIZES]
       [--listing SIZES [--maildir-fill]]
BUILD_FOLDER holds a Release build of pelmora, vaultry-store and the imap
plug-in. Dovecot needs the Debian packages dovecot-core and dovecot-imapd
and root (it drops to user mail). Run it pinned, both servers alike:
`taskset -c 2-7 bench/imap_fetch_bench.py build/release`.
Every connection goes to 127.0.0.1; everything started here ends here.
"""
import argparse
import contextlib
import multiprocessing
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import pelmora_env  # noqa: E402
import peers  # noqa: E402
from imap_raw import RawImap  # noqa: E402

USER, PASSWORD = "bench", "pass"


def message(i, size):
    head = "From: sender%d@example.org\r\nTo: bench@example.test\r\nSubject: message %d\r\n\r\n" % (i, i)
    line = ("line of message %d " % i).ljust(76, "x") + "\r\n"
    body = (line * (size // len(line) + 1))[: max(0, size - len(head))]
    return (head + body).encode()


def fill(port, folder, count, size):
    """APPENDs `count` messages at once (non-synchronising literals, all
    sent before the answers are read)."""
    c = RawImap(port, timeout=600)
    assert c.login(USER, PASSWORD)
    if folder != "INBOX":
        c.command("CREATE " + folder)
    done = c.append_all(folder, [message(i, size) for i in range(count)])
    c.command("LOGOUT")
    c.close()
    return done


def timed(c, command):
    start = time.monotonic()
    tagged, untagged = c.command(command)
    took = time.monotonic() - start
    if not tagged.startswith(b"OK"):
        raise RuntimeError("%s answered %r" % (command, tagged))
    return took, untagged


def listing_message(i, size):
    """A message of about `size` bytes as mail clients list them: a full
    header and a multipart body (a text part; of a big one, most of it a
    base64 attachment)."""
    boundary = "=_part_%08d" % i
    head = ("Date: %s, %d Dec 2026 %02d:%02d:%02d +0100\r\n"
            "From: \"Sender %d\" <sender%d@example.org>\r\n"
            "To: \"User %d\" <user%d@example.test>\r\n"
            "Cc: cc%d@example.net, \"Copy\" <copy%d@example.net>\r\n"
            "Subject: listing message %d\r\n"
            "Message-ID: <listing.%d@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n"
            % (("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")[i % 7], 1 + i % 28, i % 24, i % 60, i % 59,
               i, i, i, i, i, i, i, i, boundary))
    line = ("line %d of the text " % i).ljust(76, "x") + "\r\n"
    if size <= 64 * 1024:
        text = (line * (size // len(line) + 1))[: max(0, size - len(head) - 200)]
        body = ("--%s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n--%s--\r\n"
                % (boundary, text, boundary))
    else:
        data = ("A" * 76 + "\r\n") * (size // 78)
        body = ("--%s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n"
                "--%s\r\nContent-Type: application/octet-stream; name=\"file%d.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"file%d.bin\"\r\n\r\n%s\r\n--%s--\r\n"
                % (boundary, line * 20, boundary, i, i, data, boundary))
    return (head + body).encode()


def fill_listing(port, folder, count, size):
    """`count` listing messages in a new folder, APPENDed in batches."""
    c = RawImap(port, timeout=3600)
    assert c.login(USER, PASSWORD)
    c.command("CREATE " + folder)
    done = 0
    batch = max(1, min(5000, (64 << 20) // max(size, 1)))
    for start in range(0, count, batch):
        done += c.append_all(folder, [listing_message(i, size) for i in range(start, min(count, start + batch))])
    c.command("LOGOUT")
    c.close()
    if done != count:
        raise RuntimeError("%d of %d messages appended to %s" % (done, count, folder))


LISTING_OPS = (
    ("ENVELOPE", "FETCH 1:* ENVELOPE"),
    ("BODYSTRUCTURE", "FETCH 1:* BODYSTRUCTURE"),
    ("HEADER.FIELDS", "FETCH 1:* BODY.PEEK[HEADER.FIELDS (From To Cc Subject Date Message-ID)]"),
    ("SEARCH FROM", 'SEARCH FROM "sender%d@example.org"'),
    ("SEARCH TO", 'SEARCH TO "user%d@example.test"'),
    ("SEARCH CC", 'SEARCH CC "cc%d@example.net"'),
)


def fill_listing_maildir(dovecot, folder, count, size):
    """The same messages written straight into the Maildir folder Dovecot
    serves (a folder of 100,000 APPENDed to it takes most of an hour on a
    busy disk); Dovecot makes its index at the first command on it."""
    import shutil
    maildir = os.path.join(dovecot.root, "mail", USER, "Maildir")
    made = []
    for sub in ("", "." + folder):
        for leaf in ("cur", "new", "tmp"):
            path = os.path.join(maildir, sub, leaf)
            if not os.path.isdir(path):
                os.makedirs(path)
                made.append(path)
    cur = os.path.join(maildir, "." + folder, "cur")
    now = int(time.time())
    for i in range(count):
        text = listing_message(i, size)
        with open(os.path.join(cur, "%d.M%dP1.bench,S=%d:2," % (now, i, len(text))), "wb") as f:
            f.write(text)
    for root, dirs, files in os.walk(os.path.join(dovecot.root, "mail")):
        for name in dirs + files:
            shutil.chown(os.path.join(root, name), "mail", "mail")


def listing_times(port, folder, count):
    """The seconds of each listing operation on the folder (EXAMINEd), and
    what each answered (lines of FETCH, matches of SEARCH)."""
    c = RawImap(port, timeout=3600)
    assert c.login(USER, PASSWORD)
    c.command("EXAMINE " + folder)
    times, answers = {}, {}
    for name, command in LISTING_OPS:
        text = command % (count // 2) if "%d" in command else command
        times[name], got = timed(c, text)
        answers[name] = (sum(1 for g in got if b" FETCH " in g[:20]) if text.startswith("FETCH")
                         else [g for g in got if g.startswith(b"SEARCH")])
    c.command("LOGOUT")
    c.close()
    return times, answers


def listing_bench(sides, sizes, runs, pid, dovecot=None):
    folders = [("List%d" % n, n, 4096) for n in sizes] + [("Big1M", 100, 1 << 20)]
    for name, port in sides:
        for folder, count, size in folders:
            t = time.monotonic()
            if name == "dovecot" and dovecot is not None:
                fill_listing_maildir(dovecot, folder, count, size)
            else:
                fill_listing(port, folder, count, size)
            print("%s: %s filled with %d messages of %d bytes in %.1f s" % (name, folder, count, size,
                                                                           time.monotonic() - t), flush=True)
    for folder, count, size in folders:
        got = {name: {op: [] for op, _ in LISTING_OPS} for name, _ in sides}
        first, firstTimes = {}, {}
        for name, port in sides:
            # Not in the medians: both build what they keep of the folder.
            firstTimes[name], first[name] = listing_times(port, folder, count)
        if first["ours"] != first["dovecot"]:
            print("the answers differ on %s: ours %r, dovecot %r" % (folder, first["ours"], first["dovecot"]))
        for run in range(runs):
            for name, port in sides:
                times, _ = listing_times(port, folder, count)
                for op in times:
                    got[name][op].append(times[op])
        print("%s (%d messages of %d bytes), medians of %d runs, seconds, ratio dovecot/ours (our server's "
              "memory now %.0f MB):" % (folder, count, size, runs, pelmora_env.resident_kb(pid) / 1024.0))
        for op, _ in LISTING_OPS:
            o, d = statistics.median(got["ours"][op]), statistics.median(got["dovecot"][op])
            print("  %-14s ours %.4f, dovecot %.4f, ratio %.2f; first %.4f | %.4f; runs %s | %s" % (
                op, o, d, d / o if o else float("inf"), firstTimes["ours"][op], firstTimes["dovecot"][op],
                ", ".join("%.4f" % v for v in got["ours"][op]), ", ".join("%.4f" % v for v in got["dovecot"][op])),
                flush=True)
    print("cores: %d, affinity %s, load %s" % (os.cpu_count(), sorted(os.sched_getaffinity(0)),
                                               " ".join("%.1f" % x for x in os.getloadavg())))


@contextlib.contextmanager
def both_servers(build):
    """Our server with IMAP and a private Dovecot serving IMAP, started
    (RuntimeError when one does not start), and stopped at the end."""
    ours = pelmora_env.Server(os.path.abspath(build), boxes=[("example.test", USER, PASSWORD)], imap=True)
    dovecot = None
    try:
        if not ours.start():
            raise RuntimeError("pelmora did not start")
        dovecot = peers.Dovecot("imap")
        if not dovecot.start():
            raise RuntimeError("dovecot did not start")
        yield ours, dovecot
    finally:
        ours.close()
        if dovecot:
            dovecot.close()


def fetch_once(port, go, out):
    c = RawImap(port, timeout=600)
    c.login(USER, PASSWORD)
    c.command("EXAMINE INBOX")
    go.wait()
    took, got = timed(c, "FETCH 1:* BODY[]")
    out.put((sum(1 for g in got if b" FETCH " in g[:20]), took))
    c.command("LOGOUT")
    c.close()


def fetch_rate(port, sessions):
    go = multiprocessing.Event()
    out = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=fetch_once, args=(port, go, out)) for _ in range(sessions)]
    for p in procs:
        p.start()
    time.sleep(1.0)  # every session logged in and waiting
    start = time.monotonic()
    go.set()
    results = [out.get(timeout=600) for _ in procs]
    wall = time.monotonic() - start
    for p in procs:
        p.join()
    return sum(n for n, _ in results) / wall


def large_folder(port, folder):
    c = RawImap(port, timeout=600)
    c.login(USER, PASSWORD)
    select, _ = timed(c, "SELECT " + folder)
    uidfetch, got = timed(c, "UID FETCH 1:* (FLAGS)")
    search, found = timed(c, 'SEARCH HEADER Subject "message 9876"')
    c.command("LOGOUT")
    c.close()
    return select, uidfetch, search, len(got), found


def append_rate(port, count, size, run):
    c = RawImap(port, timeout=600)
    c.login(USER, PASSWORD)
    folder = "Appended%d" % run
    c.command("CREATE " + folder)
    start = time.monotonic()
    for i in range(count):
        tagged, _ = c.command("APPEND %s {}" % folder, [message(i, size)])
        if not tagged.startswith(b"OK"):
            raise RuntimeError("APPEND answered %r" % tagged)
    took = time.monotonic() - start
    c.command("LOGOUT")
    c.close()
    return count / took


def big_folder(port, size):
    """The times of one large folder: its first and second SELECT, EXPUNGE
    of 10 and of 1,000 messages, a new session's SELECT after them."""
    folder = "Big%d" % size
    fill(port, folder, 100, 512)
    c = RawImap(port, timeout=3600)
    c.login(USER, PASSWORD)
    c.command("SELECT " + folder)
    have = 100
    while have < size - 1010:
        step = min(have, size - 1010 - have)
        c.command("COPY 1:%d %s" % (step, folder))
        have += step
        c.command("NOOP")
    c.command("LOGOUT")
    c.close()
    # The last 1,010 are messages of their own: their expunge removes them
    # whole, as in a box of mail.
    fill(port, folder, size - have, 512)
    c = RawImap(port, timeout=3600)
    c.login(USER, PASSWORD)
    times = {"select": timed(c, "SELECT " + folder)[0], "select again": timed(c, "SELECT " + folder)[0]}
    for count in (10, 1000):
        c.command("STORE %d:* +FLAGS.SILENT (\\Deleted)" % (size - count + 1))
        times["expunge %d" % count], got = timed(c, "EXPUNGE")
        size -= count
    d = RawImap(port, timeout=3600)
    d.login(USER, PASSWORD)
    times["select after"] = timed(d, "SELECT " + folder)[0]
    for conn in (c, d):
        conn.command("LOGOUT")
        conn.close()
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--messages", type=int, default=1000)
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--large", type=int, default=10000)
    ap.add_argument("--appends", type=int, default=1000)
    ap.add_argument("--big", default="")
    ap.add_argument("--listing", default="")
    ap.add_argument("--maildir-fill", action="store_true")
    args = ap.parse_args()

    with both_servers(args.build) as (ours, dovecot):
        sides = [("ours", ours.imap), ("dovecot", dovecot.port)]
        if args.listing:
            listing_bench(sides, [int(x) for x in args.listing.split(",")], args.runs, ours.proc.pid,
                          dovecot if args.maildir_fill else None)
            return 0
        if args.big:
            for size in (int(x) for x in args.big.split(",")):
                for name, port in sides:
                    t = time.monotonic()
                    times = big_folder(port, size)
                    print("%s, folder of %d (%.0f s in all): %s" % (
                        name, size, time.monotonic() - t, ", ".join("%s %.3f s" % kv for kv in times.items())),
                        flush=True)
            return 0
        for name, port in sides:
            t = time.monotonic()
            fill(port, "INBOX", args.messages, args.size)
            fill(port, "Large", args.large, 512)
            print("%s: filled in %.1f s" % (name, time.monotonic() - t), flush=True)
        figures = ("fetch1", "fetch10", "select", "uidfetch", "search", "append")
        got = {name: {f: [] for f in figures} for name, _ in sides}
        for run in range(args.runs):
            for name, port in sides:
                g = got[name]
                g["fetch1"].append(fetch_rate(port, 1))
                g["fetch10"].append(fetch_rate(port, 10))
                select, uidfetch, search, lines, found = large_folder(port, "Large")
                g["select"].append(select)
                g["uidfetch"].append(uidfetch)
                g["search"].append(search)
                g["append"].append(append_rate(port, args.appends, args.size, run))
                print("run %d %s: FETCH BODY[] 1 session %.0f msg/s, 10 sessions %.0f msg/s; SELECT of %d %.4f s, "
                      "UID FETCH FLAGS %.4f s, SEARCH HEADER %.4f s (%r); APPEND %.0f msg/s" %
                      (run + 1, name, g["fetch1"][-1], g["fetch10"][-1], lines, select, uidfetch, search,
                       found[-1] if found else None, g["append"][-1]), flush=True)
        print("cores: %d, affinity %s, load %s" % (os.cpu_count(), sorted(os.sched_getaffinity(0)),
                                                   " ".join("%.1f" % x for x in os.getloadavg())))
        med = {name: {f: statistics.median(v) for f, v in g.items()} for name, g in got.items()}
        for name in med:
            m = med[name]
            print("median %s: fetch1 %.0f msg/s, fetch10 %.0f msg/s, select %.4f s, uidfetch %.4f s, "
                  "search %.4f s, append %.0f msg/s" %
                  (name, m["fetch1"], m["fetch10"], m["select"], m["uidfetch"], m["search"], m["append"]))
        o, d = med["ours"], med["dovecot"]
        print("speed ours/dovecot: fetch1 %.2f, fetch10 %.2f, select %.2f, uidfetch %.2f, search %.2f, append %.2f" %
              (o["fetch1"] / d["fetch1"], o["fetch10"] / d["fetch10"], d["select"] / o["select"],
               d["uidfetch"] / o["uidfetch"], d["search"] / o["search"], o["append"] / d["append"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
