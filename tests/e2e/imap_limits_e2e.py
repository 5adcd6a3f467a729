#!/usr/bin/env python3
"""What one IMAP client may hold of the server: time and memory.

Usage: imap_limits_e2e.py BUILD_FOLDER

pelmora serves IMAP with its time-outs set in seconds (section "IMAP":
IdleTimeout 2, CommandTimeout 2, LiteralTimeout 3) and at most 4 sessions
per client address (MaxSessionsPerAddress). Checked:
  - a client that says nothing, or sends half a command, or stops in the
    middle of a literal, gets "* BYE" and the close within seconds (the
    host hands the socket over in blocking mode; the session's waits end
    all the same);
  - three sessions that declare a 64 MB literal each and send 100 bytes
    of it make the server grow by far less than the 192 MB declared: the
    buffer grows with the bytes that come;
  - a fifth session from one address is refused with a BYE that says why,
    while another address is served, and a session that ends makes room.
Every wait is bounded; only processes started here are signalled.
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "demo", "demo"
LITERAL = 64 * 1024 * 1024


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Client:
    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.settimeout(15)
        self.sock.connect(("127.0.0.1", port))
        self.f = self.sock.makefile("rb")

    def line(self, bound=15):
        self.sock.settimeout(bound)
        try:
            return self.f.readline().decode("latin-1").rstrip("\r\n")
        except socket.timeout:
            return None

    def send(self, data):
        self.sock.sendall(data)

    def login(self):
        self.line()
        self.send(("l LOGIN %s %s\r\n" % (USER, PASSWORD)).encode())
        while True:
            line = self.line()
            if line is None or line.startswith("l "):
                return line is not None and line.startswith("l OK")

    def closed_within(self, bound):
        """True when the server closes the connection within the bound."""
        end = time.monotonic() + bound
        while time.monotonic() < end:
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            try:
                if not self.sock.recv(4096):
                    return True
            except socket.timeout:
                return False
            except OSError:
                return True
        return False

    def close(self):
        self.sock.close()


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True, extra={
        "IMAP": {"IdleTimeout": 2, "CommandTimeout": 2, "LiteralTimeout": 3, "MaxSessionsPerAddress": 4}})
    try:
        check(server.start(), "pelmora serves IMAP")
        port = server.imap

        # Time: nothing said, half a command, a literal that stops.
        cases = [("nothing sent", False, b"", None),
                 ("half a command", False, b"a1 NOO", None),
                 ("a literal that stops", True, b"a2 APPEND INBOX {100}\r\n" + b"x" * 10, "+ go ahead")]
        clients = []
        began = time.monotonic()
        for name, login, send, first in cases:
            c = Client(port)
            if login:
                check(c.login(), "%s: logged in" % name)
            else:
                c.line()
            c.send(send)
            clients.append((name, c, first))
        for name, c, first in clients:
            if first:
                check(c.line() == first, "%s: %s" % (name, first))
            bye = c.line(10)
            check(bye == "* BYE Idle for too long", "%s: the session says goodbye (%r)" % (name, bye))
            check(c.closed_within(10), "%s: and closes the connection" % name)
            c.close()
        took = time.monotonic() - began
        check(took < 20, "the time-outs of seconds end the sessions within seconds (%.1f s)" % took)

        # Memory: declared literals are not held before their bytes come.
        before = resident_kb(server.proc.pid)
        holders = []
        for i in range(3):
            c = Client(port)
            check(c.login(), "literal %d: logged in" % i)
            c.send(("h%d APPEND INBOX {%d}\r\n" % (i, LITERAL)).encode())
            check(c.line() == "+ go ahead", "literal %d: the server asks for the 64 MB" % i)
            c.send(b"x" * 100)
            holders.append(c)
        time.sleep(0.5)
        grown = resident_kb(server.proc.pid) - before
        check(grown < 64 * 1024, "three declared 64 MB literals with 100 bytes sent grow the server by %d KB, "
              "not by 192 MB" % grown)
        for c in holders:
            check(c.closed_within(15), "a literal that stops ends its session")
            c.close()

        # Sessions per address (those above end as their clients closed).
        time.sleep(0.5)
        held = []
        for i in range(4):
            c = Client(port)
            greeting = c.line()
            held.append(c)
            check(greeting is not None and greeting.startswith("* OK"), "session %d of 127.0.0.1 is greeted" % (i + 1))
        over = Client(port)
        check(over.line() == "* BYE Too many connections from your address, try again later",
              "a fifth session from 127.0.0.1 is refused with the reason")
        check(over.closed_within(5), "and closed")
        over.close()
        other = Client(port, "127.0.0.2")
        greeting = other.line()
        check(greeting is not None and greeting.startswith("* OK"), "127.0.0.2 is served meanwhile")
        other.close()
        held[0].send(b"z LOGOUT\r\n")
        check(held[0].closed_within(10), "a session logs out")
        held[0].close()
        served = False
        end = time.monotonic() + 10
        while not served and time.monotonic() < end:
            c = Client(port)
            line = c.line()
            c.close()
            served = line is not None and line.startswith("* OK")
            if not served:
                time.sleep(0.2)
        check(served, "the session that ended makes room for another")
        for c in held[1:]:
            c.close()
        check(pelmora_env.wait_for(lambda: "refused: it has 4 sessions already" in server.log(), 10, 0.2),
              "the refusal is in the log")
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
