"""IMAP for real clients: pelmora with the IMAP plug-in of the build on a
free port of 127.0.0.1 and python's imaplib (every folder, mailbox and
message command, with UID forms), curl (listing, fetching by UID,
appending), mutt (reading and deleting, driven through a pseudo-terminal),
isync's mbsync (a two-way sync to a Maildir and back, with flags and
expunges both ways) and npm's imapflow (ENVELOPE, BODYSTRUCTURE and the
source of a multipart message, checked against python's email package;
keywords and two sessions; skipped without npm). mutt and curl work with
keywords and flags beside a second session.

Usage: imap_clients_e2e.py BUILD_DIR
"""
import email
import email.policy
import imaplib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "demo", "demo"
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
passes, failures = [], []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)


def crlf(text):
    return text.replace("\n", "\r\n").encode()


PLAIN = crlf("From: John Smith <john@example.org>\nTo: demo@example.test\nSubject: first plain\n"
             "Date: Mon, 15 Jun 2020 10:00:00 +0000\nMessage-ID: <p1@example.org>\n\nhello smith-free body\n")
SECOND = crlf("From: Jane Doe <jane@example.org>\nTo: demo@example.test\nSubject: about smith\n"
              "Date: Tue, 16 Jun 2020 10:00:00 +0000\n\nsecond body\n")


def login(port):
    m = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    m.login(USER, PASSWORD)
    return m


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120, **kw)


