"""End to end: renwick killed with SIGKILL at random moments of a 3.x import
and of a 4.x upgrade in place, each followed by a second run.

For each road an uninterrupted run on the same fixture (renwick-fixture
with a few more messages) gives the reference store and the run's length;
each round then starts renwick afresh on a new copy, kills it at a random
moment within that length (the median of the reference's and of the runs
of rounds that ended before their kill, so a changed load moves it) and
checks what the kill left. The upgrade's rounds take turns on the store as
the fixture makes it and with its table files named as a file system blind
to letter case may name them (lower case, upper case, upper-case
extensions, each file of a table in its own case):
- the import: the new location holds no store, or a whole one equal to
  the reference; the server's store folder (General\\SpoolDir) is the one
  it was, or the new one once that store is whole;
- the upgrade: the store is still at the previous layout, or whole and
  equal to the reference; vaultry-store reads it to the end either way;
then runs renwick again (--yes) and checks: it ends with 0 (or, for an
upgrade killed as it ended, with 3 as there is nothing left to do); the store
holds the reference's mail (the folders and messages of the boxes that
hold mail, read with vaultry-store, each call bounded in processor time, so
a walk that loops fails); every UID of a folder is its own and not 0; the
settings name the new store; every table is under the store's name. Every few rounds the whole store is
compared (every box, every message) and pelmora is started on it: POP3
serves the Inbox whole, IMAP's UIDs of the folders are distinct, SIGTERM
ends it, and a message added to a folder afterwards gets a UID above the
ones there.
The old installation is read by every import round and must stay as it
was. The two roads' set-ups and rounds share three workers, a round started
whenever one ends; the seed is printed and can be given.
Usage: upgrade_kill_e2e.py BUILD_DIR [KILLS_PER_ROAD] [SEED]
(KILLS_PER_ROAD: 20 where the run may use four processors or more, else 12)
"""
import concurrent.futures
import hashlib
import imaplib
import os
import poplib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pelmora_env import (STORE_TABLES, TABLE_NAMINGS, free_port, mailbox, name_store_tables,  # noqa: E402
                         processors, registry_text, run_bounded, stop, store_table_files, wait_listening)

# One imported message holds a 70000-byte line; poplib stops at 2048.
poplib._MAXLINE = 1 << 20

BUILD = os.path.abspath(sys.argv[1])
# The work is sized by the processors the run may use (a slow or busy
# machine makes the run slower, not red): 20 kills a road with four or
# more, 12 with fewer.
KILLS = int(sys.argv[2]) if len(sys.argv) > 2 else (20 if processors() >= 4 else 12)
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
RENWICK = os.path.join(BUILD, "upgrade", "renwick")
FIXTURE = os.path.join(BUILD, "upgrade", "renwick-fixture")
STORE_TOOL = os.path.join(BUILD, "store", "vaultry-store")
SETTINGS = os.path.join(BUILD, "core", "pelmora-settings")
PELMORA = os.path.join(BUILD, "app", "pelmora")
IMAP_MODULE = os.path.join(BUILD, "imap", "libimap.so")
EXTRA_MESSAGES = 4    # beyond the fixture's own: a run long enough to be cut in many places
# Processor time one program may use: a vaultry-store call takes well under
# a second of it and a renwick run a few seconds; more is a loop.
TOOL_PROCESSOR_BOUND = 15
RUN_PROCESSOR_BOUND = 60
SERVER_EVERY = 10      # pelmora is started on every 10th round's store
WORKERS = 3
# renwick in the terminal: without a display its window does not open.
TERMINAL_ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def env_for(registry):
    return dict(TERMINAL_ENV, CORVANE_REGISTRY=registry)


def run(args, env, cwd):
    return run_bounded(args, RUN_PROCESSOR_BOUND, env=env, cwd=cwd)


