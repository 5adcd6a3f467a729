#!/usr/bin/env python3
"""A store whose envelope index no longer matches its table: the server and
the store tool never go round for ever, and rebuild the index.

Usage: store_index_e2e.py BUILD_FOLDER

A run of a program killed between a row and its keys (a move of mail into
the Inbox) leaves envelope rows whose folder changed while the index still
files them under the old one. This run makes such a store on purpose:
pelmora (with the IMAP plug-in, the start-up compression off) takes four
messages for ann, IMAP copies them into a folder "Archive", the server
stops, and this script moves the Archive rows into the Inbox by writing
the table's bytes itself, each with a UID of the Inbox as a move gives
one, leaving the .cdx as it was (the Inbox's id is below the Archive's, so
the rows' keys went back):
  - the server starts on that store, logs that the envelope index
    disagreed and was rebuilt, puts no row back, POP3 shows all eight
    messages of the Inbox, and IMAP SELECT of Archive (a walk over the
    stale keys) answers at once with 0 messages, INBOX with 8, and UID
    SEARCH ALL gives eight different UIDs;
  - after the clean stop of a run that found nothing to mend (which
    stamps the tables), the envelope index of the first stop is written
    back with its modification time set back: the start finds it
    disagreeing (only its change time differs from the stamp) and
    rebuilds it;
  - with two Inbox rows made to name the box's root folder with the UIDs
    they had (no write of the store gives a row another folder without a
    UID of it: bytes changed behind its back), `vaultry-store STORE box`,
    which only reads, ends at once naming the index that disagrees and the
    reindex, and leaves the files as they were; after `vaultry-store STORE
    reindex`, which puts the two rows back where the index filed them and
    says so, it lists each folder right;
  - every index of the store then passes vaultry-cdxcheck.
Every wait is bounded; only processes started here are signalled.
"""
import glob
import imaplib
import os
import re
import smtplib
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "index-secret"


def folder_ids(server):
    """Name -> id of the folders of ann's box (the root first)."""
    out = server.store("folders", "example.test", "ann")
    return {name: int(ident, 16) for ident, name in re.findall(r"^\s*([0-9A-F]+) (\S+)$", out, re.M)}


def move_rows(spool, source, target, limit=None, first_uid=None):
    """Writes PARENTID = target into live MsgsEnv4 rows whose PARENTID is
    source (at most `limit`), in the table's bytes only; with `first_uid`
    the rows get UIDs of the target from it on, as a move gives them,
    else their UIDs are left as they were; how many."""
    path = os.path.join(spool, "MsgsEnv4.dbf")
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        count, header, length = struct.unpack_from("<IHH", data, 4)
        offset, pos, place = 1, 32, None
        while pos < header and data[pos] != 0x0D:
            name = data[pos:pos + 11].split(b"\0")[0]
            # A character field over 255 bytes keeps its high byte where
            # the decimals would be (DATA is 256 wide).
            width = data[pos + 16] + (256 * data[pos + 17] if data[pos + 11:pos + 12] == b"C" else 0)
            if name == b"PARENTID":
                place = (offset, width)
            if name == b"FLDRUID":
                uid_place = (offset, width)
            offset += width
            pos += 32
        moved = 0
        for i in range(count):
            row = header + i * length
            field = data[row + place[0]:row + place[0] + place[1]]
            if data[row:row + 1] == b"*" or int(field.decode().strip() or 0) != source:
                continue
            data[row + place[0]:row + place[0] + place[1]] = ("%*d" % (place[1], target)).encode()
            if first_uid is not None:
                uid = ("%*d" % (uid_place[1], first_uid + moved)).encode()
                data[row + uid_place[0]:row + uid_place[0] + uid_place[1]] = uid
            moved += 1
            if limit is not None and moved == limit:
                break
        f.seek(0)
        f.write(data)
    return moved