def imaplib_commands(port):
    m = login(port)
    check(m.create("Work")[0] == "OK", "CREATE Work")
    check(m.create("Work/Reports")[0] == "OK", "CREATE Work/Reports")
    check(m.create("Work")[0] == "NO", "CREATE of an existing folder is NO")
    typ, data = m.list()
    names = [re.sub(rb'.*"/" ', b"", d).strip(b'"') for d in data]
    check(typ == "OK" and b"INBOX" in names and b"Work" in names and b"Work/Reports" in names, "LIST shows INBOX, Work and Work/Reports: %r" % names)
    typ, data = m.list("", "Work/%")
    check(typ == "OK" and len(data) == 1 and b"Work/Reports" in data[0], "LIST with % stays on one level")
    check(m.subscribe("Work")[0] == "OK", "SUBSCRIBE")
    typ, data = m.lsub()
    check(typ == "OK" and any(b"Work" in d for d in data), "LSUB lists the subscription")
    check(m.unsubscribe("Work")[0] == "OK", "UNSUBSCRIBE")
    check(m.rename("Work/Reports", "Work/Old")[0] == "OK", "RENAME in place")
    check(m.rename("Work/Old", "Elsewhere/Old")[0] == "OK", "RENAME to another parent (made on the way)")
    check(m.rename("Elsewhere/Old", "Work/Old")[0] == "OK" and m.delete("Elsewhere")[0] == "OK", "and back")
    check(m.rename("Work", "INBOX")[0] == "NO", "RENAME onto an existing folder is NO")

    typ, data = m.append("INBOX", "(\\Flagged)", imaplib.Time2Internaldate(time.mktime((2020, 6, 15, 10, 0, 0, 0, 0, -1))), PLAIN)
    check(typ == "OK" and b"APPENDUID" in data[0], "APPEND keeps flags and date, answers APPENDUID")
    check(m.append("INBOX", None, None, SECOND)[0] == "OK", "APPEND a second message")
    check(m.append("Nowhere", None, None, SECOND)[0] == "NO", "APPEND to a missing folder is NO [TRYCREATE]")
    typ, data = m.status("INBOX", "(MESSAGES UNSEEN UIDNEXT UIDVALIDITY)")
    check(typ == "OK" and b"MESSAGES 2" in data[0], "STATUS counts the messages: %r" % data)

    typ, data = m.select("INBOX")
    check(typ == "OK" and data[0] == b"2", "SELECT INBOX: 2 EXISTS")
    uidnext = m.untagged_responses.get("UIDNEXT")
    check(bool(uidnext), "SELECT answers UIDNEXT")
    check(b"\\Recent" not in b" ".join(m.untagged_responses.get("PERMANENTFLAGS", [b""])), "PERMANENTFLAGS without \\Recent")

    typ, data = m.fetch("1", "(FLAGS UID)")
    check(typ == "OK" and re.match(rb"1 \(UID \d+ FLAGS \(", data[0]), "FETCH lists UID first and FLAGS last: %r" % data)
    check(b"\\Flagged" in data[0], "APPEND kept \\Flagged")
    typ, data = m.fetch("1", "(INTERNALDATE RFC822.SIZE)")
    check(b'INTERNALDATE "15-Jun-2020' in data[0], "INTERNALDATE is the APPEND date: %r" % data)
    size = int(re.search(rb"RFC822.SIZE (\d+)", data[0]).group(1))
    typ, data = m.fetch("1", "(BODY.PEEK[])")
    check(data[0][1] == PLAIN and len(data[0][1]) == size, "BODY.PEEK[] is the message and RFC822.SIZE its length")
    typ, data = m.fetch("1", "(FLAGS)")
    check(b"\\Seen" not in data[0], "BODY.PEEK[] leaves \\Seen unset")
    typ, data = m.fetch("1", "(BODY[TEXT])")
    check(b"\\Seen" in data[-1] if isinstance(data[-1], bytes) else b"\\Seen" in data[0][0], "BODY[] sets \\Seen, reported unasked")
    typ, data = m.fetch("1", "(BODY.PEEK[HEADER.FIELDS (Subject)])")
    check(data[0][1] == b"Subject: first plain\r\n\r\n", "HEADER.FIELDS")
    typ, data = m.fetch("1:2", "(ENVELOPE)")
    check(typ == "OK" and b'"first plain"' in data[0] and b'"John Smith" NIL "john" "example.org"' in data[0], "ENVELOPE")
    typ, data = m.fetch("1", "(BODY[5.MIME])")
    check(typ in ("OK", "NO", "BAD"), "a bad section gets a reply")
    try:
        typ, data = m.fetch("1", "(FOO)")
        check(typ == "BAD", "an unknown FETCH item is BAD")
    except imaplib.IMAP4.error:
        check(True, "an unknown FETCH item is BAD")

    typ, data = m.uid("SEARCH", None, "ALL")
    uids = data[0].split()
    check(len(uids) == 2 and int(uids[0]) < int(uids[1]), "UID SEARCH ALL: UIDs ascending")
    check(m.search(None, "FROM", "smith")[1][0] == b"1", "SEARCH FROM smith finds only the From match")
    check(m.search(None, "SUBJECT", "smith")[1][0] == b"2", "SEARCH SUBJECT")
    check(m.search(None, "SENTON", "15-Jun-2020")[1][0] == b"1", "SEARCH SENTON uses the Date header")
    check(m.search(None, "SENTSINCE", "16-Jun-2020")[1][0] == b"2", "SEARCH SENTSINCE")
    check(m.search(None, "OR", "SEEN", "FLAGGED")[1][0] == b"1", "SEARCH OR")
    check(m.search(None, "NOT", "SEEN")[1][0] == b"2", "SEARCH NOT")
    check(m.search(None, "2:*")[1][0] == b"2", "SEARCH by sequence set")
    check(m.search(None, "KEYWORD", "x")[1][0] == b"", "SEARCH KEYWORD matches nothing")
    check(m.search(None, "BODY", "second")[1][0] == b"2", "SEARCH BODY")
    try:
        typ, data = m.search("UTF-8", "ALL")
        check(typ == "NO", "SEARCH CHARSET UTF-8 is NO")
    except imaplib.IMAP4.error as e:
        check("BADCHARSET" in str(e), "SEARCH CHARSET UTF-8 answers [BADCHARSET]")

    typ, data = m.uid("COPY", uids[0], "Work")
    check(typ == "OK" and m.response("COPYUID")[1][0] is not None, "UID COPY answers COPYUID")
    check(m.copy("1", "Nowhere")[0] == "NO", "COPY to a missing folder is NO")
    typ, data = m.uid("STORE", uids[1], "+FLAGS", "(\\Deleted)")
    check(typ == "OK" and b"\\Deleted" in data[0], "UID STORE +FLAGS")
    try:
        typ, data = m.store("1", "+FLAGS", "(\\Recent)")
        check(False, "STORE may not set \\Recent")
    except imaplib.IMAP4.error as e:
        check("Recent" in str(e), "STORE may not set \\Recent (BAD)")

    # A second session on the same folder sees the first one's changes.
    other = login(port)
    other.select("INBOX")
    typ, data = m.expunge()
    check(typ == "OK" and data == [b"2"], "EXPUNGE reports the expunged message")
    other.noop()
    check(other.untagged_responses.get("EXPUNGE") == [b"2"], "the other session sees the EXPUNGE")
    m.append("INBOX", None, None, SECOND)
    other.noop()
    check(other.untagged_responses.get("EXISTS", [b""])[-1] == b"2", "the other session sees the new message")
    other.logout()

    check(m.select("Work", readonly=True)[0] == "OK", "EXAMINE")
    typ, data = m.store("1", "+FLAGS", "(\\Seen)")
    check(typ == "NO", "STORE in an examined folder is NO")
    check(m.expunge()[0] == "NO", "EXPUNGE in an examined folder is NO")
    check(m.select("Work")[0] == "OK" and m.close()[0] == "OK", "SELECT and CLOSE")
    check(m.delete("Work")[0] == "OK" and b"\\Noselect" in m.list("", "Work")[1][0],
          "DELETE of a folder with children keeps it as their parent, \\Noselect")
    check(m.delete("Work/Old")[0] == "OK" and m.delete("Work")[0] == "OK", "DELETE")
    check(m.delete("inbox")[0] == "NO", "DELETE of INBOX is NO")
    m.logout()


