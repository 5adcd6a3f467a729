#!/usr/bin/env python3
"""POP3 on a big box costs what each command reads and changes.

Usage: pop3_login_cost_e2e.py BUILD_FOLDER

pelmora (with the IMAP plug-in, which fills the box: 50 APPENDs, then
COPYs of them into INBOX up to 3,000 messages) serves poplib on 127.0.0.1.
The server's read calls are counted from /proc/PID/io ("syscr", every
thread of the process) around each command:
  - PASS and a QUIT after nothing else make a few hundred read calls at
    most, where a listing of the box makes thousands (each message's rows);
  - the first STAT makes the listing (its reads are counted too, so the
    count is known to see a listing) and answers 3,000 messages;
  - RETR and DELE then work on the listing, and QUIT marks the one read
    and removes the other: the next session's STAT says 2,999;
  - a second session of the box is refused at PASS while the first holds
    it, before and after the first made its listing, and logs in once it
    quit.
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
# A listing reads each message's rows (more than two read calls a message);
# PASS and QUIT read the box's record, the password and the settings.
FEW_READS = 300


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
        check(count == MESSAGES and reads >= MESSAGES,
              "the first STAT makes the listing: %d messages, %d octets, %d read calls" % (count, octets, reads))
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
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
