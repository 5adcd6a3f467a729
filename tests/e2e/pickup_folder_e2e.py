#!/usr/bin/env python3
"""The pick-up folder beside kills, new files and slow writers.

Usage: pickup_folder_e2e.py BUILD_FOLDER [ROUNDS [SEED]]

pelmora runs with the pick-up folder on and sixteen local boxes.
  - Kills: before each round a batch of files is renamed into the folder
    (each ".env" first), every file for four to sixteen of the boxes;
    the server starts, and once a new work name shows that an import
    claimed a file it is killed with SIGKILL at a random moment within
    the time the files waiting take (by an uncut import of a batch, timed
    first). 20 rounds; the batch is sized by the
    processors the run may use. After the last a start imports what is
    left: every (file, recipient) pair is in that box exactly once, the
    folder is empty, no file was left in it. A kill between two envelopes
    of a message shows in the log as a recovery that queued recipients
    (counted and printed, not required).
  - A work file given back beside a new file of its name (the server
    stopped; "w.eml.claimed" with an envelope file naming no address, a
    new "w.eml" with "w.env" for a box): the new one is stored for its
    box, the old one never replaces it and ends under its own name, not
    stored, its refusal logged once over several passes.
  - Slow writers: one holding "slow.eml" open and writing a line every
    half second, one opening it anew for each line ("append.eml"), a
    ".env" written a second after its ".eml": each stored whole, once,
    for the recipients of its ".env" file.
Every wait is bounded; only processes started here are signalled. The
seed is printed.
"""
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

BOXES = ["u%d" % i for i in range(16)]
PASSWORD = "pick-secret"
DOMAIN = "example.test"
TAG = re.compile(rb"\r\nX-Pickup-Id: (\S+)\r\n")


def address(box):
    return "%s@%s" % (box, DOMAIN)


class Folder:
    """The pick-up folder and a staging folder beside it, on one file
    system: a file is written in the staging folder and renamed in."""

    def __init__(self, root):
        self.path = os.path.join(root, "pickup")
        self.staging = os.path.join(root, "staging")
        os.makedirs(self.path)
        os.makedirs(self.staging)

    def drop(self, name, data):
        staged = os.path.join(self.staging, name)
        with open(staged, "wb") as f:
            f.write(data)
        os.rename(staged, os.path.join(self.path, name))

    def names(self):
        return sorted(os.listdir(self.path))

    def is_working(self, before=()):
        """A work name not among `before` shows: an import claimed a file."""
        return any(n.endswith(".claimed") and n not in before for n in os.listdir(self.path))

    def waiting(self):
        return sum(1 for n in os.listdir(self.path) if n.endswith(".eml"))


def drop_batch(folder, rng, first, count, expected):
    """`count` files numbered from `first`, each for four to sixteen boxes;
    their pairs go into `expected` (box -> set of ids)."""
    for n in range(first, first + count):
        pid = "k%05d" % n
        boxes = rng.sample(BOXES, rng.randint(4, len(BOXES)))
        for box in boxes:
            expected.setdefault(box, set()).add(pid)
        text = ("From: dropper@far.test\r\nTo: undisclosed-recipients:;\r\nSubject: kill round %s\r\n"
                "X-Pickup-Id: %s\r\n\r\n%s" % (pid, pid, "a line of the body\r\n" * 40)).encode()
        folder.drop("%s.env" % pid, "".join(address(b) + "\r\n" for b in boxes).encode())
        folder.drop("%s.eml" % pid, text)


def ids_in_boxes(server):
    """box -> list of the X-Pickup-Id values of its messages."""
    out = {}
    for box in BOXES:
        out[box] = []
        for message in pelmora_env.mailbox(address(box), PASSWORD, server.pop3):
            header = b"\r\n" + message.split(b"\r\n\r\n", 1)[0] + b"\r\n"
            out[box] += [m.decode() for m in TAG.findall(header)]
    return out


def router_pass(server, n):
    """Returns once a router pass that began after the call delivered a
    message sent over SMTP (each asks for a pass, which imports the pick-up
    folder before it routes)."""
    import smtplib
    before = len(pelmora_env.mailbox(address("u7"), PASSWORD, server.pop3))
    with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
        smtp.sendmail("tick@far.test", [address("u7")], "Subject: tick %d\r\n\r\ntick\r\n" % n)
    pelmora_env.wait_for(lambda: len(pelmora_env.mailbox(address("u7"), PASSWORD, server.pop3)) > before, 60)


