#!/usr/bin/env python3
"""Each store table, memo and index file cut, emptied or missing, a table
that lost rows, and a header counting rows past the end of its file: the
server's start and the store tool repair what the files hold or refuse with
a clear message, and never delete a message.

Usage: store_damage_e2e.py BUILD_FOLDER [--group files|lost|rows|overwritten|header]

A store is made once: ann@example.test with a message in a folder Archive
and six in her Inbox taken over SMTP through the alias annie (so that each
envelope holds a memo, the alias's trace), an auto-reply and a signature
text kept in her box's memos (set by ardentix-call, the auto-reply off);
bob@example.test, made after a box zed and a domain other.test so that his
is the last row of the box table, with a message in a folder Work and
three in his Inbox, sent before ann's (so that the last rows of the message
and envelope tables are ann's); and the postmaster's password. Every
message carries an X-Damage-Id. Every case starts from a copy of that
store on a server of its own (cases run side by side, each server on its
own ports and folder).

File damages (CASES): a table's .dbf cut inside its last row, counting rows
past its end, emptied or missing, each memo and index file cut to half,
emptied or missing, each memo file's 512-byte header cut or zeroed:
  - pelmora starts (the start-up compression on, as by default): either it
    serves (POP3 shows ann's messages, the log says what was repaired) or
    it exits within the bound naming the file, what is wrong and
    `vaultry-store STORE repair`, or a backup where repair cannot make the
    table up;
  - when it refused, `vaultry-store STORE repair` either mends the store
    (exit 0, what it kept said) and the next start serves, or exits 1
    saying why it cannot, and the next refusal names the backup;
  - every start ends on SIGTERM within 2 s of the server's processor time,
    no message file is ever gone, and no log says a message was removed;
  - for a memo file, every memo of a row is afterwards the text it was or
    empty, and as many are kept as lay whole in what the damage left (all
    of them under a zeroed header).
Lost rows (LOST): Msgs4, MsgsEnv4, MsgBoxes4 and Folders4 cut inside a row
(three rows lost; bob's row of the box table) or with their last rows
zeroed (the file's length kept), ann's Inbox row gone from the folder
table, ann's row gone from the box table. The server starts three times in
a row on the damaged store, then `vaultry-store STORE reindex` and
`repair` run (both exit 0) and it starts again; at each start every message
of the store as it was is served whole, once, over IMAP from a folder of
its owner or of the postmaster (recovered folders named after what was
lost), over POP3 as IMAP shows each Inbox, nothing is deleted and the log
says what was given a home. In the same group: one bit of the PARENTID of
bob's first message's envelope changed to name ann's Inbox (three starts,
reindex and repair, a fourth: the message stays in bob's Inbox, never in
ann's); the in-box's box and folder rows lost (repair makes them anew) and
the out-box's box row lost (the start makes it anew), then mail over SMTP
is taken and routed to ann; folders of ann's whose stored names are not
UTF-8 (a Latin-1 byte, random bytes): every name IMAP's LIST gives is one
EXAMINE and STATUS take, and their messages are fetched.
Rows that are no rows (INSIDE; a bigger store: forty more messages for
bob, forty folders of zed's before ann's box): one row, sixteen rows and a
4 KiB page of zeros in the middle of MsgsEnv4, Msgs4, MsgBoxes4 and
Folders4, a row overwritten with another row's bytes (an envelope copied so
stays: its message may show twice in its folder) and one with random
bytes (never a postmaster's box row), a table cut while the server runs
(then mail, a clean stop: no stamp), ann's Inbox row deleted with her mail
in her root folder (as delivery into the root leaves it), and the
postmaster's box row lost beside lost envelope rows (its password set
again while the first start serves): three starts, `reindex` and `repair`
(exit 0) and a fourth, as for LOST, the log saying the rows were lost and
taken out (or where the box's Inbox or postmaster went).
A field descriptor's bit flipped (FIELD_DAMAGES, in files: MsgsEnv4's
WASREAD made W@SREAD, Domains' NAME 129 wide): the tool's listing ends
naming the table and the field, the start writes the descriptor back from
the layout (the table as it was kept in Damaged/) and serves, and repair
finds nothing more to mend.
Header words and keys one bit or byte changed (HEADER, the group
header): MsgsEnv4's header length 545 made 673, MsgBoxes4's 449 made 465,
the record count of MsgsEnv4, MsgBoxes4 and Domains with its highest bit
cleared (the file holds every row), Msgs4's MSGID made nullable in its
descriptor, MsgsEnv4.fpt's next free block set back into its entries (then
mail comes), and a Msgs4 MSGID whose leading blank became a digit: three
starts (the first says what it wrote back or mended and keeps the table as
it was in Damaged/), `repair` exiting 0 without advising itself or a
backup, and a fourth start, every message served to its owner at each;
after the memo damage the older envelopes' memos are as they were.
--group (files, lost, rows, overwritten, header) runs one part, each its
own CTest run within its bound; without it every case runs.
SIGTERM at moments across a start that rebuilds an index ends it within
2 s of processor time, and the next start serves every message. A folder whose parent row is
lost is attached to its box's root folder at the start, logged, and its
message listed there. A lost Store4 is made anew by repair. `vaultry-store
STORE reindex` on a cut index rebuilds and checks it. Every wait is
bounded; only processes started here are signalled.
"""
import argparse
import concurrent.futures
import email
import glob
import hashlib
import imaplib
import os
import random
import re
import shutil
import smtplib
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "damage-secret"
BOB_PASSWORD = "bob-secret"
POSTMASTER_PASSWORD = "postmaster-secret"
ADMIN_PASSWORD = "damage-admin"
LOGINS = {"ann": PASSWORD, "bob": BOB_PASSWORD, "postmaster": POSTMASTER_PASSWORD}
MESSAGES = 6
BOB_MESSAGES = 3
# The waits are bounded far beyond what a loaded machine takes (a slow or
# busy machine makes the run slower, not red); only a hang reaches them.
START_BOUND = 300.0
# SIGTERM ends a server within 2 s; here, where the machine may be shared,
# within 2 s of its processor time, and within STOP_WAIT s in all (a stop
# that hangs is caught so).
STOP_BOUND = 2.0
STOP_WAIT = 120.0
TOOL_BOUND = 600

# The groups with rows that are no rows run on a bigger store: more rows
# than a 4 KiB page holds in each table, and sixteen in the middle.
BOB_EXTRA = 40
SHELVES = 40

TABLES = ["Store4", "Domains", "MsgBoxes4", "Folders4", "Msgs4", "MsgsEnv4"]
MEMOS = ["MsgBoxes4", "MsgsEnv4"]
INDEXED = ["Domains", "MsgBoxes4", "Folders4", "Msgs4", "MsgsEnv4"]
LOST_TABLES = ["Msgs4", "MsgsEnv4", "MsgBoxes4", "Folders4"]


def header(path):
    with open(path, "rb") as f:
        count, length, width = struct.unpack("<IHH", f.read(12)[4:12])
    return count, length, width


