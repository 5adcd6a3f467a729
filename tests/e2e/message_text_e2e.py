#!/usr/bin/env python3
"""Message text kept exactly from every road in, and every size the server
gives is what it sends.

Usage: message_text_e2e.py BUILD_FOLDER

pelmora runs with SMTP, POP3 and the IMAP plug-in, a second SMTP service
with a size limit of 1 KB, the pick-up folder and a Pullwick account on a
scripted POP3 server. Generated messages (bare CR, bare LF, CR LF, NUL,
8-bit bytes, dots at line starts, lines across the reader's 1,023-byte cut,
no final line end, no empty line after the header, a header ended by bare
line ends, a header line ended by a bare LF before the line's CR LF) come
in by each road: SMTP, IMAP APPEND (no NUL: a literal holding one is BAD),
the pick-up folder (".eml" files), and Pullwick (from the scripted server).
Every road also sends texts without a header, with header fields followed
by body lines before a later empty line, with no empty line at all (one of
355,000 bytes), with a mailbox "From " line first and with a first line
beginning with a blank. Each is expected stored as a reference reading
gives it: every line ending in CR LF (a bare CR or LF is a line end), the
header up to its first empty line or before its first line that is no
header field (a name of printable ASCII and a colon, a continuation line,
or a "From " line first), one empty line put there when the text has none,
the last line given its line end, nothing else added. The text's first
line is judged as a first line on every road: SMTP and Pullwick put their
Received line on top of the header so split (under a "From " first line,
which stays first), so a first line beginning with a blank never continues
the Received field, and the same text has the same stored header by every
road. Then, for every message:
  - POP3: LIST's size is the number of bytes RETR sends, RETR's lines all
    end in CR LF and give the stored text, TOP n 0 gives its header alone;
  - IMAP: RFC822.SIZE is the length of BODY[] and LIST's size, BODY[] is
    RETR's text with each NUL sent as a blank (no NUL is sent),
    BODY[HEADER] is TOP n 0 and BODY[HEADER] and BODY[TEXT] make BODY[].
The pick-up folder also holds the work files an import the server's kill
stopped would leave ("NAME.claimed", "NAME.ID.claimed" for an id the store
never held): each is stored once. A pick-up file the server cannot rename
or remove (in an append-only folder; as root only) is left and logged
once over several router passes and never stored; once it can be renamed
it is stored once.
Also: a HELO name's vertical tab and 0x85 byte are blanks in the Received
field; SEARCH BODY and TEXT find "before after" in a body stored with
"before", a NUL and "after" (FETCH sends the NUL as a blank); a message whose
header ends in a bare LF before the CR LF, with
360 KB of body, is taken; the size limit counts every byte (400 empty
fields are refused under 1 KB, 1,024 bytes are taken and 1,025 not); a
quoted display name or local part holding "<" and ">" leaves the address
to SEARCH FROM and ENVELOPE; a message to 300 unknown names and alice
reaches alice and, once, the postmaster box, whose copy names the 300 in
X-Unknown-Recipients, each also named in the log.
Every wait is bounded; only processes started here are signalled.
"""
import imaplib
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "alice-pass"
ROADS = ("smtp", "append", "pickup", "pullwick")
ALICE = "alice@example.test"
PM_PASSWORD = "pm-pass"
LINE_END = re.compile(rb"\r\n|\r|\n")
BARE_END = re.compile(rb"\r(?!\n)|(?<!\r)\n")


FIELD = re.compile(rb"[\x21-\x39\x3b-\x7e]{1,998}:")


def is_header_line(line, first):
    """A header field (name and colon), a continuation (not first) or, first,
    a mailbox "From " line."""
    if line[:1] in (b" ", b"\t"):
        return not first
    return (first and line.startswith(b"From ")) or FIELD.match(line) is not None


def stored_form(text):
    """The reference reading, the same on every road: CR LF lines, the header
    up to its first empty line or its first line that is no header line (the
    empty line added when there is none; the text's first line judged as a
    first line also where the road puts its Received line on top), every line
    with its line end."""
    lines = LINE_END.split(text) if text else []
    if lines and lines[-1] == b"" and LINE_END.search(text[-2:]):
        lines.pop()  # the text ended with a line end
    end = 0
    while end < len(lines) and lines[end] and is_header_line(lines[end], end == 0):
        end += 1
    header = b"".join(line + b"\r\n" for line in lines[:end]) + b"\r\n"
    rest = lines[end + 1:] if end < len(lines) and not lines[end] else lines[end:]
    body = b"".join(line + b"\r\n" for line in rest)
    return header, body


