#!/usr/bin/env python3
"""Power cuts at many instants lose no acknowledged mail.

Usage: powerloss_e2e.py BUILD_FOLDER [--minutes M] [--seed S] [--workers N] [--keep FOLDER]

The store lives on an ext4 (mkfs.ext4's defaults: a journal, data=ordered)
whose disk is recorded beneath it (recorded_disk.py): every write and every
cache flush in order, stamped with the host's clock. One recorded run goes
through the store's life, each stretch a phase: the store made by
vaultry-store, two control writers (below), the server's first start (with
its compression), mail over SMTP from one session and from eight at once,
deletions over POP3 and over IMAP (box three's expunged a few at a time
while the eight sessions send), idle time (ext4 commits on its own every
5 s), a clean stop, a restart (whose compression now packs the deleted
rows), mail after it and idle time again. Every client stamps each reply
with the same clock: when each 250 arrived, when each deletion was asked
for and answered.

A crash image at instant T is what the disk may hold after a power cut at
T: every write before the last flush before T ("flushed"), that and a
random half of the later writes in 4 KiB pieces ("partial"), or every write
served before T ("complete"). Instants are drawn over every phase, many of
them 1 us after a 250 or up to 200 ms after an EXPUNGE's OK. Each image is
copied, given `e2fsck -fy` and mounted; then:
  - the server starts on its store (repairing what it repairs at start)
    and every box is read over POP3: every message whose 250 arrived before
    T is there, whole, unless its deletion had been asked for; no message
    whose deletion was answered before T is there; every message served is
    whole; every folder of every box and of the postmaster's is read over
    IMAP: a message whose deletion from a box was answered before T is in
    none of that box's folders, nor in the postmaster's unless another box
    may still hold it;
  - the server stops cleanly, every index passes vaultry-cdxcheck and
    vaultry-store lists the boxes;
  - the control writers: one wrote a new version of its file and renamed
    it over the old one without any sync, the other synced the file and
    then its folder. The synced one never loses a version it finished
    before T; the unsynced one must lose one in some image, else the run
    cannot see a loss and fails.
Phases listed in EXPECTED_TO_FAIL are faults known and being mended: their
failures are reported in full but do not fail the run (the list is emptied
as the mends land; a listed phase that passes is said so).

Without root, FUSE or loop devices it ends with 77 and the reason. The
suite's run records once and checks at least 14 images per worker however
long they take, and more until 145 s passed since its start (two checks at
a time where the run may use two processors or more, else one; --workers
N), so that a slow or busy machine makes it slower, not red; every wait of
a check is bounded far beyond what a loaded machine takes. --minutes M (or
CORVANE_POWERLOSS_MINUTES) records again after every 90 images until M
minutes are spent. --seed repeats a run's choices; --keep FOLDER keeps
each failed image (as the power cut left it) there.
Everything runs in a mount namespace of its own; only processes started
here are signalled.
"""
import argparse
import collections
import concurrent.futures
import glob
import imaplib
import os
import poplib
import queue
import random
import re
import shutil
import signal
import smtplib
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import pelmora_env  # noqa: E402
import recorded_disk  # noqa: E402

# Phases whose images are known to fail, each with the fault it waits for
# ({"phase": "the fault"}). A failure in a listed phase is reported and
# counted but does not fail the run; a phase leaves the list when its mend
# lands. None is listed: every phase's images must pass.
EXPECTED_TO_FAIL = {}

DOMAIN = "example.test"
BOXES = ("one", "two", "three", "four")
PASSWORD = "power-cut"
SENDER = "load@far.test"

# How the images are spread: (phase, weight). Control phases are checked
# without the server.
PHASE_WEIGHTS = (("made", 1), ("control-nosync", 2), ("control-sync", 1), ("start", 2), ("mail-1", 2),
                 ("mail-8", 3), ("delete-pop3", 1.5), ("delete-imap", 1.5), ("idle", 1.5), ("stop", 1.5),
                 ("restart", 3), ("mail-after", 3), ("idle-after", 2), ("stop-end", 1))
CONTROL_PHASES = ("control-nosync", "control-sync")
SUITE_IMAGES_PER_WORKER = 14  # the suite's run checks at least these, whatever the time
SUITE_SECONDS = 145  # and takes no new image beyond them after this (recording included)
HARD_END_AFTER = 25  # the long run's checks wait no longer than this beyond its minutes
ROUND_IMAGES = 90    # images of one recorded run in the long run
START_BOUND = 300    # seconds for a server to listen
ROUTE_BOUND = 120    # seconds for acknowledged mail to reach its box
QUIET_BOUND = 20     # seconds without a change in the boxes that end the wait for mail


# --------------------------------------------------------------------------
# What the clients sent: numbered messages whose bytes follow from their id.

def message_body(mid):
    """The body lines of message mid: its size chosen by the id (a few
    hundred bytes up to 24 KB), every line naming it."""
    rng = random.Random(mid)
    lines = rng.choice((8, 40, 120, 330))
    return ["%s %04d %s" % (mid, n, "".join(rng.choice("abcdefghijklmnopqrstuvwxyz ") for _ in range(58)))
            for n in range(lines)]


