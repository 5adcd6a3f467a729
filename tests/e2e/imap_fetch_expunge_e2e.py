"""Messages expunged by another process while FETCHes read them: two
server processes on one store, each with the IMAP plug-in. Two sessions of
the first read the whole folder at once (`FETCH 1:* (UID BODY.PEEK[])`,
so that one takes what the other's read keeps open) while a session of the
second expunges messages in small batches. Every message a reader gets is
whole, byte for byte; a message gone before it was read is left out and
the FETCH ends in NO, never BYE, never a header alone or a cut body; the
sessions go on.

Usage: imap_fetch_expunge_e2e.py BUILD_DIR
"""
import os
import re
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402
from imap_raw import RawImap  # noqa: E402

USER, PASSWORD = "demo", "demo"
MESSAGES, ROUNDS, BATCH = 240, 3, 4
check = pelmora_env.Checks()


def message(n):
    head = "From: sender%d@example.org\r\nTo: demo@example.test\r\nSubject: message %d\r\n\r\n" % (n, n)
    line = ("line of message %d " % n).ljust(76, "x") + "\r\n"
    return (head + line * (60 + n % 40)).encode()


def fill(port, count):
    """APPENDs the messages at once."""
    c = RawImap(port, timeout=120)
    assert c.login(USER, PASSWORD)
    done = c.append_all("INBOX", [message(n) for n in range(count)])
    c.command("LOGOUT")
    c.close()
    return done


def read_all(port, go, out):
    c = RawImap(port, timeout=120)
    assert c.login(USER, PASSWORD)
    c.select("INBOX")
    go.wait(30)
    tagged, untagged = c.command("FETCH 1:* (UID BODY.PEEK[])")
    noop, _ = c.command("NOOP")
    out.append((tagged, untagged, noop))
    c.command("LOGOUT")
    c.close()


def expunge_some(port, go, share):
    """Expunges every `share`-th message, BATCH at a time from the end."""
    c = RawImap(port, timeout=120)
    assert c.login(USER, PASSWORD)
    _, untagged = c.select("INBOX")
    exists = max(int(u.split()[0]) for u in untagged if u.endswith(b" EXISTS"))
    doomed = list(range(exists, 0, -share))
    go.set()
    for at in range(0, len(doomed), BATCH):
        batch = ",".join(str(n) for n in doomed[at:at + BATCH])
        c.command("STORE %s +FLAGS.SILENT (\\Deleted)" % batch)
        tagged, _ = c.command("EXPUNGE")
        assert tagged.startswith(b"OK"), tagged
    c.command("LOGOUT")
    c.close()
    return len(doomed)


def check_reader(round_number, tagged, untagged, noop):
    whole, wrong = 0, []
    for u in untagged:
        m = re.match(rb"\d+ FETCH \(UID \d+ BODY\[\] \{(\d+)\}\r\n", u)
        if not m:
            # Flags another session changed are reported as they stand.
            if b" FETCH " in u[:20] and not re.match(rb"\d+ FETCH \(FLAGS \([^)]*\)\)$", u):
                wrong.append(u[:80])
            continue
        data = u[m.end():m.end() + int(m.group(1))]
        subject = re.search(rb"Subject: message (\d+)\r\n", data)
        # A message whose flags the expunging session changed before the
        # FETCH began (its \Deleted) has them reported after its text.
        rest = u[m.end() + len(data):]
        if subject and data == message(int(subject.group(1))) and \
                (rest == b")" or re.fullmatch(rb" FLAGS \([^)]*\)\)", rest)):
            whole += 1
        else:
            wrong.append(u[:80] + b" ... " + u[-60:])
    check(not wrong, "round %d: every message read is whole (%d), none cut: %r" % (round_number, whole, wrong[:3]))
    check(tagged.startswith(b"OK") or (tagged.startswith(b"NO") and b"no longer exist" in tagged),
          "round %d: the FETCH ends in OK or NO for messages gone: %r" % (round_number, tagged))
    check(noop.startswith(b"OK"), "round %d: the session goes on: %r" % (round_number, noop))
    return whole


def main():
    build = sys.argv[1]
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True)
    second_imap = pelmora_env.free_port()
    second = pelmora_env.Instance(server, "second", extra={
        "Providers\\IMAP": {"Name": "IMAP Server", "Type": 1, "ServiceType": 5, "DefaultServicePort": 143,
                            "DLL": os.path.join(build, "imap", "libimap.so")},
        "Services\\Service2": {"Type": 5, "Port": second_imap, "IP": 0x0100007F, "PrimaryDomain": server.domain}})
    try:
        check(server.start(), "pelmora starts with the IMAP plug-in")
        check(second.start() and pelmora_env.wait_listening(second_imap, proc=second.proc),
              "a second instance on the same store serves IMAP")
        check(fill(server.imap, MESSAGES) == MESSAGES, "%d messages appended" % MESSAGES)
        for r in range(1, ROUNDS + 1):
            go, out = threading.Event(), []
            readers = [threading.Thread(target=read_all, args=(server.imap, go, out)) for _ in range(2)]
            for t in readers:
                t.start()
            try:
                gone = expunge_some(second_imap, go, 4)
            finally:
                go.set()
                for t in readers:
                    t.join(120)
            check(len(out) == 2, "round %d: both readers answered (%d messages expunged meanwhile)" % (r, gone))
            for tagged, untagged, noop in out:
                check_reader(r, tagged, untagged, noop)
        c = RawImap(server.imap)
        c.login(USER, PASSWORD)
        c.select("INBOX")
        tagged, untagged = c.command("FETCH 1:* (UID BODY.PEEK[])")
        check(tagged.startswith(b"OK"), "after the rounds every message left reads: %r" % tagged)
        check_reader(ROUNDS + 1, tagged, untagged, c.command("NOOP")[0])
        c.close()
    except (OSError, AssertionError, socket.timeout) as e:
        check(False, "the run: %r" % (e,))
    finally:
        log = server.log()
        check(second.stop() == 0, "the second instance stopped cleanly")
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