def shapes(road, nul):
    """The texts a road sends: (tag, bytes); each has "Subject: TAG" as a
    line of its own (CR LF) so that it can be found again."""
    rnd = random.Random("text-" + road)
    out = []

    def add(name, head, body, final=True):
        tag = "%s-%s" % (road, name)
        text = b"Subject: " + tag.encode() + b"\r\n" + head + body
        if final and not text.endswith(b"\r\n"):
            text += b"\r\n"
        out.append((tag, text))

    cut = b"a" * 1021
    nul_byte = b"\0" if nul else b"0"
    add("plain", b"From: <a@far.test>\r\n\r\n", b"one\r\ntwo\r\n")
    add("lf-header-end", b"X-A: 1\n\n", b"body\nmore\n")
    add("lf-then-crlf", b"X-B: 2\n\r\n", b"body\r\nmore\r\n")
    add("two-lf-then-crlf", b"X-C: 3\n\n\r\n", b"body\r\n")
    add("cr-header-end", b"X-D: 4\r\r", b"one\rtwo\r\n")
    add("cr-then-crlf", b"X-E: 5\r\r\n", b"X-Not: a field\r\n")
    add("mixed-ends", b"X-F: 6\r\nX-G: 7\n\r\n", b"a\r\nb\nc\rd\r\n\n\r\r\n")
    add("no-empty-line", b"X-H: 8\r\nX-I: 9\r\n", b"")
    add("dots", b"\r\n", b".\r\n..\r\n.x\r\n. \r\n.\n.\r.\r\n")
    add("dot-after-bare-ends", b"\r\n", b"x\n.\r\ny\r.\r\nz\n.\n.\r\n")
    add("8bit", b"X-J: caf\xc3\xa9\r\n\r\n", b"\xe9t\xe9 \xff\xfe\x80\r\n")
    add("nul", b"\r\n", b"a" + nul_byte + b"b\r\n" + nul_byte + b"\r\n")
    for at in (1019, 1021, 1022, 1023, 1024):
        add("cut%d" % at, b"\r\n", cut[:at] + b"...." + b"b" * 50 + b"\r\n." + cut + b"\r\n")
    add("long-header-line", b"X-Long: " + b"h" * 3000 + b"\r\n\r\n", b"x\r\n")
    add("empty-body", b"\r\n", b"")
    add("blank-lines", b"\r\n", b"\r\n\r\n\n\r\r\n")
    for i in range(8):
        lines = []
        for _ in range(rnd.randrange(1, 12)):
            content = bytes(rnd.choice(b"abc .\xe9\x01" + nul_byte) for _ in range(rnd.randrange(0, 40)))
            lines.append(content + rnd.choice([b"\r\n", b"\r\n", b"\n", b"\r"]))
        add("random%d" % i, b"X-R: %d\r\n" % i + rnd.choice([b"\r\n", b"\n", b"\r"]), b"".join(lines))
    if road in ("append", "pickup"):
        add("no-final-end", b"\r\n", b"last line", final=False)
        add("no-final-end-cr", b"\r\n", b"one\rlast", final=False)
        add("header-only-no-end", b"X-K: 1", b"", final=False)
    out.extend(header_ends(road))
    return out


def header_ends(road):
    """Texts whose header ends other than at an empty line after its fields
    (their "Subject: TAG" a body line where the header ends before it)."""
    def tag(name):
        return "%s-%s" % (road, name)

    def subject(name):
        return b"Subject: " + tag(name).encode()
    lines = b"".join(b"body line %06d of a text without an empty line, none a field\r\n" % i for i in range(5000))
    big = subject("no-empty-line-big") + b"\r\n" + lines
    big += b"x" * (355000 - len(big) - 2) + b"\r\n"
    return [
        (tag("no-header"), b"no header here\r\n" + subject("no-header") + b"\r\n\r\nbody\r\n"),
        (tag("fields-then-body"), subject("fields-then-body") + b"\r\nX-A: 1\r\nfirst body line\r\n"
         b"second: not a field after it\r\n\r\nafter the empty line\r\n"),
        (tag("bare-lf-body-lines"), subject("bare-lf-body-lines") + b"\nbody line\nmore\n\nend\r\n"),
        (tag("no-empty-line-big"), big),
        (tag("mbox-from"), b"From someone@far.test Mon Jan  1 00:00:00 2024\r\n" + subject("mbox-from") +
         b"\r\n\r\nbody\r\n"),
        (tag("blank-first"), b" a first line with a blank\r\n" + subject("blank-first") + b"\r\n\r\nb\r\n"),
    ]


