#!/usr/bin/env python3
"""Each store table, memo and index file cut, emptied or missing, and a
header counting rows past the end of its file: the server's start and the
store tool repair what the files hold or refuse with a clear message, and
never delete a message.

Usage: store_damage_e2e.py BUILD_FOLDER

A store is made once: ann@example.test with a message in a folder Archive
and six in her Inbox taken over SMTP through the alias annie (so that each
envelope holds a memo, the alias's trace) and an auto-reply and a
signature text kept in her box's memos (set by ardentix-call, the
auto-reply off), then a box and a domain added after her (so that the last
rows of the box, folder and domain tables are not hers). A memo file's
damages include its 512-byte header cut or zeroed. Every case of CASES starts from a
copy of that store, damages one file, and then:
  - pelmora starts (the start-up compression on, as by default): either it
    serves (POP3 shows ann's messages the damage left, the log says what
    was repaired) or it exits within the bound, naming the file, what is
    wrong and `vaultry-store STORE repair`;
  - when it refused, `vaultry-store STORE repair` either mends the store
    (exit 0, what it kept said) and the next start serves, or exits 1
    saying why it cannot;
  - every start ends on SIGTERM within 2 s, no message file is ever gone,
    and no log says a message was removed;
  - for a memo file, every memo of a row is afterwards the text it was or
    empty, and as many are kept as lay whole in what the damage left (all
    of them under a zeroed header).
SIGTERM at moments across a start that rebuilds an index ends it within
2 s, and the next start serves every message. A folder whose parent row is lost is attached to its box's root folder at
the start, logged, and its message listed there. `vaultry-store STORE
reindex` on a cut index rebuilds and checks it. Every
wait is bounded; only processes started here are signalled.
"""
import glob
import hashlib
import os
import re
import shutil
import smtplib
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "damage-secret"
ADMIN_PASSWORD = "damage-admin"
MESSAGES = 6
START_BOUND = 30.0
STOP_BOUND = 2.0

TABLES = ["Store4", "Domains", "MsgBoxes4", "Folders4", "Msgs4", "MsgsEnv4"]
MEMOS = ["MsgBoxes4", "MsgsEnv4"]
INDEXED = ["Domains", "MsgBoxes4", "Folders4", "Msgs4", "MsgsEnv4"]


def header(path):
    with open(path, "rb") as f:
        count, length, width = struct.unpack("<IHH", f.read(12)[4:12])
    return count, length, width


def cut_mid_record(path):
    """Cuts the file inside its last row."""
    count, length, width = header(path)
    os.truncate(path, length + (count - 1) * width + width // 2)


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

# (file, damage, what ann's box shows after the repair: the messages kept;
# None when the table cannot be repaired from what is left).
CASES = []
for table in TABLES:
    # The last row of Msgs4 and MsgsEnv4 is the sixth message's; the others'
    # last rows are not ann's (Store4's is its last counter, which the repair
    # sets from the ids the store uses).
    last_row = MESSAGES - 1 if table in ("Msgs4", "MsgsEnv4") else MESSAGES
    CASES.append((table + ".dbf", "cut mid-record", last_row))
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


def field_place(data, field):
    """(offset in a row, width) of a field of a table's bytes."""
    _, length, _ = struct.unpack_from("<IHH", data, 4)
    offset, pos = 1, 32
    while pos < length and data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0]
        width = data[pos + 16] + (256 * data[pos + 17] if data[pos + 11:pos + 12] == b"C" else 0)
        if name == field.encode():
            return offset, width
        offset += width
        pos += 32
    raise KeyError(field)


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


def pop3_count(server):
    try:
        return len(pelmora_env.mailbox("ann", PASSWORD, server.pop3))
    except Exception as e:  # noqa: BLE001 - the reason goes into the check's text
        return "POP3 failed: %s" % e


def start_and_stop(server, check, what):
    """Starts pelmora; (served, log of this start, messages POP3 showed)."""
    mark = len(server.log())
    began = time.monotonic()
    served = server.start(bound=START_BOUND)
    shown = pop3_count(server) if served else None
    if server.proc.poll() is None:
        stopped_at = time.monotonic()
        code = pelmora_env.stop(server.proc, bound=10)
        took = time.monotonic() - stopped_at
        check(code == 0 and took < STOP_BOUND, "%s: the start ends on SIGTERM within %.0f s (exit %r, %.1f s)" %
              (what, STOP_BOUND, code, took))
    else:
        check(time.monotonic() - began < START_BOUND, "%s: the refused start ends at once" % what)
    server.proc = None
    return served, server.log()[mark:], shown


