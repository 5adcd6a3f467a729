#!/usr/bin/env python3
"""A start on a small and on a large store: the time from exec to the first
220 greeting, the server's memory after the start, SIGTERM at random
instants of a start, and boxes made with the store tool.

Usage: bench/start_bench.py BUILD_FOLDER [SIZES] [RUNS]

BUILD_FOLDER is a Release build with -DCORVANE_BENCH=ON (pelmora,
vaultry-store and store-fill). SIZES (default 1000,100000) are the
stores' message counts; RUNS (default 5) the starts measured on each. Each
store is filled by store-fill in a tmpfs folder (/dev/shm; fast) and copied
to a folder of the system's temporary folder, where the server runs on it
with the start-up compression on (the default). START_BENCH_FILL names
another build's store-fill (for a build without one, an earlier version of
the server: the same store's files). START_BENCH_SIGTERMS and
START_BENCH_BOXES (defaults 30 and 1,000; 0 leaves the part out) set the
counts of the last two parts; START_BENCH_CLIENTS=0 leaves out the part
beside live clients.

For each store:
  - exec to 220: pelmora started, its SMTP port asked every 5 ms until the
    greeting reads "220"; RUNS starts after a clean stop, then RUNS after a
    kill -9 (the last stop not clean: the walk over the message files runs
    after the listeners); medians, and the extremes;
  - VmRSS of the server at the first 220, and once the walk over the
    message files ended (its log line), after the starts that followed a
    kill -9 (medians);
  - SIGTERM at 30 random instants (seeded) from exec to 1.5 times the
    median start: the time from the signal to the process's end; the
    median, the largest and how many took over 2 s (goal: none);
  - on the largest store only, after deletions: for each count of
    START_BENCH_DELETIONS (default 1,000 and 10,000), RUNS times on a
    fresh copy of the store: a start, one POP3 session deleting that many
    messages of the box (DELE, QUIT), a clean stop (which stamps the
    tables), then the start measured: exec to 220 (goal: within 2 s, as
    after a stop with none; the compression that packs the deleted rows
    runs after the listeners), the time from the 220 to the compression's
    end and the envelope rows left after it (the deleted ones gone); and
    on one more such copy SIGTERM at 10 random instants from the 220 to
    the median compression's end, each start after the clean stop of the
    one before (signal to end; goal: none over 2 s);
  - on the largest store only, beside live clients: RUNS times on a copy
    of the store after the last count of START_BENCH_DELETIONS made once
    (its tables checked in full at the start: the copy is not what the
    stamp names), a start of the
    server with IMAP on and the delivery schedule always on (to a python
    smart host), and at once after its 220 an IMAP session that selects
    the Inbox and idles, a POP3 client polling (login, STAT, QUIT) and two
    SMTP sessions sending to the box and a remote address: the time from
    the 220 to the compression's end (goal: within two minutes, every
    table packed, none left for a later run), the longest wait of any
    session for a table the compression states in its log, the longest
    POP3 round and SMTP message of the clients, and whether the idling
    session heard of the new mail; after the clean stop, the deleted
    envelopes and messages left in the tables (goal: none) and the live
    ones missing (goal: none);
  - on the largest store only: 1,000 boxes made one after the other with
    `vaultry-store STORE add-box` and `set-password`, each pair timed; the
    medians of pairs 1-20 and 981-1000 and their ratio (goal: 1).
The machine is shared: figures swing with the other programs' load, and
only figures of one run compare.
"""
import os
import poplib
import random
import re
import shutil
import signal
import socket
import stat
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import pelmora_env  # noqa: E402

SIGTERMS = int(os.environ.get("START_BENCH_SIGTERMS", "30"))
BOXES = int(os.environ.get("START_BENCH_BOXES", "1000"))
DELETIONS = [int(n) for n in os.environ.get("START_BENCH_DELETIONS", "1000,10000").split(",") if n.strip()]
COMPRESSED = "The compression of the message store ended"
CLIENTS = os.environ.get("START_BENCH_CLIENTS", "1") != "0"