class Pop3:
    """A raw POP3 session: exact bytes of every answer."""

    def __init__(self, port, user, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.buf = b""
        assert self.line().startswith(b"+OK")
        assert self.ask(b"USER " + user.encode()).startswith(b"+OK")
        answer = self.ask(b"PASS " + password.encode())
        assert answer.startswith(b"+OK"), answer

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise OSError("closed")
        self.buf += data

    def line(self):
        while b"\r\n" not in self.buf:
            self.fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def ask(self, command):
        self.sock.sendall(command + b"\r\n")
        return self.line()

    def multi(self, command):
        """The first line and the data before ".", as sent (still stuffed)."""
        first = self.ask(command)
        if not first.startswith(b"+OK"):
            return first, None
        while True:
            if self.buf.startswith(b".\r\n"):
                self.buf = self.buf[3:]
                return first, b""
            at = self.buf.find(b"\r\n.\r\n")
            if at >= 0:
                data, self.buf = self.buf[:at + 2], self.buf[at + 5:]
                return first, data
            self.fill()

    def close(self):
        try:
            self.ask(b"QUIT")
        finally:
            self.sock.close()


def unstuffed(data):
    """POP3 data without its dot-stuffing (RFC 1939: a line of CR LF lines
    beginning with "." loses it)."""
    return re.sub(rb"(^|\r\n)\.", rb"\1", data)


def stuffed(text):
    return re.sub(rb"(^|\r\n)\.", rb"\1..", text)


class Line:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.file = self.sock.makefile("rb")

    def reply(self):
        lines = []
        while True:
            line = self.file.readline()
            if not line:
                raise OSError("closed")
            lines.append(line.decode("latin-1").rstrip("\r\n"))
            if len(line) < 4 or line[3:4] != b"-":
                return lines[-1]

    def ask(self, data):
        self.sock.sendall(data)
        return self.reply()

    def close(self):
        self.sock.close()


def smtp_send(port, recipients, texts, sender="bob@far.test", helo=b"client.test"):
    """Sends each text in one session (dot-stuffed); the replies to their ends."""
    s = Line(port)
    s.reply()
    s.ask(b"EHLO " + helo + b"\r\n")
    answers = []
    for text in texts:
        s.ask(b"MAIL FROM:<%s>\r\n" % sender.encode())
        s.sock.sendall(b"".join(b"RCPT TO:<%s>\r\n" % r.encode() for r in recipients))
        for _ in recipients:
            s.reply()
        s.ask(b"DATA\r\n")
        wire = text if text.endswith(b"\r\n") else text + b"\r\n"
        answers.append(s.ask(stuffed(wire) + b".\r\n"))
    s.ask(b"QUIT\r\n")
    s.close()
    return answers


def imap_append(port, texts):
    """APPENDs each text as a literal; the tagged answers."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    f = sock.makefile("rb")

    def tagged(tag):
        while True:
            line = f.readline()
            if not line or line.startswith(tag + b" "):
                return line.decode("latin-1").strip()

    f.readline()
    sock.sendall(b"a0 LOGIN %s %s\r\n" % (ALICE.encode(), PASSWORD.encode()))
    tagged(b"a0")
    answers = []
    for n, text in enumerate(texts):
        tag = b"p%d" % n
        sock.sendall(tag + b" APPEND INBOX {%d}\r\n" % len(text))
        go = f.readline()
        if not go.startswith(b"+"):
            answers.append(go.decode("latin-1").strip())
            continue
        sock.sendall(text + b"\r\n")
        answers.append(tagged(tag))
    sock.sendall(b"z LOGOUT\r\n")
    tagged(b"z")
    sock.close()
    return answers


class Pop3Source(pelmora_env.ScriptedPop3):
    """The POP3 server Pullwick fetches from: the messages as given, each
    line ending as written, dot-stuffed on CR LF lines; a message deleted
    in a session is gone from the next."""

    def __init__(self, messages):
        self.messages = list(messages)
        self.deleted = set()
        super().__init__()

    def begin(self):
        with self.lock:
            return [(i, m) for i, m in enumerate(self.messages) if i not in self.deleted]

    def answer(self, live, command):
        words = command.split()
        word = words[0].upper() if words else ""
        number = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
        if word in ("UIDL", "RETR", "DELE") and not 1 <= number <= len(live):
            return b"-ERR no such message\r\n", False
        if word == "STAT":
            return b"+OK %d %d\r\n" % (len(live), sum(len(m) for _, m in live)), False
        if word == "UIDL":
            return b"+OK %d uid-%d\r\n" % (number, live[number - 1][0]), False
        if word == "RETR":
            text = live[number - 1][1]
            return b"+OK\r\n" + stuffed(text if text.endswith(b"\r\n") else text + b"\r\n") + b".\r\n", False
        if word == "DELE":
            with self.lock:
                self.deleted.add(live[number - 1][0])
        return b"+OK bye\r\n" if word == "QUIT" else b"+OK\r\n", word == "QUIT"

    def all_deleted(self):
        with self.lock:
            return len(self.deleted) == len(self.messages)


def fetch(port, user, password, marker):
    """The messages of the box holding the bytes (nothing while the box
    cannot be read)."""
    try:
        pop = Pop3(port, user, password)
    except (OSError, AssertionError):
        return []
    try:
        total = int(pop.ask(b"STAT").split()[1])
        texts = [unstuffed(pop.multi(b"RETR %d" % (n + 1))[1] or b"") for n in range(total)]
        return [t for t in texts if marker in t]
    finally:
        pop.close()


def count(port, user, password):
    """The number of messages in the box (0 while it cannot be read)."""
    try:
        pop = Pop3(port, user, password)
    except (OSError, AssertionError):
        return 0
    try:
        return int(pop.ask(b"STAT").split()[1])
    finally:
        pop.close()


def pullwick_dat(port):
    account = {"Enabled": 1, "UserID": "source", "Password": "x", "POP3Server": "127.0.0.1", "DeliverTo": ALICE,
               "POPPort": port}
    keys = ["Enabled", "UserID", "Password", "POP3Server", "DeliverTo", "POPPort", "LeaveCopy", "APOP",
            "UnknownTo", "UseDeleteAfterDays", "DeleteAfterDays", "UseLeaveOnList", "UseMapToList",
            "LeaveAllOnServer"]
    text = "[General]\r\nVersion=1\r\nEntries=1\r\n[Pullwick0]\r\nPullwick=True\r\n"
    for key in keys:
        text += "%s=%s\r\n" % (key, account.get(key, "" if key in ("UnknownTo",) else 0))
    return text


def tag_of(text):
    found = re.search(rb"\r\nSubject: ([a-z0-9-]+)\r\n|^Subject: ([a-z0-9-]+)\r\n", text)
    return (found.group(1) or found.group(2)).decode() if found else None


def trace_at(header):
    """Where a road's Received line goes in the header: on top, or under a
    mailbox "From " line, which stays first."""
    return header.find(b"\r\n") + 2 if header.startswith(b"From ") else 0


def check_round_trip(check, server, expected):
    """Every message of alice's box by POP3 and IMAP against what it should
    hold; expected: tag -> (header, body, prefix) with prefix the Received
    line's start when the road writes one. The same text sent by every road
    has the same stored header, but for the road's Received line."""
    client_headers = {}
    pop = Pop3(server.pop3, ALICE, PASSWORD)
    first, listing = pop.multi(b"LIST")
    sizes = [tuple(int(x) for x in line.split()) for line in listing.split(b"\r\n") if line]
    by_tag = {}
    tops = {}
    listed = {}
    faults = []
    for number, size in sizes:
        _, data = pop.multi(b"RETR %d" % number)
        _, top = pop.multi(b"TOP %d 0" % number)
        text = unstuffed(data)
        tag = tag_of(text)
        by_tag[tag] = text
        tops[tag] = unstuffed(top)
        listed[tag] = size
        if size != len(text):
            faults.append("%s: LIST %d, RETR sent %d" % (tag, size, len(text)))
        if BARE_END.search(data):
            faults.append("%s: RETR sent a line not ending in CR LF" % tag)
        if tag not in expected:
            faults.append("unexpected message %r" % text[:200])
            continue
        header, body, prefix = expected[tag]
        at = trace_at(header)
        received = b""
        if prefix:
            received = text[at:text.find(b"\r\n", at) + 2]
            if not received.startswith(prefix):
                faults.append("%s: no %r line %s" % (tag, prefix, "under the From line" if at else "first"))
        client = text[:at] + text[at + len(received):]
        client_headers[tag] = client[:len(header)]
        if client != header + body:
            faults.append("%s: stored %r, expected %r" % (tag, client[:300], (header + body)[:300]))
        if unstuffed(top) != header[:at] + received + header[at:]:
            faults.append("%s: TOP 0 sent %r, not the header" % (tag, unstuffed(top)[:300]))
    pop.close()
    missing = sorted(set(expected) - set(by_tag))
    check(not missing, "every message reached the box (missing %s)" % missing)
    for shape in ("blank-first", "mbox-from"):
        stored = {road: client_headers.get("%s-%s" % (road, shape)) for road in ROADS}
        append = stored["append"].replace(b"append-", b"") if stored["append"] is not None else None
        same = all(h is not None and h.replace(road.encode() + b"-", b"") == append for road, h in stored.items())
        check(same, "a text whose first line is %s has the same stored header by %s, but for the Received line "
              "(%s)" % ("a blank one" if shape == "blank-first" else "a mailbox From line", ", ".join(ROADS),
                        stored))
    check(not faults, "POP3: LIST's size is what RETR sends, every line ends in CR LF, RETR gives the stored text "
          "and TOP n 0 its header, for %d messages (%s)" % (len(sizes), faults[:5]))

    imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=60)
    imap.login(ALICE, PASSWORD)
    imap.select("INBOX", readonly=True)
    typ, data = imap.fetch("1:*", "(RFC822.SIZE BODY.PEEK[] BODY.PEEK[HEADER] BODY.PEEK[TEXT])")
    faults = []
    nuls = 0
    messages = []
    for d in data:
        if isinstance(d, tuple):
            head, literal = d
            if re.match(rb"\d+ \(", head):
                messages.append({b"head": head})
            messages[-1][re.search(rb"(BODY\[[A-Z]*\]) \{\d+\}$", head).group(1)] = literal
        elif messages and b'BODY[TEXT] ""' in d:
            messages[-1][b"BODY[TEXT]"] = b""
    for fetched in messages:
        head, whole = fetched[b"head"], fetched.get(b"BODY[]", b"")
        header, body = fetched.get(b"BODY[HEADER]", b""), fetched.get(b"BODY[TEXT]")
        size = int(re.search(rb"RFC822.SIZE (\d+)", head).group(1))
        tag = tag_of(whole)
        retr = by_tag.get(tag, b"")
        nuls += retr.count(b"\0")
        if b"\0" in whole + header + body:
            faults.append("%s: a NUL was sent" % tag)
        if size != len(whole) or size != listed.get(tag):
            faults.append("%s: RFC822.SIZE %d, BODY[] %d, LIST %s" % (tag, size, len(whole), listed.get(tag)))
        if retr.replace(b"\0", b" ") != whole:
            faults.append("%s: BODY[] is not RETR's text" % tag)
        if header != tops.get(tag) or body is None or header + body != whole:
            faults.append("%s: BODY[HEADER] %r, TOP 0 %r" % (tag, header[-100:], tops.get(tag, b"")[-100:]))
    imap.logout()
    check(typ == "OK" and len(messages) == len(sizes) and not faults,
          "IMAP: RFC822.SIZE is the BODY[] literal and LIST's size, BODY[] is RETR's text with its %d NUL bytes "
          "sent as blanks, BODY[HEADER] is TOP n 0 and BODY[TEXT] the rest, for %d messages (%s)"
          % (nuls, len(messages), faults[:5]))
    check(nuls > 0, "some of the texts hold NUL bytes (%d)" % nuls)