def message_text(mid, rcpts):
    head = ("From: <%s>\r\nTo: %s\r\nSubject: power cut %s\r\nMessage-ID: <%s@far.test>\r\n"
            "X-Powerloss-Id: %s\r\n\r\n" % (SENDER, ", ".join("<%s>" % r for r in rcpts), mid, mid, mid))
    return head + "\r\n".join(message_body(mid)) + "\r\n"


ID_FIELD = re.compile(rb"^X-Powerloss-Id: (\S+)\r?$", re.M)


def message_fault(raw):
    """(id, None) for a message served whole, (id or None, what is wrong)
    otherwise. raw: the lines poplib gave, joined by CR LF."""
    head, sep, body = raw.partition(b"\r\n\r\n")
    m = ID_FIELD.search(head)
    if not m:
        return None, "a message without our id field (%d bytes: %r)" % (len(raw), raw[:120])
    mid = m.group(1).decode()
    want = ("\r\n".join(message_body(mid))).encode()
    if body.rstrip(b"\r\n") != want:
        return mid, "message %s is not whole (%d body bytes, want %d)" % (mid, len(body), len(want))
    return mid, None


class StampedSMTP(smtplib.SMTP):
    """smtplib's client, noting when each reply arrived (ns, host clock)."""

    replied = 0

    def getreply(self):
        reply = super().getreply()
        self.replied = time.time_ns()
        return reply


# --------------------------------------------------------------------------
# The recorded run.

class Timeline:
    """What happened when: phases [(name, begin, end)], acknowledged
    messages [(ns, id, recipients)], deletions [(box, id, asked, answered)],
    the control writers' finished versions {writer: [(version, ns)]}, when
    each box could first be logged in to (`boxes_ready`: its password set)
    and when the store and its domain were made (`made`). What a tool said
    it made before an instant is expected at it."""

    def __init__(self):
        self.phases = []
        self.acks = []
        self.deletions = []
        self.expunges = []  # when each EXPUNGE's OK arrived
        self.control = {"nosync": [], "sync": []}
        self.boxes_ready = {}
        self.made = {}  # when vaultry-store's create and add-domain ended
        self.lock = threading.Lock()
        self.notes = []

    def begin(self, name):
        print("recording: %s" % name, flush=True)
        self.phases.append([name, time.time_ns(), None])

    def end(self):
        self.phases[-1][2] = time.time_ns()

    def phase_of(self, when):
        for name, begin, end in self.phases:
            if begin <= when <= end:
                return name
        return None

    def ack(self, when, mid, rcpts):
        with self.lock:
            self.acks.append((when, mid, rcpts))

    def expected(self, when):
        """{box: {id: optional}} of what a store at `when` must (optional
        False) or may (True: its deletion was under way) hold."""
        want = {box: {} for box in BOXES}
        for at, mid, rcpts in self.acks:
            if at <= when:
                for r in rcpts:
                    want[r.split("@")[0]][mid] = False
        for box, mid, asked, _ in self.deletions:
            if asked <= when and mid in want[box]:
                want[box][mid] = True
        return want

    def deleted_by(self, when):
        """(box, id) pairs whose deletion was answered before `when`."""
        return {(box, mid) for box, mid, _, answered in self.deletions if answered <= when}


def registry(spool, smtp, pop3, imap, build):
    sections = {
        "General": {"SpoolDir": spool, "PrimaryDomain": DOMAIN, "LogToFile": 1, "RouteSchedule": 500},
        "Services\\Service0": {"Type": 1, "Port": pop3, "IP": 0x0100007F},
        "Services\\Service1": {"Type": 2, "Port": smtp, "IP": 0x0100007F},
    }
    if imap:
        sections["Providers\\IMAP"] = {"Name": "IMAP Server", "Type": 1, "ServiceType": 5,
                                       "DefaultServicePort": 143, "DLL": os.path.join(build, "imap", "libimap.so")}
        sections["Services\\Service2"] = {"Type": 5, "Port": imap, "IP": 0x0100007F, "PrimaryDomain": DOMAIN}
    return pelmora_env.registry_text(sections)


class PelmoraRun:
    """pelmora on a store folder, on free ports; its settings file in `work`.
    Started under setpriv so that it dies with this run."""

    def __init__(self, build, spool, work, name, imap=False):
        self.build = build
        self.spool = spool
        self.smtp, self.pop3 = pelmora_env.free_port(), pelmora_env.free_port()
        self.imap = pelmora_env.free_port() if imap else None
        self.settings = os.path.join(work, name + ".reg")
        with open(self.settings, "w") as f:
            f.write(registry(spool, self.smtp, self.pop3, self.imap, build))
        self.env = dict(os.environ, CORVANE_REGISTRY=self.settings)
        self.proc = None

    def start(self, bound=START_BOUND):
        self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", os.path.join(self.build, "app", "pelmora")],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return all(pelmora_env.wait_listening(p, bound=bound, proc=self.proc)
                   for p in (self.smtp, self.pop3, self.imap) if p)

    def stop(self):
        """The exit code of a stop on SIGTERM (None: it hung and was killed)."""
        if self.proc is None:
            return 0
        code = pelmora_env.stop(self.proc, bound=120)
        self.proc = None
        return code

    def tool(self, *args, bound=120):
        return recorded_disk.run([os.path.join(self.build, "store", "vaultry-store"), self.spool] + list(args),
                                 bound=bound, env=self.env)


