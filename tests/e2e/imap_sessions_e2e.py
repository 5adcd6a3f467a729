"""IMAP with several sessions on one folder, against pelmora with the IMAP
plug-in: two and three sessions (imaplib and a client that keeps every
response in order) see each other's expunges, flag and keyword changes,
new mail and subscriptions in the form RFC 3501 and RFC 2180 give them;
a session whose view is stale gets NO for a message gone meanwhile, never
BYE, and OK for a STORE that changed the others; a new message is \\Recent in exactly one session. Also the RFC faults
of single commands: STORE under EXAMINE, SENT* dates, LIST with a
reference, COPY into the selected folder, RENAME to another level, DELETE
of a folder with subfolders, quoted strings, folder names, CLOSE out of
state, ENVELOPE names and routes, SEARCH FROM (also with comments inside
the address), APPENDed bytes, LOGOUT and
AUTHENTICATE PLAIN. And SEARCH of header keys answered alike by two
sessions from the server's cache of stored headers, after an EXPUNGE and
an APPEND between them and after a stored header was rewritten; a
command's untagged lines and tagged reply leaving the server together.

Usage: imap_sessions_e2e.py BUILD_DIR
"""
import base64
import functools
import imaplib
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402
from imap_raw import RawImap, by_kind  # noqa: E402

USER, PASSWORD = "demo", "demo"
check = pelmora_env.Checks()


def message(n, extra=""):
    return ("From: sender%d@example.org\r\nTo: demo@example.test\r\nSubject: message %d\r\n%s\r\nbody %d\r\n"
            % (n, n, extra, n)).encode()


def session(port, folder="INBOX"):
    c = RawImap(port)
    assert c.login(USER, PASSWORD)
    tagged, untagged = c.select(folder)
    assert tagged.startswith(b"OK"), tagged
    return c, untagged


def unquoted(untagged):
    """LIST and LSUB lines with their names unquoted (both forms are IMAP)."""
    out = []
    for u in untagged:
        head, _, name = u.rpartition(b" ")
        out.append(head + b" " + name.strip(b'"'))
    return out


def recent_of(untagged):
    return [int(u.split()[0]) for u in by_kind(untagged, "RECENT")]