def check_size_limit(check, build):
    """A second server, its SMTP limited to 1 KB."""
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)],
                                extra={"Services\\Service1\\SMTP": {"UseSMTPMsgSize": 1, "SMTPMsgSize": 1}})
    try:
        check(server.start(), "a server with a size limit of 1 KB starts")
        size_limit(check, server.smtp)
    finally:
        log = server.log()
        stopped = server.close()
    check(stopped == 0, "it stopped cleanly")
    return log


def size_limit(check, port):
    fields = b"".join(b"X:\r\n" for _ in range(400))
    answers = smtp_send(port, [ALICE], [b"Subject: size-fields\r\n" + fields + b"\r\n"])
    check(answers[0].startswith("552"), "400 empty fields (1,6xx bytes) under a limit of 1 KB are refused (%s)"
          % answers[0])

    def sized(tag, size):
        head = b"Subject: " + tag + b"\r\n"
        return head + b"x" * (size - len(head) - 4) + b"\r\n\r\n"
    answers = smtp_send(port, [ALICE], [sized(b"size-fits", 1024), sized(b"size-over", 1025)])
    check(answers[0].startswith("250") and answers[1].startswith("552"),
          "1,024 bytes are taken and 1,025 refused (%s)" % answers)


def check_addresses(check, server):
    text = (b'From: "x <y> z" <ba@example.org>\r\nTo: "a<b>"@example.org\r\nSubject: quoted-angles\r\n\r\nq\r\n')
    imap_append(server.imap, [text])
    imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=60)
    imap.login(ALICE, PASSWORD)
    imap.select("INBOX", readonly=True)
    typ, found = imap.search(None, "FROM", '"ba@example.org"')
    _, subject = imap.search(None, "SUBJECT", "quoted-angles")
    check(typ == "OK" and found[0] and found[0] == subject[0],
          "SEARCH FROM finds the address after a quoted name holding <y> (%s, %s)" % (found, subject))
    number = subject[0].split()[-1] if subject and subject[0] else b"0"
    _, data = imap.fetch(number, "(ENVELOPE)")
    envelope = b"".join(d if isinstance(d, bytes) else b"".join(d) for d in data)
    check(b'(("x <y> z" NIL "ba" "example.org"))' in envelope and b"a<b>" in envelope,
          "ENVELOPE names the mailboxes ba@example.org and \"a<b>\"@example.org (%s)" % envelope)
    imap.logout()


