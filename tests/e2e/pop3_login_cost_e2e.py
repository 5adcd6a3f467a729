#!/usr/bin/env python3
"""POP3 on a big box costs what each command reads and changes.

Usage: pop3_login_cost_e2e.py BUILD_FOLDER

pelmora (with the IMAP plug-in, which fills the box: 50 APPENDs, then
COPYs of them into INBOX up to 3,000 messages) serves poplib on 127.0.0.1.
The server's read calls are counted from /proc/PID/io ("syscr", every
thread of the process) around each command:
  - PASS and a QUIT after nothing else make a few hundred read calls at
    most;
  - the first STAT makes the listing in a few large reads (the sizes and
    ids of 3,000 messages in far fewer read calls than messages) and
    answers 3,000 messages;
  - RETR and DELE then work on the listing, and QUIT marks the one read
    and removes the other: the next session's STAT says 2,999;
  - a second session of the box is refused at PASS while the first holds
    it, before and after the first made its listing, and logs in once it
    quit;
  - a wrong password is answered as a failed login ("-ERR [AUTH] ...",
    RFC 3206), which CAPA announces (AUTH-RESP-CODE);
  - while a session holds its listing, an IMAP session expunges one of
    its messages and appends one: the listing stays as it was (numbers,
    sizes, ids), the expunged message cannot be retrieved, every other is
    sent with the size LIST gave, and the next session lists the box as it
    is now;
  - the server's resident memory after three more sessions that list the
    box is what it was before them: a listing's memory goes back.
Every wait is bounded; only processes started here are signalled.
"""
import os
import poplib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402
from imap_raw import RawImap  # noqa: E402

USER, PASSWORD = "demo", "demo"
ADDRESS = "demo@example.test"
MESSAGES = 3000
# PASS and QUIT read the box's record, the password and the settings; a
# listing reads the index's leaves and the rows in large reads.
FEW_READS = 300
# What three sessions listing the box may leave behind in the server.
MEMORY_KEPT_KB = 1024


def fill(port, messages):
    c = RawImap(port, timeout=120)
    assert c.login(USER, PASSWORD)
    for i in range(50):
        tagged, _ = c.command("APPEND INBOX {}", [("From: fill@example.org\r\nSubject: fill %d\r\n\r\nbody %d\r\n"
                                                   % (i, i)).encode()])
        assert tagged.startswith(b"OK"), tagged
    c.select("INBOX")
    have = 50
    while have < messages:
        step = min(have, messages - have)
        tagged, _ = c.command("COPY 1:%d INBOX" % step)
        assert tagged.startswith(b"OK"), tagged
        have += step
        c.command("NOOP")
    c.command("LOGOUT")
    c.close()