def run_case(server, pristine, check, name, damage, kept):
    what = "%s %s" % (name, damage)
    shutil.rmtree(server.spool)
    shutil.copytree(pristine, server.spool)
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
    served, log, shown = start_and_stop(server, check, what)
    refused = "The server does not start: the message store is damaged" in log
    repaired = None
    if not served:
        said = [line for line in log.splitlines() if "does not start" in line]
        check(refused and name.split(".")[0] in log and "vaultry-store " in log and " repair" in log,
              "%s: the refused start names the file and the repair command %s" % (what, said[-1:] or log[-600:]))
        run = subprocess.run(["timeout", "60", server.store_tool, server.spool, "repair"], env=server.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        repaired = run.returncode == 0
        check(run.returncode in (0, 1) and (run.stdout.strip() or run.stderr.strip()),
              "%s: repair ends (%d) saying what it did:\n%s%s" % (what, run.returncode, run.stdout, run.stderr))
        if kept is None:
            check(not repaired and name.split(".")[0] in run.stderr,
                  "%s: repair cannot make up the lost table and says so: %s" % (what, run.stderr.strip()[-300:]))
        else:
            check(repaired, "%s: repair mends the store: %s" % (what, run.stderr.strip()[-300:]))
        if repaired:
            served, log2, shown = start_and_stop(server, check, what + " (after repair)")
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
        kept = sum(1 for key in after if key in texts for text, was in zip(after[key], texts[key])
                   if text and text == was)
        check(not changed and set(after) == set(texts),
              "%s: every row is kept, each memo the text it was or empty (changed: %s)" % (what, changed[:3]))
        check(kept == readable, "%s: the %d memos that lay whole in what was left are kept (%d of %d)" %
              (what, readable, kept, sum(1 for key in texts for text in texts[key] if text)))
    swept = [line for line in log.splitlines() if "never queued" in line]
    check(not swept, "%s: no message was swept %s" % (what, swept[:2]))
    after = message_files(server.spool)
    check(set(before) <= set(after), "%s: no message file is gone (%s)" % (what, sorted(set(before) - set(after))))


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", "ann", PASSWORD)],
                                general={"RouteSchedule": 500,
                                         "Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest()})
    pristine = os.path.join(server.work, "pristine")
    try:
        archive = int(server.store("add-folder", "example.test", "ann", "Archive").strip(), 16)
        # The alias annie (its trace a memo of each envelope) and ann's
        # auto-reply and signature texts (memos of her box), set as an
        # administrator scripts it.
        server.store("add-box", "example.test", "annie", "800")
        call = os.path.join(build, "automation", "ardentix-call")

        def ardentix(*statements):
            return subprocess.run([call] + list(statements), env=server.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=60).stdout
        ardentix("-RegServer", os.path.join(build, "automation", "libardentix.so"))
        login = ["s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD,
                 "v = s.GetAuthorizedVaultry", "d = v.GetDomain example.test"]
        ids = re.findall(r"\.BoxID: S_OK (\S+)", ardentix(*login, "b = d.GetBox ann", "b.BoxID"))
        out = ardentix(*login, "a = d.GetBox annie", "l = a.Alias", "l.DestinationBoxID = " + (ids or ["0"])[0],
                       "a.Update", "b = d.GetBox ann", 'b.AutoreplyTemplate = "Away until Monday\r\n"',
                       'b.SignatureTemplate = "-- \r\nann\r\n"', "b.Update")
        check(len(ids) == 1 and out.count("Update: S_OK") == 2, "the alias and ann's texts are set:\n" + out)
        kept_file = os.path.join(server.work, "kept.eml")
        with open(kept_file, "wb") as f:
            f.write(b"From: far@far.test\r\nTo: ann@example.test\r\nSubject: archived\r\n\r\nkept\r\n")
        server.store("import", "example.test", "ann", kept_file, "Archive")
        check(server.start(), "pelmora starts on a new store")
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=10) as smtp:
            for i in range(MESSAGES):
                smtp.sendmail("far@far.test", ["annie@example.test"],
                              ("From: far@far.test\r\nTo: annie@example.test\r\nSubject: damage %d\r\n"
                               "X-Extra: %s\r\n\r\nbody %d\r\n" % (i, "x" * 40, i)).encode())
        got = pelmora_env.wait_for(lambda: pop3_count(server) == MESSAGES, 30)
        check(got, "the six messages reach ann's Inbox through the alias")
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None
        server.store("add-box", "example.test", "zed", "300")
        server.store("add-domain", "other.test")
        shutil.copytree(server.spool, pristine)
        held = {table: sum(1 for texts in memos(pristine, table)[0].values() for text in texts if text)
                for table in MEMOS}
        check(held == {"MsgBoxes4": 2, "MsgsEnv4": MESSAGES}, "the memo files hold ann's texts and the traces %s" % held)
        for name, damage, kept in CASES:
            run_case(server, pristine, check, name, damage, kept)

        # A folder whose parent row is lost: the start attaches it to the
        # box's root folder and says so; its message is listed there.
        shutil.rmtree(server.spool)
        shutil.copytree(pristine, server.spool)
        lose_parent(server.spool, archive)
        served, log, shown = start_and_stop(server, check, "Archive without its parent")
        said = [line for line in log.splitlines() if "has no parent" in line]
        check(served and shown == MESSAGES and len(said) == 1 and "attached to the root folder of ann@example.test"
              in said[0], "the start attaches the folder without a parent to ann's root folder and logs it %s" % said)
        listed = server.store("envelopes", "example.test", "ann", "Archive")
        check(len(listed.strip().splitlines()) == 1, "its message is listed in Archive again: %r" % listed)
        check(" Archive" in server.store("folders", "example.test", "ann"), "the tree shows Archive under the root")

        # Store4 lost: repair makes it anew with counters past every id in
        # use, and the next message gets an id of its own.
        shutil.rmtree(server.spool)
        shutil.copytree(pristine, server.spool)
        os.remove(os.path.join(server.spool, "Store4.dbf"))
        run = subprocess.run(["timeout", "60", server.store_tool, server.spool, "repair", "Store4"],
                             env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        last_id = max(int(name[1:name.index(".")], 16) for name in message_files(server.spool))
        check(run.returncode == 0 and "Store4.dbf was missing: made anew" in run.stdout and
              "the next message id was missing, now %d\n" % (last_id + 1) in run.stdout,
              "repair makes a lost Store4 anew past the ids in use (%d): %s%s" % (run.returncode, run.stdout,
                                                                                  run.stderr))
        check(server.start(), "the start serves after Store4 was made anew")
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=10) as smtp:
            smtp.sendmail("far@far.test", ["ann@example.test"], b"Subject: after\r\n\r\nnew\r\n")
        check(pelmora_env.wait_for(lambda: pop3_count(server) == MESSAGES + 1, 30),
              "a new message reaches ann beside her six (%s)" % pop3_count(server))
        check(len(set(message_files(server.spool))) == MESSAGES + 2, "it has a file of its own")
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None

        # SIGTERM at moments across a start that rebuilds an index: the
        # start ends within 2 s, and the next start serves every message.
        for delay in (0.0, 0.05, 0.15, 0.3, 0.6):
            shutil.rmtree(server.spool)
            shutil.copytree(pristine, server.spool)
            cut_half(os.path.join(server.spool, "MsgsEnv4.cdx"))
            proc = subprocess.Popen([server.pelmora], env=server.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(delay)
            signalled = time.monotonic()
            code = pelmora_env.stop(proc, bound=10)
            took = time.monotonic() - signalled
            check(code is not None and took < STOP_BOUND,
                  "SIGTERM %.2f s into a start ends it within %.0f s (exit %r, %.1f s)" % (delay, STOP_BOUND, code, took))
            served, log, shown = start_and_stop(server, check, "the start after SIGTERM at %.2f s" % delay)
            check(served and shown == MESSAGES, "the start after SIGTERM at %.2f s serves ann's %d messages (%s)" %
                  (delay, MESSAGES, shown))

        # reindex on a cut index: rebuilt and checked, exit 0.
        shutil.rmtree(server.spool)
        shutil.copytree(pristine, server.spool)
        cut_half(os.path.join(server.spool, "MsgsEnv4.cdx"))
        run = subprocess.run(["timeout", "60", server.store_tool, server.spool, "reindex", "MsgsEnv4"],
                             env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(run.returncode == 0 and "MsgsEnv4.cdx: rebuilt" in run.stdout,
              "reindex rebuilds a cut index and says so (%d): %s%s" % (run.returncode, run.stdout, run.stderr))
        indexes, bad = pelmora_env.index_faults(build, server.spool)
        check(not bad, "after reindex every index agrees with its tree (%s)" % bad)
        os.remove(os.path.join(server.spool, "MsgsEnv4.dbf"))
        run = subprocess.run(["timeout", "60", server.store_tool, server.spool, "reindex"],
                             env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(run.returncode == 1 and "MsgsEnv4.dbf is missing" in run.stderr,
              "reindex of a store without its envelope table exits 1 naming it (%d): %s" %
              (run.returncode, run.stderr))
    finally:
        log = server.log()
        server.close()
    if check.failures:
        print("--- server log ---\n" + log[-4000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