def two_and_three_sessions(port):
    setup = RawImap(port)
    setup.login(USER, PASSWORD)
    for n in range(1, 6):
        tagged, _ = setup.command("APPEND INBOX {}", [message(n)])
        assert tagged.startswith(b"OK"), tagged

    a, got = session(port)
    check(recent_of(got) == [5], "the first SELECT after new mail: 5 RECENT (%r)" % recent_of(got))
    b, got = session(port)
    check(recent_of(got) == [0], "a second session sees none of them as recent (%r)" % recent_of(got))
    c, got = session(port)
    check(by_kind(got, "EXISTS") == [b"5 EXISTS"], "a third session: 5 EXISTS")
    _, got = setup.command("STATUS INBOX (RECENT MESSAGES)")
    check(got and b"RECENT 0" in got[0] and b"MESSAGES 5" in got[0], "STATUS RECENT 0 once a session took them: %r" % got)
    _, got = a.command("FETCH 1:5 (FLAGS)")
    check(all(b"\\Recent" in g for g in got), "the messages are \\Recent in the first session")

    # New mail from a fourth session: whichever selected session looks first
    # has it as \Recent, the others not.
    setup.command("APPEND INBOX {}", [message(6)])
    seen = {}
    for name, s in (("b", b), ("a", a), ("c", c)):
        _, got = s.command("NOOP")
        seen[name] = got
    check(by_kind(seen["b"], "EXISTS") == [b"6 EXISTS"] and recent_of(seen["b"]) == [1],
          "the first session to look gets 6 EXISTS and 1 RECENT: %r" % seen["b"])
    check(by_kind(seen["a"], "EXISTS") == [b"6 EXISTS"] and recent_of(seen["a"]) == [5],
          "the others get 6 EXISTS, their RECENT unchanged: %r" % seen["a"])
    recent = []
    for s in (a, b, c):
        _, got = s.command("FETCH 6 (FLAGS)")
        recent.append(b"\\Recent" in got[0])
    check(recent == [False, True, False], "message 6 is \\Recent in exactly one session: %r" % recent)

    # Flags and keywords changed by one session reach the others as
    # unsolicited FETCH FLAGS (and FLAGS for a new keyword).
    tagged, got = a.command("STORE 2 +FLAGS (\\Seen $Work)")
    check(tagged.startswith(b"OK") and by_kind(got, "FLAGS") and b"$Work" in by_kind(got, "FLAGS")[0],
          "STORE of a new keyword gives the folder's FLAGS first: %r" % got)
    ok = got and got[-1].startswith(b"2 FETCH (FLAGS (") and b"$Work" in got[-1]
    check(ok, "STORE answers with the keyword: %r" % got)
    for name, s in (("b", b), ("c", c)):
        _, got = s.command("NOOP")
        flags = by_kind(got, "FLAGS")
        fetch = by_kind(got, "FETCH")
        check(flags and b"$Work" in flags[0] and fetch == [b"2 FETCH (FLAGS (\\Seen $Work))"],
              "session %s sees the new keyword and the flags of message 2: %r" % (name, got))
        permanent = [u for u in got if u.startswith(b"OK [PERMANENTFLAGS")]
        check(permanent and b"\\*" in permanent[0], "PERMANENTFLAGS allows new keywords: %r" % permanent)
    _, got = b.command("SEARCH KEYWORD $Work")
    check(got[-1] == b"SEARCH 2", "SEARCH KEYWORD finds it in another session: %r" % got)
    _, got = b.command("SEARCH UNKEYWORD $work")
    check(got[-1] == b"SEARCH 1 3 4 5 6", "UNKEYWORD, without regard to case: %r" % got)

    # An expunge by one session: the others are told by EXPUNGE, never by a
    # shrinking EXISTS, and not in the middle of FETCH, STORE or SEARCH.
    a.command("STORE 3 +FLAGS.SILENT (\\Deleted)")
    tagged, got = a.command("EXPUNGE")
    check(tagged.startswith(b"OK") and got == [b"3 EXPUNGE"], "EXPUNGE reports its message: %r" % got)
    tagged, got = b.command("FETCH 3 (BODY.PEEK[])")
    check(tagged.startswith(b"NO") and not by_kind(got, "EXPUNGE") and not by_kind(got, "BYE"),
          "a stale view fetching the gone message: NO, no EXPUNGE, no BYE: %s %r" % (tagged, got))
    tagged, got = b.command("FETCH 2:4 (UID FLAGS)")
    check(tagged.startswith(b"OK") and len(by_kind(got, "FETCH")) == 3 and not by_kind(got, "EXPUNGE"),
          "FETCH of flags answers from the session's view: %r" % got)
    # STORE of a set holding the gone message: the others change and the
    # answer is OK (RFC 2180 4.2.1), with no EXPUNGE and no FETCH of it.
    tagged, got = b.command("STORE 2:4 +FLAGS (\\Flagged)")
    fetched = sorted(int(g.split()[0]) for g in by_kind(got, "FETCH"))
    check(tagged.startswith(b"OK") and fetched == [2, 4] and not by_kind(got, "EXPUNGE"),
          "STORE of a set holding the gone message: OK, the others changed, no EXPUNGE: %s %r" % (tagged, got))
    tagged, got = b.command("STORE 3 -FLAGS (\\Flagged)")
    check(tagged.startswith(b"OK") and not by_kind(got, "FETCH") and not by_kind(got, "EXPUNGE"),
          "STORE of the gone message alone: OK, nothing to tell: %s %r" % (tagged, got))
    _, got = a.command("FETCH 2:3 (FLAGS)")
    got = by_kind(got, "FETCH")
    check({int(g.split()[0]) for g in got} == {2, 3} and all(b"\\Flagged" in g for g in got),
          "the messages still there were flagged, as another session sees: %r" % got)
    tagged, got = c.command("SEARCH ALL")
    check(by_kind(got, "SEARCH") == [b"SEARCH 1 2 4 5 6"] and not by_kind(got, "EXPUNGE"),
          "SEARCH of a stale view leaves the gone message out, no EXPUNGE: %r" % got)
    tagged, got = b.command("NOOP")
    check(got == [b"3 EXPUNGE"], "NOOP then tells the EXPUNGE, and only it: %r" % got)
    tagged, got = c.command("UID SEARCH ALL")
    check(by_kind(got, "EXPUNGE") == [b"3 EXPUNGE"], "a UID command may tell it: %r" % got)
    _, got = b.command("FETCH 3 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    check(any(b"message 4" in g for g in got), "number 3 is then the next message: %r" % got)
    tagged, _ = b.command("NOOP")
    check(tagged.startswith(b"OK"), "the stale session goes on")
    # COPY of a message gone meanwhile copies nothing (RFC 2180 4.4.1); the
    # EXPUNGE may come with its reply.
    a.command("STORE 2 +FLAGS.SILENT (\\Deleted)")
    a.command("EXPUNGE")
    tagged, got = b.command("COPY 2 INBOX")
    _, after = a.command("STATUS INBOX (MESSAGES)")
    check(tagged.startswith(b"NO") and by_kind(got, "EXPUNGE") == [b"2 EXPUNGE"] and b"MESSAGES 4" in after[-1],
          "COPY of the gone message: NO, nothing copied: %s %r %r" % (tagged, got, after))
    c.command("NOOP")

    # Expunges and new mail together: EXPUNGE first, then EXISTS.
    a.command("STORE 1 +FLAGS.SILENT (\\Deleted)")
    a.command("EXPUNGE")
    setup.command("APPEND INBOX {}", [message(7)])
    _, got = c.command("NOOP")
    check(got[:2] == [b"1 EXPUNGE", b"4 EXISTS"], "EXPUNGE before the EXISTS of new mail: %r" % got)

    # Subscriptions: each session reads, changes and writes the list.
    a.command("SUBSCRIBE Work")
    b.command("SUBSCRIBE Play")
    _, got = c.command('LSUB "" *')
    names = sorted(u.split(b'"/" ')[-1].strip(b'"') for u in got)
    check(names == [b"Play", b"Work"], "a third session lists both sessions' subscriptions: %r" % names)
    tagged, _ = b.command("SUBSCRIBE Work")
    check(tagged.startswith(b"OK"), "SUBSCRIBE of a name subscribed already is OK: %s" % tagged)
    a.command("UNSUBSCRIBE Work")
    _, got = b.command('LSUB "" *')
    check([u.split(b'"/" ')[-1].strip(b'"') for u in got] == [b"Play"], "the unsubscription reaches the others: %r" % got)
    a.command("SUBSCRIBE Parent/Child/Deep")
    _, got = c.command('LSUB "" Parent/%')
    check(unquoted(got) == [b'LSUB (\\Noselect) "/" Parent/Child'],
          "LSUB with %% gives a deeper subscription's parent, \\Noselect: %r" % got)

    threads = []
    for k, s in enumerate((a, b, c)):
        def subscribe(s=s, k=k):
            for i in range(8):
                s.command("SUBSCRIBE Many%d-%d" % (k, i))
        threads.append(threading.Thread(target=subscribe))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    _, got = setup.command('LSUB "" Many*')
    check(len(got) == 24, "24 subscriptions made at once by three sessions, none lost (%d)" % len(got))
    for s in (a, b, c, setup):
        s.close()


def imaplib_sessions(port):
    """The same through imaplib, the way a script sees it."""
    one = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    one.login(USER, PASSWORD)
    one.create("Shared")
    for n in range(3):
        one.append("Shared", None, None, message(10 + n))
    one.select("Shared")
    two = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    two.login(USER, PASSWORD)
    two.select("Shared")
    one.store("1", "+FLAGS", "(\\Answered)")
    two.untagged_responses.clear()
    two.noop()
    check(two.untagged_responses.get("FETCH") == [b"1 (FLAGS (\\Answered))"],
          "imaplib sees the other's flag change: %r" % two.untagged_responses.get("FETCH"))
    one.store("2", "+FLAGS", "(\\Deleted)")
    one.expunge()
    typ, data = two.fetch("2", "(BODY.PEEK[])")
    check(typ == "NO", "imaplib: FETCH of a message gone meanwhile is NO: %s %r" % (typ, data))
    two.untagged_responses.clear()
    two.noop()
    check(two.untagged_responses.get("EXPUNGE") == [b"2"], "imaplib: then EXPUNGE 2")
    check(two.fetch("2", "(FLAGS)")[0] == "OK", "imaplib: the session still serves")
    one.logout()
    two.logout()


SEARCH_MESSAGES = [
    "From: Ann <ann@x.org>\r\nSubject: =?ISO-8859-1?Q?caf=E9_report?=\r\nX-Project: apollo\r\n\r\nbody\r\n",
    "From: =?US-ASCII?Q?Bob_Smith?= <bob@x.org>\r\nSubject: weekly report\r\nX-Project: gem\r\n ini\r\n\r\nb\r\n",
    "From: cy@x.org\r\nTo: ann@x.org\r\nCc: dee@x.org\r\nSubject: lunch\r\n\r\nreport in the body\r\n",
    "From: dee@x.org\r\nBcc: bob@x.org\r\nSubject: report draft\r\n\r\nbody\r\n",
]
# Programs of header keys and the numbers they find among SEARCH_MESSAGES.
SEARCH_PROGRAMS = [
    ("SUBJECT report", "1 2 4"),
    ("SUBJECT caf", "1"),
    ('HEADER X-Project "gem ini"', "2"),
    ("FROM smith", "2"),
    ("TO ann", "3"),
    ("CC dee", "3"),
    ("BCC bob", "4"),
    ("OR FROM ann SUBJECT lunch", "1 3"),
    ("NOT SUBJECT report", "3"),
]


def fill_searched(port):
    """The folder of cached_searches, filled at the run's start; the time
    it was filled."""
    m = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    m.login(USER, PASSWORD)
    m.create("Searched")
    for text in SEARCH_MESSAGES:
        m.append("Searched", None, None, text.encode())
    m.logout()
    return time.monotonic()


def search_numbers(m, program):
    typ, data = m.search(None, program)
    return typ, (data[0] or b"").decode()


def cached_searches(port, spool, filled_at):
    """SEARCH of header keys is answered from the server's cache of stored
    headers once a session read them: a second session gets the same
    answers, also after an EXPUNGE and an APPEND between them, and a header
    rewritten in the store is read again."""
    # The server keeps a header only once its file is two seconds old (a
    # younger one may change again within its clock's tick): the rest of
    # that time is waited out, so the searches below take the cache.
    time.sleep(max(0.0, filled_at + 2.2 - time.monotonic()))
    one = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    one.login(USER, PASSWORD)
    one.select("Searched")
    two = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    two.login(USER, PASSWORD)
    two.select("Searched")
    for name, m in (("the first session", one), ("the second session", two), ("the first again", one)):
        for program, want in SEARCH_PROGRAMS:
            got = search_numbers(m, program)
            check(got == ("OK", want), "SEARCH %s in %s: %r, want %r" % (program, name, got, want))
    # Between two searches the second session expunges message 2 and the
    # first appends one: the new one is found, the expunged one not.
    two.store("2", "+FLAGS", "(\\Deleted)")
    two.expunge()
    one.append("Searched", None, None, b"From: Eve <eve@x.org>\r\nSubject: late report\r\n\r\nbody\r\n")
    after = [("SUBJECT report", "1 3 4"), ("FROM smith", ""), ("FROM eve", "4"), ('HEADER X-Project "gem ini"', ""),
             ("BCC bob", "3")]
    for name, m in (("the first session", one), ("the second session", two)):
        m.noop()
        for program, want in after:
            got = search_numbers(m, program)
            check(got == ("OK", want), "after EXPUNGE and APPEND, SEARCH %s in %s: %r, want %r" %
                  (program, name, got, want))
    # A stored header rewritten in place (as a rule's re-encoding of a
    # message delivered to several boxes does) is read again.
    paths = [os.path.join(d, f) for d, _, files in os.walk(spool) for f in files if f.endswith(".hdr")]
    lunch = [p for p in paths if b"Subject: lunch" in open(p, "rb").read()]
    check(len(lunch) == 1, "the stored header of the lunch message: %r" % lunch)
    if lunch:
        with open(lunch[0], "rb") as f:
            header = f.read()
        with open(lunch[0], "r+b") as f:
            f.truncate(0)
            f.write(header.replace(b"Subject: lunch", b"Subject: dinner with a report"))
        for name, m in (("the first session", one), ("the second session", two)):
            for program, want in (("SUBJECT lunch", ""), ("SUBJECT dinner", "2"), ("SUBJECT report", "1 2 3 4")):
                got = search_numbers(m, program)
                check(got == ("OK", want), "after the header's rewrite, SEARCH %s in %s: %r, want %r" %
                      (program, name, got, want))
    one.logout()
    two.logout()



def answers_in_one_piece(port):
    """A command's untagged lines and its tagged reply leave the server
    together: a client that reads once after each command (and so
    acknowledges late) has the whole answer, never the untagged lines alone
    with the reply held back for its acknowledgement."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    pending = b""

    def until_tagged(tag):
        nonlocal pending
        while (b"\r\n" + tag + b" ") not in b"\r\n" + pending:
            got = sock.recv(65536)
            if not got:
                raise OSError("closed")
            pending += got
        pending = b""

    until_tagged(b"*")
    sock.sendall(b"l LOGIN %s %s\r\n" % (USER.encode(), PASSWORD.encode()))
    until_tagged(b"l")
    sock.sendall(b"s SELECT Searched\r\n")
    until_tagged(b"s")
    for n, command in enumerate([b"SEARCH SUBJECT report", b"UID FETCH 1:* (FLAGS)", b"SEARCH ALL",
                                 b"FETCH 1 (FLAGS)", b"SEARCH FROM ann", b"UID SEARCH SUBJECT report"] * 2):
        tag = b"q%d" % n
        sock.sendall(tag + b" " + command + b"\r\n")
        got = sock.recv(65536)
        check(got.startswith(b"* ") and (b"\r\n" + tag + b" OK") in got,
              "%s answered in one piece: %r" % (command.decode(), got[:80]))
        if (b"\r\n" + tag + b" ") not in got:
            pending = got
            until_tagged(tag)
    sock.sendall(b"z LOGOUT\r\n")
    sock.close()


def single_commands(port):
    c = RawImap(port)
    c.login(USER, PASSWORD)
    c.command("CREATE Work/Sub")
    c.command("CREATE Other")
    for n in range(2):
        c.command("APPEND Work {}", [message(20 + n)])

    tagged, _ = c.command("CLOSE")
    check(tagged.startswith(b"BAD"), "CLOSE with no folder selected is BAD: %s" % tagged)
    c.select("Work", examine=True)
    tagged, got = c.command("STORE 1 +FLAGS (\\Flagged)")
    check(tagged.startswith(b"NO") and not by_kind(got, "FETCH"),
          "STORE under EXAMINE is NO and shows no flags: %s %r" % (tagged, got))
    c.select("Work")
    tagged, got = c.command("COPY 1 Work")
    check(tagged.startswith(b"OK") and by_kind(got, "EXISTS") == [b"3 EXISTS"],
          "COPY into the selected folder: OK and the copy reported: %s %r" % (tagged, got))
    tagged, got = c.command('LIST "Work/" %')
    check(unquoted(got) == [b'LIST () "/" Work/Sub'], "LIST with a reference ending in the separator: %r" % got)
    c.command("CLOSE")
    tagged, _ = c.command("RENAME Work/Sub Other/Moved")
    _, got = c.command('LIST "" Other/*')
    check(tagged.startswith(b"OK") and unquoted(got) == [b'LIST () "/" Other/Moved'],
          "RENAME to another level: %s %r" % (tagged, got))
    c.command("CREATE Other/Moved/Deeper")
    tagged, _ = c.command("DELETE Other/Moved")
    _, got = c.command('LIST "" Other/*')
    check(tagged.startswith(b"OK") and b'LIST (\\Noselect) "/" Other/Moved' in unquoted(got) and
          b'LIST () "/" Other/Moved/Deeper' in unquoted(got),
          "DELETE of a folder with subfolders leaves it \\Noselect: %r" % got)
    tagged, _ = c.command("SELECT Other/Moved")
    check(tagged.startswith(b"NO"), "a \\Noselect folder cannot be selected: %s" % tagged)
    tagged, _ = c.command("DELETE Other/Moved")
    check(tagged.startswith(b"NO"), "DELETE of a \\Noselect folder that has subfolders is NO: %s" % tagged)
    c.command("DELETE Other/Moved/Deeper")
    tagged, _ = c.command("DELETE Other/Moved")
    _, got = c.command('LIST "" Other/*')
    check(tagged.startswith(b"OK") and got == [], "then both go: %s %r" % (tagged, got))
    tagged, _ = c.command("SELECT &Jjo")
    check(tagged.startswith(b"NO"), "an undecodable folder name is NO: %s" % tagged)

    # Addresses as the envelope gives them; SEARCH FROM on the addresses.
    c.command("CREATE Env")
    c.command("APPEND Env {}", [b"From: john@example.org (John Smith)\r\nTo: <@a.example,@b.example:user@host.example>\r\n"
                                b"Subject: routes\r\nDate: Fri, 16 Jun 2000 23:30:00 -0200\r\n\r\nbody\r\n"])
    c.command("APPEND Env {}", [b'From: "Doe, Jane" (work) <jane@example.org>\r\nSubject: quoted\r\n'
                                b"Date: 17 Jun 2000 00:30:00 +0200\r\n\r\nbody\r\n"])
    # Comments and folds inside an address (RFC 5322 CFWS) are no part of it.
    c.command("APPEND Env {}", [b"From: <user-from (comment)@ (comment) domain.org>\r\n"
                                b"To: Ann <ann (desk)\r\n @ (floor) example.net>\r\nCc: bob (Bob) @ example.com\r\n"
                                b"Subject: cfws\r\n\r\nbody\r\n"])
    c.select("Env")
    _, got = c.command("FETCH 1 (ENVELOPE)")
    env = got[0] if got else b""
    check(b'(("John Smith" NIL "john" "example.org"))' in env, "ENVELOPE keeps the comment form's name: %r" % env)
    check(b'((NIL "@a.example,@b.example" "user" "host.example"))' in env,
          "ENVELOPE keeps the source route: %r" % env)
    _, got = c.command("FETCH 3 (ENVELOPE)")
    env = got[0] if got else b""
    check(b'((NIL NIL "user-from" "domain.org"))' in env and b'(("Ann" NIL "ann" "example.net"))' in env
          and b'(("Bob" NIL "bob" "example.com"))' in env, "ENVELOPE of addresses with comments inside: %r" % env)
    for key, want in (('FROM "Doe, Jane"', b"SEARCH 2"), ("FROM jane@example.org", b"SEARCH 2"),
                      ('FROM "(work)"', b"SEARCH"), ("FROM smith", b"SEARCH 1"), ("FROM from:", b"SEARCH"),
                      ("SENTON 16-Jun-2000", b"SEARCH 1"), ("SENTON 17-Jun-2000", b"SEARCH 2"),
                      ("SENTBEFORE 17-Jun-2000", b"SEARCH 1"), ("FROM user-from@domain.org", b"SEARCH 3"),
                      ("TO ann@example.net", b"SEARCH 3"), ("CC bob@example.com", b"SEARCH 3"),
                      ("FROM comment", b"SEARCH")):
        _, got = c.command("SEARCH " + key)
        check(got == [want], "SEARCH %s: %r" % (key, got))
    c.command("CLOSE")

    # Bytes as appended, sizes as stored: a last line without its line end
    # gets it, as every line of a message over SMTP has one.
    body = b"Subject: exact\r\n\r\n" + (b"x" * 77 + b"\r\n") * 52
    body = body[:4096]
    tagged, _ = c.command("APPEND Env {}", [body])
    c.select("Env")
    _, got = c.command("FETCH 4 (RFC822.SIZE BODY.PEEK[])")
    check(got and b"RFC822.SIZE 4098" in got[0] and got[0].endswith(b"{4098}\r\n" + body + b"\r\n)"),
          "an appended message without a final CR LF comes back with it, 4098 bytes")

    # Two folders whose first messages share UID 1: each FETCH reads its own.
    for name in ("First", "Second"):
        c.command("CREATE " + name)
        c.command("APPEND %s {}" % name, [b"Subject: in " + name.encode() + b"\r\n\r\nbody\r\n"])
    texts = []
    for name in ("First", "Second"):
        c.select(name)
        _, got = c.command("UID FETCH 1 (BODY.PEEK[])")
        texts.append(b"in " + name.encode() in got[0] if got else False)
    check(texts == [True, True], "a message read in one folder is not served for the same UID in another")

    tagged, _ = c.command('LOGIN "demo')
    check(tagged.startswith(b"BAD"), "an unterminated quoted string is BAD: %s" % tagged)

    # LOGOUT closes the connection at once (pelmora_env's quiet clock: what
    # a loaded machine keeps the run from a processor not counted).
    start = pelmora_env.quiet_seconds()
    c.sock.sendall(b"Z LOGOUT\r\n")
    closed = False
    data = b""
    while pelmora_env.quiet_seconds() - start < 3:
        piece = c.sock.recv(4096)
        if not piece:
            closed = True
            break
        data += piece
    took = pelmora_env.quiet_seconds() - start
    check(closed and b"Z OK" in data and took < 1.0, "LOGOUT's OK, then the close at once (%.2f s)" % took)
    c.close()


def stale_view_stores(port):
    """+FLAGS and -FLAGS of a session that has not yet seen another's change
    keep that change: each is applied to what the message holds when it is
    stored, flags and keywords alike."""
    setup = RawImap(port)
    setup.login(USER, PASSWORD)
    setup.command("CREATE Stale")
    tagged, _ = setup.command("APPEND Stale {}", [message(1)])
    assert tagged.startswith(b"OK"), tagged
    a, _ = session(port, "Stale")
    b, _ = session(port, "Stale")

    def stored():
        fresh, _ = session(port, "Stale")
        _, got = fresh.command("FETCH 1 (FLAGS)")
        fresh.command("LOGOUT")
        return got[0] if got else b""

    steps = [(a, "+FLAGS (\\Answered $Work)"), (b, "+FLAGS (\\Flagged $Later)"),
             (a, "+FLAGS (\\Seen)"), (b, "-FLAGS (\\Flagged $Work)")]
    for s, change in steps:
        tagged, _ = s.command("STORE 1 " + change)
        check(tagged.startswith(b"OK"), "STORE 1 %s: %r" % (change, tagged))
    flags = stored()
    want_in = [b"\\Answered", b"\\Seen", b"$Later"]
    want_out = [b"\\Flagged", b"$Work"]
    check(all(f in flags for f in want_in) and not any(f in flags for f in want_out),
          "two sessions' changes to one message all stay: %r" % flags)
    for s in (a, b, setup):
        s.command("LOGOUT")


def concurrent_stores(port):
    """Four sessions at once, each adding and then taking away a flag of its
    own on the same 30 messages, again and again: after each round every
    message holds exactly the flags of the sessions whose last change was
    an addition (no session's change lost to another's)."""
    setup = RawImap(port)
    setup.login(USER, PASSWORD)
    setup.command("CREATE Together")
    for n in range(30):
        tagged, _ = setup.command("APPEND Together {}", [message(n)])
        assert tagged.startswith(b"OK"), tagged
    owners = ["\\Answered", "\\Flagged", "\\Draft", "$Mine"]
    sessions = [session(port, "Together")[0] for _ in owners]
    failures = []

    def work(s, flag, sign):
        for n in list(range(1, 31)) * 2:
            tagged, _ = s.command("STORE %d %sFLAGS.SILENT (%s)" % (n, sign, flag))
            if not tagged.startswith(b"OK"):
                failures.append(tagged)

    for sign in ("+", "-", "+"):
        threads = [threading.Thread(target=work, args=(s, f, sign)) for s, f in zip(sessions, owners)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        _, got = setup.command("EXAMINE Together")
        _, got = setup.command("FETCH 1:30 (FLAGS)")
        wrong = [g for g in got if any((f.encode() in g) != (sign == "+") for f in owners)]
        check(not failures and len(got) == 30 and not wrong,
              "after four sessions' %sFLAGS at once every message holds what they left (%d wrong: %r %r)"
              % (sign, len(wrong), wrong[:2], failures[:2]))
    for s in sessions + [setup]:
        s.command("LOGOUT")


def authenticate_plain(port):
    m = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    check("AUTH=PLAIN" in m.capabilities, "CAPABILITY offers AUTH=PLAIN: %r" % (m.capabilities,))
    typ, _ = m.authenticate("PLAIN", lambda _: ("\0%s\0%s" % (USER, PASSWORD)).encode())
    check(typ == "OK" and m.state == "AUTH", "AUTHENTICATE PLAIN logs in")
    m.logout()
    m = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    try:
        m.authenticate("PLAIN", lambda _: ("\0%s\0wrong" % USER).encode())
        check(False, "a wrong password by PLAIN is refused")
    except imaplib.IMAP4.error:
        check(True, "a wrong password by PLAIN is refused")
    typ, _ = m.authenticate("PLAIN", lambda _: ("demo@example.test\0%s\0%s" % (USER, PASSWORD)).encode())
    check(typ == "OK", "PLAIN with the user itself as the authorisation identity")
    m.logout()
    raw = RawImap(port)
    raw.sock.sendall(b"A AUTHENTICATE PLAIN\r\n")
    line = raw.read_response()
    raw.sock.sendall(b"*\r\n")
    line = raw.read_response()
    check(line.startswith(b"A BAD"), "a cancelled AUTHENTICATE is BAD: %r" % line)
    raw.sock.sendall(b"B AUTHENTICATE PLAIN " + base64.b64encode(b"\0demo\0demo") + b"\r\n")
    line = raw.read_response()
    check(line.startswith(b"B OK"), "PLAIN with its response on the command line (SASL-IR): %r" % line)
    raw.close()


def main():
    build = sys.argv[1]
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True)
    try:
        check(server.start(), "pelmora starts with the IMAP plug-in")
        filled_at = fill_searched(server.imap)
        parts = [(p.__name__, functools.partial(p, server.imap))
                 for p in (two_and_three_sessions, imaplib_sessions, single_commands, authenticate_plain,
                           stale_view_stores, concurrent_stores)]
        parts.append(("cached_searches", functools.partial(cached_searches, server.imap, server.spool, filled_at)))
        parts.append(("answers_in_one_piece", functools.partial(answers_in_one_piece, server.imap)))
        for name, part in parts:
            try:
                part()
            except (OSError, AssertionError, imaplib.IMAP4.error, socket.timeout) as e:
                check(False, "%s: %r" % (name, e))
        m = imaplib.IMAP4("127.0.0.1", server.imap, timeout=10)
        m.login(USER, PASSWORD)
        check(m.noop()[0] == "OK", "the server still serves")
        m.logout()
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
