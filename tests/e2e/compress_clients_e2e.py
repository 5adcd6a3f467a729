#!/usr/bin/env python3
"""The start-up compression of a store with deleted rows completes beside
live clients: an IMAP session idling on its selected Inbox, a POP3 client
polling, SMTP sessions sending and the delivery schedule running.

Usage: compress_clients_e2e.py BUILD_FOLDER [MESSAGES]

A store of MESSAGES messages (default 1,500 for each processor the run may
use, pelmora_env.processors(), at most 12,000) in bench@example.test's
Inbox is made by store-fill; the server deletes a tenth of them over POP3
(DELE, QUIT) and stops cleanly. Its rows are read from the files: the
deleted envelopes and messages, and the live ones. pelmora then starts on
it with the start-up compression (the default), the delivery schedule
always on (Schedule\\UseAllways 1) to a python smart host, and IMAP. So
that the compression begins once every client is in place, this run holds
the store's routing lock (route.lck, byte 0, as another instance's routing
pass does) until then: the compression waits for it. Meanwhile an IMAP
session logs in, selects the Inbox and enters IDLE, a POP3 client logs in,
asks STAT and quits again and again, and SMTP sessions send messages to
the box and to a remote address. Checked:
  - the compression ends within its bound, packing Msgs4 and MsgsEnv4 (the
    log says each was compressed, none is left for a later run), and its
    log states how long any session waited for a table (printed); no
    session waited longer than the bound the store states (15 s), nor did
    a client's command (printed: the longest POP3 round, SMTP message and
    IDLE news);
  - the IMAP session stays in IDLE throughout, is told of the new mail and
    ends IDLE with OK;
  - after the clean stop, no row of a message deleted before the start is
    left in Msgs4 or MsgsEnv4, every live message's rows are there, POP3
    shows every live message and every one the load delivered, and every
    index passes vaultry-cdxcheck.
Every wait is bounded; only processes started here are signalled.
"""
import fcntl
import os
import poplib
import re
import shutil
import smtplib
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "bench@example.test", "bench"
REMOTE = "far@far.test"
COMPRESSED = "The compression of the message store ended"
WAIT_BOUND_MS = 15000  # store/table_share.h: kTableOpenWaitMostMs


def message_ids(spool, table):
    """(deleted, live) sets of the MSGID of the table's rows."""
    with open(os.path.join(spool, table + ".dbf"), "rb") as f:
        data = f.read()
    count, length, width = struct.unpack_from("<IHH", data, 4)
    at, size = pelmora_env.field_place(data, "MSGID")
    deleted, live = set(), set()
    for i in range(count):
        row = data[length + i * width:length + (i + 1) * width]
        if len(row) < width:
            break
        (deleted if row[0:1] == b"*" else live).add(row[at:at + size].decode().strip())
    return deleted, live