def check_helo_bytes(check, server):
    """A HELO name's vertical tab and 0x85 (a line break to some readers) are
    blanks in the Received field, as CR, LF and NUL would be."""
    answers = smtp_send(server.smtp, [ALICE], [b"Subject: helo-bytes\r\n\r\nx\r\n"], helo=b"odd\x0bname\x85.test")
    check(answers[0].startswith("250"), "a message after a HELO name holding VT and 0x85 is taken (%s)" % answers[0])
    texts = pelmora_env.wait_for(lambda: fetch(server.pop3, ALICE, PASSWORD, b"helo-bytes"), 60) or []
    received = texts[0][:texts[0].find(b"\r\n")] if texts else b""
    check(received.startswith(b"Received: from odd name .test ([127.0.0.1]) by example.test"),
          "the Received field gives them as blanks (%r)" % received)


def check_nul_search(check, server):
    """SEARCH looks in what FETCH shows: a stored NUL is a blank."""
    answers = smtp_send(server.smtp, [ALICE], [b"Subject: nul-search\r\n\r\nbefore\0after\r\n"])
    check(answers[0].startswith("250"), "a body holding a NUL is taken (%s)" % answers[0])
    pelmora_env.wait_for(lambda: fetch(server.pop3, ALICE, PASSWORD, b"before\0after"), 60)
    imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=60)
    imap.login(ALICE, PASSWORD)
    imap.select("INBOX", readonly=True)
    _, subject = imap.search(None, "SUBJECT", "nul-search")
    number = subject[0].split()[-1] if subject and subject[0] else b"0"
    _, data = imap.fetch(number, "(BODY.PEEK[TEXT])")
    shown = b"".join(d[1] for d in data if isinstance(d, tuple))
    found = {key: imap.search(None, key, '"before after"')[1][0].split() for key in ("BODY", "TEXT")}
    imap.logout()
    check(shown == b"before after\r\n", "FETCH shows the NUL as a blank (%r)" % shown)
    check(all(number in hits for hits in found.values()),
          "SEARCH BODY and TEXT \"before after\" find that message %s (%s)" % (number, found))


