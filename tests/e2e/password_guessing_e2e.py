#!/usr/bin/env python3
"""Password guessing from one address, over many connections at once.

Usage: password_guessing_e2e.py BUILD_FOLDER

pelmora serves SMTP, POP3 and IMAP on 127.0.0.1. Twenty connections from
127.0.0.1 guess at once for a few seconds: ten by SMTP AUTH PLAIN, five by
POP3 USER and PASS, five by IMAP LOGIN, each sending its next guess as soon
as the last one is answered. The server counts the address's attempts
across connections and protocols: five go at once, and each further one
gets a turn of its own, 1, 2, 4, 8 and then 15 s after the one before
(at most 12 password checks in the first minute, 4 in each minute after);
an attempt whose turn is further off than a session waits is answered "try
again later" without a check. So within the first SECONDS seconds at most
CHECKS_BOUND guesses are checked (6 at once, then after 1 and 3 s). Then
the automation library, in a process of its own, is refused even the right
administrator password while the address's turn is not due, and a
connection from 127.0.0.2 is not slowed at all.
Every wait is bounded; only processes started here are signalled.
"""
import base64
import hashlib
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "alice@example.test", "alice-secret"
ADMIN_PASSWORD = "admin-secret"
SECONDS = 6.0
# Checks made within the first SECONDS seconds: 6 at once, then at 1 and 3 s.
CHECKS_BOUND = 8


class Guesser(threading.Thread):
    """One connection that guesses until the deadline; counts the answers
    that come from a password check and those that say "try later"."""

    def __init__(self, kind, port, deadline):
        super().__init__(daemon=True)
        self.kind, self.port, self.deadline = kind, port, deadline
        self.checked = self.later = 0
        self.error = None

    def run(self):
        try:
            self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=2)
            self.f = self.sock.makefile("rb")
            self.greet()
            n = 0
            while time.monotonic() < self.deadline:
                n += 1
                answer = self.guess("wrong-%d" % n)
                if answer is None or time.monotonic() >= self.deadline:
                    break
                if self.is_later(answer):
                    self.later += 1
                else:
                    self.checked += 1
        except (OSError, ValueError) as e:
            if time.monotonic() < self.deadline:
                self.error = "%s: %s" % (self.kind, e)
        finally:
            try:
                self.sock.close()
            except (OSError, AttributeError):
                pass

    def line(self):
        # An answer still out at the deadline is not counted.
        self.sock.settimeout(max(0.05, self.deadline - time.monotonic()))
        try:
            return self.f.readline().decode("latin-1")
        except socket.timeout:
            return None

    def greet(self):
        self.sock.settimeout(10)
        self.f.readline()
        if self.kind == "smtp":
            self.sock.sendall(b"EHLO guess.test\r\n")
            while True:
                line = self.f.readline()
                if not line or line[3:4] != b"-":
                    break

    def guess(self, password):
        if self.kind == "smtp":
            token = base64.b64encode(("\0%s\0%s" % (USER, password)).encode()).decode()
            self.sock.sendall(("AUTH PLAIN %s\r\n" % token).encode())
            return self.line()
        if self.kind == "pop3":
            self.sock.sendall(("USER %s\r\n" % USER).encode())
            if self.line() is None:
                return None
            self.sock.sendall(("PASS %s\r\n" % password).encode())
            return self.line()
        self.sock.sendall(("a LOGIN %s %s\r\n" % (USER, password)).encode())
        while True:
            line = self.line()
            if line is None or line.startswith("a "):
                return line

    def is_later(self, answer):
        return answer.startswith("454") or "[SYS/TEMP]" in answer or "[UNAVAILABLE]" in answer


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)], imap=True,
                                general={"Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest()})
    try:
        check(server.start(), "pelmora serves SMTP, POP3 and IMAP")
        began = time.monotonic()
        deadline = began + SECONDS
        guessers = ([Guesser("smtp", server.smtp, deadline) for _ in range(10)] +
                    [Guesser("pop3", server.pop3, deadline) for _ in range(5)] +
                    [Guesser("imap", server.imap, deadline) for _ in range(5)])
        for g in guessers:
            g.start()
        for g in guessers:
            g.join(SECONDS + 15)
        checked = sum(g.checked for g in guessers)
        later = sum(g.later for g in guessers)
        errors = [g.error for g in guessers if g.error]
        print("checked %d, told to try later %d, per protocol %s" % (checked, later, {
            kind: sum(g.checked for g in guessers if g.kind == kind) for kind in ("smtp", "pop3", "imap")}))
        check(not errors, "every connection guessed until the end: %s" % errors[:3])
        check(checked <= CHECKS_BOUND,
              "20 connections had at most %d guesses checked in %.0f s (%d): the address is slowed, not each "
              "connection" % (CHECKS_BOUND, SECONDS, checked))
        check(checked >= 5, "the first guesses are checked at once (%d)" % checked)
        check(later > 0, "guesses beyond the turns are answered \"try again later\" (%d)" % later)

        # The automation library counts with the sessions: the turn of this
        # machine's address is not due, so even the right password is refused.
        library = os.path.join(build, "automation", "libardentix.so")
        tool = os.path.join(build, "automation", "ardentix-call")
        env = server.env
        registered = subprocess.run([tool, "-RegServer", library], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=60)
        check(registered.returncode == 0, "the automation library registers itself")
        login = subprocess.run([tool, "s = new Ardentix.PelmoraSession",
                                "s.Authorization Administrator " + ADMIN_PASSWORD],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check("s.Authorization: S_FALSE" in login.stdout,
              "the automation library's login waits for the address's turn too: " + login.stdout.strip()[-200:])

        # Another address is not slowed.
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", server.pop3))
        f = s.makefile("rb")
        f.readline()
        s.sendall(("USER %s\r\n" % USER).encode())
        f.readline()
        took = pelmora_env.quiet_seconds()
        s.sendall(("PASS %s\r\n" % PASSWORD).encode())
        answer = f.readline()
        took = pelmora_env.quiet_seconds() - took
        s.close()
        check(answer.startswith(b"+OK") and took < 2,
              "a login from 127.0.0.2 is served at once (%s, %.1f s)" % (answer.strip(), took))
        check("too many failed logins from that address" in server.log(),
              "the log says why attempts were not checked")
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