def kill_rounds(check, server, folder, rounds, per_round, rng):
    expected = {}
    first = 0
    # An uncut import of a batch: how long a kill moment may lie after the
    # first work file shows.
    drop_batch(folder, rng, first, per_round, expected)
    first += per_round
    check(server.start(), "the server starts")
    began = pelmora_env.wait_for(folder.is_working, 60, step=0.001) and time.monotonic()
    pelmora_env.wait_for(lambda: not folder.names(), 120, step=0.01)
    window = max(0.05, time.monotonic() - began) if began else 1.0
    check(not folder.names(), "an uncut import empties the folder (%.2f s after its first work file)" % window)
    server.proc.send_signal(signal.SIGKILL)
    server.proc.wait(30)
    for n in range(1, rounds + 1):
        drop_batch(folder, rng, first, per_round, expected)
        first += per_round
        # The work files a kill left are recovered first; the kill comes
        # within the time the files waiting take, once one of them is claimed.
        before = set(folder.names())
        waiting = folder.waiting()
        if not server.start():
            check(False, "round %d: the server starts" % n)
            return expected
        working = pelmora_env.wait_for(lambda: folder.is_working(before), 60, step=0.001)
        if working:
            time.sleep(rng.uniform(0, window * waiting / per_round))
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait(30)
        left = [x for x in folder.names() if not x.endswith((".eml", ".env"))]
        print("round %d: killed %s; %d names in the folder, work files %s" %
              (n, "during the import" if working else "before any import began", len(folder.names()),
               left[:4]), flush=True)
    return expected


def check_kills(check, server, folder, expected):
    check(server.start(), "the server starts after the last kill")
    pelmora_env.wait_for(lambda: not folder.names(), 120, step=0.2)
    check(not folder.names(), "the pick-up folder ends empty (%s)" % folder.names()[:6])
    pairs = sum(len(ids) for ids in expected.values())

    def delivered():
        got = ids_in_boxes(server)
        return got if all(expected.get(b, set()) <= set(got[b]) for b in BOXES) else None
    got = pelmora_env.wait_for(delivered, 120, step=1) or ids_in_boxes(server)
    missing = sorted((b, i) for b in BOXES for i in expected.get(b, set()) - set(got[b]))
    doubled = sorted((b, i) for b in BOXES for i in set(got[b]) if got[b].count(i) > 1)
    stray = sorted((b, i) for b in BOXES for i in set(got[b]) if i not in expected.get(b, set()))
    check(not missing, "every one of the %d (file, recipient) pairs is delivered (%d missing: %s)" %
          (pairs, len(missing), missing[:6]))
    check(not doubled, "none is delivered twice (%s)" % doubled[:6])
    check(not stray, "no box gets a file not meant for it (%s)" % stray[:6])
    log = server.log()
    completed = re.findall(r"before its import stopped: (\d+) of its (\d+) recipient", log)
    print("kills between two envelopes of a message: %d (recipients queued by the recovery: %d)" %
          (sum(1 for k, _ in completed if int(k) > 0), sum(int(k) for k, _ in completed)), flush=True)
    check("left in the folder" not in log, "no pick-up file was left in the folder (%s)" %
          re.findall(r"Pick-up file \S+ left in the folder: [^\n]*", log)[:3])


def check_given_back(check, server, folder):
    """The server is stopped when this begins and running when it ends."""
    folder.drop("w.eml.claimed", b"Subject: giveback-old\r\nX-Pickup-Id: old\r\n\r\nold\r\n")
    folder.drop("w.eml.claimed-env", b"not an address\r\n")
    folder.drop("w.env", (address("u0") + "\r\n").encode())
    folder.drop("w.eml", b"Subject: giveback-new\r\nX-Pickup-Id: new\r\n\r\nnew\r\n")
    mark = len(server.log())
    check(server.start(), "the server starts beside a work file and a new file of its name")

    def new_stored():
        return [m for m in pelmora_env.mailbox(address("u0"), PASSWORD, server.pop3) if b"giveback-new" in m]
    new = pelmora_env.wait_for(new_stored, 60, step=0.5) or []
    check(len(new) == 1 and new[0].endswith(b"\r\n\r\nnew"), "the new file is stored once, for its box (%d)" % len(new))
    pelmora_env.wait_for(lambda: folder.names() == ["w.eml", "w.env"], 60, step=0.2)
    for n in range(3):
        router_pass(server, n)
    with open(os.path.join(folder.path, "w.eml"), "rb") as f:
        old_text = f.read()
    check(folder.names() == ["w.eml", "w.env"] and b"giveback-old" in old_text,
          "the old file ends under its own name, the new one replaced by nothing (%s)" % folder.names())
    stored = sum(1 for b in BOXES for m in pelmora_env.mailbox(address(b), PASSWORD, server.pop3)
                 if b"giveback-old" in m)
    check(stored == 0, "the old file is stored nowhere (%d)" % stored)
    said = server.log()[mark:].count("names no address")
    check(said == 1, "its refusal is logged once over four passes (%d)" % said)
    for name in ("w.eml", "w.env"):
        os.remove(os.path.join(folder.path, name))