def tool_run(env, store, args):
    """One vaultry-store call; one that goes on using processor time (a walk that loops) fails.
    The calls are the checks' instrument, some two hundred of them: the
    sanitizer's leak check at their end and its allocation stacks longer than
    two frames, most of each call's processor time, are left out (a memory
    error still ends the call; the store's own tests check for leaks)."""
    checker = dict(env, ASAN_OPTIONS=":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                              "detect_leaks=0:malloc_context_size=2"))))
    try:
        return run_bounded([STORE_TOOL, store] + list(args), TOOL_PROCESSOR_BOUND, env=checker,
                           stderr=subprocess.PIPE)
    except TimeoutError as error:
        raise AssertionError(str(error))


def tool(env, store, *args):
    """vaultry-store's output; a call that fails or does not end fails the run."""
    done = tool_run(env, store, args)
    check(done.returncode == 0, "vaultry-store %s: %s" % (" ".join(args), done.stderr))
    return done.stdout


def tool_ends(env, store, *args):
    """vaultry-store's exit status, whatever it is; a call that does not end fails the run."""
    return tool_run(env, store, args).returncode


def spool_dir(env):
    """General\\SpoolDir of the settings file, read as text (None when it is not there)."""
    section = None
    with open(env["CORVANE_REGISTRY"], errors="replace") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("["):
                section = line.lower()
            elif section == "[hkey_local_machine\\software\\halvern software\\corvane\\general]" and \
                    line.lower().startswith('"spooldir"="'):
                return line[len('"SpoolDir"="'):-1].replace('\\\\', '\\')
    return None


def version(store):
    """The store's layout version: record 1 of Store4 (0 without one)."""
    try:
        name = next(n for n in os.listdir(store) if n.lower() == "store4.dbf")
        with open(os.path.join(store, name), "rb") as f:
            table = f.read()
    except (OSError, StopIteration):
        return 0
    header, record = int.from_bytes(table[8:10], "little"), int.from_bytes(table[10:12], "little")
    if len(table) < header + record:
        return 0
    return int(float(table[header + 1:header + 21].decode().strip() or "0"))


class Snapshot:
    """A store as vaultry-store shows it: the folders and messages of the
    boxes in `boxes` (domain, box), or of every box; when `full`, also the
    domains with their boxes and every stored message."""

    def __init__(self, env, store, boxes=None, full=True):
        self.boxes = []
        self.messages = []
        self.folders = {}  # (address, folder) -> [(uid, size, sender, subject)]
        if full:
            for line in tool(env, store, "domains").splitlines():
                domain = line.split(" ", 1)[1]
                self.boxes += [domain + " " + box_line for box_line in tool(env, store, "boxes", domain).splitlines()]
            self.messages = tool(env, store, "messages").splitlines()
        walked = boxes if boxes is not None else [(b.split(" ")[0], b.split(" ")[3]) for b in self.boxes]
        for domain, box in walked:
            current = None
            for row in tool(env, store, "box", domain, box).splitlines():
                if row.startswith("folder "):
                    current = (box + "@" + domain, row[len("folder "):row.index(":")])
                    self.folders[current] = []
                elif row.startswith("  "):
                    uid, _, size, _, rest = row.strip().split(" ", 4)
                    sender, _, subject = rest.partition("> ")
                    self.folders[current].append((int(uid), size, sender + ">", subject))

    def with_mail(self):
        """The (domain, box) of every box holding mail."""
        found = {(address.split("@")[1], address.split("@")[0]) for (address, _), rows in self.folders.items() if rows}
        return sorted(found)

    def contents(self, full=True):
        """All but the UIDs (the same mail, whatever UIDs it was given)."""
        folders = {key: sorted(row[1:] for row in rows) for key, rows in self.folders.items()}
        return (self.boxes, folders, self.messages) if full else ([], folders, [])


def check_uids(snap, where):
    for (box, folder), rows in snap.folders.items():
        uids = [row[0] for row in rows]
        check(0 not in uids, "%s: no UID 0 in %s %s: %s" % (where, box, folder, uids))
        check(len(set(uids)) == len(uids), "%s: every UID of %s %s once: %s" % (where, box, folder, uids))


def check_next_uid(env, store, snap, domain, box, folder, where):
    """A message added to the folder takes a UID above every UID there."""
    rows = snap.folders[(box + "@" + domain, folder)]
    with tempfile.NamedTemporaryFile("w", suffix=".eml", delete=False) as f:
        f.write("From: late@far.test\r\nSubject: after the upgrade\r\n\r\nlate\r\n")
    try:
        out = tool(env, store, "import", domain, box, f.name, folder)
    finally:
        os.unlink(f.name)
    uid = int(out.split(" ")[0])
    check(all(uid > row[0] for row in rows), "%s: the next UID of %s %s (%d) lies above %s"
          % (where, box, folder, uid, [row[0] for row in rows]))


def tree_digest(folder):
    digest = hashlib.sha256()
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            digest.update(path[len(folder):].encode())
            with open(path, "rb") as f:
                digest.update(f.read())
    return digest.hexdigest()


def serve_and_read(env, work, store, user, password, folders):
    """pelmora on the store: POP3 gives the Inbox, IMAP the folders' UIDs; SIGTERM ends it.
    Returns (POP3 messages, {folder: UIDs})."""
    pop3, smtp, imap = free_port(), free_port(), free_port()
    with open(env["CORVANE_REGISTRY"], "a") as f:
        f.write(registry_text({
            "General": {"SpoolDir": store, "PrimaryDomain": "example.test", "LogToFile": 1},
            "Services\\Service0": {"Type": 1, "Port": pop3, "IP": 0x0100007F},
            "Services\\Service1": {"Type": 2, "Port": smtp, "IP": 0x0100007F},
            "Services\\Service2": {"Type": 5, "Port": imap, "IP": 0x0100007F, "PrimaryDomain": "example.test"},
            "Providers\\IMAP": {"Name": "IMAP Server", "Type": 1, "ServiceType": 5, "DefaultServicePort": 143,
                                "DLL": IMAP_MODULE},
        })[len("REGEDIT4\n\n"):])
    proc = subprocess.Popen([PELMORA], env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        check(wait_listening(pop3, bound=300, proc=proc) and wait_listening(imap, bound=300, proc=proc),
              "pelmora serves the store")
        mail = mailbox(user, password, pop3)
        uids = {}
        m = imaplib.IMAP4("127.0.0.1", imap, timeout=300)
        try:
            m.login(user, password)
            for folder in folders:
                typ, _ = m.select('"%s"' % folder, readonly=True)
                check(typ == "OK", "IMAP selects %s" % folder)
                typ, data = m.uid("SEARCH", "ALL")
                uids[folder] = [int(u) for u in data[0].split()]
            m.logout()
        except Exception:
            m.shutdown()
            raise
        return mail, uids
    finally:
        check(stop(proc, bound=120) == 0, "pelmora ends on SIGTERM")


class Road:
    """One road: the fixture, the two runs, the checks of the store it gives."""
    name = ""

    def __init__(self, base):
        self.base = base
        self.reference = None
        self.mail_boxes = None
        # How long a whole run takes: the reference's, then also each run
        # of a round that ended before its kill (the load may have changed).
        self.lengths = []
        self.rng = random.Random("%d %s" % (SEED, self.name))
        self.kills = self.rounds = self.in_flight = 0
        self.moments = []
        self.started = None

    def next_moment(self):
        """A kill moment within the length of a whole run (their median)."""
        return self.rng.uniform(0.0, statistics.median(self.lengths) * 0.9)

    def run_reference(self):
        """The uninterrupted run: its length, and its store, every box walked."""
        work = os.path.join(self.base, self.name + "-reference")
        os.makedirs(work)
        env, store, args = self.prepare(work)
        started = time.monotonic()
        done = run(args, env, work)
        self.lengths.append(time.monotonic() - started)
        check(done.returncode == 0, "the uninterrupted %s succeeds:\n%s" % (self.name, done.stdout))
        self.reference = Snapshot(env, store)
        check_uids(self.reference, "the uninterrupted " + self.name)
        # The rounds walk only the boxes that hold mail.
        self.mail_boxes = self.reference.with_mail()
        addresses = {box + "@" + domain for domain, box in self.mail_boxes}
        self.reference.folders = {key: rows for key, rows in self.reference.folders.items() if key[0] in addresses}

    def same_as_reference(self, env, store, full):
        """The store's snapshot (`full`: with its boxes and messages, else only the mail of the
        boxes holding mail) and what it lacks or holds beyond the reference ("" when nothing)."""
        snap = Snapshot(env, store, self.mail_boxes, full)
        differences = []
        for name, got, want in zip(("boxes", "folders", "messages"), snap.contents(full),
                                   self.reference.contents(full)):
            if isinstance(want, dict):
                for key in sorted(set(got) | set(want), key=str):
                    if got.get(key) != want.get(key):
                        differences.append("%s: %s instead of %s" % (key, got.get(key), want.get(key)))
            elif got != want:
                differences.append("%s: %s instead of %s" % (name, sorted(set(got) - set(want)),
                                                             sorted(set(want) - set(got))))
        return snap, "; ".join(differences)

    def kill_round(self, index, moment):
        work = os.path.join(self.base, "%s%02d" % (self.name, index))
        os.makedirs(work)
        env, store, args = self.prepare(work, index)
        started = time.monotonic()
        proc = subprocess.Popen(args, env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            proc.wait(timeout=moment)
            whole_run = time.monotonic() - started  # it ended first: a round without a kill
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            whole_run = None
        killed = whole_run is None
        where = "%s round %d (kill at %.2f s)" % (self.name, index, moment)
        if killed:
            self.check_interrupted(env, store, where)
        again = run(self.second_run_args(store), env, work)
        check(again.returncode == 0 or (again.returncode == 3 and self.finished_before(again.stdout)),
              "%s: the second run ends with 0:\n%s" % (where, again.stdout))
        self.check_result(env, work, store, where, serve=index % SERVER_EVERY == 0)
        shutil.rmtree(work, ignore_errors=True)
        return whole_run


class ImportRoad(Road):
    name = "import"

    def setup(self):
        self.old = os.path.join(self.base, "old")
        self.pristine = os.path.join(self.base, "import.reg")
        env = env_for(self.pristine)
        check(run([FIXTURE, "old", self.old, str(EXTRA_MESSAGES)], env, self.base).returncode == 0,
              "the old installation is made")
        check(subprocess.run([SETTINGS, "set", "General", "SpoolDir", "/previous/store/"], env=env).returncode == 0,
              "the server's store folder is set")
        self.old_digest = tree_digest(self.old)
        self.run_reference()
        check(len(self.reference.boxes) > 20 and len(self.reference.messages) > EXTRA_MESSAGES,
              "the reference holds the boxes and the mail")

    def prepare(self, work, index=None):
        registry = os.path.join(work, "corvane.reg")
        shutil.copy(self.pristine, registry)
        store = os.path.join(work, "new") + "/"
        return env_for(registry), store, [RENWICK, "UPGRADE3", "--old", self.old, "--new", store, "--yes"]

    def second_run_args(self, store):
        return [RENWICK, "UPGRADE3", "--old", self.old, "--new", store, "--yes"]

    def finished_before(self, output):
        return False  # a whole store at the new location is replaced again

    def check_interrupted(self, env, store, where):
        # The store folder is switched once the new store is whole: a kill
        # after that leaves only the work folder to remove.
        spool = spool_dir(env)
        check(spool in ("/previous/store/", store), "%s: the server's store folder is %s" % (where, spool))
        placed = os.path.isdir(store) and version(store) != 0
        check(placed or spool != store, "%s: the store folder is switched only to a whole store" % where)
        if placed:
            differences = self.same_as_reference(env, store, True)[1]
            check(not differences, "%s: a store at the new location is a whole one: %s" % (where, differences))

    def check_result(self, env, work, store, where, serve):
        snap, differences = self.same_as_reference(env, store, serve)
        check(not differences, "%s: the store equals the uninterrupted one: %s" % (where, differences))
        check_uids(snap, where)
        check(spool_dir(env) == store, "%s: the settings name the new store" % where)
        check(not os.path.exists(os.path.join(store, "renwick-import")), "%s: no work folder is left" % where)
        inbox = len(snap.folders[("alice@example.test", "Inbox")])
        if serve:
            mail, uids = serve_and_read(env, work, store, "alice@example.test", "secret", ["INBOX"])
            check(len(mail) == inbox, "%s: POP3 serves alice's %d messages, got %d" % (where, inbox, len(mail)))
            check(len(set(uids["INBOX"])) == inbox and 0 not in uids["INBOX"], "%s: IMAP UIDs %s" % (where, uids))
            check_next_uid(env, store, snap, "example.test", "alice", "Inbox", where)

    def finish(self):
        check(tree_digest(self.old) == self.old_digest, "the old installation is as it was")


class UpgradeRoad(Road):
    name = "upgrade"

    def setup(self):
        self.pristine = os.path.join(self.base, "previous")
        registry = os.path.join(self.base, "upgrade.reg")
        check(run([FIXTURE, "previous", self.pristine, str(EXTRA_MESSAGES)], env_for(registry),
                  self.base).returncode == 0, "the previous-layout store is made")
        check(os.path.exists(os.path.join(self.pristine, "folders4.dbf")), "the folder table has its old name")
        self.run_reference()
        check(len(self.reference.folders[("alice@example.test", "Archive")]) > 3, "the reference holds the archive")

    def prepare(self, work, index=None):
        store = os.path.join(work, "store") + "/"
        shutil.copytree(self.pristine, store)
        # The rounds take turns: the store as made, then its table files
        # named in each way a file system blind to letter case may name them
        # (shifted every SERVER_EVERY rounds, so the served rounds take turns too).
        namings = [None] + sorted(TABLE_NAMINGS)
        naming = namings[(index + index // SERVER_EVERY) % len(namings)] if index is not None else None
        if naming:
            name_store_tables(store, naming)
        registry = os.path.join(work, "corvane.reg")
        with open(registry, "w") as f:
            f.write(registry_text({"General": {"SpoolDir": store}}))
        return env_for(registry), store, [RENWICK, "UPGRADE42", "--old", store, "--new", store, "--yes"]

    def second_run_args(self, store):
        return [RENWICK, "UPGRADE42", "--old", store, "--new", store, "--yes"]

    def finished_before(self, output):
        # Killed as it ended: the store is current and nothing is left over.
        return "already compatible" in output

    def check_interrupted(self, env, store, where):
        found = version(store)
        check(found in (1, 2), "%s: the store's version is 1 or 2, not %d" % (where, found))
        # What the kill left is read to its end, at either layout.
        tool_ends(env, store, "envelopes", "example.test", "alice", "(root)")
        if found == 2:
            differences = self.same_as_reference(env, store, True)[1]
            check(not differences, "%s: a store at the current layout is a whole one: %s" % (where, differences))

    def check_result(self, env, work, store, where, serve):
        check(version(store) == 2, "%s: the store is at the current layout" % where)
        snap, differences = self.same_as_reference(env, store, serve)
        check(not differences, "%s: the store equals the uninterrupted one: %s" % (where, differences))
        check_uids(snap, where)
        for name in ("OldMsgsEnv4.dbf", "OldFolders4.dbf", "renwick-upgrade"):
            check(not os.path.exists(os.path.join(store, name)), "%s: %s is gone" % (where, name))
        tables = store_table_files(store)
        check(all(os.path.splitext(n)[0] in STORE_TABLES and os.path.splitext(n)[1] in (".dbf", ".fpt", ".cdx")
                  for n in tables), "%s: every table under the store's name: %s" % (where, tables))
        if serve:
            tool(env, store, "set-password", "example.test", "alice", "apw")
            inbox = len(snap.folders[("alice@example.test", "Inbox")])
            archive = len(snap.folders[("alice@example.test", "Archive")])
            mail, uids = serve_and_read(env, work, store, "alice@example.test", "apw", ["INBOX", "Archive"])
            check(len(mail) == inbox, "%s: POP3 serves alice's %d messages, got %d" % (where, inbox, len(mail)))
            for folder, count in (("INBOX", inbox), ("Archive", archive)):
                got = uids[folder]
                check(len(got) == count and len(set(got)) == count and 0 not in got,
                      "%s: IMAP gives %s's %d messages distinct UIDs: %s" % (where, folder, count, got))
            check_next_uid(env, store, snap, "example.test", "alice", "Archive", where)
            check_next_uid(env, store, snap, "example.test", "lister", "(root)", where)

    def finish(self):
        pass


def run_roads(roads):
    """Both roads' set-ups and rounds share the workers: a round is started
    whenever one ends, until the road has its kills. Rounds whose run ended
    before its kill moment do not count (their run's length is kept); at
    most twice as many rounds as kills are tried."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        pending = {pool.submit(road.setup): (road, None, None) for road in roads}

        def start_rounds(road):
            while road.in_flight < WORKERS and road.kills + road.in_flight < KILLS and road.rounds < 2 * KILLS:
                moment = road.next_moment()
                pending[pool.submit(road.kill_round, road.rounds, moment)] = (road, road.rounds, moment)
                road.rounds += 1
                road.in_flight += 1

        try:
            while pending:
                done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    road, index, moment = pending.pop(future)
                    result = future.result()
                    if index is None:
                        print("ok   %s: the uninterrupted run takes %.2f s" % (road.name, road.lengths[0]),
                              flush=True)
                        road.started = time.monotonic()
                    else:
                        road.in_flight -= 1
                        if result is None:
                            road.kills += 1
                            road.moments.append(moment)
                        else:
                            road.lengths.append(result)
                    start_rounds(road)
                    if road.in_flight == 0:
                        road.finish()
                        check(road.kills >= KILLS, "%s: %d kills in %d rounds" % (road.name, road.kills, road.rounds))
                        print("ok   %s: %d kills at %s s, each followed by a whole second run (%.0f s)"
                              % (road.name, road.kills, ", ".join("%.2f" % m for m in sorted(road.moments)),
                                 time.monotonic() - road.started), flush=True)
        except BaseException:
            pool.shutdown(cancel_futures=True)
            raise


def main():
    print("seed %d" % SEED, flush=True)
    base = tempfile.mkdtemp(prefix="renwick_kill_e2e_")
    try:
        run_roads([ImportRoad(base), UpgradeRoad(base)])
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