def send_mail(timeline, port, sessions, seconds, prefix, rng):
    """`sessions` SMTP clients at once for `seconds`, each message to one or
    two boxes; every 250 noted with its time."""
    stop_at = time.monotonic() + seconds
    counter = [0]
    lock = threading.Lock()

    def client(n):
        crng = random.Random(rng.random())
        while time.monotonic() < stop_at:
            try:
                smtp = StampedSMTP("127.0.0.1", port, timeout=30)
                for _ in range(crng.randint(3, 12)):
                    if time.monotonic() >= stop_at:
                        break
                    with lock:
                        counter[0] += 1
                        mid = "%s%d-%d" % (prefix, n, counter[0])
                    rcpts = ["%s@%s" % (b, DOMAIN) for b in crng.sample(BOXES, crng.choice((1, 1, 2)))]
                    smtp.sendmail(SENDER, rcpts, message_text(mid, rcpts).encode())
                    timeline.ack(smtp.replied, mid, rcpts)
                smtp.quit()
            except (OSError, smtplib.SMTPException) as e:
                timeline.notes.append("an SMTP client of %s: %s" % (prefix, e))
                time.sleep(0.05)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 60)


def box_ids_pop3(pop):
    """{message number: id} of the open POP3 session's messages."""
    ids = {}
    count, _ = pop.stat()
    for n in range(1, count + 1):
        m = ID_FIELD.search(b"\r\n".join(pop.top(n, 0)[1]))
        if m:
            ids[n] = m.group(1).decode()
    return ids


def delete_pop3(timeline, port, rng):
    """Half of box one's messages deleted by POP3 DELE and QUIT."""
    pop = poplib.POP3("127.0.0.1", port, timeout=30)
    pop.user("one@" + DOMAIN)
    pop.pass_(PASSWORD)
    ids = box_ids_pop3(pop)
    chosen = [n for n in sorted(ids) if rng.random() < 0.5]
    asked = time.time_ns()
    for n in chosen:
        pop.dele(n)
    pop.quit()
    answered = time.time_ns()
    for n in chosen:
        timeline.deletions.append(("one", ids[n], asked, answered))
    return len(chosen)


def delete_imap(timeline, port, rng):
    """Half of box two's messages flagged \\Deleted and expunged over IMAP."""
    imap = imaplib.IMAP4("127.0.0.1", port, timeout=30)
    imap.login("two@" + DOMAIN, PASSWORD)
    imap.select("INBOX")
    found = box_ids_imap(imap)
    chosen = [u for u in sorted(found, key=int) if rng.random() < 0.5]
    asked = time.time_ns()
    if chosen:
        imap.uid("STORE", ",".join(chosen), "+FLAGS.SILENT", "(\\Deleted)")
        imap.expunge()
    answered = time.time_ns()
    imap.logout()
    for u in chosen:
        timeline.deletions.append(("two", found[u], asked, answered))
    return len(chosen)


def expunge_while_mail(timeline, port, seconds, rng):
    """Box three's messages flagged \\Deleted and expunged over IMAP a few
    at a time for `seconds` (while mail comes in); each EXPUNGE's OK noted."""
    stop_at = time.monotonic() + seconds
    try:
        imap = imaplib.IMAP4("127.0.0.1", port, timeout=30)
        imap.login("three@" + DOMAIN, PASSWORD)
        while time.monotonic() < stop_at:
            imap.select("INBOX")
            found = box_ids_imap(imap)
            chosen = [u for u in sorted(found, key=int) if rng.random() < 0.4]
            if chosen:
                asked = time.time_ns()
                imap.uid("STORE", ",".join(chosen), "+FLAGS.SILENT", "(\\Deleted)")
                typ, _ = imap.expunge()
                answered = time.time_ns()
                if typ == "OK":
                    timeline.expunges.append(answered)
                    for u in chosen:
                        timeline.deletions.append(("three", found[u], asked, answered))
            time.sleep(0.3)
        imap.logout()
    except (OSError, imaplib.IMAP4.error) as e:
        timeline.notes.append("the expunging IMAP client: %s" % e)


def box_ids_imap(imap):
    """{uid: id} of the selected folder's messages."""
    typ, data = imap.uid("FETCH", "1:*", "(BODY.PEEK[HEADER.FIELDS (X-Powerloss-Id)])")
    found = {}
    for item in data if typ == "OK" else []:
        if isinstance(item, tuple):
            uid = re.search(rb"UID (\d+)", item[0])
            m = ID_FIELD.search(item[1])
            if uid and m:
                found[uid.group(1).decode()] = m.group(1).decode()
    return found


def mail_and_expunge(timeline, server, sessions, seconds, prefix, rng):
    """send_mail with box three's expunges beside it."""
    expunger = threading.Thread(target=expunge_while_mail,
                                args=(timeline, server.imap, seconds, random.Random(rng.random())))
    expunger.start()
    send_mail(timeline, server.smtp, sessions, seconds, prefix, rng)
    expunger.join(seconds + 60)


