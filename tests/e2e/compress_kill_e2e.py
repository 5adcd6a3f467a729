#!/usr/bin/env python3
"""A kill -9 during the store's compression neither loses nor hides a
message.

Usage: compress_kill_e2e.py BUILD_FOLDER [ROUNDS] [SEED]
       (CORVANE_COMPRESS_KILL_ROUNDS=N asks for more rounds of each kind)

A store is made once: demo@example.test with 1,500 messages in her Inbox
(IMAP APPENDs of distinct messages, a sixth of them then expunged, and
some taken over SMTP by several sessions and routed), a box and a folder
added and deleted again, so that the compression at the next start has
deleted rows and memo entries nobody names in every big table. Its POP3
listing (UIDL, LIST) and every message's bytes are kept. A start compresses
the store once its listeners are open, beside its sessions. Then:
  - one uncut start times the compression (from its log line "Compressing
    the message store" to "The compression of the message store ended",
    and how long the pack files of Msgs4 and MsgsEnv4 are there) and one
    uncut `vaultry-store STORE clean` its run; two message files no row
    names, made an hour old, that the record of an ended process names as
    commits under way, and a pack's new files without a mark are in its
    store: the first opening deletes the pack's files and says so, the
    sweep removes the two, a line each, the compression begins only once
    the listeners are open and drops every deleted row, and the walk over
    the message files begins after it;
  - ROUNDS rounds each on a fresh copy (by default 15 where the run may
    use four processors or more, 11 with three, 9 with two or one: the
    work is sized by the processors, so that a slow or busy machine makes
    the run slower, not red): pelmora killed with SIGKILL 0 to 40 ms after
    the compression's line reached its standard error (the journal's
    stream), or, every third round, at a random moment of the pack of
    Msgs4 or MsgsEnv4 once its new files appeared, or as soon as its mark
    is seen (in the renames);
  - half as many rounds of `vaultry-store STORE clean` killed at a random
    moment of its run;
  - half as many rounds of pelmora sent SIGTERM at a random instant from
    its exec to 1.2 times the uncut start's time to the compression's end:
    it ends (with 0, or by the signal itself before the server took it
    over) within 2 s of its processor time, leaves no pack's file, and the
    next start serves the 1,500 messages;
  the rounds run two at a time with two processors or more (else one at
  a time), each server on its own copy of the store; after each kill
  pelmora starts again with the compression and, its POP3 sessions
  beside that compression:
  - POP3 shows the 1,500 messages (STAT, the UIDL set, every LIST size)
    and RETR of a sample sends each byte for byte as before;
  - SIGTERM ends it with 0, every index passes vaultry-cdxcheck, no
    "<stem>-pack.*" file and no "<stem>.pack" mark is left, no message
    file is gone and nothing is logged as removed or swept;
  - a table another program keeps open (a python process reading
    MsgsEnv4.dbf, as an administrator's reader would): `vaultry-store
    STORE clean` leaves its files as they were, says it is left for a
    later run and ends with 0 (the other tables packed); the start beside
    the reader says the same and serves every message; once the reader
    closed, clean packs it.
Every wait is bounded; only processes started here are signalled. The
rounds' work is bounded in processor time: CTest's bound for the run
(tests/e2e/CMakeLists.txt) holds it on two processors at a load of 40.
"""
import glob
import hashlib
import os
import poplib
import random
import re
import shutil
import signal
import smtplib
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402
from imap_raw import RawImap  # noqa: E402

USER, PASSWORD, ADDRESS = "demo", "kill-secret", "demo@example.test"
APPENDED = 1740        # by IMAP; every sixth is expunged again
SMTP_MESSAGES = 50     # by SMTP, routed into the Inbox
BOX = APPENDED - APPENDED // 6 + SMTP_MESSAGES
EARLY_WINDOW = 0.040   # seconds after the compression's line
SAMPLE = 20            # messages fetched whole in each check
# Rounds run side by side, each server on its own copy of the store: two
# where the run may use two processors or more.
WORKERS = 2 if pelmora_env.processors() >= 2 else 1
COMPRESSING = "Compressing the message store"
COMPRESSED = "The compression of the message store ended"
TABLES = ["Store4", "Domains", "MsgBoxes4", "Folders4", "Msgs4", "MsgsEnv4"]