def slow_writer(path, head, lines, reopen):
    """Writes the head, then a line every half second; with `reopen` the
    file is opened anew for each line (as `echo >>` does)."""
    if reopen:
        with open(path, "ab") as f:
            f.write(head)
        for line in lines:
            time.sleep(0.5)
            with open(path, "ab") as f:
                f.write(line)
        return
    with open(path, "ab", buffering=0) as f:
        f.write(head)
        for line in lines:
            time.sleep(0.5)
            f.write(line)


def check_slow_writers(check, server, folder):
    lines = [b"line %d of a slow writer\r\n" % i for i in range(8)] + [b"the end\r\n"]
    writers = []
    for name, box, reopen in (("slow", "u1", False), ("append", "u2", True)):
        folder.drop(name + ".env", (address(box) + "\r\n").encode())
        head = b"Subject: %s\r\nX-Pickup-Id: %s\r\n\r\n" % (name.encode(), name.encode())
        writers.append(threading.Thread(target=slow_writer,
                                        args=(os.path.join(folder.path, name + ".eml"), head, lines, reopen)))
    # An ".env" file written a second after its ".eml", whose To names nobody here.
    folder.drop("late.eml", b"Subject: late\r\nTo: nobody@far.test\r\nX-Pickup-Id: late\r\n\r\nlate\r\n")
    for w in writers:
        w.start()
    time.sleep(1.0)  # the writer's pause: it is what this case is about
    folder.drop("late.env", (address("u3") + "\r\n").encode())
    for w in writers:
        w.join(60)
    pelmora_env.wait_for(lambda: not folder.names(), 60, step=0.2)
    check(not folder.names(), "the slow writers' files and the late envelope file are taken (%s)" % folder.names())
    for name, box in (("slow", "u1"), ("append", "u2")):
        got = [m for m in pelmora_env.mailbox(address(box), PASSWORD, server.pop3)
               if b"X-Pickup-Id: %s\r\n" % name.encode() in m]
        whole = len(got) == 1 and got[0].endswith(b"".join(lines).rstrip(b"\r\n"))
        check(whole, "%s.eml (written %s) is stored whole, once (%d copies)" %
              (name, "holding it open" if name == "slow" else "opening it for each line", len(got)))
    late = [m for m in pelmora_env.mailbox(address("u3"), PASSWORD, server.pop3) if b"X-Pickup-Id: late" in m]
    check(len(late) == 1, "a .eml whose .env came a second later goes to the .env's recipient (%d)" % len(late))


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else random.randrange(1 << 30)
    print("seed %d" % seed, flush=True)
    rng = random.Random(seed)
    per_round = 4 * min(4, pelmora_env.processors())
    check = pelmora_env.Checks()
    root = tempfile.mkdtemp(prefix="pickup_folder_e2e_")
    folder = Folder(root)
    server = pelmora_env.Server(build, boxes=[(DOMAIN, b, PASSWORD) for b in BOXES],
                                general={"RouteSchedule": 300, "EnableImport": 1, "ImportPath": folder.path + "/"})
    log = ""
    stopped = 0
    try:
        expected = kill_rounds(check, server, folder, rounds, per_round, rng)
        check_kills(check, server, folder, expected)
        stopped = pelmora_env.stop(server.proc)
        check(stopped == 0, "the server stops cleanly before the next case")
        check_given_back(check, server, folder)
        check_slow_writers(check, server, folder)
    finally:
        log = server.log()
        if server.proc is not None and server.proc.poll() is None:
            stopped = pelmora_env.stop(server.proc)
        server.close()
        shutil.rmtree(root, ignore_errors=True)
    pelmora_env.finish(check, stopped, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