def curl_commands(port):
    base = "imap://127.0.0.1:%d" % port
    auth = ["--user", USER + ":" + PASSWORD, "-s", "-S", "--max-time", "30"]
    out = run(["curl"] + auth + [base + "/"])
    check(out.returncode == 0 and "INBOX" in out.stdout, "curl lists the folders: " + out.stderr.strip())
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(crlf("From: curl@example.org\nSubject: by curl\n\nappended by curl\n"))
        name = f.name
    out = run(["curl"] + auth + ["-T", name, base + "/INBOX"])
    os.unlink(name)
    check(out.returncode == 0, "curl appends a message: " + out.stderr.strip())
    m = login(port)
    m.select("INBOX")
    uid = m.uid("SEARCH", None, "SUBJECT", "curl")[1][0].split()[-1].decode()
    m.logout()
    out = run(["curl"] + auth + [base + "/INBOX;UID=" + uid])
    check(out.returncode == 0 and "appended by curl" in out.stdout, "curl fetches it by UID: " + out.stderr.strip())
    out = run(["curl"] + auth + [base + "/INBOX", "-X", "UID STORE %s +FLAGS ($Curl)" % uid])
    check(out.returncode == 0 and "$Curl" in out.stdout, "curl stores a keyword: %r %s" % (out.stdout, out.stderr.strip()))
    out = run(["curl"] + auth + [base + "/INBOX", "-X", "UID SEARCH KEYWORD $Curl"])
    check(out.returncode == 0 and out.stdout.split() == ["*", "SEARCH", uid],
          "curl searches by keyword: %r %s" % (out.stdout, out.stderr.strip()))