def check_unknown_names(check, server, names):
    recipients = [ALICE] + ["nobody%d@example.test" % i for i in range(names)]
    started = time.monotonic()
    answers = smtp_send(server.smtp, recipients, [b"Subject: unknown-names\r\n\r\nto many\r\n"])
    check(answers[0].startswith("250"), "a message to alice and %d unknown names is taken" % names)
    pelmora_env.wait_for(lambda: fetch(server.pop3, "postmaster", PM_PASSWORD, b"unknown-names"), 60 + names / 10)
    took = time.monotonic() - started
    print("the postmaster's copy came %.1f s after the message" % took, flush=True)
    alice = fetch(server.pop3, ALICE, PASSWORD, b"unknown-names")
    check(len(alice) == 1 and b"X-Unknown-Recipients" not in alice[0], "alice gets the message as it was sent")
    # Whatever is still to come has come by the next pass.
    server_log = pelmora_env.wait_for(lambda: server.log().count("has no box here") >= names and server.log(), 30)
    copies = fetch(server.pop3, "postmaster", PM_PASSWORD, b"unknown-names")
    check(len(copies) == 1, "the postmaster box holds one copy (%d)" % len(copies))
    field = b""
    if copies:
        found = re.search(rb"X-Unknown-Recipients:((?:[^\r]|\r\n[ \t])*)\r\n", copies[0])
        field = found.group(1) if found else b""
    listed = set(re.sub(rb"\s", b"", field).split(b","))
    check(listed == {r.encode() for r in recipients[1:]},
          "its X-Unknown-Recipients field names the %d unknown names (%d)" % (names, len(listed)))
    logged = sum(1 for r in recipients[1:] if "<%s> has no box here" % r in (server_log or ""))
    check(logged == names, "the log names each unknown name (%d)" % logged)