def read_calls(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("syscr:"):
                return int(line.split()[1])
    return 0


def counted(pid, action):
    """The action's result and the server's read calls meanwhile."""
    before = read_calls(pid)
    result = action()
    return result, read_calls(pid) - before


def listing_session(port):
    """A session that lists the box (STAT, LIST, UIDL) and quits."""
    pop = poplib.POP3("127.0.0.1", port, timeout=60)
    pop.user(ADDRESS)
    pop.pass_(PASSWORD)
    count = pop.stat()[0]
    pop.list()
    pop.uidl()
    pop.quit()
    return count


def second_login(port):
    """The answer to PASS of another session of the box, which then quits."""
    other = poplib.POP3("127.0.0.1", port, timeout=60)
    other.user(ADDRESS)
    try:
        reply = other.pass_(PASSWORD)
    except poplib.error_proto as e:
        reply = e.args[0]
    other.quit()
    return reply


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True)
    log = ""
    try:
        if not check(server.start(), "pelmora serves POP3 and IMAP"):
            return 1
        fill(server.imap, MESSAGES)
        pid = server.proc.pid

        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=60)
        pop.user(ADDRESS)
        reply, reads = counted(pid, lambda: pop.pass_(PASSWORD))
        check(reply.startswith(b"+OK") and reads < FEW_READS,
              "PASS on a box of %d messages: %d read calls (%r)" % (MESSAGES, reads, reply))
        # A second session is refused while the first holds the box, listing or not.
        refused = second_login(server.pop3)
        check(refused.startswith(b"-ERR Unable to lock mailbox"),
              "a second session of the box is refused at PASS before the first's listing: %r" % refused)
        reply, reads = counted(pid, pop.quit)
        check(reply.startswith(b"+OK") and reads < FEW_READS, "QUIT after nothing else: %d read calls" % reads)
        reply = second_login(server.pop3)
        check(reply.startswith(b"+OK"), "a second session logs in once the first quit: %r" % reply)

        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=60)
        pop.user(ADDRESS)
        pop.pass_(PASSWORD)
        (count, octets), reads = counted(pid, pop.stat)
        check(count == MESSAGES and reads < FEW_READS,
              "the first STAT makes the listing in a few reads: %d messages, %d octets, %d read calls"
              % (count, octets, reads))
        refused = second_login(server.pop3)
        check(refused.startswith(b"-ERR Unable to lock mailbox"), "and after it too: %r" % refused)
        _, lines, _ = pop.retr(1)
        check(b"Subject: fill 0" in lines, "RETR 1 sends the first message")
        check(pop.dele(2).startswith(b"+OK"), "DELE 2")
        check(pop.quit().startswith(b"+OK"), "QUIT removes it")

        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=60)
        pop.user(ADDRESS)
        pop.pass_(PASSWORD)
        check(pop.stat()[0] == MESSAGES - 1, "the next session has %d messages" % (MESSAGES - 1))
        pop.quit()

        # A failed login is told as one.
        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=60)
        caps = pop.capa()
        check("AUTH-RESP-CODE" in caps and "RESP-CODES" in caps, "CAPA announces the response codes: %r" % caps)
        pop.user(ADDRESS)
        try:
            reply = pop.pass_("wrong")
        except poplib.error_proto as e:
            reply = e.args[0]
        check(reply.startswith(b"-ERR [AUTH] "), "a wrong password is a failed login: %r" % reply)
        pop.quit()

        # The listing stays as made while an IMAP session expunges one of
        # its messages and appends one.
        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=60)
        pop.user(ADDRESS)
        pop.pass_(PASSWORD)
        _, listing, _ = pop.list()
        _, uids, _ = pop.uidl()
        imap = RawImap(server.imap, timeout=120)
        imap.login(USER, PASSWORD)
        imap.select("INBOX")
        tagged, _ = imap.command("STORE 2 +FLAGS.SILENT (\\Deleted)")
        tagged, _ = imap.command("EXPUNGE")
        check(tagged.startswith(b"OK"), "the IMAP session expunges message 2: %r" % tagged)
        tagged, _ = imap.command("APPEND INBOX {}", [b"From: late@example.org\r\nSubject: late\r\n\r\nlate\r\n"])
        check(tagged.startswith(b"OK"), "and appends one: %r" % tagged)
        imap.command("LOGOUT")
        imap.close()
        check(pop.list()[1] == listing and pop.uidl()[1] == uids, "the listing and its ids stay as they were")
        try:
            reply = pop.retr(2)[0]
        except poplib.error_proto as e:
            reply = e.args[0]
        check(reply.startswith(b"-ERR"), "the expunged message cannot be retrieved: %r" % reply)
        sizes = dict((int(n), int(size)) for n, size in (line.split() for line in listing))
        for n in (1, 3, MESSAGES - 1):
            _, lines, _ = pop.retr(n)
            sent = sum(len(line) + 2 for line in lines)
            check(sent == sizes[n], "RETR %d sends the %d octets LIST gave (%d)" % (n, sizes[n], sent))
        pop.quit()
        check(listing_session(server.pop3) == MESSAGES - 1,
              "the next session lists the box as it is: %d messages" % (MESSAGES - 1))

        # A listing's memory goes back when its session ends.
        listing_session(server.pop3)
        before = pelmora_env.resident_kb(pid)
        for _ in range(3):
            listing_session(server.pop3)
        after = pelmora_env.resident_kb(pid)
        check(after - before < MEMORY_KEPT_KB,
              "three more listings leave %d KB in the server (%d KB before)" % (after - before, before))
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