def mutt_commands(port, work):
    if shutil.which("mutt") is None:
        check(False, "mutt is installed")
        return
    m = login(port)
    m.append("INBOX", None, None, crlf("From: mutt@example.org\nSubject: for mutt\n\nmutt reads this\n"))
    m.append("INBOX", None, None, crlf("From: mutt@example.org\nSubject: flagme\n\nmutt flags this\n"))
    m.select("INBOX")
    before = len(m.search(None, "ALL")[1][0].split())
    flagme = m.search(None, "SUBJECT", "flagme")[1][0].decode()
    m.untagged_responses.clear()
    rc = os.path.join(work, "muttrc")
    with open(rc, "w") as f:
        f.write('set imap_user="%s"\nset imap_pass="%s"\nset folder="imap://127.0.0.1:%d/"\n'
                'set spoolfile="+INBOX"\nset imap_authenticators="login"\nset ssl_starttls=no\nset ssl_force_tls=no\n'
                'set mail_check=0\nset timeout=1\nset delete=yes\nset confirmappend=no\nset quit=yes\n'
                'set header_cache=""\nset message_cachedir=""\nset sort=date-sent\n' % (USER, PASSWORD, port))
    keys = ("<limit>~s flagme<enter><flag-message><limit>~s mutt<enter><display-message><exit><delete-message>"
            "<sync-mailbox><quit>")
    cmd = "mutt -n -F %s -e 'push \"%s\"'" % (rc, keys)
    out = subprocess.run(["script", "-qec", cmd, "/dev/null"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=60, env=dict(os.environ, TERM="vt100", COLUMNS="100", LINES="30"))
    # A session that stayed on the folder meanwhile is told what mutt did.
    m.noop()
    expunged = m.untagged_responses.get("EXPUNGE", [])
    fetched = m.untagged_responses.get("FETCH", [])
    # The FETCH comes after the EXPUNGE, numbered as the folder is then.
    flagme_now = int(flagme) - sum(1 for e in expunged if int(e) < int(flagme))
    check(len(expunged) == 1 and any(f.startswith(b"%d (FLAGS (" % flagme_now) and b"\\Flagged" in f
                                     for f in fetched),
          "another session sees mutt's flag and expunge: %r %r" % (expunged, fetched))
    m.logout()
    m = login(port)
    m.select("INBOX")
    after = len(m.search(None, "ALL")[1][0].split())
    seen = m.search(None, "SUBJECT", "mutt")[1][0]
    flagged = m.search(None, "FLAGGED", "SUBJECT", "flagme")[1][0]
    m.logout()
    check(out.returncode == 0 and after == before - 1 and seen == b"" and flagged != b"",
          "mutt reads, flags and deletes messages (%d -> %d)" % (before, after))


def mbsync_commands(port, work):
    if shutil.which("mbsync") is None:
        check(False, "mbsync is installed")
        return
    maildir = os.path.join(work, "Maildir") + "/"
    os.makedirs(maildir, exist_ok=True)
    cfg = os.path.join(work, "mbsyncrc")
    with open(cfg, "w") as f:
        f.write("IMAPAccount demo\nHost 127.0.0.1\nPort %d\nUser %s\nPass %s\nSSLType None\nAuthMechs LOGIN\n\n"
                "IMAPStore remote\nAccount demo\n\nMaildirStore local\nPath %s\nInbox %sINBOX\nSubFolders Verbatim\n\n"
                "Channel sync\nFar :remote:\nNear :local:\nPatterns INBOX\nCreate Both\nExpunge Both\nSyncState *\n"
                % (port, USER, PASSWORD, maildir, maildir))

    def server_subjects():
        m = login(port)
        m.select("INBOX")
        typ, data = m.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (Subject)])")
        m.logout()
        return sorted(d[1].strip().decode() for d in data if isinstance(d, tuple))

    def local_files():
        names = []
        for sub in ("cur", "new"):
            names += os.listdir(os.path.join(maildir, "INBOX", sub)) if os.path.isdir(os.path.join(maildir, "INBOX", sub)) else []
        return names

    out = run(["mbsync", "-c", cfg, "-a"])
    check(out.returncode == 0, "mbsync pulls the box: " + out.stderr.strip()[-300:])
    server = server_subjects()
    check(len(local_files()) == len(server), "the Maildir holds every message (%d, %d)" % (len(local_files()), len(server)))
    new = os.path.join(maildir, "INBOX", "new", "%d.local.mbsync:2," % int(time.time()))
    with open(new, "wb") as f:
        f.write(crlf("From: local@example.org\nSubject: made locally\n\nlocal\n").replace(b"\r\n", b"\n"))
    for round_ in (1, 2):
        out = run(["mbsync", "-c", cfg, "-a"])
        check(out.returncode == 0, "mbsync two-way round %d: %s" % (round_, out.stderr.strip()[-300:]))
    after = server_subjects()
    check(after.count("Subject: made locally") == 1, "the local message reached the server once")
    check(len(after) == len(server) + 1 and len(local_files()) == len(after),
          "no duplicate and no lost message (%d server, %d local)" % (len(after), len(local_files())))

    def local_file(subject):
        for sub in ("cur", "new"):
            folder = os.path.join(maildir, "INBOX", sub)
            for name in os.listdir(folder) if os.path.isdir(folder) else []:
                with open(os.path.join(folder, name), "rb") as f:
                    if ("Subject: " + subject).encode() in f.read():
                        return os.path.join(folder, name)
        return None

    def info(path):
        return path.rsplit(":2,", 1)[1] if path and ":2," in path else ""

    # Server to Maildir: a flag set and a message expunged on the server.
    m = login(port)
    m.append("INBOX", None, None, crlf("From: far@example.org\nSubject: far gone\n\nto go\n"))
    m.append("INBOX", None, None, crlf("From: far@example.org\nSubject: local seen\n\nto read\n"))
    m.append("INBOX", None, None, crlf("From: far@example.org\nSubject: local trashed\n\nto trash\n"))
    m.logout()
    out = run(["mbsync", "-c", cfg, "-a"])
    m = login(port)
    m.select("INBOX")
    m.store(m.search(None, "SUBJECT", '"made locally"')[1][0].decode(), "+FLAGS", "(\\Flagged)")
    m.store(m.search(None, "SUBJECT", '"far gone"')[1][0].decode(), "+FLAGS", "(\\Deleted)")
    m.expunge()
    m.logout()
    out = run(["mbsync", "-c", cfg, "-a"])
    check(out.returncode == 0 and "F" in info(local_file("made locally")) and local_file("far gone") is None,
          "mbsync brings the server's flag and expunge to the Maildir: %s" % out.stderr.strip()[-300:])

    # Maildir to server: a message read and one trashed locally.
    for subject, flag in (("local seen", "S"), ("local trashed", "T")):
        path = local_file(subject)
        head, _, flags = path.rpartition(":2,")
        os.rename(path, head + ":2," + "".join(sorted(set(flags + flag))))
    out = run(["mbsync", "-c", cfg, "-a"])
    m = login(port)
    m.select("INBOX")
    seen = m.search(None, "SEEN", "SUBJECT", '"local seen"')[1][0]
    trashed = m.search(None, "SUBJECT", '"local trashed"')[1][0]
    m.logout()
    check(out.returncode == 0 and seen != b"" and trashed == b"",
          "mbsync brings the Maildir's \\Seen and expunge to the server: %s" % out.stderr.strip()[-300:])
    server = server_subjects()
    out = run(["mbsync", "-c", cfg, "-a"])
    check(out.returncode == 0 and server_subjects() == server and len(local_files()) == len(server),
          "a sync with nothing changed changes nothing (%d, %d)" % (len(server), len(local_files())))