def control_writer(timeline, folder, writer, seconds):
    """Writes version after version of one file by a new file renamed over
    it: "nosync" without any sync, "sync" with the file's and then its
    folder's fsync before it counts as done."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, writer)
    stop_at = time.monotonic() + seconds
    version = 0
    while time.monotonic() < stop_at:
        version += 1
        tmp = target + ".new"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(fd, control_text(writer, version))
            if writer == "sync":
                os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(tmp, target)
        if writer == "sync":
            dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(dfd)
            finally:
                os.close(dfd)
        timeline.control[writer].append((version, time.time_ns()))
        time.sleep(0.05)


def control_text(writer, version):
    return ("%s version %d\n" % (writer, version)).encode() * 400


def make_store(timeline, server):
    """vaultry-store makes the store, the domain and the boxes with their
    passwords; when each step ended is noted."""
    for args in [("create",), ("add-domain", DOMAIN), ("set-password", DOMAIN, "postmaster", PASSWORD)] + \
            [a for b in BOXES for a in (("add-box", DOMAIN, b, "300"), ("set-password", DOMAIN, b, PASSWORD))]:
        code, out = server.tool(*args)
        if code != 0:
            raise RuntimeError("vaultry-store %s: %s" % (" ".join(args), out))
        if args[0] == "set-password" and args[2] == "postmaster":
            timeline.made["postmaster"] = time.time_ns()
        elif args[0] == "set-password":
            timeline.boxes_ready[args[2]] = time.time_ns()
        elif args[0] in ("create", "add-domain"):
            timeline.made[args[0]] = time.time_ns()


def record(build, recorder, work, seed):
    """One recorded run of the store's life; (timeline, log path, the ext4's options)."""
    rng = random.Random(seed)
    timeline = Timeline()
    with recorded_disk.RecordedDisk(recorder, folder=work) as disk:
        server = PelmoraRun(build, os.path.join(disk.root, "store") + "/", disk.work, "recorded", imap=True)
        control = os.path.join(disk.root, "control")
        options = disk.ext4_options()

        def start():
            if not server.start():
                raise RuntimeError("the recorded server did not start")

        def stop():
            code = server.stop()
            if code != 0:
                raise RuntimeError("the recorded server's stop ended with %s" % code)

        phases = (
            ("made", lambda: make_store(timeline, server)),
            ("control-nosync", lambda: control_writer(timeline, control, "nosync", 2.0)),
            ("control-sync", lambda: control_writer(timeline, control, "sync", 2.0)),
            ("start", start),
            ("mail-1", lambda: send_mail(timeline, server.smtp, 1, 3.0, "a", rng)),
            ("mail-8", lambda: mail_and_expunge(timeline, server, 8, 4.0, "b", rng)),
            ("delete-pop3", lambda: delete_pop3(timeline, server.pop3, rng)),
            ("delete-imap", lambda: delete_imap(timeline, server.imap, rng)),
            ("idle", lambda: time.sleep(6.0)),  # ext4 commits on its own every 5 s
            ("stop", stop),
            ("restart", start),
            ("mail-after", lambda: send_mail(timeline, server.smtp, 1, 3.0, "c", rng)),
            ("idle-after", lambda: time.sleep(6.0)),
            ("stop-end", stop),
        )
        try:
            for name, action in phases:
                timeline.begin(name)
                action()
                timeline.end()
        finally:
            server.stop()
    print("recorded: %d messages acknowledged, %d deletions; the ext4's options: %s" %
          (len(timeline.acks), len(timeline.deletions), options), flush=True)
    return timeline, disk.log_path, options


# --------------------------------------------------------------------------
# Choosing and checking the images.

def choose_images(log, timeline, rng, count):
    """`count` images at instants spread over the phases by PHASE_WEIGHTS,
    each of a variant in turn, about a third of them 1 us after a 250 when
    the phase has one (and in a phase with expunges as many 1 us to 200 ms
    after an EXPUNGE's OK); distinct bytes only (of two alike, the later instant,
    which expects more, stays). Ordered so that any first part covers every
    phase: control images first, then phase after phase in turn."""
    spans = {name: (begin, end) for name, begin, end in timeline.phases}
    weights = [(p, w) for p, w in PHASE_WEIGHTS if p in spans]
    names = [p for p, _ in weights]
    by_key = {}
    order = []
    variant = 0
    for _ in range(count * 4):
        if len(by_key) >= count:
            break
        phase = rng.choices(names, [w for _, w in weights])[0]
        begin, end = spans[phase]
        acks = [a[0] for a in timeline.acks if begin <= a[0] <= end]
        expunged = [e for e in timeline.expunges if begin <= e <= end]
        aim = rng.random()
        if expunged and aim < 0.3:
            when, why = rng.choice(expunged) + rng.randint(1000, 200_000_000), "after an EXPUNGE's OK"
        elif acks and aim < (0.55 if expunged else 0.35):
            when, why = rng.choice(acks) + 1000, "1 us after a 250"
        else:
            when, why = rng.randint(begin, end), "in the phase"
        image = recorded_disk.CrashImage(log, when, recorded_disk.CrashImage.VARIANTS[variant % 3], phase,
                                         seed=rng.randrange(1 << 30), why=why)
        variant += 1
        key = image.key()
        if key in by_key:
            if by_key[key].when < when:
                by_key[key].__dict__.update(image.__dict__)
            continue
        by_key[key] = image
        order.append(image)
    groups = collections.OrderedDict((p, []) for p in CONTROL_PHASES + tuple(names))
    for image in order:
        groups[image.phase].append(image)
    spread = []
    while any(groups.values()):
        for phase in groups:
            if groups[phase]:
                spread.append(groups[phase].pop(0))
            # The control images are cheap and say whether losses can be seen.
            if phase in CONTROL_PHASES and groups[phase] and len(spread) < 12:
                spread.append(groups[phase].pop(0))
    return spread


def control_faults(root, timeline, when):
    """{writer: what was lost} for the control files in a mounted image."""
    lost = {}
    for writer, done in timeline.control.items():
        finished = [v for v, at in done if at <= when]
        if not finished:
            continue
        path = os.path.join(root, "control", writer)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            lost[writer] = "version %d was finished, the file is gone (%s)" % (finished[-1], e.strerror)
            continue
        m = re.match(rb"%s version (\d+)\n" % writer.encode(), data)
        have = int(m.group(1)) if m else None
        if have is None or data != control_text(writer, have):
            lost[writer] = "version %d was finished, the file holds %d bytes of no whole version" % (
                finished[-1], len(data))
        elif have < finished[-1]:
            lost[writer] = "version %d was finished, the file holds version %d" % (finished[-1], have)
    return lost


def read_box(port, box, cache):
    """One POP3 session on the box: ({id: count}, [faults]). Each message
    is fetched whole once; `cache` keeps what its UIDL gave."""
    seen, faults = collections.Counter(), []
    pop = poplib.POP3("127.0.0.1", port, timeout=30)
    try:
        pop.user("%s@%s" % (box, DOMAIN))
        pop.pass_(PASSWORD)
        for line in pop.uidl()[1]:
            number, uid = line.split()
            if uid not in cache:
                cache[uid] = message_fault(b"\r\n".join(pop.retr(int(number))[1]))
            mid, fault = cache[uid]
            if fault:
                faults.append("box %s, message %s: %s" % (box, number.decode(), fault))
            if mid:
                seen[mid] += 1
    finally:
        try:
            pop.quit()
        except (OSError, poplib.error_proto):
            pass
    return seen, faults


def read_boxes(server, expected, ready, bound, quiet=QUIET_BOUND):
    """Reads every box over POP3 (the boxes at once) until each holds what
    it must, the bound passes or nothing changed for `quiet` seconds:
    ({box: {id: count}}, [problems]). A box not in `ready` may be missing."""
    end = time.monotonic() + bound
    caches = {box: {} for box in BOXES}
    absent = set()  # boxes that may be missing and were: not asked again
    last, changed = None, time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(len(BOXES)) as pool:
        while True:
            asked = [box for box in BOXES if box not in absent]
            futures = {box: pool.submit(read_box, server.pop3, box, caches[box]) for box in asked}
            seen, problems, unread = {box: collections.Counter() for box in BOXES}, [], []
            for box, future in futures.items():
                try:
                    seen[box], faults = future.result()
                    problems += faults
                except (OSError, poplib.error_proto) as e:
                    if box in ready:
                        unread.append(box)
                        problems.append("box %s cannot be read over POP3: %s" % (box, e))
                    else:
                        absent.add(box)
            missing = [(box, mid) for box in BOXES for mid, optional in expected.get(box, {}).items()
                       if not optional and not seen[box][mid]]
            if not missing and not problems:
                return seen, []
            state = (sorted((b, sorted(c.items())) for b, c in seen.items()), unread)
            now = time.monotonic()
            if state != last:
                last, changed = state, now
            if now >= end or now - changed >= quiet:
                if missing:
                    problems.append("%d acknowledged messages missing, e.g. %s" % (
                        len(missing), ", ".join("%s in %s" % (m, b) for b, m in missing[:6])))
                return seen, problems
            time.sleep(0.3)


def imap_ids(port, box):
    """{id: [folder, ...]} of every folder of the box over IMAP."""
    imap = imaplib.IMAP4("127.0.0.1", port, timeout=30)
    try:
        imap.login("%s@%s" % (box, DOMAIN), PASSWORD)
        _, listed = imap.list()
        where = collections.defaultdict(list)
        for line in listed:
            m = re.match(rb'\((.*?)\) (?:NIL|"[^"]*") (.*)$', line or b"")
            if not m or b"\\Noselect" in m.group(1):
                continue
            name = m.group(2).decode()
            if imap.select(name if name.startswith('"') else '"%s"' % name, readonly=True)[0] != "OK":
                continue
            for mid in box_ids_imap(imap).values():
                where[mid].append(name.strip('"'))
        return where
    finally:
        try:
            imap.logout()
        except (imaplib.IMAP4.error, OSError):
            pass


def deletions_back(server, boxes, expected, answered):
    """What a store holds again of the deletions answered before the
    instant: a message in a folder of the box it was deleted from, or in the
    postmaster's box when no other box may still hold it."""
    problems = []
    where = {}
    for box in boxes:
        try:
            where[box] = imap_ids(server.imap, box)
        except (OSError, imaplib.IMAP4.error) as e:
            problems.append("box %s cannot be read over IMAP: %s" % (box, e))
            where[box] = {}
    back = []
    for box, mid in sorted(answered):
        if where.get(box, {}).get(mid):
            back.append("%s in %s/%s" % (mid, box, where[box][mid][0]))
        kept_elsewhere = any(mid in want for other, want in expected.items() if other != box)
        if where.get("postmaster", {}).get(mid) and not kept_elsewhere:
            back.append("%s (deleted from %s) in postmaster/%s" % (mid, box, where["postmaster"][mid][0]))
    if back:
        problems.append("%d messages whose deletion was answered are in a folder again (%s)" % (
            len(back), ", ".join(back[:4])))
    return problems