def message_text(n):
    lines = "".join("line %d of message %d\r\n" % (i, n) for i in range(1 + n % 9))
    return ("From: fill@far.test\r\nTo: %s\r\nSubject: fill %d\r\nX-Fill: %d\r\n\r\n%s" %
            (ADDRESS, n, n, lines)).encode()


def fill(server):
    """The box's messages: APPENDs, an expunge of every sixth, and mail
    over SMTP from several sessions at once."""
    c = RawImap(server.imap, timeout=120)
    assert c.login(USER, PASSWORD)
    for first in range(0, APPENDED, 290):
        done = c.append_all("INBOX", [message_text(n) for n in range(first, min(first + 290, APPENDED))])
        assert done == min(290, APPENDED - first), done
    tagged, _ = c.select("INBOX")
    assert tagged.startswith(b"OK"), tagged
    doomed = ",".join(str(n) for n in range(6, APPENDED + 1, 6))
    tagged, _ = c.command("STORE %s +FLAGS.SILENT (\\Deleted)" % doomed)
    assert tagged.startswith(b"OK"), tagged
    tagged, _ = c.command("EXPUNGE")
    assert tagged.startswith(b"OK"), tagged
    c.command("LOGOUT")
    c.close()

    def send(numbers):
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as smtp:
            for n in numbers:
                smtp.sendmail("fill@far.test", [ADDRESS], message_text(100000 + n))
    senders = [threading.Thread(target=send, args=(range(k, SMTP_MESSAGES, 5),)) for k in range(5)]
    for t in senders:
        t.start()
    for t in senders:
        t.join(120)


class Pop3Listing:
    """What POP3 shows of the box: {uid: size}, and the bytes of `fetch` uids."""

    def __init__(self, port, fetch=()):
        pop = poplib.POP3("127.0.0.1", port, timeout=60)
        try:
            pop.user(ADDRESS)
            pop.pass_(PASSWORD)
            self.count = pop.stat()[0]
            numbers = {}
            for line in pop.uidl()[1]:
                number, uid = line.decode().split()
                numbers[uid] = int(number)
            self.sizes = {}
            by_number = {int(n): int(s) for n, s in (line.decode().split() for line in pop.list()[1])}
            for uid, number in numbers.items():
                self.sizes[uid] = by_number.get(number)
            self.bytes = {}
            for uid in fetch:
                if uid in numbers:
                    self.bytes[uid] = b"\r\n".join(pop.retr(numbers[uid])[1])
        finally:
            pop.quit()


def leftovers(spool):
    """Files of a pack left beside the tables: new files and marks."""
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(spool, "*-pack.*")) +
                  glob.glob(os.path.join(spool, "*.pack")))


def message_files(spool):
    return {os.path.basename(p) for p in glob.glob(os.path.join(spool, "stg*", "M*.*"))}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def default_rounds():
    """Rounds of kills of pelmora sized by the processors the run may use."""
    return {1: 9, 2: 9, 3: 11}.get(pelmora_env.processors(), 15)


class Start:
    """pelmora started with its standard error as the journal's stream, read
    line by line: `said` is set when the compression's line came, `ended`
    when its end's line came."""

    def __init__(self, server):
        read, write = os.pipe()
        st = os.fstat(write)
        env = dict(server.env, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        self.proc = subprocess.Popen([server.pelmora], env=env, stdout=subprocess.DEVNULL, stderr=write)
        os.close(write)
        self.lines = []
        self.said = threading.Event()
        self.said_at = None
        self.ended = threading.Event()
        self.ended_at = None
        self.reader = threading.Thread(target=self.read, args=(read,), daemon=True)
        self.reader.start()

    def read(self, fd):
        with os.fdopen(fd, "rb") as f:
            for line in f:
                text = line.decode(errors="replace")
                self.lines.append(text)
                if COMPRESSING in text and not self.said.is_set():
                    self.said_at = time.monotonic()
                    self.said.set()
                if COMPRESSED in text and not self.ended.is_set():
                    self.ended_at = time.monotonic()
                    self.ended.set()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)
        self.reader.join(10)


def ended_record(spool, commits):
    """A record of commits under way as a process that ended leaves it
    (store/commit_record.h: 32-byte slots, each checked by the FNV-1a of
    the file's name and the slot's first 18 bytes), naming `commits`."""
    name = "commits-0-%08X.rec" % random.getrandbits(32)
    text = b""
    for n in commits:
        named = b"C %016X" % n
        h = 2166136261
        for c in name.encode() + named:
            h = ((h ^ c) * 16777619) & 0xFFFFFFFF
        text += named + b" %08X    \n" % h
    with open(os.path.join(spool, name), "wb") as f:
        f.write(text)


