"""IMAP under load: concurrent clients on one folder of pelmora's IMAP
plug-in doing SELECT, FETCH, STORE, EXPUNGE, APPEND and COPY at random,
each checking every response against its own model of the folder's
message numbers, UIDs and flags (RFC 3501 and RFC 2180). At the end the
folder holds exactly the messages it began with and those added, less
those some client marked \\Deleted: no protocol error, no message lost.

Usage: imap_stress_e2e.py BUILD_DIR [--seconds 12] [--clients 10] [--messages 1000]
(the suite runs the short form; `--seconds 60` is the long one).
"""
import argparse
import os
import random
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402
from imap_raw import RawImap  # noqa: E402

USER, PASSWORD = "demo", "demo"
FOLDER = "Stress"
FLAGS = ["\\Seen", "\\Flagged", "\\Answered", "\\Draft", "$Work", "$Later"]
SOME_GONE = b"no longer exist"


class Shared:
    """What all clients know: UIDs added, UIDs marked \\Deleted, and copies
    of messages some client was marking \\Deleted at that moment (a copy
    keeps its source's flags, so the next EXPUNGE may take it or not)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.added = set()
        self.deleted = set()
        self.maybe = set()
        # COPYs under way: the highest UID added when each began. The
        # copy's UID, above it, is known only from the answer, and another
        # client's EXPUNGE may take a copy of a \Deleted message (and a
        # third client hear of it) before then.
        self.copying = {}
        # STOREs of +FLAGS/-FLAGS by UID: [client, flag, sign, start, end]
        # (end None while the command runs).
        self.stores = {}

    def store_begins(self, uid, client, flag, sign):
        now = time.monotonic()
        with self.lock:
            entries = [e for e in self.stores.get(uid, []) if e[4] is None or e[4] > now - 10]
            entry = [client, flag, sign, now, None]
            entries.append(entry)
            self.stores[uid] = entries
        return entry

    def store_ends(self, entry):
        with self.lock:
            entry[4] = time.monotonic()

    def undone(self, uid, entry):
        """Whether another client's STORE of the opposite change of the
        same flag on the UID (or on a message whose UID that client did not
        know yet) ran while `entry`'s did."""
        with self.lock:
            return any(e[0] != entry[0] and e[1] == entry[1] and e[2] != entry[2] and e[3] <= entry[4] and
                       (e[4] is None or e[4] >= entry[3]) for e in self.stores.get(uid, []) + self.stores.get(None, []))