def index_faults(build, spool):
    """vaultry-cdxcheck's complaint about each index of the store that fails
    its check (the indexes checked at once)."""
    checker = os.path.join(build, "tables", "vaultry-cdxcheck")
    indexes = sorted(glob.glob(os.path.join(spool, "*.cdx")))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda index: recorded_disk.run([checker, index], bound=60), indexes))
    return ["%s: %s" % (os.path.basename(i), out.strip()[:300]) for i, (code, out) in zip(indexes, runs) if code != 0]


NOTABLE = re.compile(r"error|cannot|damag|rebuil|repair|removed|creating|refus|fail|beyond|lost|corrupt|"
                     r"compress|never queued|disagree", re.I)


def notable_lines(path, mark, most=25):
    """The server's notable log lines after byte `mark`, each kind once
    (times cut off, message ids and numbers alike) with its count."""
    kinds = collections.OrderedDict()
    try:
        with open(path, errors="replace") as f:
            f.seek(mark)
            for line in f:
                text = re.sub(r"^\S+ ", "", line.rstrip())
                if not NOTABLE.search(text):
                    continue
                kind = re.sub(r"\d+", "N", re.sub(r"\bM[0-9A-F]{7}\b", "M...", text))
                first, count = kinds.get(kind, (text, 0))
                kinds[kind] = (first, count + 1)
    except OSError:
        return []
    return ["%s%s" % (first, " (and %d more like it)" % (count - 1) if count > 1 else "")
            for first, count in list(kinds.values())[:most]]