class Imap:
    """A raw IMAP session: lines read with a bound."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.buf = b""
        self.tag = 0

    def line(self, bound=60):
        end = time.monotonic() + bound
        while b"\r\n" not in self.buf:
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("closed")
            self.buf += chunk
        text, self.buf = self.buf.split(b"\r\n", 1)
        return text.decode(errors="replace")

    def command(self, text):
        self.tag += 1
        tag = "c%d" % self.tag
        self.sock.sendall(("%s %s\r\n" % (tag, text)).encode())
        lines = []
        while True:
            got = self.line()
            lines.append(got)
            if got.startswith(tag + " "):
                return lines


class Clients:
    """The POP3 poller and the SMTP senders, each round timed."""

    def __init__(self, server, senders):
        self.server = server
        self.stopping = False
        self.lock = threading.Lock()
        self.pop3_rounds = []
        self.smtp_sends = []
        self.sent_local = []
        self.failures = []
        self.threads = [threading.Thread(target=self.poll, daemon=True)]
        self.threads += [threading.Thread(target=self.send, args=(n,), daemon=True) for n in range(senders)]
        for t in self.threads:
            t.start()

    def poll(self):
        end = time.monotonic() + 600
        while not self.stopping and time.monotonic() < end:
            t = time.monotonic()
            try:
                pop = poplib.POP3("127.0.0.1", self.server.pop3, timeout=60)
                pop.user(USER)
                pop.pass_(PASSWORD)
                pop.stat()
                pop.quit()
                with self.lock:
                    self.pop3_rounds.append(time.monotonic() - t)
            except (OSError, poplib.error_proto) as e:
                with self.lock:
                    self.failures.append("POP3: %s" % e)
            time.sleep(0.2)

    def send(self, n):
        end = time.monotonic() + 600
        number = 0
        while not self.stopping and time.monotonic() < end:
            try:
                with smtplib.SMTP("127.0.0.1", self.server.smtp, timeout=60) as smtp:
                    for _ in range(5):
                        if self.stopping:
                            break
                        number += 1
                        mid = "c%d-%d" % (n, number)
                        rcpts = [USER] if number % 2 else [USER, REMOTE]
                        t = time.monotonic()
                        smtp.sendmail("far@far.test", rcpts, ("From: far@far.test\r\nTo: %s\r\nSubject: %s\r\n"
                                                              "X-Load-Id: %s\r\n\r\nload\r\n" %
                                                              (", ".join(rcpts), mid, mid)).encode())
                        with self.lock:
                            self.smtp_sends.append(time.monotonic() - t)
                            self.sent_local.append(mid)
            except (OSError, smtplib.SMTPException) as e:
                with self.lock:
                    self.failures.append("SMTP: %s" % e)
                time.sleep(0.1)

    def stop(self):
        self.stopping = True
        for t in self.threads:
            t.join(120)


def main():
    build = os.path.abspath(sys.argv[1])
    cpus = pelmora_env.processors()
    messages = int(sys.argv[2]) if len(sys.argv) > 2 else min(12000, 1500 * cpus)
    deletions = messages // 10
    check = pelmora_env.Checks()
    host = pelmora_env.SmtpHost()
    server = pelmora_env.Server(build, imap=True,
                                extra={"Delivery": {"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": host.port},
                                       "Schedule": {"UseAllways": 1}})
    clients = None
    lock_fd = None
    log = ""
    try:
        filled = tempfile.mkdtemp(prefix="compress_clients_")
        try:
            subprocess.run([os.path.join(build, "store", "store-fill"), os.path.join(filled, "store"),
                            str(messages)], check=True, stderr=subprocess.DEVNULL, timeout=1800)
            shutil.rmtree(server.spool)
            shutil.copytree(os.path.join(filled, "store"), server.spool)
        finally:
            shutil.rmtree(filled, ignore_errors=True)
        check(server.start(bound=120), "pelmora starts on the store of %d messages" % messages)
        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=600)
        pop.user(USER)
        pop.pass_(PASSWORD)
        for n in range(1, deletions + 1):
            pop.dele(n)
        check(pop.quit().startswith(b"+OK"), "POP3 deletes %d of them" % deletions)
        check(pelmora_env.stop(server.proc, bound=300) == 0, "the server stops cleanly after the deletions")
        server.proc = None
        gone_msgs, live_msgs = message_ids(server.spool, "Msgs4")
        gone_envs, live_envs = message_ids(server.spool, "MsgsEnv4")
        check(len(gone_envs) == deletions and len(live_envs) == messages - deletions,
              "the envelope table holds %d deleted rows beside %d live ones (%d, %d)" %
              (deletions, messages - deletions, len(gone_envs), len(live_envs)))

        # The routing lock held: the compression waits until the clients are in place.
        lock_fd = os.open(os.path.join(server.spool, "route.lck"), os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.lockf(lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
        mark = len(server.log())
        check(server.start(bound=120), "pelmora starts again, with the compression")
        imap = Imap(server.imap)
        imap.line()
        imap.command("LOGIN %s %s" % (USER, PASSWORD))
        selected = imap.command("SELECT INBOX")
        check(selected[-1].split()[1] == "OK", "the IMAP session selects the Inbox (%s)" % selected[-1])
        imap.sock.sendall(b"i1 IDLE\r\n")
        check(imap.line().startswith("+"), "the IMAP session idles")
        clients = Clients(server, senders=max(1, min(4, cpus)))
        time.sleep(1.0)
        os.close(lock_fd)
        lock_fd = None
        began = time.monotonic()
        ended = pelmora_env.wait_for(lambda: COMPRESSED in server.log()[mark:], 600, step=0.1)
        took = time.monotonic() - began
        # News of the new mail reaches the idling session (an EXISTS within its bound).
        news = []
        try:
            while not news or not any("EXISTS" in n for n in news):
                news.append(imap.line(bound=30))
        except OSError:
            pass
        clients.stop()
        imap.sock.sendall(b"DONE\r\n")
        idle_end = [imap.line() for _ in range(1)]
        while not idle_end[-1].startswith("i1 "):
            idle_end.append(imap.line())
        imap.command("LOGOUT")
        log = server.log()[mark:]
        check(ended, "the compression ends beside the clients (%.1f s after the lock went)" % took)
        left = [line for line in log.splitlines() if "left for a later run" in line]
        check(not left, "no table is left for a later run (%s)" % left[:2])
        packed = [line for line in log.splitlines() if re.search(r"The table \S+/(Msgs4|MsgsEnv4) was compressed",
                                                                 line)]
        check(len(packed) == 2, "Msgs4 and MsgsEnv4 are compressed (%s)" % packed)
        waits = [int(n) for n in re.findall(r"waited for it, the longest (\d+) ms", log)]
        print("sessions' waits stated by the compression: %s; the longest %d ms" % (
            [line.split("; ", 1)[-1] for line in packed], max(waits) if waits else 0), flush=True)
        check(all(w <= WAIT_BOUND_MS for w in waits), "no session waited longer than %d ms (%s)" %
              (WAIT_BOUND_MS, waits))
        print("longest POP3 round %.2f s (%d rounds), SMTP message %.2f s (%d messages)" % (
            max(clients.pop3_rounds or [0]), len(clients.pop3_rounds), max(clients.smtp_sends or [0]),
            len(clients.smtp_sends)), flush=True)
        check(clients.pop3_rounds and clients.smtp_sends, "the POP3 client polled and the SMTP sessions sent")
        check(not clients.failures, "no client failed (%s)" % clients.failures[:3])
        check(max(clients.pop3_rounds + clients.smtp_sends or [0]) < WAIT_BOUND_MS / 1000 + 10,
              "no client's round waited past the stated bound")
        check(any("EXISTS" in n for n in news), "the idling session is told of the new mail (%s)" % news[-3:])
        check(idle_end[-1].startswith("i1 OK"), "DONE ends IDLE with OK (%s)" % idle_end[-1])
        sent = set(clients.sent_local)

        def delivered():
            shown = set()
            for message in pelmora_env.mailbox(USER, PASSWORD, server.pop3):
                m = re.search(rb"X-Load-Id: (\S+)", message)
                if m:
                    shown.add(m.group(1).decode())
            return sent <= shown
        check(server.wait_delivered(delivered, 120), "every message the load sent reaches the box")
        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=120)
        pop.user(USER)
        pop.pass_(PASSWORD)
        count = pop.stat()[0]
        pop.quit()
        check(count == messages - deletions + len(sent), "POP3 shows every live message and the load's (%d, want %d)"
              % (count, messages - deletions + len(sent)))
        code = pelmora_env.stop(server.proc, bound=300)
        server.proc = None
        check(code == 0, "the server stops cleanly (%r)" % code)
        for table, gone, live in (("Msgs4", gone_msgs, live_msgs), ("MsgsEnv4", gone_envs, live_envs)):
            deleted_now, live_now = message_ids(server.spool, table)
            back = (gone - live) & (deleted_now | live_now)
            missing = live - live_now
            check(not back, "%s holds no row of a message deleted before the start (%d: %s)" %
                  (table, len(back), sorted(back)[:3]))
            check(not missing, "%s keeps every live message's row (%d missing: %s)" %
                  (table, len(missing), sorted(missing)[:3]))
        indexes, bad = pelmora_env.index_faults(build, server.spool)
        check(indexes and not bad, "every index passes the check (%s)" % bad)
    finally:
        if clients is not None:
            clients.stop()
        if lock_fd is not None:
            os.close(lock_fd)
        host.close()
        log = log or server.log()
        server.close()
    if check.failures:
        print("--- log ---\n" + log[-8000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