class Client:
    def __init__(self, port, number, shared, seed):
        self.port = port
        self.number = number
        self.shared = shared
        self.rng = random.Random(seed)
        self.errors = []
        self.model = []  # [uid or None, set of flags] by message number - 1
        self.commands = 0
        self.conn = None

    def error(self, what):
        if len(self.errors) < 20:
            self.errors.append("client %d: %s" % (self.number, what))
        else:
            self.errors.append("")

    # --- responses against the model
    def absorb(self, command, tagged, untagged):
        self.commands += 1
        if tagged.startswith(b"BAD") or tagged == b"":
            self.error("%s answered %r" % (command, tagged))
        for u in untagged:
            if u.startswith(b"BYE"):
                self.error("%s got BYE: %r" % (command, u))
                continue
            m = re.match(rb"(\d+) (EXISTS|RECENT|EXPUNGE|FETCH)(.*)$", u, re.S)
            if not m:
                continue
            n, kind, rest = int(m.group(1)), m.group(2), m.group(3)
            if kind == b"EXISTS":
                if n < len(self.model):
                    self.error("%s: EXISTS %d below the %d messages known" % (command, n, len(self.model)))
                while len(self.model) < n:
                    self.model.append([None, None])
            elif kind == b"RECENT":
                if n > len(self.model):
                    self.error("%s: RECENT %d above EXISTS %d" % (command, n, len(self.model)))
            elif kind == b"EXPUNGE":
                if not 1 <= n <= len(self.model):
                    self.error("%s: EXPUNGE %d out of 1..%d" % (command, n, len(self.model)))
                    continue
                if command.split()[0] in ("FETCH", "STORE", "SEARCH"):
                    self.error("%s: EXPUNGE in the middle of %s" % (command, command.split()[0]))
                uid = self.model[n - 1][0]
                with self.shared.lock:
                    lost = (uid is not None and uid not in self.shared.deleted and uid not in self.shared.maybe and
                            not any(uid > floor for floor in self.shared.copying.values()))
                if lost:
                    self.error("%s: EXPUNGE of UID %d, which nobody deleted" % (command, uid))
                del self.model[n - 1]
            else:
                if not 1 <= n <= len(self.model):
                    self.error("%s: FETCH %d out of 1..%d" % (command, n, len(self.model)))
                    continue
                entry = self.model[n - 1]
                um = re.search(rb"UID (\d+)", rest)
                if um:
                    uid = int(um.group(1))
                    if entry[0] is not None and entry[0] != uid:
                        self.error("%s: message %d has UID %d, was %d" % (command, n, uid, entry[0]))
                    entry[0] = uid
                fm = re.search(rb"FLAGS \(([^)]*)\)", rest)
                if fm:
                    entry[1] = set(fm.group(1).decode().split())
        uids = [e[0] for e in self.model if e[0] is not None]
        if any(b <= a for a, b in zip(uids, uids[1:])):
            self.error("%s: UIDs not ascending" % command)

    def run(self, command, literals=()):
        tagged, untagged = self.conn.command(command, literals)
        self.absorb(command, tagged, untagged)
        return tagged, untagged

    # --- operations
    def select(self):
        self.model = []
        tagged, _ = self.run("SELECT " + FOLDER)
        if not tagged.startswith(b"OK"):
            self.error("SELECT answered %r" % tagged)
        known = len(self.model)
        if known:
            self.run("FETCH 1:* (UID FLAGS)")
        # New mail may join after the FETCH's own answers, with UIDs to come.
        if any(e[0] is None for e in self.model[:known]):
            self.error("after SELECT and FETCH 1:* a message has no UID")

    def pick(self):
        return self.rng.randint(1, len(self.model)) if self.model else None

    def fetch(self):
        n = self.pick()
        if n is None:
            return
        last = min(len(self.model), n + self.rng.randint(0, 20))
        want = self.model[n - 1][0]
        tagged, got = self.run("FETCH %d:%d (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])" % (n, last))
        if tagged.startswith(b"NO") and SOME_GONE not in tagged:
            self.error("FETCH answered %r" % tagged)
        if tagged.startswith(b"OK") and want is not None and not any(b"UID %d " % want in g for g in got):
            self.error("FETCH %d gave no response for UID %d" % (n, want))

    def store(self):
        n = self.pick()
        if n is None:
            return
        flag = self.rng.choice(FLAGS)
        sign = self.rng.choice("+-")
        uid = self.model[n - 1][0]
        entry = self.shared.store_begins(uid, self.number, flag, sign)
        tagged, got = self.run("STORE %d %sFLAGS (%s)" % (n, sign, flag))
        self.shared.store_ends(entry)
        if tagged.startswith(b"OK"):
            mine = [g for g in got if g.startswith(b"%d FETCH" % n)]
            # The first FETCH is the STORE's own answer. One after it tells
            # of another session's change (RFC 3501 5.2: flag updates are
            # sent as they are seen), which may undo this one only when
            # some client stored the opposite meanwhile.
            if not mine:
                # A message another client expunged is left out of an OK
                # STORE (RFC 2180 4.2.1); any other must be answered.
                if not self.may_be_gone(uid):
                    self.error("STORE %d: no FETCH of the message" % n)
            elif (flag in mine[0].decode()) != (sign == "+"):
                self.error("STORE %d %s%s answered %r" % (n, sign, flag, mine[0]))
            elif (flag in mine[-1].decode()) != (sign == "+") and uid is not None and not self.shared.undone(uid, entry):
                self.error("STORE %d %s%s answered %r, then %r, and no client undid it" %
                           (n, sign, flag, mine[0], mine[-1]))
        else:
            self.error("STORE answered %r" % tagged)

    def expunge(self):
        n = self.pick()
        if n is None or self.model[n - 1][0] is None:
            return
        uid = self.model[n - 1][0]
        with self.shared.lock:
            self.shared.deleted.add(uid)
        stored, _ = self.run("UID STORE %d +FLAGS.SILENT (\\Deleted)" % uid)
        tagged, got = self.run("EXPUNGE")
        if not tagged.startswith(b"OK"):
            self.error("EXPUNGE answered %r" % tagged)
        if any(e[0] == uid for e in self.model):
            self.error("UID %d still here after its EXPUNGE (the STORE answered %r, the EXPUNGE %r %r)"
                       % (uid, stored, tagged, got[:6]))

    def append(self):
        body = ("From: c%d@example.org\r\nSubject: client %d %d\r\n\r\nbody\r\n" % (self.number, self.number, self.commands))
        tagged, _ = self.run("APPEND %s (%s) {}" % (FOLDER, self.rng.choice(FLAGS)), [body.encode()])
        m = re.search(rb"APPENDUID \d+ (\d+)", tagged)
        if not m:
            self.error("APPEND answered %r" % tagged)
            return
        uid = int(m.group(1))
        with self.shared.lock:
            self.shared.added.add(uid)
        self.run("NOOP")
        if not any(e[0] == uid for e in self.model) and not self.deleted(uid):
            self.run("UID FETCH %d (FLAGS)" % uid)
            if not any(e[0] == uid for e in self.model) and not self.deleted(uid):
                self.error("APPENDed UID %d not seen after NOOP" % uid)

    def copy(self):
        n = self.pick()
        if n is None:
            return
        source = self.model[n - 1][0]
        token = object()
        with self.shared.lock:
            self.shared.copying[token] = max(self.shared.added, default=0)
        try:
            tagged, _ = self.run("COPY %d %s" % (n, FOLDER))
            m = re.search(rb"COPYUID \d+ \d+ (\d+)", tagged)
            if m:
                with self.shared.lock:
                    self.shared.added.add(int(m.group(1)))
                    # A copy of a message marked \Deleted, or of such a copy,
                    # keeps the flag (RFC 3501 6.4.7).
                    if source is None or source in self.shared.deleted or source in self.shared.maybe:
                        self.shared.maybe.add(int(m.group(1)))
            elif SOME_GONE not in tagged:
                self.error("COPY answered %r" % tagged)
        finally:
            with self.shared.lock:
                del self.shared.copying[token]

    def may_be_gone(self, uid):
        with self.shared.lock:
            return uid is None or uid in self.shared.deleted or uid in self.shared.maybe

    def deleted(self, uid):
        with self.shared.lock:
            return uid in self.shared.deleted

    def loop(self, seconds):
        try:
            self.conn = RawImap(self.port)
            if not self.conn.login(USER, PASSWORD):
                self.error("LOGIN failed")
                return
            self.select()
            end = time.monotonic() + seconds
            ops = [(self.fetch, 30), (self.store, 30), (self.expunge, 8), (self.append, 10), (self.copy, 8),
                   (self.select, 3), (lambda: self.run("NOOP"), 11)]
            choices = [op for op, weight in ops for _ in range(weight)]
            while time.monotonic() < end:
                self.rng.choice(choices)()
            self.run("NOOP")
            self.conn.command("LOGOUT")
        except (OSError, ValueError) as e:
            self.error("connection: %r" % e)
        finally:
            if self.conn:
                self.conn.close()