def step(result, name):
    now = time.monotonic()
    result["steps"].append((name, now))


class Checker:
    """Checks images, several at a time; the results in `results`. No wait
    of a check goes past `hard_end` (monotonic): a check that failed after
    it is left out as cut short (`cut`)."""

    def __init__(self, build, maker, timeline, work, keep, hard_end):
        self.build = build
        self.hard_end = hard_end
        self.cut = 0
        self.maker = maker
        self.timeline = timeline
        self.work = work
        self.keep = keep
        self.results = []
        self.lock = threading.Lock()

    def check(self, image, slot):
        folder = os.path.join(self.work, "slot%d" % slot)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "disk.img")
        mount = os.path.join(folder, "mnt")
        began = time.monotonic()
        result = {"image": image, "problems": [], "notes": [], "log": [], "control": {}, "steps": []}
        try:
            step(result, "begin")
            self.maker.make(image, path)
            step(result, "made")
            if self.keep:
                recorded_disk.copy_sparse(path, os.path.join(folder, "before-fsck.img"))
            with recorded_disk.mounted_image(path, mount) as (fsck, fsck_out):
                step(result, "fsck+mount")
                if fsck not in (0, 1):
                    result["notes"].append("e2fsck -fy exit code %d: %s" % (fsck, fsck_out.strip()[-300:]))
                result["control"] = control_faults(mount, self.timeline, image.when)
                if image.phase not in CONTROL_PHASES:
                    self.check_store(image, mount, folder, result)
        except Exception as e:  # noqa: BLE001 - a check that cannot run is a failed image
            result["problems"].append("the check could not run: %s" % e)
        if "sync" in result["control"]:
            result["problems"].append("the synced control writer lost: %s" % result["control"]["sync"])
        result["seconds"] = time.monotonic() - began
        if result["problems"] and time.monotonic() >= self.hard_end:
            with self.lock:
                self.cut += 1
            print("cut  %s: the run's time ran out during its check" % image.describe(), flush=True)
            result = None
        elif result["problems"] and self.keep and os.path.exists(os.path.join(folder, "before-fsck.img")):
            os.makedirs(self.keep, exist_ok=True)
            name = "%s-%s-%d.img" % (image.phase, image.variant, image.when)
            shutil.move(os.path.join(folder, "before-fsck.img"), os.path.join(self.keep, name))
        for leftover in (path, os.path.join(folder, "before-fsck.img")):
            if os.path.exists(leftover):
                os.unlink(leftover)
        if result is not None:
            with self.lock:
                self.results.append(result)
        return result

    def check_store(self, image, mount, folder, result):
        spool = os.path.join(mount, "store") + "/"
        made = self.timeline.made
        if not os.path.isdir(spool):
            if made["create"] <= image.when:
                result["problems"].append("the store folder is gone")
            return
        log_path = os.path.join(spool, "pelmora.log")
        mark = os.path.getsize(log_path) if os.path.exists(log_path) else 0
        server = PelmoraRun(self.build, spool, folder, "check", imap=True)
        expected = self.timeline.expected(image.when)
        ready = {b for b, at in self.timeline.boxes_ready.items() if at <= image.when}
        try:
            bound = min(START_BOUND, max(1.0, self.hard_end - time.monotonic()))
            started = server.start(bound)
            step(result, "start")
            if not started:
                code = server.proc.poll()
                result["problems"].append("the server did not serve within %d s (%s)" % (
                    bound, "exit code %s" % code if code is not None else "still running"))
            else:
                bound = min(ROUTE_BOUND, max(1.0, self.hard_end - time.monotonic()))
                seen, problems = read_boxes(server, expected, ready, bound)
                step(result, "pop3")
                result["problems"] += problems
                back = [(b, m) for b, m in self.timeline.deleted_by(image.when) if seen.get(b, {}).get(m)]
                if back:
                    # A deletion is on the disk before it is answered (POP3's
                    # +OK to QUIT, IMAP's OK to EXPUNGE).
                    result["problems"].append("%d messages whose deletion was answered are served again (%s)" % (
                        len(back), ", ".join("%s in %s" % (m, b) for b, m in sorted(back)[:4])))
                boxes = sorted(ready) + (["postmaster"] if made.get("postmaster", image.when + 1) <= image.when else [])
                result["problems"] += deletions_back(server, boxes, expected, self.timeline.deleted_by(image.when))
                step(result, "imap")
                result["messages"] = sum(1 for box in expected.values() for o in box.values() if not o)
        finally:
            code = server.stop()
            step(result, "stop")
        if code != 0:
            result["problems"].append("the server's stop on SIGTERM ended with %s" % code)
        bad = index_faults(self.build, spool)
        step(result, "cdxcheck")
        if bad:
            result["problems"].append("indexes that fail vaultry-cdxcheck after the server's start: %s" % bad)
        code, out = server.tool("boxes", DOMAIN, bound=60)
        listed = set(re.findall(r"^\S+ 300 (\S+) ", out, re.M))
        step(result, "boxes")
        if made["add-domain"] <= image.when and (code != 0 or not ready <= listed):
            result["problems"].append("vaultry-store boxes %s: exit code %d, %s" % (
                DOMAIN, code, out.strip()[-400:] or "no box listed"))
        result["log"] = notable_lines(log_path, mark)