def plant_orphans(spool):
    """Two messages' files no row names (copies of a stored message's under
    ids past every other), an hour old, that the record of a process that
    ended names as commits under way: the bodies' paths."""
    source = sorted(glob.glob(os.path.join(spool, "stg*", "M*.msg")))[-1]
    last = int(os.path.basename(source)[1:-4], 16)
    planted = []
    old = time.time() - 3600
    for n in (last + 7, last + 8):
        stem = os.path.join(os.path.dirname(source), "M%07X" % n)
        for ext in (".msg", ".hdr"):
            shutil.copyfile(source[:-4] + ext, stem + ext)
            os.utime(stem + ext, (old, old))
        planted.append(stem + ".msg")
    ended_record(spool, (last + 7, last + 8))
    return planted


def wait_path(spool, name, proc, bound=300.0):
    """The moment `name` appears in the store folder; None when the process
    ended or the bound passed first."""
    path = os.path.join(spool, name)
    end = time.monotonic() + bound
    while time.monotonic() < end and proc.poll() is None:
        if os.path.exists(path):
            return time.monotonic()
        time.sleep(0.001)
    return None


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(os.environ.get("CORVANE_COMPRESS_KILL_ROUNDS") or (sys.argv[2] if len(sys.argv) > 2 else 0)) or \
        default_rounds()
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
    print("seed %d: %d rounds killing pelmora, %d killing clean, %d at a time (%d processors)" %
          (seed, rounds, (rounds + 1) // 2, WORKERS, pelmora_env.processors()), flush=True)
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True,
                                general={"RouteSchedule": 500})
    pristine = os.path.join(server.work, "pristine")
    servers = [server]
    failed_logs = []
    try:
        began = time.monotonic()
        if not check(server.start(), "pelmora starts on a new store"):
            return 1
        fill(server)
        full = pelmora_env.wait_for(lambda: Pop3Listing(server.pop3).count >= BOX, 300)
        baseline = Pop3Listing(server.pop3, fetch=())
        check(full and baseline.count == BOX, "the box holds %d messages (%d)" % (BOX, baseline.count))
        uids = sorted(baseline.sizes)
        baseline = Pop3Listing(server.pop3, fetch=uids)
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None
        # Deleted rows in the box and folder tables too.
        server.store("add-box", "example.test", "gone", "300")
        server.store("add-folder", "example.test", USER, "Kept")
        server.store("delete-box", "example.test", "gone")
        rows = int(server.store("count", "MsgsEnv4").split()[-1])
        check(rows > BOX, "the envelope table holds deleted rows for the compression (%d rows, %d live)" % (rows, BOX))
        os.remove(os.path.join(server.spool, "pelmora.log"))
        shutil.copytree(server.spool, pristine)
        files_before = message_files(pristine)
        print("the store was made in %.1f s" % (time.monotonic() - began), flush=True)
        servers.extend(pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True,
                                          general={"RouteSchedule": 500}) for _ in range(WORKERS - 1))

        def fresh(srv):
            shutil.rmtree(srv.spool)
            shutil.copytree(pristine, srv.spool)

        def verify(srv, what, logs, rng):
            """The checks after a kill: a start with the compression serves every
            message; then a clean stop, sound indexes, nothing left or removed."""
            mark = len(srv.log())
            started = srv.start(bound=300)
            if not check(started, "%s: pelmora starts again" % what):
                srv.proc and pelmora_env.stop(srv.proc)
                srv.proc = None
                failed_logs.append(srv.log())
                return
            sample = rng.sample(uids, SAMPLE)
            try:
                shown = Pop3Listing(srv.pop3, fetch=sample)
            except (OSError, poplib.error_proto) as e:
                check(False, "%s: POP3 answers (%s)" % (what, e))
                shown = None
            if shown is not None:
                check(shown.count == BOX and shown.sizes == baseline.sizes,
                      "%s: POP3 shows the %d messages with their sizes (STAT %d, %d uids missing)" %
                      (what, BOX, shown.count, len(set(uids) - set(shown.sizes))))
                wrong = [u for u in sample if shown.bytes.get(u) != baseline.bytes[u]]
                check(not wrong, "%s: RETR sends %d sampled messages byte for byte (%s differ)" %
                      (what, SAMPLE, wrong[:3]))
            code = pelmora_env.stop(srv.proc)
            srv.proc = None
            check(code == 0, "%s: SIGTERM ends pelmora with 0 (%r)" % (what, code))
            log = logs + srv.log()[mark:]
            _, bad = pelmora_env.index_faults(build, srv.spool)
            check(not bad, "%s: every index passes vaultry-cdxcheck %s" % (what, bad))
            left = leftovers(srv.spool)
            check(not left, "%s: no new file or mark of a pack is left %s" % (what, left))
            gone = sorted(files_before - message_files(srv.spool))
            check(not gone, "%s: no message file is gone %s" % (what, gone[:4]))
            said = [line for line in log.splitlines() if re.search(r"remov|never queued|swept", line, re.I)]
            check(not said, "%s: nothing is logged as removed or swept %s" % (what, said[:3]))
            failed = [line for line in log.splitlines() if "could not be compressed" in line or
                      "cannot be finished" in line]
            check(not failed, "%s: every table was compressed %s" % (what, failed[:3]))
            if bad or left or gone or said or failed or shown is None or shown.count != BOX:
                failed_logs.append(log)

        # The uncut start: its listeners first, then the compression; how
        # long the compression and each big table's pack take.
        fresh(server)
        orphans = plant_orphans(server.spool)
        with open(os.path.join(server.spool, "Folders4-pack.cdx"), "wb") as f:
            f.write(b"the new index of a pack cut short")
        mark = len(server.log())
        execed = time.monotonic()
        start = Start(server)
        seen = {}
        listening_at = None
        bound = time.monotonic() + 600
        turn = 0
        while time.monotonic() < bound and start.proc.poll() is None and not start.ended.is_set():
            now = time.monotonic()
            for name in ("Msgs4-pack.dbf", "MsgsEnv4-pack.dbf"):
                if os.path.exists(os.path.join(server.spool, name)):
                    seen.setdefault(name, [now, now])[1] = now
            turn += 1
            if listening_at is None and turn % 2 == 0 and pelmora_env.accepts(server.smtp, timeout=0.5):
                listening_at = time.monotonic()
            time.sleep(0.002)
        server.proc = start.proc
        if listening_at is None and pelmora_env.accepts(server.smtp, timeout=5):
            listening_at = time.monotonic()
        check(start.said.is_set() and start.ended.is_set() and listening_at is not None,
              "an uncut start serves and compresses the store to its end")
        pack_time = {name: max(0.005, last - first) for name, (first, last) in seen.items()}
        compress_time = (start.ended_at - start.said_at) if start.ended_at and start.said_at else 1.0
        print("uncut start: the compression %.3f s; packs on the disk: %s" %
              (compress_time, ", ".join("%s %.3f s" % kv for kv in sorted(pack_time.items()))), flush=True)
        # The SIGTERM rounds' window: the start up to its compression's end.
        start_time = (start.ended_at - execed) if start.ended_at else 5.0
        walked = pelmora_env.wait_for(lambda: "The walk over the message files of the store ended" in
                                      server.log()[mark:], 600, step=0.2)
        log = server.log()[mark:]
        check(-1 < log.find("SMTP server listening") < log.find(COMPRESSING),
              "the compression begins once the listeners are open")
        check(walked and log.find("The walk over the message files of the store begins") > log.find(COMPRESSED),
              "the walk over the message files runs after the compression")
        check(len(re.findall(r"The files of message M[0-9A-F]+ were written but its commit never finished", log)) ==
              len(orphans) and not any(os.path.exists(path) for path in orphans),
              "its sweep removes the %d message files no row names that a record names, a line each (%s)" %
              (len(orphans), [line for line in log.splitlines() if "files of message" in line]))
        check("Folders4-pack.cdx" in log and "cut short before they were whole were deleted" in log,
              "the first opening deletes a pack's files left without a mark and says so")
        code = pelmora_env.stop(server.proc)
        server.proc = None
        check(code == 0 and not leftovers(server.spool), "the uncut start stops with 0 and leaves no pack file")
        rows = int(server.store("count", "MsgsEnv4").split()[-1])
        check(rows == BOX, "its compression dropped every deleted envelope row (%d rows)" % rows)

        # The uncut clean's run time.
        fresh(server)
        began = time.monotonic()
        run = subprocess.run([server.store_tool, server.spool, "clean"], env=server.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=600)
        clean_time = time.monotonic() - began
        check(run.returncode == 0 and not leftovers(server.spool),
              "an uncut clean ends with 0 in %.2f s and leaves no pack file (%s)" %
              (clean_time, run.stderr.strip().splitlines()[-1:]))

        def kill_start(srv, n, rng):
            """pelmora killed during its start's compression; what the kill left."""
            fresh(srv)
            start = Start(srv)
            table = "Msgs4" if n % 2 == 0 else "MsgsEnv4"
            if n % 5 == 3:
                # A random moment of a big table's pack, once its new files appeared.
                appeared = wait_path(srv.spool, table + "-pack.dbf", start.proc)
                delay = rng.uniform(0, pack_time.get(table + "-pack.dbf", 0.05) * 1.2)
                moment = "%.1f ms into the pack of %s" % (delay * 1000, table)
            elif n % 5 == 4:
                # The moment its mark is seen: in the renames.
                appeared = wait_path(srv.spool, table + ".pack", start.proc)
                delay = 0
                moment = "as the mark of %s's pack was seen" % table
            else:
                appeared = start.said.wait(300) or None
                delay = rng.uniform(0, EARLY_WINDOW)
                moment = "%.1f ms after the compression's line" % (delay * 1000)
            if appeared is None:
                moment += " (not seen before the start went on)"
            time.sleep(delay)
            start.kill()
            left = leftovers(srv.spool)
            print("round %d: SIGKILL %s; left %s" % (n, moment, left or "no pack file"), flush=True)
            check(start.said.is_set(), "round %d: the start said it compresses the store" % n)
            verify(srv, "round %d" % n, "".join(start.lines), rng)
            return left

        def kill_clean(srv, n, rng):
            """vaultry-store STORE clean killed at a random moment of its run."""
            fresh(srv)
            proc = subprocess.Popen([srv.store_tool, srv.spool, "clean"], env=srv.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            delay = rng.uniform(0, clean_time)
            time.sleep(delay)
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
            _, err = proc.communicate(timeout=300)
            left = leftovers(srv.spool)
            print("clean round %d: SIGKILL %.1f ms into it (exit %d); left %s" %
                  (n, delay * 1000, proc.returncode, left or "no pack file"), flush=True)
            verify(srv, "clean round %d" % n, err.decode(errors="replace"), rng)
            return left

        def term_start(srv, n, rng):
            """SIGTERM at a random instant of a start up to its compression's
            end: its end within 2 s of processor time."""
            fresh(srv)
            proc = subprocess.Popen([srv.pelmora], env=srv.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            delay = rng.uniform(0, 1.2 * start_time)
            time.sleep(delay)
            code, took, used = pelmora_env.stop_timed(proc, bound=120.0)
            print("term round %d: SIGTERM %.0f ms into a start: ended after %.2f s, %s s of processor time" %
                  (n, delay * 1000, took, used and round(used, 2)), flush=True)
            # Before the server takes the signal over (its first moments) the
            # signal's own action ends it.
            check(code in (0, -signal.SIGTERM) and used is not None and used < 2.0,
                  "term round %d: SIGTERM %.0f ms into a start ends it within 2 s of processor time "
                  "(exit %r, %s s of it, %.1f s in all)" % (n, delay * 1000, code, used and round(used, 2), took))
            # What a stop during the start left: no pack's file; the next
            # start serves every message.
            left = leftovers(srv.spool)
            check(not left, "term round %d: no file or mark of a pack is left %s" % (n, left))
            started = srv.start(bound=300)
            shown = Pop3Listing(srv.pop3) if started else None
            check(started and shown.count == BOX, "term round %d: the next start serves the %d messages (%s)" %
                  (n, BOX, shown.count if shown else None))
            check(pelmora_env.stop(srv.proc) == 0, "term round %d: SIGTERM ends that start with 0" % n)
            srv.proc = None
            return left

        # The rounds, by WORKERS servers side by side, each on its own copy.
        tasks = [(kill_start, n) for n in range(1, rounds + 1)] + \
                [(kill_clean, n) for n in range(1, (rounds + 1) // 2 + 1)] + \
                [(term_start, n) for n in range(1, (rounds + 1) // 2 + 1)]
        left_by = {}
        lock = threading.Lock()

        def worker(srv):
            while True:
                with lock:
                    if not tasks:
                        return
                    kind, n = tasks.pop(0)
                try:
                    left = kind(srv, n, random.Random("%d %s %d" % (seed, kind.__name__, n)))
                except Exception as e:  # noqa: BLE001 - the round fails with its reason, the others go on
                    check(False, "%s %d ends without an error (%r)" % (kind.__name__, n, e))
                    if srv.proc is not None:
                        pelmora_env.stop(srv.proc)
                        srv.proc = None
                    left = None
                with lock:
                    left_by[(kind.__name__, n)] = left
        workers = [threading.Thread(target=worker, args=(srv,)) for srv in servers]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        cut = [left for (kind, _), left in left_by.items() if kind == "kill_start" and left]
        print("%d of %d kills of pelmora left a pack's files, %d of them its mark" %
              (len(cut), rounds, sum(1 for left in cut if any(name.endswith(".pack") for name in left))), flush=True)
        check(len(left_by) == rounds + 2 * ((rounds + 1) // 2), "every round ran (%d)" % len(left_by))

        # A table another program holds open is left for a later run.
        fresh(server)
        envelopes = os.path.join(server.spool, "MsgsEnv4.dbf")
        reader = subprocess.Popen([sys.executable, "-c",
                                   "import sys\nf = open(sys.argv[1], 'rb'); f.read(32)\n"
                                   "print('open', flush=True); sys.stdin.read()", envelopes],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            check(reader.stdout.readline().strip() == "open", "a python reader keeps MsgsEnv4.dbf open")
            before = {ext: digest(os.path.join(server.spool, "MsgsEnv4" + ext)) for ext in (".dbf", ".fpt", ".cdx")}
            messages_before = os.stat(os.path.join(server.spool, "Msgs4.dbf")).st_ino
            run = subprocess.run([server.store_tool, server.spool, "clean"], env=server.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, timeout=600)
            said = "The compression of %sMsgsEnv4 is left for a later run: %s is open in another program" % (
                server.spool, envelopes)
            check(run.returncode == 0 and said in run.stderr,
                  "clean beside the reader ends with 0 and says MsgsEnv4 is left for a later run (%d): %s" %
                  (run.returncode, run.stderr.strip()[-400:]))
            after = {ext: digest(os.path.join(server.spool, "MsgsEnv4" + ext)) for ext in (".dbf", ".fpt", ".cdx")}
            check(after == before, "MsgsEnv4's files are as they were")
            check(os.stat(os.path.join(server.spool, "Msgs4.dbf")).st_ino != messages_before,
                  "the tables nobody else holds were packed")
            check(not leftovers(server.spool), "no pack file is left beside the reader")
            check(int(server.store("count", "MsgsEnv4").split()[-1]) > BOX, "MsgsEnv4 keeps its deleted rows")
            # The server's start beside the reader: the same, and it serves.
            start = Start(server)
            ready = pelmora_env.wait_listening(server.smtp, bound=300, proc=start.proc)
            server.proc = start.proc
            check(ready and start.ended.wait(300), "pelmora starts beside the reader and its compression ends")
            if ready:
                shown = Pop3Listing(server.pop3)
                check(shown.count == BOX and shown.sizes == baseline.sizes,
                      "and POP3 shows the %d messages (%d)" % (BOX, shown.count))
            code = pelmora_env.stop(server.proc)
            server.proc = None
            start.reader.join(10)
            log = "".join(start.lines)
            check(code == 0 and said in log, "its log says MsgsEnv4 is left for a later run (exit %r): %s" %
                  (code, [line for line in log.splitlines() if "later run" in line][:2]))
            check(digest(envelopes) == before[".dbf"], "MsgsEnv4.dbf is still as it was")
        finally:
            reader.stdin.close()
            reader.wait(30)
        run = subprocess.run([server.store_tool, server.spool, "clean"], env=server.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=600)
        rows = int(server.store("count", "MsgsEnv4").split()[-1])
        check(run.returncode == 0 and "later run" not in run.stderr and rows == BOX,
              "once the reader closed, clean packs MsgsEnv4 (%d rows; exit %d) %s" %
              (rows, run.returncode, run.stderr.strip()[-300:]))
        verify(server, "after the reader", run.stderr, random.Random(seed))
    finally:
        for srv in servers:
            if srv.proc is not None:
                pelmora_env.stop(srv.proc)
                srv.proc = None
        failed_logs.append(server.log())
        for srv in servers:
            srv.close()
    if check.failures:
        print("--- log of the first round that failed ---\n" + failed_logs[0][-5000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