def cut_mid_record(path, rows=1):
    """Cuts the file inside its `rows`-th row from the end."""
    count, length, width = header(path)
    os.truncate(path, length + (count - rows) * width + width // 2)


def zero_tail(path, rows):
    """The last rows are zeros, the file keeps its length (a power cut after
    the file system committed the longer file, before the rows' block)."""
    count, length, width = header(path)
    with open(path, "r+b") as f:
        f.seek(length + (count - rows) * width)
        f.write(bytes(rows * width))


def count_beyond(path):
    """The header counts three rows more than the file holds (a power cut
    kept the header's page, not the longer file)."""
    count, _, _ = header(path)
    with open(path, "r+b") as f:
        f.seek(4)
        f.write(struct.pack("<I", count + 3))


def cut_half(path):
    os.truncate(path, os.path.getsize(path) // 2)


def empty(path):
    os.truncate(path, 0)


def cut_header(path):
    """A memo file cut inside its 512-byte header page."""
    os.truncate(path, 256)


def zero_header(path):
    """A memo file's header page zeroed: no next free block, no block size."""
    with open(path, "r+b") as f:
        f.write(bytes(512))


DAMAGES = {"cut mid-record": cut_mid_record, "counts past the end": count_beyond, "cut to half": cut_half,
           "emptied": empty, "missing": os.remove, "header cut": cut_header, "header zeroed": zero_header}

# (file, damage, what ann's box shows over POP3 afterwards; None when the
# table cannot be repaired from what is left).
CASES = []
for table in TABLES:
    # Store4's and Domains' last rows are not ann's (Store4's is its last
    # counter, which the repair sets from the ids the store uses); the
    # other tables' lost rows are cases of LOST.
    if table not in LOST_TABLES:
        CASES.append((table + ".dbf", "cut mid-record", MESSAGES))
    CASES.append((table + ".dbf", "counts past the end", MESSAGES))
    # Store4 emptied or missing is a folder without a store to the start's
    # store road, which has a test of its own.
    if table != "Store4":
        CASES.append((table + ".dbf", "emptied", None))
        CASES.append((table + ".dbf", "missing", None))
for table in MEMOS:
    for damage in ("cut to half", "emptied", "missing", "header cut", "header zeroed"):
        CASES.append((table + ".fpt", damage, MESSAGES))
for table in INDEXED:
    for damage in ("cut to half", "emptied", "missing"):
        CASES.append((table + ".cdx", damage, MESSAGES))


field_place = pelmora_env.field_place


def rows_of(path, field):
    """(row number, value of the field) of every row of a table file."""
    with open(path, "rb") as f:
        data = f.read()
    count, length, width = struct.unpack_from("<IHH", data, 4)
    place = field_place(data, field)
    return [(i, data[length + i * width + place[0]:length + i * width + place[0] + place[1]].decode().strip())
            for i in range(count)]


def remove_row(spool, table, field, value):
    """The row whose field holds the value is gone from the table file (the
    rows after it move up, the count goes down; the index is left as it
    was, as a table written by another program would leave it)."""
    path = os.path.join(spool, table + ".dbf")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    count, length, width = struct.unpack_from("<IHH", data, 4)
    for i, found in rows_of(path, field):
        if found == value:
            del data[length + i * width:length + (i + 1) * width]
            struct.pack_into("<I", data, 4, count - 1)
            with open(path, "wb") as f:
                f.write(data)
            return True
    return False


MEMO_KEYS = {"MsgsEnv4": "MSGID", "MsgBoxes4": "ID"}


def memos(spool, table):
    """{row key: (memo text, ...)} of the table's live rows, read from the
    bytes of its files; with `ends` also each memo entry's end in the memo
    file ({key: (end, ...)}). A memo that cannot be read is None."""
    with open(os.path.join(spool, table + ".dbf"), "rb") as f:
        data = f.read()
    with open(os.path.join(spool, table + ".fpt"), "rb") as f:
        memo = f.read()
    count, length, width = struct.unpack_from("<IHH", data, 4)
    block_size = struct.unpack_from(">H", memo, 6)[0] if len(memo) >= 8 else 0
    fields, pos = [], 32
    while pos < length and data[pos] != 0x0D:
        fields.append((data[pos:pos + 11].split(b"\0")[0].decode(), chr(data[pos + 11])))
        pos += 32
    key_at = field_place(data, MEMO_KEYS[table])
    places = [field_place(data, name) for name, kind in fields if kind == "M"]
    texts, ends = {}, {}
    for i in range(min(count, (len(data) - length) // width)):
        row = data[length + i * width:length + (i + 1) * width]
        if row[0:1] == b"*":
            continue
        key = row[key_at[0]:key_at[0] + key_at[1]].decode().strip()
        values, stops = [], []
        for offset, size in places:
            digits = row[offset:offset + size].decode().strip()
            block = int(digits) if digits.isdigit() else 0
            at = block * block_size
            if block == 0:
                values.append("")
                stops.append(0)
            elif block_size and at + 8 <= len(memo):
                end = at + 8 + struct.unpack_from(">I", memo, at + 4)[0]
                values.append(memo[at + 8:end].decode(errors="replace") if end <= len(memo) else None)
                stops.append(end)
            else:
                values.append(None)
                stops.append(at + 8)
        texts[key], ends[key] = tuple(values), tuple(stops)
    return texts, ends


def lose_parent(spool, folder_id):
    """The folder's row names a parent folder no row holds (its row lost)."""
    path = os.path.join(spool, "Folders4.dbf")
    with open(path, "r+b") as f:
        data = bytearray(f.read())
    count, length, width = struct.unpack_from("<IHH", data, 4)
    ident, parent = field_place(data, "ID"), field_place(data, "PARENTID")
    for i in range(count):
        row = length + i * width
        if int(data[row + ident[0]:row + ident[0] + ident[1]].decode().strip() or 0) == folder_id:
            data[row + parent[0]:row + parent[0] + parent[1]] = ("%*d" % (parent[1], 0xDEAD00)).encode()
    with open(path, "r+b") as f:
        f.write(data)


def message_files(spool):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(spool, "stg*", "M*.msg")))


def stored_messages(spool):
    """{X-Damage-Id: the message's bytes as stored (header file and body)}."""
    found = {}
    for hdr in glob.glob(os.path.join(spool, "stg*", "M*.hdr")):
        with open(hdr, "rb") as f:
            head = f.read()
        m = re.search(rb"X-Damage-Id: (\S+)", head)
        body = hdr[:-4] + ".msg"
        if m:
            with open(body, "rb") as f:
                found[m.group(1).decode()] = head + f.read()
    return found


def damage_id(text):
    m = re.search(rb"X-Damage-Id: (\S+)", text)
    return m.group(1).decode() if m else None


def pop3_count(server, user="ann"):
    try:
        return len(pelmora_env.mailbox(user, LOGINS[user], server.pop3))
    except Exception as e:  # noqa: BLE001 - the reason goes into the check's text
        return "POP3 failed: %s" % e


def imap_folders(server, user):
    """{folder: [message bytes]} of every folder the box shows over IMAP, or
    None when the box cannot log in."""
    imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=120)
    try:
        try:
            imap.login(user, LOGINS[user])
        except imaplib.IMAP4.error:
            return None
        _, listed = imap.list()
        folders = {}
        for line in listed:
            m = re.match(rb'\((.*?)\) (?:NIL|"[^"]*") (.*)$', line or b"")
            if not m or b"\\Noselect" in m.group(1):
                continue
            name = m.group(2).decode()
            typ, data = imap.select(name if name.startswith('"') else '"%s"' % name, readonly=True)
            if typ != "OK":
                continue
            count = int(data[0])
            texts = []
            if count:
                _, fetched = imap.fetch("1:*", "(BODY.PEEK[])")
                texts = [part[1] for part in fetched if isinstance(part, tuple)]
            folders[name.strip('"')] = texts
        return folders
    finally:
        try:
            imap.logout()
        except (imaplib.IMAP4.error, OSError):
            pass


def served_everywhere(server):
    """What every box shows: {user: {folder: [bytes]} or None} over IMAP and
    {user: [bytes] or None} over POP3."""
    shown, popped = {}, {}
    for user in LOGINS:
        shown[user] = imap_folders(server, user)
        try:
            popped[user] = pelmora_env.mailbox(user, LOGINS[user], server.pop3) if shown[user] is not None else None
        except Exception:  # noqa: BLE001 - a box that cannot be read is reported by the checks
            popped[user] = None
    return shown, popped


def check_served(check, what, baseline, shown, popped, twice_in_a_folder=False):
    """Every message of the store as it was is served whole, once, over IMAP
    by its owner or the postmaster (with `twice_in_a_folder`, twice in one
    folder too: a copied envelope row keeps its place); each Inbox alike
    over POP3."""
    places = {}
    for user, folders in shown.items():
        for folder, texts in (folders or {}).items():
            for text in texts:
                ident = damage_id(text)
                if ident is not None:
                    places.setdefault(ident, []).append((user, folder, text))
    missing, doubled, changed = [], [], []
    for ident, stored in baseline.items():
        found = places.get(ident, [])
        if not found:
            missing.append(ident)
            continue
        if len(found) > 1 and not (twice_in_a_folder and len(found) == 2 and found[0][:2] == found[1][:2]):
            doubled.append((ident, [(u, f) for u, f, _ in found]))
        if not found[0][2].rstrip(b"\r\n").endswith(stored.rstrip(b"\r\n")):
            changed.append(ident)
    owners = {ident: "%s/%s" % (u, f) for ident, found in places.items() for u, f, _ in found[:1]}
    check(not missing and not doubled and not changed,
          "%s: every message is served whole, once, over IMAP (missing %s, twice %s, changed %s; where: %s)" %
          (what, missing, doubled[:3], changed, sorted(set(owners.values()))))
    for user, folders in shown.items():
        if folders is None:
            continue
        inbox = sorted(damage_id(t) or "" for t in folders.get("INBOX", []))
        pop = popped.get(user)
        check(pop is not None and sorted(damage_id(t) or "" for t in pop) == inbox,
              "%s: POP3 shows %s's Inbox as IMAP does (%s / %s)" %
              (what, user, None if pop is None else len(pop), len(inbox)))
    return owners


class Worker:
    """A server of its own (ports, folder) that runs cases on copies of the
    pristine store."""

    def __init__(self, build, pristine):
        self.server = pelmora_env.Server(build, imap=True, general={
            "RouteSchedule": 500, "Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest()})
        self.pristine = pristine

    def reset(self):
        shutil.rmtree(self.server.spool)
        shutil.copytree(self.pristine, self.server.spool)

    def tool(self, *args):
        return subprocess.run(["timeout", str(TOOL_BOUND), self.server.store_tool, self.server.spool] + list(args),
                              env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def start_and_stop(self, check, what, look=None):
        """Starts pelmora; (served, log of this start, what `look` found while
        it served)."""
        server = self.server
        mark = len(server.log())
        began = time.monotonic()
        served = server.start(bound=START_BOUND)
        found = look() if served and look else None
        if server.proc.poll() is None:
            code, took, used = pelmora_env.stop_timed(server.proc, bound=STOP_WAIT)
            check(code == 0 and used is not None and used < STOP_BOUND,
                  "%s: SIGTERM ends the server within %.0f s of processor time (exit %r, %s s of it, %.1f s in all)" %
                  (what, STOP_BOUND, code, used and round(used, 2), took))
        else:
            check(time.monotonic() - began < START_BOUND, "%s: the refused start ends at once" % what)
        server.proc = None
        return served, server.log()[mark:], found

    def close(self):
        self.server.close()


def no_removal(check, what, log, before, spool):
    swept = [line for line in log.splitlines() if "never queued" in line or "lost its last envelope" in line or
             "Clean removed" in line]
    check(not swept, "%s: no message was removed %s" % (what, swept[:2]))
    after = message_files(spool)
    check(set(before) <= set(after), "%s: no message file is gone (%s)" % (what, sorted(set(before) - set(after))))


def run_case(worker, check, name, damage, kept):
    server = worker.server
    what = "%s %s" % (name, damage)
    worker.reset()
    before = message_files(server.spool)
    table = name.split(".")[0]
    if name.endswith(".fpt"):
        texts, ends = memos(server.spool, table)
    DAMAGES[damage](os.path.join(server.spool, name))
    if name.endswith(".fpt"):
        # A memo can be kept when its entry lies whole in what is left.
        left = os.path.getsize(os.path.join(server.spool, name)) if os.path.exists(
            os.path.join(server.spool, name)) else 0
        readable = sum(1 for key in texts for text, end in zip(texts[key], ends[key]) if text and end <= left)
    served, log, shown = worker.start_and_stop(check, what, lambda: pop3_count(server))
    refused = "The server does not start: the message store is damaged" in log
    if not served:
        said = [line for line in log.splitlines() if "does not start" in line]
        # A table that holds no rows any more is not repair's to make up.
        advice = "from a backup" if kept is None else " repair"
        check(refused and table in log and advice in log,
              "%s: the refused start names the file and what mends it (%s) %s" % (what, advice.strip(),
                                                                                   said[-1:] or log[-600:]))
        run = worker.tool("repair")
        repaired = run.returncode == 0
        check(run.returncode in (0, 1) and (run.stdout.strip() or run.stderr.strip()),
              "%s: repair ends (%d) saying what it did:\n%s%s" % (what, run.returncode, run.stdout, run.stderr))
        if kept is None:
            check(not repaired and table in run.stderr,
                  "%s: repair cannot make up the lost table and says so: %s" % (what, run.stderr.strip()[-300:]))
            _, log2, _ = worker.start_and_stop(check, what + " (after the failed repair)")
            said = [line for line in log2.splitlines() if "does not start" in line]
            check(said and "from a backup" in said[-1] and "run vaultry-store" not in said[-1],
                  "%s: after the failed repair the refusal names the backup, not the repair: %s" % (what, said[-1:]))
            log += log2
        else:
            check(repaired, "%s: repair mends the store: %s" % (what, run.stderr.strip()[-300:]))
        if repaired:
            served, log2, shown = worker.start_and_stop(check, what + " (after repair)", lambda: pop3_count(server))
            log += log2
            check(served, "%s: the start after the repair serves" % what)
    if served and kept is not None:
        check(shown == kept, "%s: POP3 shows ann's %d messages (%s)" % (what, kept, shown))
    if served:
        indexes, bad = pelmora_env.index_faults(server.build, server.spool)
        check(not bad, "%s: every index agrees with its tree (%s)" % (what, bad))
    if served and name.endswith(".fpt"):
        after, _ = memos(server.spool, table)
        changed = [key for key in after if key in texts and any(
            text != was and text != "" for text, was in zip(after[key], texts[key]))]
        kept_memos = sum(1 for key in after if key in texts for text, was in zip(after[key], texts[key])
                         if text and text == was)
        check(not changed and set(after) == set(texts),
              "%s: every row is kept, each memo the text it was or empty (changed: %s)" % (what, changed[:3]))
        check(kept_memos == readable, "%s: the %d memos that lay whole in what was left are kept (%d of %d)" %
              (what, readable, kept_memos, sum(1 for key in texts for text in texts[key] if text)))
    no_removal(check, what, log, before, server.spool)


# One bit of a field descriptor flipped: (table, header byte, the field).
FIELD_DAMAGES = [("MsgsEnv4", 32 + 9 * 32 + 1, "WASREAD"),  # its name made W@SREAD
                 ("Domains", 32 + 1 * 32 + 16, "NAME")]     # its width 128 made 129


def run_field_case(worker, check, table, offset, field):
    """A field descriptor changed: the tool's listing (which only reads) ends
    naming the table and the field (no crash); the start writes the
    descriptor back from the layout, says so and serves ann's messages, the
    table as it was kept in Damaged/; repair then finds nothing to mend."""
    server = worker.server
    what = "%s.dbf byte %d (%s)" % (table, offset, field)
    worker.reset()
    before = message_files(server.spool)
    path = os.path.join(server.spool, table + ".dbf")
    flip_bit(path, offset, 0x01)
    listed = worker.tool("envelopes", "example.test", "ann")
    check(listed.returncode == 1 and field in listed.stderr and table + ".dbf" in listed.stderr,
          "%s: the tool's listing ends (%d) naming the table and the field: %s" % (
              what, listed.returncode, listed.stderr.strip()[-300:]))
    served, log, shown = worker.start_and_stop(check, what, lambda: pop3_count(server))
    said = [line for line in log.splitlines() if "written back from its definition" in line]
    check(served and shown == MESSAGES and said and field in said[-1],
          "%s: the start writes the descriptor back, says so and serves ann's %d messages (%s): %s" % (
              what, MESSAGES, shown, said[-1:] or log[-600:]))
    kept = glob.glob(os.path.join(server.spool, "Damaged", "*", table + ".dbf"))
    check(len(kept) == 1, "%s: the table as it was is kept in Damaged/ (%s)" % (what, kept))
    run = worker.tool("repair")
    check(run.returncode == 0 and "written back" not in run.stdout,
          "%s: repair finds nothing more to mend (%d): %s%s" % (what, run.returncode, run.stdout[-300:],
                                                                 run.stderr[-300:]))
    no_removal(check, what, log, before, server.spool)


def lost_rows_damage(spool, kind, ids):
    """The lost-rows damages of LOST; the text of the case."""
    if kind.startswith("cut:"):
        table = kind[4:]
        cut_mid_record(os.path.join(spool, table + ".dbf"), 1 if table == "MsgBoxes4" else 3)
        return "%s.dbf cut inside a row (%s lost)" % (table, "bob's row" if table == "MsgBoxes4" else "3 rows")
    if kind.startswith("zero:"):
        table = kind[5:]
        zero_tail(os.path.join(spool, table + ".dbf"), 1 if table == "MsgBoxes4" else 3)
        return "%s.dbf with its last %s zeroed" % (table, "row (bob's)" if table == "MsgBoxes4" else "3 rows")
    if kind == "folder row":
        assert remove_row(spool, "Folders4", "ID", str(ids["ann-inbox"]))
        return "ann's Inbox row gone from Folders4.dbf"
    if kind == "parent":
        return flip_parent(spool, ids)
    assert remove_row(spool, "MsgBoxes4", "ID", str(ids["ann"]))
    return "ann's row gone from MsgBoxes4.dbf"


def message_id_of(spool, ident):
    """The store's id of the message whose X-Damage-Id is `ident`."""
    for hdr in glob.glob(os.path.join(spool, "stg*", "M*.hdr")):
        with open(hdr, "rb") as f:
            if damage_id(f.read()) == ident:
                return int(os.path.basename(hdr)[1:-4], 16)
    raise KeyError(ident)


def live_rows_where(data, field, value):
    """The offsets of the live rows of a table's bytes whose field holds
    `value` (its text)."""
    count, length, width = struct.unpack_from("<IHH", data, 4)
    at, size = field_place(data, field)
    return [row for row in (length + i * width for i in range(count))
            if data[row:row + 1] == b" " and data[row + at:row + at + size].strip() == str(value).encode()]


def put_number(data, row, field, value):
    """A number written into a row's field as the engine writes it."""
    at, size = field_place(data, field)
    data[row + at:row + at + size] = ("%*d" % (size, value)).encode()


def flip_parent(spool, ids):
    """One bit of the PARENTID of bob's first message's envelope changed so
    that it names ann's Inbox (where no single bit does, the field set to
    it: the case is the same); the text of the case."""
    path = os.path.join(spool, "MsgsEnv4.dbf")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    rows = live_rows_where(data, "MSGID", message_id_of(spool, "bob-0"))
    assert len(rows) == 1, rows
    at, size = field_place(data, "PARENTID")
    field = bytes(data[rows[0] + at:rows[0] + at + size])
    assert field.strip() == str(ids["bob-inbox"]).encode(), field
    flips = [field[:i] + bytes([field[i] ^ (1 << b)]) + field[i + 1:] for i in range(size) for b in range(8)]
    one_bit = [f for f in flips if f.strip().isdigit() and int(f.strip()) == ids["ann-inbox"]]
    if one_bit:
        data[rows[0] + at:rows[0] + at + size] = one_bit[0]
    else:
        put_number(data, rows[0], "PARENTID", ids["ann-inbox"])
    with open(path, "r+b") as f:
        f.write(data)
    return "bob's message's PARENTID %s to ann's Inbox (%d)" % ("one bit flipped" if one_bit else "set",
                                                                  ids["ann-inbox"])


# What each lost-rows case says it did in the log (a home given).
LOST = {"cut:Msgs4": "made anew from their files", "zero:Msgs4": "made anew from their files",
        "cut:MsgsEnv4": "Recovered messages", "zero:MsgsEnv4": "Recovered messages",
        "cut:MsgBoxes4": "Recovered box bob@example.test", "zero:MsgBoxes4": "Recovered box bob@example.test",
        "cut:Folders4": "made anew as \"Inbox\"", "zero:Folders4": "made anew as \"Inbox\"",
        "folder row": "made anew as \"Inbox\"", "box row": "Recovered box ann@example.test",
        "parent": "put back into folder"}
# Where a lost-rows case must serve a message: a message's owner never
# changes.
OWNED = {"parent": {"bob-0": "bob/INBOX"}}


def start_served(worker, check, step, baseline, look=None, twice_in_a_folder=False, owned=None):
    """A start of a case that must serve every message of `baseline`
    (check_served; `look` gives what every box shows), each of `owned`
    ({X-Damage-Id: "user/folder"}) there; the start's log."""
    served, said, found = worker.start_and_stop(check, step, look or (lambda: served_everywhere(worker.server)))
    check(served, "%s: the server serves" % step)
    if served:
        owners = check_served(check, step, baseline, *found, twice_in_a_folder=twice_in_a_folder)
        for ident, place in (owned or {}).items():
            check(owners.get(ident) == place, "%s: %s is served in %s (%s)" % (step, ident, place, owners.get(ident)))
    return said


def run_lost_rows_case(worker, check, kind, ids, baseline):
    server = worker.server
    worker.reset()
    before = message_files(server.spool)
    what = lost_rows_damage(server.spool, kind, ids)
    log = ""
    for start in (1, 2, 3):
        said = start_served(worker, check, "%s, start %d" % (what, start), baseline, owned=OWNED.get(kind))
        log += said
        if start == 1 and os.environ.get("CORVANE_DAMAGE_DEBUG"):
            print(said)
        if start == 1:
            check(LOST[kind] in said, "%s, start 1: the log says where what lost its rows went (%r)" % (what, LOST[kind]))
    for command in ("reindex", "repair"):
        run = worker.tool(command)
        check(run.returncode == 0, "%s: %s exits 0 (%d): %s" % (what, command, run.returncode, run.stderr.strip()[-300:]))
    log += start_served(worker, check, what + ", after reindex and repair", baseline, owned=OWNED.get(kind))
    indexes, bad = pelmora_env.index_faults(server.build, server.spool)
    check(not bad, "%s: every index agrees with its tree (%s)" % (what, bad))
    no_removal(check, what, log, before, server.spool)


def run_queue_case(worker, check, queue, baseline):
    """The in-box's rows (its box row and its folder's) or the out-box's box
    row lost: a start (the in-box: repair first) makes them anew and says so,
    and mail taken over SMTP is routed to ann; every message stays served."""
    server = worker.server
    worker.reset()
    before = message_files(server.spool)
    name = {"in-box": "INPROGRESS", "out-box": "OUTGOING"}[queue]
    assert remove_row(server.spool, "MsgBoxes4", "BOX", name)
    what = "the %s's row gone from MsgBoxes4.dbf" % queue
    log = ""
    if queue == "in-box":
        assert remove_row(server.spool, "Folders4", "ID", "1")
        what = "the in-box's rows gone from MsgBoxes4.dbf and Folders4.dbf"
        run = worker.tool("repair")
        check(run.returncode == 0 and "The store's in-box (INPROGRESS) had no row (lost from MsgBoxes4): made anew"
              in run.stdout + run.stderr, "%s: repair makes it anew and says so (%d): %s" %
              (what, run.returncode, (run.stdout + run.stderr).strip()[-400:]))
        log += run.stdout + run.stderr

    def look():
        shown = served_everywhere(server)
        try:
            with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as smtp:
                refused = smtp.sendmail("far@far.test", ["ann@example.test"],
                                        b"From: far@far.test\r\nSubject: after the queue\r\n\r\nnew\r\n")
        except smtplib.SMTPException as e:
            refused = str(e)
        routed = pelmora_env.wait_for(lambda: pop3_count(server) == MESSAGES + 1, START_BOUND)
        return shown, refused, routed, pop3_count(server)
    served, said, found = worker.start_and_stop(check, what, look)
    log += said
    check(served, "%s: the server serves" % what)
    if served:
        shown, refused, routed, count = found
        check_served(check, what, baseline, *shown)
        check(not refused and routed, "%s: SMTP mail is taken (%r) and routed to ann (her Inbox holds %s)" %
              (what, refused, count))
    check("The store's %s (%s) had no row (lost from MsgBoxes4): made anew" % (queue, name) in log,
          "%s: the log says the %s was made anew" % (what, queue))
    check("no mail is routed" not in log, "%s: no pass went without the queue boxes" % what)
    no_removal(check, what, log, before, server.spool)


def run_latin1_folders(worker, check):
    """Folders whose stored names are not UTF-8 (a Latin-1 byte, random
    bytes): every name IMAP's LIST gives is one EXAMINE and STATUS take,
    and their messages are fetched whole."""
    server = worker.server
    worker.reset()
    names = [b"Entw\xfcrfe", b"Ord\xff\x80ner"]
    placed = {}
    for n, name in enumerate(names):
        server.store("add-folder", "example.test", "ann", os.fsdecode(name))
        for i in range(2):
            ident = "latin-%d-%d" % (n, i)
            path = os.path.join(server.work, ident + ".eml")
            with open(path, "wb") as f:
                f.write(b"From: far@far.test\r\nSubject: kept\r\nX-Damage-Id: %s\r\n\r\nkept\r\n" % ident.encode())
            server.store("import", "example.test", "ann", path, os.fsdecode(name))
            placed.setdefault(name, set()).add(ident)
    what = "folders named in bytes that are not UTF-8"

    def look():
        imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=120)
        try:
            imap.login("ann", PASSWORD)
            _, listed = imap.list()
            found, refused = {}, []
            for line in listed:
                m = re.match(rb'\((.*?)\) (?:NIL|"[^"]*") (.*)$', line or b"")
                if not m or b"\\Noselect" in m.group(1):
                    continue
                name = m.group(2).decode()
                quoted = name if name.startswith('"') else '"%s"' % name
                typ, data = imap.select(quoted, readonly=True)
                status = imap.status(quoted, "(MESSAGES)")[0]
                if typ != "OK" or status != "OK":
                    refused.append((name, typ, status))
                    continue
                texts = []
                if int(data[0]):
                    _, fetched = imap.fetch("1:*", "(BODY.PEEK[])")
                    texts = [part[1] for part in fetched if isinstance(part, tuple)]
                found[name.strip('"')] = set(damage_id(t) for t in texts)
            return found, refused
        finally:
            imap.logout()
    served, _, seen = worker.start_and_stop(check, what, look)
    check(served, "%s: the server serves" % what)
    if served:
        found, refused = seen
        check(not refused, "%s: every folder LIST gives is taken by EXAMINE and STATUS (refused: %s)" % (what, refused))
        for name, idents in placed.items():
            holding = [listed for listed, got in found.items() if idents <= got]
            check(len(holding) == 1, "%s: %r is listed (as %s) and its messages are fetched whole (%s)" %
                  (what, name, holding, sorted(found)))


def spared_rows(path):
    """The rows (from 0) no damage here takes: the table's first and last
    (a damage there is another case's), and in the box table the primary
    domain's postmaster box, whose password the checks need."""
    count, _, _ = header(path)
    spared = {0, count - 1}
    if path.endswith("MsgBoxes4.dbf"):
        spared.add(min(i for i, box in rows_of(path, "BOX") if box == "postmaster"))
    return spared


def middle_rows(path, n, target=None):
    """n rows in a run around row `target` (from 0), or around the middle of
    the table, none of them spared."""
    count, _, _ = header(path)
    spared = spared_rows(path)
    starts = [s for s in range(count - n + 1) if not spared & set(range(s, s + n))]
    assert starts, "%s has no %d rows in a run to damage" % (path, n)
    center = target + 0.5 if target is not None else count / 2
    first = min(starts, key=lambda s: abs(s + n / 2 - center))
    return list(range(first, first + n))


def write_at(path, at, data):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data)


def zero_rows(path, n, target):
    count, length, width = header(path)
    rows = middle_rows(path, n, target)
    write_at(path, length + rows[0] * width, bytes(n * width))
    return "%d row%s (%d-%d) zeroed" % (n, "s" if n > 1 else "", rows[0] + 1, rows[-1] + 1)


def zero_page(path, target):
    """A 4 KiB page of the file's blocks zeroed (a bad sector, a lost write):
    the one nearest row `target` (or the middle) lying wholly past the
    table's first row and before its last, touching no spared row."""
    count, length, width = header(path)
    spared = spared_rows(path)
    pages = [p for p in range(0, length + count * width, 4096)
             if p >= length + width and p + 4096 <= length + (count - 1) * width and
             not spared & set(range((p - length) // width, (p + 4095 - length) // width + 1))]
    assert pages, "%s has no page of rows in its middle" % path
    center = length + ((target + 0.5) * width if target is not None else count * width / 2)
    page = min(pages, key=lambda p: abs(p + 2048 - center))
    write_at(path, page, bytes(4096))
    return "the 4 KiB page at %d (rows %d-%d) zeroed" % (page, (page - length) // width + 1,
                                                        (page + 4095 - length) // width + 1)


def copy_row(path, target):
    count, length, width = header(path)
    row = middle_rows(path, 1, target)[0]
    with open(path, "rb") as f:
        f.seek(length)
        first = f.read(width)
    write_at(path, length + row * width, first)
    return "row %d overwritten with row 1's bytes" % (row + 1)


def random_row(path, target):
    count, length, width = header(path)
    row = middle_rows(path, 1, target)[0]
    write_at(path, length + row * width, bytes(random.Random(82 + width).getrandbits(8) for _ in range(width)))
    return "row %d overwritten with random bytes" % (row + 1)


INSIDE_DAMAGES = {"zero1": lambda p, t: zero_rows(p, 1, t), "zero16": lambda p, t: zero_rows(p, 16, t),
                  "page": zero_page, "copy": copy_row, "random": random_row}
INSIDE_TABLES = ["MsgsEnv4", "Msgs4", "MsgBoxes4", "Folders4"]
INSIDE = {"rows": ["%s:%s" % (d, t) for d in ("zero1", "zero16", "page") for t in INSIDE_TABLES],
          "overwritten": ["%s:%s" % (d, t) for d in ("copy", "random") for t in INSIDE_TABLES]}


def target_row(spool, table, ids):
    """The row the damages of a table center on: in the folder table ann's
    Inbox (its middle holds zed's empty folders), elsewhere none (the
    middle)."""
    if table != "Folders4":
        return None
    return [i for i, ident in rows_of(os.path.join(spool, "Folders4.dbf"), "ID") if ident == str(ids["ann-inbox"])][0]


def set_field(path, match, field, value):
    """Every row whose field `match[0]` holds `match[1]` gets `value` in
    `field` (a number, right-aligned); with field None its deletion mark
    is set instead. The rows changed."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    count, length, width = struct.unpack_from("<IHH", data, 4)
    at, size = field_place(data, match[0])
    changed = 0
    for i in range(count):
        row = length + i * width
        if data[row:row + 1] != b" " or data[row + at:row + at + size].decode(errors="replace").strip() != match[1]:
            continue
        if field is None:
            data[row] = ord("*")
        else:
            place, wide = field_place(data, field)
            data[row + place:row + place + wide] = ("%*d" % (wide, value)).encode()
        changed += 1
    with open(path, "r+b") as f:
        f.write(data)
    return changed


def lose_inbox(spool, ids):
    """ann's Inbox row deleted, her Inbox's envelopes in her root folder,
    each with a UID of the root's (its old one past 100): what delivery
    into a box without an Inbox leaves. (A row whose folder alone changed
    would be put back where the index filed it.)"""
    assert set_field(os.path.join(spool, "Folders4.dbf"), ("ID", str(ids["ann-inbox"])), None, 0) == 1
    path = os.path.join(spool, "MsgsEnv4.dbf")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    rows = live_rows_where(data, "PARENTID", ids["ann-inbox"])
    uid_at, uid_size = field_place(data, "FLDRUID")
    for row in rows:
        put_number(data, row, "PARENTID", ids["ann"])
        put_number(data, row, "FLDRUID", int(data[row + uid_at:row + uid_at + uid_size]) + 100)
    with open(path, "r+b") as f:
        f.write(data)
    assert len(rows) == MESSAGES, rows
    return "ann's Inbox row deleted, her %d messages in her root folder" % len(rows)


def lose_postmaster(spool, ids):
    """postmaster@example.test's box row deleted, and three envelope rows
    cut off."""
    path = os.path.join(spool, "MsgBoxes4.dbf")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    count, length, width = struct.unpack_from("<IHH", data, 4)
    domain_at, domain_size = field_place(data, "DOMAINID")
    domain_of = {i: data[length + i * width + domain_at:length + i * width + domain_at + domain_size].strip()
                 for i in range(count)}
    boxes = rows_of(path, "BOX")
    anns = [domain_of[i] for i, box in boxes if box == "ann"]
    rows = [i for i, box in boxes if box == "postmaster" and domain_of[i] in anns]
    assert len(rows) == 1, rows
    data[length + rows[0] * width] = ord("*")
    with open(path, "r+b") as f:
        f.write(data)
    cut_mid_record(os.path.join(spool, "MsgsEnv4.dbf"), 3)
    return "postmaster@example.test's box row deleted and MsgsEnv4.dbf cut inside a row (3 lost)"


# What each case of INSIDE says in the log at its first start.
INSIDE_SAID = {"inbox": "had no Inbox (its row lost from Folders4): made anew; %d envelopes" % MESSAGES,
               "postmaster": "The box postmaster@example.test had no row (lost from MsgBoxes4): made anew over its "
                             "folders"}


def run_inside_case(worker, check, kind, ids, baseline):
    """A case of INSIDE: three starts, reindex and repair, a fourth start;
    every message served at each, none removed."""
    server = worker.server
    worker.reset()
    before = message_files(server.spool)
    if ":" in kind:
        damage, table = kind.split(":")
        target = target_row(server.spool, table, ids)
        what = "%s.dbf: %s" % (table, INSIDE_DAMAGES[damage](os.path.join(server.spool, table + ".dbf"), target))
        said_first = "rows are no rows the engine writes"
    else:
        what = (lose_inbox if kind == "inbox" else lose_postmaster)(server.spool, ids)
        said_first = INSIDE_SAID[kind]

    def look():
        if kind == "postmaster":
            # Made anew without a password: the administrator sets one.
            worker.tool("set-password", "example.test", "postmaster", POSTMASTER_PASSWORD)
        return served_everywhere(server)
    steps = ["start %d" % n for n in (1, 2, 3)] + ["after reindex and repair"]
    log = ""
    for n, step in enumerate(steps):
        if n == 3:
            for command in ("reindex", "repair"):
                run = worker.tool(command)
                check(run.returncode == 0,
                      "%s: %s exits 0 (%d): %s" % (what, command, run.returncode, run.stderr.strip()[-300:]))
        said = start_served(worker, check, "%s, %s" % (what, step), baseline, look, kind == "copy:MsgsEnv4")
        log += said
        if n == 0:
            check(said_first in said, "%s: the first start's log says %r" % (what, said_first))
    indexes, bad = pelmora_env.index_faults(server.build, server.spool)
    check(not bad, "%s: every index agrees with its tree (%s)" % (what, bad))
    no_removal(check, what, log, before, server.spool)


def run_running_cut(worker, check, ids):
    """MsgsEnv4.dbf cut inside a row while the server runs, mail to bob
    after it, a clean stop: no stamp is written, and the three starts after
    serve every message."""
    server = worker.server
    worker.reset()
    before = message_files(server.spool)
    what = "MsgsEnv4.dbf cut under the running server"
    check(server.start(bound=START_BOUND), "%s: the server serves" % what)
    try:
        cut_mid_record(os.path.join(server.spool, "MsgsEnv4.dbf"), 3)
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
            for i in range(2):
                smtp.sendmail("far@far.test", ["bob@example.test"],
                              ("From: far@far.test\r\nTo: bob@example.test\r\nSubject: late %d\r\n"
                               "X-Damage-Id: bob-late-%d\r\n\r\nlate %d\r\n" % (i, i, i)).encode())
        check(pelmora_env.wait_for(lambda: pop3_count(server, "bob") == BOB_MESSAGES + 2, 60),
              "%s: the mail after the cut reaches bob (%s)" % (what, pop3_count(server, "bob")))
    finally:
        code = pelmora_env.stop(server.proc, bound=STOP_WAIT)
        server.proc = None
    log = server.log()
    check(code == 0, "%s: the server stops cleanly (%r)" % (what, code))
    check(not os.path.exists(os.path.join(server.spool, "tables.stamp")) and "The tables are not stamped" in log,
          "%s: the clean stop writes no stamp of sound tables" % what)
    baseline = stored_messages(server.spool)
    for n in (1, 2, 3):
        log += start_served(worker, check, "%s, start %d after the clean stop" % (what, n), baseline)
    indexes, bad = pelmora_env.index_faults(server.build, server.spool)
    check(not bad, "%s: every index agrees with its tree (%s)" % (what, bad))
    no_removal(check, what, log, before, server.spool)


def run_orphan_folder(worker, check, archive):
    """A folder whose parent row is lost: the start attaches it to the box's
    root folder and says so; its message is listed there."""
    server = worker.server
    worker.reset()
    lose_parent(server.spool, archive)
    served, log, shown = worker.start_and_stop(check, "Archive without its parent", lambda: pop3_count(server))
    said = [line for line in log.splitlines() if "has no parent" in line]
    check(served and shown == MESSAGES and len(said) == 1 and "attached to the root folder of ann@example.test"
          in said[0], "the start attaches the folder without a parent to ann's root folder and logs it %s" % said)
    listed = server.store("envelopes", "example.test", "ann", "Archive")
    check(len(listed.strip().splitlines()) == 1, "its message is listed in Archive again: %r" % listed)
    check(" Archive" in server.store("folders", "example.test", "ann"), "the tree shows Archive under the root")


def run_lost_store4(worker, check):
    """Store4 lost: repair makes it anew with counters past every id in use,
    and the next message gets an id of its own."""
    server = worker.server
    worker.reset()
    os.remove(os.path.join(server.spool, "Store4.dbf"))
    run = worker.tool("repair", "Store4")
    last_id = max(int(name[1:name.index(".")], 16) for name in message_files(server.spool))
    check(run.returncode == 0 and "Store4.dbf was missing: made anew" in run.stdout and
          "the next message id was missing, now %d\n" % (last_id + 1) in run.stdout,
          "repair makes a lost Store4 anew past the ids in use (%d): %s%s" % (run.returncode, run.stdout, run.stderr))
    check(server.start(bound=START_BOUND), "the start serves after Store4 was made anew")
    try:
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=120) as smtp:
            smtp.sendmail("far@far.test", ["ann@example.test"], b"Subject: after\r\n\r\nnew\r\n")
        check(pelmora_env.wait_for(lambda: pop3_count(server) == MESSAGES + 1, START_BOUND),
              "a new message reaches ann beside her six (%s)" % pop3_count(server))
        check(len(set(message_files(server.spool))) == MESSAGES + BOB_MESSAGES + 3, "it has a file of its own")
    finally:
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None


def run_stop_during_start(worker, check, delay):
    """SIGTERM at a moment of a start that rebuilds an index: the start ends
    within 2 s, and the next start serves every message."""
    server = worker.server
    worker.reset()
    cut_half(os.path.join(server.spool, "MsgsEnv4.cdx"))
    proc = subprocess.Popen([server.pelmora], env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    code, took, used = pelmora_env.stop_timed(proc, bound=STOP_WAIT)
    check(code is not None and used is not None and used < STOP_BOUND,
          "SIGTERM %.2f s into a start ends it within %.0f s of processor time (exit %r, %s s of it, %.1f s in all)" %
          (delay, STOP_BOUND, code, used and round(used, 2), took))
    served, log, shown = worker.start_and_stop(check, "the start after SIGTERM at %.2f s" % delay,
                                               lambda: pop3_count(server))
    check(served and shown == MESSAGES, "the start after SIGTERM at %.2f s serves ann's %d messages (%s)" %
          (delay, MESSAGES, shown))


def run_reindex(worker, check):
    """reindex on a cut index: rebuilt and checked, exit 0; a missing table
    makes it exit 1 naming it."""
    server = worker.server
    worker.reset()
    cut_half(os.path.join(server.spool, "MsgsEnv4.cdx"))
    run = worker.tool("reindex", "MsgsEnv4")
    check(run.returncode == 0 and "MsgsEnv4.cdx: rebuilt" in run.stdout,
          "reindex rebuilds a cut index and says so (%d): %s%s" % (run.returncode, run.stdout, run.stderr))
    indexes, bad = pelmora_env.index_faults(server.build, server.spool)
    check(not bad, "after reindex every index agrees with its tree (%s)" % bad)
    os.remove(os.path.join(server.spool, "MsgsEnv4.dbf"))
    run = worker.tool("reindex")
    check(run.returncode == 1 and "MsgsEnv4.dbf is missing" in run.stderr,
          "reindex of a store without its envelope table exits 1 naming it (%d): %s" % (run.returncode, run.stderr))


def flip_bit(path, at, bit):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)[0]
        f.seek(at)
        f.write(bytes([byte ^ bit]))


def count_lowered(path):
    """The header's record count with its highest bit cleared (one bit lost:
    the file still holds every row, its length says so)."""
    count, _, _ = header(path)
    highest = 1 << (count.bit_length() - 1)
    write_at(path, 4, struct.pack("<I", count & ~highest))
    return "count %d made %d" % (count, count & ~highest)


def header_length_flipped(path, bit):
    _, length, _ = header(path)
    flip_bit(path, 8, bit)
    return "header length %d made %d" % (length, header(path)[1])


def next_free_back(path):
    """The memo file's next free block set from its end to the first block
    past the header page: new entries would be written over older ones."""
    with open(path, "rb") as f:
        head = f.read(8)
    block = struct.unpack(">H", head[6:8])[0]
    was = struct.unpack(">I", head[0:4])[0]
    write_at(path, 0, struct.pack(">I", max(1, 512 // block)))
    return "next free block %d set back to %d" % (was, max(1, 512 // block))


def msgid_blank_made_digit(spool, ids):
    """The MSGID of the Msgs4 row of one of ann's messages: its leading blank
    made a digit ("1" followed by blanks and the id)."""
    path = os.path.join(spool, "Msgs4.dbf")
    count, length, width = header(path)
    offset, size = field_place(open(path, "rb").read(), "MSGID")
    row, ident = rows_of(path, "MSGID")[-1]  # the last message row is ann's
    write_at(path, length + row * width + offset, b"1")
    return "Msgs4.dbf row %d: MSGID %s made %r" % (row + 1, ident, ("1" + " " * size)[:size - len(ident)] + ident)


# The header damages met on stores in use, each one bit or byte (HEADER):
# (the damage, what the first start's log says it wrote back or mended).
HEADER = {
    "MsgsEnv4 header length": (lambda spool: "MsgsEnv4.dbf " + header_length_flipped(
        os.path.join(spool, "MsgsEnv4.dbf"), 0x80), "its header length is"),
    "MsgBoxes4 header length": (lambda spool: "MsgBoxes4.dbf " + header_length_flipped(
        os.path.join(spool, "MsgBoxes4.dbf"), 0x10), "its header length is"),
    "MsgsEnv4 count": (lambda spool: "MsgsEnv4.dbf " + count_lowered(os.path.join(spool, "MsgsEnv4.dbf")),
                       "a count fault"),
    "MsgBoxes4 count": (lambda spool: "MsgBoxes4.dbf " + count_lowered(os.path.join(spool, "MsgBoxes4.dbf")),
                        "a count fault"),
    "Domains count": (lambda spool: "Domains.dbf " + count_lowered(os.path.join(spool, "Domains.dbf")),
                      "a count fault"),
    "Msgs4 MSGID nullable": (lambda spool: (flip_bit(os.path.join(spool, "Msgs4.dbf"), 32 + 18, 0x02),
                                            "Msgs4.dbf MSGID's flags byte 0x00 made 0x02")[1],
                             "its field MSGID has the flags 0x02"),
    "MsgsEnv4.fpt next free": (lambda spool: "MsgsEnv4.fpt " + next_free_back(os.path.join(spool, "MsgsEnv4.fpt")),
                               "lies inside the file"),
}


def run_header_case(worker, check, kind, ids, baseline):
    """A case of HEADER (or a key's leading blank made a digit): three
    starts (the first names what it wrote back or mended, and the table as
    it was is kept in Damaged/), a repair that exits 0 advising neither
    itself nor a backup, and a fourth start; every message served to its
    owner at each, none removed. After a memo file's next free block was set
    back, mail that comes leaves every older memo as it was."""
    server = worker.server
    worker.reset()
    before = message_files(server.spool)
    texts, _ = memos(server.spool, "MsgsEnv4")
    if kind == "Msgs4 MSGID blank":
        what, said_first = msgid_blank_made_digit(server.spool, ids), "no number as the engine writes one"
    else:
        damage, said_first = HEADER[kind]
        what = damage(server.spool)
    late = []

    def look():
        if kind == "MsgsEnv4.fpt next free" and not late:
            # Mail through the alias, so that each new envelope writes a memo.
            with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
                for i in range(2):
                    late.append("ann-late-%d" % i)
                    smtp.sendmail("far@far.test", ["annie@example.test"],
                                  ("From: far@far.test\r\nTo: annie@example.test\r\nSubject: late %d\r\n"
                                   "X-Damage-Id: ann-late-%d\r\n\r\nlate %d\r\n" % (i, i, i)).encode())
            check(pelmora_env.wait_for(lambda: pop3_count(server) == MESSAGES + 2, 60),
                  "%s: the mail after the damage reaches ann (%s)" % (what, pop3_count(server)))
        return served_everywhere(server)
    log = ""
    for n, step in enumerate(["start %d" % n for n in (1, 2, 3)] + ["after repair"]):
        if n == 3:
            run = worker.tool("repair")
            said = run.stdout + run.stderr
            check(run.returncode == 0 and "run vaultry-store" not in said and "from a backup" not in said,
                  "%s: repair exits 0 advising neither itself nor a backup (%d): %s" % (
                      what, run.returncode, said.strip()[-400:]))
        said = start_served(worker, check, "%s, %s" % (what, step), baseline, look)
        log += said
        if n == 0:
            check(said_first in said, "%s: the first start's log says %r" % (what, said_first))
            check("are kept in" in said and glob.glob(os.path.join(server.spool, "Damaged", "*", "*")),
                  "%s: the first start keeps the table as it was in Damaged/ and says so" % what)
    if late:
        after, _ = memos(server.spool, "MsgsEnv4")
        changed = [key for key in texts if after.get(key) != texts[key]]
        check(not changed, "%s: the memos of the envelopes before the mail are as they were (changed: %s)" %
              (what, changed[:3]))
    indexes, bad = pelmora_env.index_faults(server.build, server.spool)
    check(not bad, "%s: every index agrees with its tree (%s)" % (what, bad))
    no_removal(check, what, log, before, server.spool)


def build_pristine(build, check, base):
    """The store every case starts from (see the module's text); (the ids
    the cases need, the messages as stored)."""
    server = base.server
    ids = {}
    ids["archive"] = int(server.store("add-folder", "example.test", "ann", "Archive").strip(), 16)
    # The alias annie (its trace a memo of each envelope) and ann's
    # auto-reply and signature texts (memos of her box), set as an
    # administrator scripts it.
    server.store("add-box", "example.test", "annie", "800")
    if "zed" not in server.store("boxes", "example.test"):
        server.store("add-box", "example.test", "zed", "300")
    server.store("add-domain", "other.test")
    ids["bob"] = int(server.store("add-box", "example.test", "bob", "300").strip(), 16)
    server.store("set-password", "example.test", "bob", BOB_PASSWORD)
    server.store("set-password", "example.test", "postmaster", POSTMASTER_PASSWORD)
    ids["work"] = int(server.store("add-folder", "example.test", "bob", "Work").strip(), 16)
    call = os.path.join(build, "automation", "ardentix-call")

    def ardentix(*statements):
        return subprocess.run([call] + list(statements), env=server.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=TOOL_BOUND).stdout
    ardentix("-RegServer", os.path.join(build, "automation", "libardentix.so"))
    login = ["s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD,
             "v = s.GetAuthorizedVaultry", "d = v.GetDomain example.test"]
    found = re.findall(r"\.BoxID: S_OK (\S+)", ardentix(*login, "b = d.GetBox ann", "b.BoxID"))
    out = ardentix(*login, "a = d.GetBox annie", "l = a.Alias", "l.DestinationBoxID = " + (found or ["0"])[0],
                   "a.Update", "b = d.GetBox ann", 'b.AutoreplyTemplate = "Away until Monday\r\n"',
                   'b.SignatureTemplate = "-- \r\nann\r\n"', "b.Update")
    check(len(found) == 1 and out.count("Update: S_OK") == 2, "the alias and ann's texts are set:\n" + out)
    shown = server.store("show-box", "example.test", "ann")
    ids["ann"] = int(re.search(r"^id: (\S+)", shown, re.M).group(1), 16)
    for who, folder, ident in (("ann", "Archive", "ann-archived"), ("bob", "Work", "bob-work")):
        kept_file = os.path.join(server.work, ident + ".eml")
        with open(kept_file, "wb") as f:
            f.write(b"From: far@far.test\r\nTo: %s@example.test\r\nSubject: kept\r\nX-Damage-Id: %s\r\n\r\nkept\r\n" %
                    (who.encode(), ident.encode()))
        server.store("import", "example.test", who, kept_file, folder)
    check(server.start(bound=START_BOUND), "pelmora starts on a new store")
    with smtplib.SMTP("127.0.0.1", server.smtp, timeout=120) as smtp:
        for i in range(BOB_MESSAGES):
            smtp.sendmail("far@far.test", ["bob@example.test"],
                          ("From: far@far.test\r\nTo: bob@example.test\r\nSubject: bob %d\r\nX-Damage-Id: bob-%d\r\n"
                           "\r\nbody %d\r\n" % (i, i, i)).encode())
        # bob's first: the last rows of the message and envelope tables are ann's.
        check(pelmora_env.wait_for(lambda: pop3_count(server, "bob") == BOB_MESSAGES, START_BOUND),
              "bob's three messages reach his Inbox")
        for i in range(MESSAGES):
            smtp.sendmail("far@far.test", ["annie@example.test"],
                          ("From: far@far.test\r\nTo: annie@example.test\r\nSubject: damage %d\r\n"
                           "X-Damage-Id: ann-%d\r\nX-Extra: %s\r\n\r\nbody %d\r\n" % (i, i, "x" * 40, i)).encode())
    check(pelmora_env.wait_for(lambda: pop3_count(server) == MESSAGES, START_BOUND),
          "the six messages reach ann's Inbox through the alias")
    check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
    server.proc = None
    for who in ("ann", "bob"):
        folders = server.store("folders", "example.test", who)
        inbox = [line.split()[0] for line in folders.splitlines() if line.strip().endswith(" Inbox")]
        ids[who + "-inbox"] = int(inbox[0], 16) if inbox else 0
    shutil.copytree(server.spool, base.pristine)
    held = {table: sum(1 for texts in memos(base.pristine, table)[0].values() for text in texts if text)
            for table in MEMOS}
    check(held == {"MsgBoxes4": 2, "MsgsEnv4": MESSAGES}, "the memo files hold ann's texts and the traces %s" % held)
    last_box = rows_of(os.path.join(base.pristine, "MsgBoxes4.dbf"), "BOX")[-1][1]
    check(last_box == "bob", "bob's is the last row of the box table (%s)" % last_box)
    baseline = stored_messages(base.pristine)
    check(len(baseline) == MESSAGES + BOB_MESSAGES + 2, "every message carries its id (%d)" % len(baseline))
    return ids, baseline


GROUPS = ("files", "lost", "rows", "overwritten", "header")


def main():
    global BOB_MESSAGES
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--group", choices=GROUPS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    groups = [args.group] if args.group else list(GROUPS)
    big = "rows" in groups or "overwritten" in groups
    if big:
        BOB_MESSAGES += BOB_EXTRA
    check_lock = threading.Lock()
    checks = pelmora_env.Checks()

    def check(ok, what):
        with check_lock:
            return checks(ok, what)
    began = time.monotonic()
    base = Worker(build, None)
    base.pristine = os.path.join(base.server.work, "pristine")
    if big:
        # Folders before ann's: a page of Folders4's middle holds hers.
        base.server.store("add-box", "example.test", "zed", "300")
        for n in range(SHELVES):
            base.server.store("add-folder", "example.test", "zed", "Shelf %02d" % n)
    base.server.store("add-box", "example.test", "ann", "300")
    base.server.store("set-password", "example.test", "ann", PASSWORD)
    workers = []
    try:
        ids, baseline = build_pristine(build, check, base)
        print("the pristine store took %.0f s" % (time.monotonic() - began), flush=True)
        jobs = []
        if "files" in groups:
            jobs += [("%s %s" % case[:2], lambda w, c=case: run_case(w, check, *c)) for case in CASES]
            jobs.append(("orphan folder", lambda w: run_orphan_folder(w, check, ids["archive"])))
            jobs.append(("lost Store4", lambda w: run_lost_store4(w, check)))
            jobs += [("SIGTERM %.2f" % delay, lambda w, d=delay: run_stop_during_start(w, check, d))
                     for delay in (0.0, 0.05, 0.15, 0.3, 0.6)]
            jobs.append(("reindex", lambda w: run_reindex(w, check)))
            jobs += [("field %s %s" % (table, field),
                      lambda w, t=table, o=offset, f=field: run_field_case(w, check, t, o, f))
                     for table, offset, field in FIELD_DAMAGES]
        if "lost" in groups:
            jobs += [(kind, lambda w, k=kind: run_lost_rows_case(w, check, k, ids, baseline)) for kind in LOST]
            jobs += [("queue " + queue, lambda w, q=queue: run_queue_case(w, check, q, baseline))
                     for queue in ("in-box", "out-box")]
            jobs.append(("latin-1 folders", lambda w: run_latin1_folders(w, check)))
        for group in ("rows", "overwritten"):
            if group in groups:
                jobs += [(kind, lambda w, k=kind: run_inside_case(w, check, k, ids, baseline)) for kind in INSIDE[group]]
        if "header" in groups:
            jobs += [(kind, lambda w, k=kind: run_header_case(w, check, k, ids, baseline))
                     for kind in list(HEADER) + ["Msgs4 MSGID blank"]]
        if "overwritten" in groups:
            jobs.append(("running cut", lambda w: run_running_cut(w, check, ids)))
            jobs += [(kind, lambda w, k=kind: run_inside_case(w, check, k, ids, baseline))
                     for kind in ("inbox", "postmaster")]
        # CORVANE_DAMAGE_CASES (words of the cases' names) runs some alone.
        only = os.environ.get("CORVANE_DAMAGE_CASES")
        if only:
            jobs = [job for job in jobs if any(word in job[0] for word in only.split(","))]
        jobs = [job for _, job in jobs]
        # Decision: the cases run side by side, each on a server of its own;
        # the processors this run may use bound how many.
        count = max(2, min(4, pelmora_env.processors() // 2))
        workers = [base] + [Worker(build, base.pristine) for _ in range(count - 1)]
        free = list(workers)
        free_lock = threading.Lock()

        def run(job):
            with free_lock:
                worker = free.pop()
            try:
                job(worker)
            except Exception as e:  # noqa: BLE001 - a case that breaks is a failed check, the others go on
                check(False, "a case ended on %r" % e)
                if worker.server.proc is not None:
                    pelmora_env.stop(worker.server.proc)
                    worker.server.proc = None
            finally:
                with free_lock:
                    free.append(worker)
        with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
            list(pool.map(run, jobs))
        print("%d cases on %d servers side by side took %.0f s in all" % (len(jobs), count, time.monotonic() - began),
              flush=True)
    finally:
        log = base.server.log()
        for worker in workers or [base]:
            worker.close()
    if checks.failures:
        print("--- server log ---\n" + log[-4000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