def greeting_after(proc, port, bound=120.0):
    """Seconds until the SMTP port greets with 220 (None: never)."""
    end = time.monotonic() + bound
    while time.monotonic() < end and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                if s.recv(4).startswith(b"220"):
                    return True
        except OSError:
            time.sleep(0.005)
    return False


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed_start(server):
    began = time.monotonic()
    server.proc = subprocess.Popen([server.pelmora], env=server.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    ok = greeting_after(server.proc, server.smtp)
    took = time.monotonic() - began
    return took if ok else None


def signal_end(proc):
    """Seconds from SIGTERM to the process's end (killed after 120)."""
    signalled = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return time.monotonic() - signalled


def walk_ended(server, mark, bound=600.0):
    """Whether the walk over the message files that began after the listeners
    ended within the bound (true at once for a server that walks them before
    its listeners open)."""
    began = pelmora_env.wait_for(lambda: "The walk over the message files of the store begins" in
                                 server.log()[mark:], 5.0, step=0.05)
    return not began or pelmora_env.wait_for(lambda: "The walk over the message files of the store ended" in
                                             server.log()[mark:], bound, step=0.05)


def figures(name, values):
    values = [v for v in values if v is not None]
    if not values:
        return "%s: none" % name
    return "%s: median %.3f (%.3f to %.3f, %d runs)" % (name, statistics.median(values), min(values), max(values),
                                                        len(values))


def bench_store(build, size, runs, rng):
    shm = tempfile.mkdtemp(prefix="start_bench_", dir="/dev/shm")
    server = pelmora_env.Server(build)
    try:
        filled = os.path.join(shm, "store")
        t = time.monotonic()
        fill = os.environ.get("START_BENCH_FILL") or os.path.join(build, "store", "store-fill")
        subprocess.run([fill, filled, str(size)], check=True,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(server.spool)
        shutil.copytree(filled, server.spool)
        shutil.rmtree(shm, ignore_errors=True)
        print("store of %d messages made in %.0f s" % (size, time.monotonic() - t), flush=True)
        clean, unclean, rss_start, rss_walked = [], [], [], []
        # A first start brings the files into the page cache as later ones find them.
        timed_start(server)
        pelmora_env.stop(server.proc, bound=60)
        for _ in range(runs):
            clean.append(timed_start(server))
            rss_start.append(rss_kib(server.proc.pid))
            pelmora_env.stop(server.proc, bound=60)
        for _ in range(runs):
            server.proc = subprocess.Popen([server.pelmora], env=server.env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            greeting_after(server.proc, server.smtp)
            server.proc.send_signal(signal.SIGKILL)
            server.proc.wait(30)
            mark = len(server.log())
            unclean.append(timed_start(server))
            if walk_ended(server, mark):
                rss_walked.append(rss_kib(server.proc.pid))
            pelmora_env.stop(server.proc, bound=60)
        print("%d messages: %s; %s" % (size, figures("exec to 220 after a clean stop (s)", clean),
                                       figures("after a kill -9 (s)", unclean)), flush=True)
        print("%d messages: %s; %s" % (size, figures("VmRSS at the first 220 (MB)", [r / 1024 for r in rss_start]),
                                       figures("VmRSS after the file walk (MB)", [r / 1024 for r in rss_walked])),
              flush=True)
        span = 1.5 * statistics.median([c for c in clean if c is not None] or [1.0])
        ends = []
        for _ in range(SIGTERMS):
            proc = subprocess.Popen([server.pelmora], env=server.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, span))
            ends.append(signal_end(proc))
        print("%d messages: SIGTERM at %d instants of 0 to %.2f s into a start: %s; over 2 s: %d" %
              (size, SIGTERMS, span, figures("signal to end (s)", ends), sum(1 for e in ends if e > 2.0)),
              flush=True)
        return server
    except BaseException:
        server.close()
        shutil.rmtree(shm, ignore_errors=True)
        raise


def envelope_rows(server):
    return int(server.store("count", "MsgsEnv4").split()[-1])


def delete_by_pop3(server, count):
    """One POP3 session of the box deletes its first `count` messages."""
    pop = poplib.POP3("127.0.0.1", server.pop3, timeout=600)
    pop.user("bench@example.test")
    pop.pass_("bench")
    for n in range(1, count + 1):
        pop.dele(n)
    reply = pop.quit()
    if not reply.startswith(b"+OK"):
        raise RuntimeError("QUIT after %d deletions: %r" % (count, reply))


def copy_store(source, to):
    """The store folder copied, its sockets left out."""
    shutil.rmtree(to, ignore_errors=True)
    shutil.copytree(source, to, symlinks=True, ignore=lambda folder, names: [
        n for n in names if stat.S_ISSOCK(os.lstat(os.path.join(folder, n)).st_mode)])


def deleted_and_stopped(server, kept, deletions):
    """A fresh copy of the store, `deletions` messages deleted over POP3 and
    the server stopped cleanly (which stamps the tables for the next
    start); the seconds the deletions took."""
    copy_store(kept, server.spool)
    if not server.start(bound=300):
        raise RuntimeError("the server does not start on the copy")
    t = time.monotonic()
    delete_by_pop3(server, deletions)
    took = time.monotonic() - t
    if pelmora_env.stop(server.proc, bound=600) != 0:
        raise RuntimeError("the stop after the deletions was not clean")
    return took


def bench_deletions(server, runs, rng, deletions):
    """Starts after a clean stop that followed `deletions` POP3 deletions,
    each on a copy of the store made for it (a copy is not what the stamp
    of a clean stop names: the deletions' own stop stamps it)."""
    work = tempfile.mkdtemp(prefix="start_bench_deleted_", dir=os.path.dirname(server.spool.rstrip("/")))
    kept = server.spool
    with open(server.registry) as f:
        settings = f.read()
    try:
        server.spool = os.path.join(work, "store") + "/"
        with open(server.registry, "w") as f:
            f.write(settings.replace(kept, server.spool))
        starts, compressions, took, rows = [], [], [], []
        for _ in range(runs):
            took.append(deleted_and_stopped(server, kept, deletions))
            mark = len(server.log())
            starts.append(timed_start(server))
            greeted = time.monotonic()
            if pelmora_env.wait_for(lambda: COMPRESSED in server.log()[mark:], 600, step=0.02):
                compressions.append(time.monotonic() - greeted)
            walk_ended(server, mark)
            pelmora_env.stop(server.proc, bound=600)
            rows.append(envelope_rows(server))
            said = [line for line in server.log()[mark:].splitlines() if "compression" in line.lower()]
            if any("left for a later" in line for line in said):
                print("  the compression left a table: %s" % said[-1], flush=True)
        print("after %d POP3 deletions (%s): %s; %s; envelope rows after it: %s" %
              (deletions, figures("deletions (s)", took), figures("exec to 220 after the clean stop (s)", starts),
               figures("220 to the compression's end (s)", compressions), sorted(set(rows))), flush=True)
        # SIGTERM during the compression: each start after the clean stop of
        # the one before (whose compression the signal cut short).
        span = statistics.median(compressions) if compressions else 1.0
        deleted_and_stopped(server, kept, deletions)
        ends = []
        for _ in range(10):
            proc = subprocess.Popen([server.pelmora], env=server.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            if not greeting_after(proc, server.smtp):
                proc.kill()
                proc.wait()
                continue
            time.sleep(rng.uniform(0, span))
            ends.append(signal_end(proc))
        print("after %d POP3 deletions: SIGTERM at 10 instants of 0 to %.2f s after the 220: %s; over 2 s: %d" %
              (deletions, span, figures("signal to end (s)", ends), sum(1 for e in ends if e > 2.0)), flush=True)
    finally:
        with open(server.registry, "w") as f:
            f.write(settings)
        server.spool = kept
        shutil.rmtree(work, ignore_errors=True)


def bench_clients(build, server, runs, deletions):
    """The start-up compression after `deletions` POP3 deletions beside live
    clients (see the module's text), RUNS times on fresh copies."""
    import compress_clients_e2e as clients_e2e  # noqa: E402 (tests/e2e, for its clients)
    host = pelmora_env.SmtpHost()
    live = pelmora_env.Server(build, imap=True,
                              extra={"Delivery": {"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": host.port},
                                     "Schedule": {"UseAllways": 1}})
    deleted = os.path.join(live.work, "deleted")
    ends, waits, pop3s, smtps, heard, left, back, missing = [], [], [], [], [], [], [], []
    try:
        # The deletions once; each run on a copy of the store they left.
        copy_store(server.spool, live.spool)
        if not live.start(bound=300):
            raise RuntimeError("the server does not start on the copy")
        delete_by_pop3(live, deletions)
        if pelmora_env.stop(live.proc, bound=600) != 0:
            raise RuntimeError("the stop after the deletions was not clean")
        live.proc = None
        copy_store(live.spool, deleted)
        gone = {t: clients_e2e.message_ids(deleted, t) for t in ("Msgs4", "MsgsEnv4")}
        for _ in range(runs):
            copy_store(deleted, live.spool)
            mark = len(live.log())
            timed_start(live)
            greeted = time.monotonic()
            pelmora_env.wait_listening(live.imap, bound=60, proc=live.proc)
            imap = clients_e2e.Imap(live.imap)
            imap.line()
            imap.command("LOGIN bench@example.test bench")
            imap.command("SELECT INBOX")
            imap.sock.sendall(b"i1 IDLE\r\n")
            imap.line()
            clients = clients_e2e.Clients(live, senders=2)
            ended = pelmora_env.wait_for(lambda: COMPRESSED in live.log()[mark:], 600, step=0.05)
            ends.append(time.monotonic() - greeted if ended else None)
            news = []
            try:
                while not any("EXISTS" in n for n in news):
                    news.append(imap.line(bound=60))
            except OSError:
                pass
            heard.append(any("EXISTS" in n for n in news))
            clients.stop()
            imap.sock.sendall(b"DONE\r\n")
            imap.sock.close()
            log = live.log()[mark:]
            stated = [int(n) for n in re.findall(r"waited for it, the longest (\d+) ms", log)]
            waits.append(max(stated) / 1000 if stated else 0.0)
            pop3s.append(max(clients.pop3_rounds or [0.0]))
            smtps.append(max(clients.smtp_sends or [0.0]))
            left.append(sum(1 for line in log.splitlines() if "left for a later run" in line))
            pelmora_env.stop(live.proc, bound=600)
            live.proc = None
            for table, (dropped, alive) in gone.items():
                deleted_now, live_now = clients_e2e.message_ids(live.spool, table)
                back.append(len((dropped - alive) & (deleted_now | live_now)))
                missing.append(len(alive - live_now))
        print("after %d POP3 deletions, beside an IMAP session in IDLE, a POP3 poller, 2 SMTP senders and the "
              "delivery schedule: %s; %s; %s; %s; tables left for a later run %s; the idle session heard of new mail "
              "in %d of %d; deleted rows left %s, live rows missing %s" %
              (deletions, figures("220 to the compression's end (s)", ends),
               figures("longest wait of a session for a table, stated by the log (s)", waits),
               figures("longest POP3 round (s)", pop3s), figures("longest SMTP message (s)", smtps), sorted(set(left)),
               sum(heard), len(heard), sorted(set(back)), sorted(set(missing))), flush=True)
    finally:
        host.close()
        live.close()


def bench_boxes(server):
    pairs = []
    for i in range(BOXES):
        t = time.monotonic()
        server.store("add-box", "example.test", "box%04d" % i, "300")
        server.store("set-password", "example.test", "box%04d" % i, "secret%d" % i)
        pairs.append(time.monotonic() - t)
    first, last = statistics.median(pairs[:20]), statistics.median(pairs[-20:])
    print("%d boxes made with add-box and set-password: a pair took %.3f s (boxes 1-20, median) and %.3f s "
          "(boxes %d-%d): %.2fx; %.0f s in all" % (BOXES, first, last, BOXES - 19, BOXES, last / first, sum(pairs)),
          flush=True)


def main():
    build = os.path.abspath(sys.argv[1])
    sizes = [int(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "1000,100000").split(",")]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    rng = random.Random(int(os.environ.get("START_BENCH_SEED", "7467")))
    print("load average at the start: %s" % open("/proc/loadavg").read().strip(), flush=True)
    for size in sizes:
        server = bench_store(build, size, runs, rng)
        try:
            if size == max(sizes):
                for deletions in DELETIONS:
                    bench_deletions(server, runs, rng, deletions)
                if DELETIONS and CLIENTS:
                    bench_clients(build, server, runs, DELETIONS[-1])
            if size == max(sizes) and BOXES > 0:
                bench_boxes(server)
        finally:
            server.close()
    print("load average at the end: %s" % open("/proc/loadavg").read().strip(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