def drop_left_work_files(pickup):
    """Work files as a kill during an import leaves them: claimed without a
    message id yet (its ".env" claimed or not), and claimed for an id the
    store never held. Each is to be stored once; the expected forms."""
    out = {}
    for name, env in (("w1.eml.claimed", "w1.eml.claimed-env"), ("w2.eml.claimed", "w2.env"),
                      ("w3.eml.987654.claimed", "w3.eml.987654.claimed-env")):
        tag = "pickup-work-" + name.split(".")[0]
        text = b"Subject: " + tag.encode() + b"\r\nX-W: 1\nbody\r\n"
        with open(os.path.join(pickup, env), "w") as f:
            f.write(ALICE + "\r\n")
        with open(os.path.join(pickup, name + ".part"), "wb") as f:
            f.write(text)
        os.rename(os.path.join(pickup, name + ".part"), os.path.join(pickup, name))
        out[tag] = stored_form(text) + (None,)
    return out


def set_stuck(pickup, stuck):
    """Makes the folder append-only (files may come in, none may be renamed
    or removed) or undoes it; False when this system cannot (it takes root
    and a file system that keeps the attribute)."""
    if os.geteuid() != 0:
        return False
    return subprocess.run(["chattr", "+a" if stuck else "-a", pickup], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def unstick(pickup):
    if os.path.isdir(pickup):
        set_stuck(pickup, False)


def router_pass(server, n):
    """Returns once a router pass that began after the call delivered an SMTP
    message to alice (each SMTP message asks for a pass, which imports the
    pick-up folder before it routes)."""
    before = count(server.pop3, ALICE, PASSWORD)
    smtp_send(server.smtp, [ALICE], [b"Subject: pass-tick-%d\r\n\r\ntick\r\n" % n])
    pelmora_env.wait_for(lambda: count(server.pop3, ALICE, PASSWORD) > before, 60)


def check_stuck_pickup_file(check, server, pickup):
    """A file the server cannot rename or remove: left and logged once over
    several router passes, never stored; stored once when it can be renamed
    again."""
    if not set_stuck(pickup, True):
        print("skipped: a pick-up file the server cannot remove (an append-only folder) cannot be made here")
        return
    names = ["stuck.eml", "stuck.env"]
    staging = tempfile.mkdtemp(prefix="message_text_stuck_", dir=os.path.dirname(pickup))
    try:
        with open(os.path.join(staging, "stuck.env"), "w") as f:
            f.write(ALICE + "\r\n")
        with open(os.path.join(staging, "stuck.eml"), "wb") as f:
            f.write(b"Subject: stuck-once\r\n\r\nstuck\r\n")
        for name in names[::-1]:
            os.rename(os.path.join(staging, name), os.path.join(pickup, name))
        # A file is looked at once it settled (two seconds unchanged); then
        # four more passes.
        pelmora_env.wait_for(lambda: "stuck.eml left in the folder" in server.log(), 30, step=0.2)
        for n in range(4):
            router_pass(server, n)
        logged = server.log().count("stuck.eml left in the folder: it cannot be renamed to claim it")
        stored = len(fetch(server.pop3, ALICE, PASSWORD, b"stuck-once"))
        check(logged == 1 and stored == 0 and sorted(os.listdir(pickup)) == names,
              "a pick-up file the server cannot rename or remove stays, unstored, logged once over 4 router "
              "passes (logged %d times, stored %d times, %s)" % (logged, stored, os.listdir(pickup)))
    finally:
        unstick(pickup)
        shutil.rmtree(staging, ignore_errors=True)
    pelmora_env.wait_for(lambda: not os.listdir(pickup), 60)
    router_pass(server, 4)
    stored = fetch(server.pop3, ALICE, PASSWORD, b"stuck-once")
    check(len(stored) == 1 and not os.listdir(pickup),
          "once it can be renamed it is stored once and the folder is empty (%d, %s)" % (len(stored),
                                                                                     os.listdir(pickup)))


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    pickup_tests = shapes("pickup", True)
    pullwick_tests = shapes("pullwick", True)
    source = Pop3Source([text for _, text in pullwick_tests])
    pickup = tempfile.mkdtemp(prefix="message_text_pickup_")
    server = pelmora_env.Server(
        build, boxes=[("example.test", "alice", PASSWORD), ("example.test", "postmaster", PM_PASSWORD)], imap=True,
        general={"RouteSchedule": 500, "PullwickEnabled": 1, "EnableImport": 1, "ImportPath": pickup + "/"},
        extra={"Schedule": {"UseAllways": 1}})
    with open(os.path.join(server.spool, "Pullwick.dat"), "w", newline="") as f:
        f.write(pullwick_dat(source.port))
    log = ""
    try:
        check(server.start(), "pelmora starts")
        expected = {}
        smtp_tests = shapes("smtp", True)
        answers = smtp_send(server.smtp, [ALICE], [text for _, text in smtp_tests])
        check(all(a.startswith("250") for a in answers), "SMTP takes every message (%s)" %
              [a for a in answers if not a.startswith("250")][:3])
        for tag, text in smtp_tests:
            expected[tag] = stored_form(text) + (b"Received: from client.test ([127.0.0.1]) by example.test",)
        big = b"Subject: big-lf-header\n\r\n" + (b"b" * 78 + b"\r\n") * 4600
        answers = smtp_send(server.smtp, [ALICE], [big])
        check(answers[0].startswith("250"), "a header ended by a bare LF and the line's CR LF, then 360 KB of "
              "body, is taken (%s)" % answers[0])
        expected["big-lf-header"] = stored_form(big) + (b"Received: ",)

        append_tests = shapes("append", False)
        answers = imap_append(server.imap, [text for _, text in append_tests])
        check(all(" OK " in a for a in answers), "APPEND takes every message (%s)" %
              [a for a in answers if " OK " not in a][:3])
        for tag, text in append_tests:
            expected[tag] = stored_form(text) + (None,)
        answers = imap_append(server.imap, [b"Subject: nul\r\n\r\na\0b\r\n"])
        check(answers[0].startswith("p0 BAD") or answers[0].startswith("p0 NO"),
              "APPEND of a literal holding a NUL is refused (%s)" % answers[0])

        for n, (tag, text) in enumerate(pickup_tests):
            with open(os.path.join(pickup, "m%03d.env" % n), "w") as f:
                f.write(ALICE + "\r\n")
            with open(os.path.join(pickup, "m%03d.eml.part" % n), "wb") as f:
                f.write(text)
            os.rename(os.path.join(pickup, "m%03d.eml.part" % n), os.path.join(pickup, "m%03d.eml" % n))
            expected[tag] = stored_form(text) + (None,)
        expected.update(drop_left_work_files(pickup))
        for tag, text in pullwick_tests:
            expected[tag] = stored_form(text) + (b"Received: from 127.0.0.1 by example.test via Pullwick",)

        check(server.wait_delivered(lambda: source.all_deleted() and not os.listdir(pickup), 120),
              "Pullwick fetched every message and the pick-up folder is empty")
        check(pelmora_env.wait_for(lambda: count(server.pop3, ALICE, PASSWORD) >= len(expected), 60),
              "alice's box holds the %d messages" % len(expected))
        check_round_trip(check, server, expected)

        check_addresses(check, server)
        check_helo_bytes(check, server)
        check_nul_search(check, server)
        check_unknown_names(check, server, 300)
        check_stuck_pickup_file(check, server, pickup)
    finally:
        log = server.log()
        stopped = pelmora_env.stop(server.proc) if server.proc else 0
        source.close()
        unstick(pickup)
        shutil.rmtree(pickup, ignore_errors=True)
    shutil.rmtree(server.work, ignore_errors=True)
    if not check.failures:
        log = check_size_limit(check, build)
    pelmora_env.finish(check, stopped, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