def fill(port, messages, shared):
    c = RawImap(port)
    c.login(USER, PASSWORD)
    c.command("CREATE " + FOLDER)
    # Fifty messages of their own, then copies of them up to the count.
    distinct = min(messages, 50)
    for i in range(distinct):
        c.command("APPEND %s {}" % FOLDER, [("From: fill@example.org\r\nSubject: fill %d\r\n\r\nbody %d\r\n" % (i, i)).encode()])
    c.select(FOLDER)
    have = distinct
    while have < messages:
        step = min(have, messages - have)
        tagged, _ = c.command("COPY 1:%d %s" % (step, FOLDER))
        assert tagged.startswith(b"OK"), tagged
        have += step
        c.command("NOOP")
    _, got = c.command("UID SEARCH ALL")
    uids = set(int(x) for x in got[-1].split()[1:])
    shared.added |= uids
    c.command("LOGOUT")
    c.close()
    return len(uids)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--clients", type=int, default=10)
    ap.add_argument("--messages", type=int, default=1000)
    args = ap.parse_args()
    check = pelmora_env.Checks()
    server = pelmora_env.Server(args.build, boxes=[("example.test", USER, PASSWORD)], imap=True)
    try:
        check(server.start(), "pelmora starts with the IMAP plug-in")
        shared = Shared()
        start = time.monotonic()
        count = fill(server.imap, args.messages, shared)
        check(count == args.messages, "the folder holds %d messages (%.1f s)" % (count, time.monotonic() - start))
        clients = [Client(server.imap, k, shared, 1000 + k) for k in range(args.clients)]
        threads = [threading.Thread(target=c.loop, args=(args.seconds,)) for c in clients]
        for t in threads:
            t.start()
        for t in threads:
            t.join(args.seconds + 120)
        commands = sum(c.commands for c in clients)
        errors = [e for c in clients for e in c.errors]
        for e in errors[:40]:
            if e:
                print("  " + e)
        check(not any(t.is_alive() for t in threads), "every client ended")
        check(not errors, "%d clients, %d commands in %.0f s: %d protocol errors" %
              (args.clients, commands, args.seconds, len(errors)))
        c = RawImap(server.imap)
        c.login(USER, PASSWORD)
        c.select(FOLDER)
        _, got = c.command("UID SEARCH ALL")
        final = set(int(x) for x in got[-1].split()[1:])
        want = shared.added - shared.deleted
        # A copy of a message being deleted is in the folder or not.
        check(want - shared.maybe <= final <= want | shared.maybe,
              "no message lost or left: %d in the folder, %d expected (missing %r, extra %r)" %
              (len(final), len(want), sorted(want - shared.maybe - final)[:10],
               sorted(final - want - shared.maybe)[:10]))
        c.command("LOGOUT")
        c.close()
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