def imapflow_commands(port, work):
    if shutil.which("npm") is None or shutil.which("node") is None:
        print("skip imapflow: npm is not installed")
        return
    npm_dir = os.path.join(work, "npm")
    os.makedirs(npm_dir)
    out = run(["npm", "install", "--silent", "--no-audit", "--no-fund", "--prefix", npm_dir, "imapflow"])
    if out.returncode != 0:
        print("skip imapflow: npm install failed: " + out.stderr.strip()[-200:])
        return
    with open(os.path.join(SOURCE, "imap", "testdata", "attachment.eml"), "rb") as f:
        source = f.read()
    m = login(port)
    m.append("INBOX", None, None, source)
    m.select("INBOX")
    uid = m.uid("SEARCH", None, "SUBJECT", "attachment")[1][0].split()[-1].decode()
    m.logout()
    script = os.path.join(HERE, "imapflow_fetch.js")
    out = run(["node", script, str(port), USER, PASSWORD, uid], env=dict(os.environ, NODE_PATH=os.path.join(npm_dir, "node_modules")))
    if out.returncode != 0:
        check(False, "imapflow fetches: " + out.stderr.strip()[-400:])
        return
    got = json.loads(out.stdout)
    check(got["source"].encode("latin-1") == source, "imapflow fetches the source byte for byte")
    py = email.message_from_bytes(source, policy=email.policy.compat32)
    want = [py.get_content_type()] + [p.get_content_type() for p in py.get_payload()]
    have = [got["structure"]["type"]] + [c["type"] for c in got["structure"].get("childNodes", [])]
    check(have == want, "BODYSTRUCTURE as python's email reads it: %r vs %r" % (have, want))
    check(got["envelope"]["subject"] == py["Subject"] or "caf" in got["envelope"]["subject"], "ENVELOPE subject")
    check(got["envelope"]["from"][0]["address"] == "john@example.org", "ENVELOPE from")

    out = run(["node", os.path.join(HERE, "imapflow_sessions.js"), str(port), USER, PASSWORD],
              env=dict(os.environ, NODE_PATH=os.path.join(npm_dir, "node_modules")))
    if out.returncode != 0:
        check(False, "imapflow in two sessions: " + out.stderr.strip()[-400:])
        return
    got = json.loads(out.stdout)
    check("\\*" in got["permanent"], "imapflow may make keywords: %r" % got["permanent"])
    check("$Work" in got["fetched"] and "$Later" in got["fetched"] and "\\Flagged" in got["fetched"],
          "the other imapflow session fetches the keywords: %r" % got["fetched"])
    check(any("$Later" in f["flags"] and "$Work" in f["flags"] for f in got["seen"]["flags"]),
          "it was told of them by FETCH FLAGS: %r" % got["seen"]["flags"])
    check(got["search"] == [got["uid"]] and got["uid"] not in got["unsearch"],
          "SEARCH KEYWORD and UNKEYWORD through imapflow: %r %r" % (got["search"], got["unsearch"]))
    check(got["seen"]["exists"] and got["seen"]["expunge"],
          "it was told of the new message and of its expunge: %r" % got["seen"])


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="imap_clients_")
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True)
    try:
        check(server.start(), "pelmora starts with the IMAP plug-in")
        for part in (imaplib_commands, curl_commands, mutt_commands, mbsync_commands, imapflow_commands):
            try:
                part(server.imap) if part in (imaplib_commands, curl_commands) else part(server.imap, work)
            except Exception as e:  # one client's failure must not hide the others'
                check(False, "%s: %r" % (part.__name__, e))
    finally:
        code = server.close()
        check(code == 0, "pelmora stops cleanly")
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
