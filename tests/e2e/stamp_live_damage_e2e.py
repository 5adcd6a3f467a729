#!/usr/bin/env python3
"""An envelope row zeroed while the server runs with a POP3 and an IMAP
session open: the running server meets the index disagreeing with its
table, mends it, and its clean stop writes no stamp of sound tables, so
the next start checks every row and deletes no message.

Usage: stamp_live_damage_e2e.py BUILD_FOLDER

A store with ann@example.test and five messages imported into her Inbox
(`vaultry-store import`). pelmora starts (IMAP on), a POP3 session logs in
and an IMAP session selects the Inbox, and both stay open; then row 2 of
MsgsEnv4.dbf is zeroed from outside (an envelope's bytes overwritten, its
index entry kept); the POP3 session quits and a new POP3 login lists the
Inbox anew. Checked:
  - its walk met the disagreement and had the table mended (logged), the
    zeroed row written in LostRows.log, four messages listed; the open
    IMAP session is told of the envelope gone (EXPUNGE) and a new SELECT
    lists four;
  - SIGTERM ends the server with 0, it says it writes no stamp, and no
    tables.stamp is there;
  - the next start checks the tables in full (no line of a stamp vouching
    for them), removes no message ("removed" said of none, every message
    file still there) and serves all five: four in ann's Inbox, and the
    one whose envelope was zeroed in a folder of ann's or the postmaster's.
Every wait is bounded; only processes started here are signalled.
"""
import imaplib
import os
import poplib
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "stamp-secret"
MESSAGES = 5


def pop3_count(server):
    pop = poplib.POP3("127.0.0.1", server.pop3, timeout=60)
    try:
        pop.user("ann@example.test")
        pop.pass_(PASSWORD)
        return pop.stat()[0]
    finally:
        pop.quit()


def zero_row(path, row):
    """Writes zeros over row `row` (from 1) of the table, its length kept."""
    with open(path, "r+b") as f:
        head = f.read(12)
        header_len, width = struct.unpack("<HH", head[8:12])
        f.seek(header_len + (row - 1) * width)
        f.write(b"\0" * width)
        f.flush()
        os.fsync(f.fileno())


def message_files(spool):
    found = []
    for folder, _, names in os.walk(spool):
        found += [os.path.join(folder, n) for n in names if n.endswith(".msg")]
    return sorted(found)


def served_ids(server):
    """The X-Stamp-Id of every message IMAP shows in any folder of ann and
    of the postmaster."""
    ids = []
    for user, password in (("ann@example.test", PASSWORD), ("postmaster@example.test", PASSWORD)):
        imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=60)
        try:
            imap.login(user, password)
            _, listed = imap.list()
            for line in listed or []:
                name = line.decode().rsplit(' "/" ', 1)[-1].strip()
                kind, count = imap.select(name, readonly=True)
                if kind != "OK" or count[0] in (b"0", None):
                    continue
                _, data = imap.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (X-STAMP-ID)])")
                for part in data or []:
                    if isinstance(part, tuple):
                        ids += [v.split(b":", 1)[1].strip().decode() for v in part[1].splitlines()
                                if v.lower().startswith(b"x-stamp-id:")]
        finally:
            imap.logout()
    return sorted(ids)


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", "ann", PASSWORD),
                                              ("example.test", "postmaster", PASSWORD)], imap=True)
    log = ""
    try:
        with tempfile.TemporaryDirectory() as work:
            for n in range(1, MESSAGES + 1):
                path = os.path.join(work, "m%d.eml" % n)
                with open(path, "wb") as f:
                    f.write(b"From: far@far.test\r\nTo: ann@example.test\r\nSubject: stamp %d\r\n"
                            b"X-Stamp-Id: s%d\r\n\r\nbody %d\r\n" % (n, n, n))
                server.store("import", "example.test", "ann", path)
        files = message_files(server.spool)
        check(len(files) == MESSAGES, "five messages imported (%d files)" % len(files))
        check(server.start(), "pelmora starts")
        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=60)
        pop.user("ann@example.test")
        pop.pass_(PASSWORD)
        check(pop.stat()[0] == MESSAGES, "a POP3 session shows the five")
        imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=60)
        imap.login("ann@example.test", PASSWORD)
        check(imap.select("INBOX")[1][0] == str(MESSAGES).encode(), "an IMAP session selects the Inbox")
        zero_row(os.path.join(server.spool, "MsgsEnv4.dbf"), 2)
        # The POP3 session ends (it changed nothing) and a new login lists
        # the Inbox anew: its walk meets the row.
        pop.quit()
        listed = pop3_count(server)
        check(listed == MESSAGES - 1, "a new POP3 login lists the four envelopes left (%s)" % listed)
        # The mend told every folder as changed: the open IMAP session
        # hears of the envelope gone, a new SELECT lists four.
        imap.noop()
        check(imap.untagged_responses.get("EXPUNGE") == [b"2"],
              "the open IMAP session is told of the envelope gone (%s)" % imap.untagged_responses.get("EXPUNGE"))
        imap.logout()
        second = imaplib.IMAP4("127.0.0.1", server.imap, timeout=60)
        second.login("ann@example.test", PASSWORD)
        selected = second.select("INBOX")[1][0]
        second.logout()
        check(selected == str(MESSAGES - 1).encode(), "a new SELECT lists the four (%s)" % selected)
        log = server.log()
        check("; mending it" in log and "MsgsEnv4" in log,
              "the walk met the index disagreeing with the table and had it mended")
        with open(os.path.join(server.spool, "LostRows.log"), errors="replace") as f:
            lost = f.read()
        check("MsgsEnv4" in lost, "the zeroed row is written in LostRows.log (%r)" % lost[-300:])
        code = pelmora_env.stop(server.proc)
        server.proc = None
        log = server.log()
        check(code == 0, "SIGTERM ends the server with 0 (%r)" % code)
        check("The tables are not stamped at this stop" in log and
              not os.path.exists(os.path.join(server.spool, "tables.stamp")),
              "the clean stop after the disagreement writes no stamp")
        mark = len(log)
        check(server.start(), "pelmora starts again")
        log = server.log()
        check("The tables were stamped" not in log[mark:], "the next start trusts no stamp: it checks every table")
        check(message_files(server.spool) == files, "no message file is gone")
        check(" removed" not in log[mark:], "the start removes no message (%s)" %
              [line for line in log[mark:].splitlines() if " removed" in line][:3])
        ids = served_ids(server)
        check(ids == ["s%d" % n for n in range(1, MESSAGES + 1)],
              "all five are served, in ann's folders or the postmaster's (%s)" % ids)
        check(pop3_count(server) == MESSAGES - 1, "ann's Inbox keeps the four")
    finally:
        server.close()
    if check.failures or os.environ.get("STAMP_E2E_LOG"):
        print("--- log ---\n" + log[-12000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