def imap_count(port, folder, uids=None):
    """The EXISTS count of a folder, or the error text; with a list `uids`
    also the UIDs UID SEARCH ALL gives, into it."""
    m = imaplib.IMAP4("127.0.0.1", port, timeout=15)
    try:
        m.login("ann", PASSWORD)
        typ, data = m.select(folder)
        if typ == "OK" and uids is not None:
            typ2, found = m.uid("SEARCH", "ALL")
            uids.extend(found[0].split() if typ2 == "OK" and found and found[0] else [])
        return int(data[0]) if typ == "OK" else "%s %s" % (typ, data)
    except (OSError, imaplib.IMAP4.error) as e:
        return "error: %s" % e
    finally:
        try:
            m.logout()
        except (OSError, imaplib.IMAP4.error):
            pass


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", "ann", PASSWORD)], imap=True,
                                general={"RouteSchedule": 500}, extra={"Compress": {"OnStartup": 0}})
    code = 0
    try:
        server.store("add-folder", "example.test", "ann", "Archive")
        ids = folder_ids(server)
        inbox, archive = ids.get("Inbox"), ids.get("Archive")
        root = min(ids.values())
        check(inbox is not None and archive is not None and root < inbox < archive,
              "the box has its root folder, an Inbox and an Archive, in that order of ids (%s)" % ids)
        check(server.start(), "pelmora starts")
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=10) as smtp:
            for i in range(4):
                smtp.sendmail("far@far.test", ["ann@example.test"],
                              ("From: far@far.test\r\nTo: ann@example.test\r\nSubject: index %d\r\n\r\n"
                               "body %d\r\n" % (i, i)).encode())
        got = pelmora_env.wait_for(lambda: len(pelmora_env.mailbox("ann", PASSWORD, server.pop3)) == 4, 30)
        check(got, "the four messages reach ann's Inbox")
        m = imaplib.IMAP4("127.0.0.1", server.imap, timeout=15)
        m.login("ann", PASSWORD)
        m.select("INBOX")
        check(m.copy("1:4", "Archive")[0] == "OK", "IMAP copies them into Archive")
        m.logout()
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None
        cdx = os.path.join(server.spool, "MsgsEnv4.cdx")
        with open(cdx, "rb") as f:
            stale_index = f.read()

        moved = move_rows(server.spool, archive, inbox, first_uid=5)
        check(moved == 4, "the four Archive rows now name the Inbox with UIDs 5 to 8 of it, as a move gives them; "
              "the index still files them under Archive")
        mark = len(server.log())
        check(server.start(), "pelmora starts on that store")
        check(imap_count(server.imap, "Archive") == 0, "IMAP SELECT Archive answers at once: 0 messages")
        uids = []
        count = imap_count(server.imap, "INBOX", uids)
        check(count == 8, "IMAP SELECT INBOX: 8 messages (%s)" % count)
        check(len(set(uids)) == 8, "UID SEARCH ALL gives eight different UIDs (%s)" % uids)
        check(len(pelmora_env.mailbox("ann", PASSWORD, server.pop3)) == 8, "POP3 shows all eight")
        log = server.log()[mark:]
        check("MsgsEnv4 disagrees with its table" in log and "MsgsEnv4 was rebuilt from its table" in log,
              "the server logs that the envelope index disagreed and was rebuilt")
        check("put back into folder" not in log, "and puts no row back: each got a UID of the Inbox")
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None
        stamp = os.path.join(server.spool, "tables.stamp")
        check(server.start(), "pelmora starts again")
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None

        # The index of the first stop written back over the rebuilt one
        # after a clean stop, its modification time set back: the stamp of
        # that stop is there, only the file's change time tells.
        check(os.path.exists(stamp), "the clean stop stamped the tables")
        kept = os.stat(cdx)
        with open(cdx, "r+b") as f:
            f.write(stale_index)
            f.truncate()
        os.utime(cdx, ns=(kept.st_atime_ns, kept.st_mtime_ns))
        mark = len(server.log())
        check(server.start(), "pelmora starts on the store whose envelope index went back behind the stamp's back")
        log = server.log()[mark:]
        check("MsgsEnv4 disagrees with its table" in log or "MsgsEnv4 was rebuilt" in log or
              ("MsgsEnv4" in log and "making its index anew" in log),
              "the server finds the index the stamp no longer vouches for and rebuilds it")
        check(not os.path.exists(stamp), "and took the stamp away")
        uids = []
        count = imap_count(server.imap, "INBOX", uids)
        check(count == 8 and len(set(uids)) == 8, "IMAP SELECT INBOX: 8 messages, 8 UIDs (%s, %s)" % (count, uids))
        check(pelmora_env.stop(server.proc) == 0, "pelmora stops")
        server.proc = None

        moved = move_rows(server.spool, inbox, root, limit=2)
        check(moved == 2, "two Inbox rows now name the root folder with their UIDs, behind the index's back")
        def table_bytes():
            return {name: open(os.path.join(server.spool, name), "rb").read()
                    for name in ("MsgsEnv4.dbf", "MsgsEnv4.cdx", "MsgsEnv4.fpt")}
        before = table_bytes()
        run = subprocess.run(["timeout", "60", server.store_tool, server.spool, "box", "example.test", "ann"],
                             env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(run.returncode == 1 and "MsgsEnv4.cdx disagrees with its table" in run.stderr and
              " reindex" in run.stderr, "vaultry-store box, which only reads, ends at once naming the damaged index "
              "and the reindex (%d): %s" % (run.returncode, run.stderr.strip()[-300:]))
        check(table_bytes() == before, "and leaves the files as they were")
        run = subprocess.run(["timeout", "60", server.store_tool, server.spool, "reindex"],
                             env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(run.returncode == 0 and (run.stdout + run.stderr).count("put back into folder") == 2,
              "reindex mends it, the two rows put back where the index filed them (%d): %s%s" %
              (run.returncode, run.stdout.strip()[-600:], run.stderr.strip()[-300:]))
        run = subprocess.run(["timeout", "60", server.store_tool, server.spool, "box", "example.test", "ann"],
                             env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(run.returncode == 0, "vaultry-store box then ends (%d): %s" % (run.returncode, run.stderr.strip()[-300:]))
        check("folder (root): 0 message(s)" in run.stdout and "folder Inbox: 8 message(s)" in run.stdout and
              "folder Archive: 0 message(s)" in run.stdout, "and lists each folder as it is:\n" + run.stdout)
        checker = os.path.join(build, "tables", "vaultry-cdxcheck")
        bad = []
        for index in glob.glob(os.path.join(server.spool, "*.cdx")):
            r = subprocess.run([checker, index], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=60)
            if r.returncode != 0:
                bad.append("%s: %s" % (os.path.basename(index), r.stdout.strip()[:300]))
        check(not bad, "every index of the store passes the check (%s)" % bad)
    finally:
        log = server.log()
        code = server.close()
    check(code == 0, "the server stopped cleanly at the end")
    if check.failures:
        print("--- server log ---\n" + log[-4000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