def run_checks(checker, images, workers, deadline, stopping, least=0):
    """Checks images in order with `workers` at a time: the first `least`
    whatever the time, then more until the deadline. The images' order
    makes any first part cover every phase, the control images first."""
    todo = queue.Queue()
    for image in images:
        todo.put(image)
    lock = threading.Lock()

    def worker(slot):
        while not stopping.is_set():
            with lock:
                if time.monotonic() >= deadline and todo.qsize() <= len(images) - least:
                    return
                try:
                    image = todo.get_nowait()
                except queue.Empty:
                    return
            result = checker.check(image, slot)
            if result is not None:
                report(result)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def report(result):
    image = result["image"]
    expected = image.phase in EXPECTED_TO_FAIL
    head = "ok  " if not result["problems"] else ("XFAIL" if expected else "FAIL")
    print("%s %s, %s; %.1f s%s" % (head, image.describe(), image.why, result["seconds"],
                                   (", %d messages" % result["messages"]) if "messages" in result else ""),
          flush=True)
    last, steps = None, []
    for name, at in result["steps"]:
        if last is not None:
            steps.append("%s %.1f" % (name, at - last))
        last = at
    print("       steps: " + ", ".join(steps))
    for p in result["problems"]:
        print("       problem: %s" % p)
    for n in result["notes"]:
        print("       note: %s" % n)
    if "nosync" in result["control"] and not result["problems"]:
        print("       control: the unsynced writer lost: %s" % result["control"]["nosync"])
    if result["problems"]:
        for line in result["log"]:
            print("       log: %s" % line[:300])
    sys.stdout.flush()


# --------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--minutes", type=float, default=float(os.environ.get("CORVANE_POWERLOSS_MINUTES", 0)))
    parser.add_argument("--seed", type=int, default=int(os.environ.get("CORVANE_POWERLOSS_SEED", 0)))
    parser.add_argument("--workers", type=int, default=int(os.environ.get("CORVANE_POWERLOSS_WORKERS") or
                                                           min(2, pelmora_env.processors())))
    parser.add_argument("--keep", default=os.environ.get("CORVANE_POWERLOSS_KEEP"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    recorder = os.path.join(build, "tests", "powerloss", "powerloss-recorder")
    why = recorded_disk.missing_facilities()
    if why:
        print("skipped: " + why)
        sys.exit(77)
    if not os.path.exists(recorder):
        print("skipped: no %s (the build found no libfuse3)" % recorder)
        sys.exit(77)
    pelmora_env.as_root_unshared(os.path.abspath(__file__), "needs root",
                                 ["--mount", "--propagation", "private"])
    began = time.monotonic()
    long_run = args.minutes > 0
    deadline = began + (args.minutes * 60 if long_run else SUITE_SECONDS)
    # Decision: the suite's run checks its least number of images however
    # long they take and more while its time lasts; none of its checks is
    # cut short, so every failure counts.
    least = 0 if long_run else SUITE_IMAGES_PER_WORKER * args.workers
    hard_end = deadline + HARD_END_AFTER if long_run else float("inf")
    seed = args.seed or random.randrange(1, 1 << 30)
    print("seed %d (powerloss_e2e.py BUILD --seed %d repeats the choices)" % (seed, seed), flush=True)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    all_results = []
    rounds = cut = 0
    work = tempfile.mkdtemp(prefix="powerloss_run_")
    try:
        while not stopping.is_set() and (rounds == 0 or time.monotonic() < deadline - 120):
            rounds += 1
            round_seed = seed + rounds - 1
            rng = random.Random(round_seed)
            round_work = tempfile.mkdtemp(prefix="round%d_" % rounds, dir=work)
            try:
                timeline, log_path, options = record(build, recorder, round_work, round_seed)
            except recorded_disk.Unavailable as e:
                if rounds > 1:
                    raise
                print("skipped: %s" % e)
                sys.exit(77)
            log = recorded_disk.DiskLog(log_path)
            print_phases(log, timeline)
            maker = recorded_disk.ImageMaker(log, round_work)
            # The long run records again after each ROUND_IMAGES images: new
            # instants, new timings of the same life.
            images = choose_images(log, timeline, rng, ROUND_IMAGES if long_run else 400)
            end = recorded_disk.CrashImage(log, time.time_ns(), "complete", "stop-end", why="every write")
            images.insert(0, end)
            checker = Checker(build, maker, timeline, round_work, args.keep, hard_end)
            run_checks(checker, images, args.workers, deadline, stopping, least)
            cut += checker.cut
            all_results += [(rounds, timeline, r) for r in checker.results]
            log.close()
            shutil.rmtree(round_work, ignore_errors=True)
            if not long_run:
                break
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(summarize(all_results, rounds, cut, time.monotonic() - began))


def print_phases(log, timeline):
    """What reached the disk in each phase: the images of a phase that wrote
    nothing are those of the phase before, and an instant takes the label
    of the latest instant with the same bytes."""
    print("log: %d records, %d fsyncs, %.1f MB written" % (len(log), len(log.flushes), log.written / 1e6))
    print("%-16s %8s %8s %8s %8s" % ("phase", "seconds", "writes", "MB", "fsyncs"))
    for name, begin, end in timeline.phases:
        first, last = log.served_by(begin - 1), log.served_by(end)
        writes = [i for i in range(first, last) if log.kinds[i] == recorded_disk.WRITE]
        print("%-16s %8.2f %8d %8.2f %8d" % (name, (end - begin) / 1e9, len(writes),
                                             sum(log.lengths[i] for i in writes) / 1e6,
                                             sum(1 for i in range(first, last) if log.kinds[i] == recorded_disk.FSYNC)))
    sys.stdout.flush()


def summarize(results, rounds, cut, seconds):
    """Prints the figures; the exit code."""
    by_phase = collections.OrderedDict()
    for p, _ in PHASE_WEIGHTS:
        by_phase[p] = [0, 0, 0]
    nosync_lost = sync_lost = 0
    unexpected = []
    by_variant = collections.Counter()
    for _, timeline, r in results:
        image = r["image"]
        row = by_phase.setdefault(image.phase, [0, 0, 0])
        row[0] += 1
        by_variant[image.variant] += 1
        if r["problems"]:
            if image.phase in EXPECTED_TO_FAIL:
                row[2] += 1
            else:
                row[1] += 1
                unexpected.append(r)
        nosync_lost += "nosync" in r["control"]
        sync_lost += "sync" in r["control"]
    print("\n%d images in %d recorded run(s), %.0f s (%s)%s" % (
        len(results), rounds, seconds, ", ".join("%s %d" % kv for kv in sorted(by_variant.items())),
        "; %d more cut short by the run's end" % cut if cut else ""))
    print("%-16s %7s %7s %7s" % ("phase", "images", "failed", "xfailed"))
    for phase, (n, failed, xfailed) in by_phase.items():
        print("%-16s %7d %7d %7d%s" % (phase, n, failed, xfailed,
                                       "   (expected to fail: %s)" % EXPECTED_TO_FAIL[phase]
                                       if phase in EXPECTED_TO_FAIL else ""))
        if phase in EXPECTED_TO_FAIL and n and not xfailed:
            print("note: no image of %s failed; it may leave EXPECTED_TO_FAIL" % phase)
    print("control: the unsynced writer lost a finished version in %d images, the synced one in %d" %
          (nosync_lost, sync_lost))
    code = 0
    if not nosync_lost:
        print("FAIL no image lost the unsynced writer's work: this run cannot see a loss")
        code = 1
    if unexpected:
        print("FAIL %d images failed outside the phases expected to fail" % len(unexpected))
        code = 1
    if not results:
        print("FAIL no image was checked")
        code = 1
    return code


if __name__ == "__main__":
    main()
