#!/usr/bin/env python3
"""What one IMAP client may hold of the server: time and memory.

Usage: imap_limits_e2e.py BUILD_FOLDER

pelmora serves IMAP, in plain text and on a TLS port, with its time-outs
set in seconds (section "IMAP": IdleTimeout 4, CommandTimeout 5,
LiteralTimeout 3) and at most 4 sessions per client address
(MaxSessionsPerAddress). Checked:
  - a client that says nothing, or sends half a command, or stops in the
    middle of a literal, or after a 200 KB literal sent at once, gets
    "* BYE" (saying which time-out ended it: idle, or the command's) and
    the close within seconds (the host hands the socket over in blocking
    mode; the session's waits end all the same);
  - a command line, or a literal, trickled a byte every half second ends
    within its time-out as a whole, not a wait per byte;
  - a command word without end (after the tag, after "UID ", and on the
    TLS port) is answered BAD at the line's bound, and one that still goes
    on ends the session with BYE;
  - a FETCH of a 20 MB message to a client that stops reading ends the
    session after the 30 s the server waits for a send, without another
    word after the cut literal;
  - three sessions that declare a 64 MB literal each and send 100 bytes
    of it make the server grow by far less than the 192 MB declared: the
    buffer grows with the bytes that come;
  - a fifth session from one address is refused with a BYE that says why
    (on the TLS port it is closed without a word: plain text there would
    read as a broken handshake), while another address is served, and a
    session that ends makes room at once: its client, connecting again the
    moment it saw the close, is served every time.
Every wait is bounded; only processes started here are signalled.
"""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "demo", "demo"
LITERAL = 64 * 1024 * 1024


class Client:
    def __init__(self, port, source="127.0.0.1", tls=False):
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.settimeout(15)
        self.sock.connect(("127.0.0.1", port))
        if tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            self.sock = context.wrap_socket(self.sock)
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
        """True when the server closes the connection within the bound (of
        pelmora_env's quiet clock)."""
        end = pelmora_env.quiet_seconds() + bound
        while pelmora_env.quiet_seconds() < end:
            self.sock.settimeout(max(0.1, end - pelmora_env.quiet_seconds()))
            try:
                if not self.sock.recv(4096):
                    return True
            except socket.timeout:
                continue
            except OSError:
                return True
        return False

    def close(self):
        self.sock.close()


BIG = 20 * 1024 * 1024
SEND_LIMIT = 30  # seconds the server waits for a client to take what it sends


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    done = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=localhost"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return cert, key


def stalled_fetch(port, result):
    """Logs in as big, asks for its 20 MB message and reads nothing (a small
    receive buffer); result gets the socket and when the FETCH was sent."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(15)
    sock.bind(("127.0.0.20", 0))  # an address of its own: the others' sessions per address are counted
    sock.connect(("127.0.0.1", port))
    f = sock.makefile("rb")
    f.readline()
    sock.sendall(b"l LOGIN big bigpass\r\n")
    while not f.readline().startswith(b"l "):
        pass
    sock.sendall(b"s SELECT INBOX\r\n")
    while not f.readline().startswith(b"s "):
        pass
    sock.sendall(b"f FETCH 1 BODY[]\r\n")
    result["sent"] = time.monotonic()
    result["sock"], result["file"] = sock, f


def check_stalled_fetch(check, server, result):
    """The server gives up the send and closes: the client then reads part
    of the literal and the close, never a reply after the cut literal."""
    if "sock" not in result:
        check(False, "the FETCH of 20 MB was sent")
        return
    said = "closed: the client did not take what the server sent"
    check(pelmora_env.wait_for(lambda: said in server.log(), SEND_LIMIT + 60, 0.5),
          "the server gives up a send the client does not take, and says so in its log")
    gave_up = time.monotonic() - result["sent"]
    sock = result["sock"]
    sock.settimeout(30)
    got = b""
    try:
        while True:
            data = sock.recv(1 << 20)
            if not data:
                break
            got += data
    except OSError:
        pass
    sock.close()
    literal = got.find(b"BODY[] {")
    check(gave_up >= SEND_LIMIT - 2, "only after %d s without progress (%.0f s)" % (SEND_LIMIT, gave_up))
    check(literal >= 0 and len(got) < literal + BIG, "the client got part of the literal (%d bytes) and then the close"
          % len(got))
    tail = got[literal:]
    check(b"\r\nf " not in tail and b"Internal server failure" not in tail and b"* BYE" not in tail,
          "and no word after the cut literal: %r" % tail[-80:])


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    folder = tempfile.mkdtemp(prefix="pelmora_e2e_limits_")
    cert, key = make_certificate(folder)
    imaps = pelmora_env.free_port()
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD), ("example.test", "big", "bigpass")],
                                imap=True, general={"TLSCertificate": cert, "TLSKey": key}, extra={
        # CommandTimeout leaves a loaded machine time to read a command word up
        # to the line's bound before the command's time runs out, IdleTimeout
        # time to start sending after the greeting.
        "IMAP": {"IdleTimeout": 4, "CommandTimeout": 5, "LiteralTimeout": 3, "MaxSessionsPerAddress": 4},
        "Services\\Service3": {"Type": 5, "Port": imaps, "IP": 0x0100007F, "TLS": 1, "PrimaryDomain": "example.test"},
        "Services\\Service3\\Extention": {"Index": 0}})
    message = os.path.join(folder, "big.eml")
    with open(message, "wb") as f:
        f.write(b"Subject: big\r\n\r\n" + (b"z" * 998 + b"\r\n") * (BIG // 1000))
    server.store("import", "example.test", "big", message)
    try:
        check(server.start() and pelmora_env.wait_listening(imaps, proc=server.proc), "pelmora serves IMAP and IMAPS")
        port = server.imap
        # The stalled FETCH waits out the server's send limit meanwhile.
        stalled = {}
        stalled_fetch(port, stalled)

        # Time, as a whole: a command line or a literal trickled.
        for name, login, first, trickle, bound in (
                ("a command line", False, b"", b"a1 NOOP" + b" " * 30, 7),
                ("a literal", True, b"a2 APPEND INBOX {100}\r\n", b"x" * 100, 10)):
            c = Client(port)
            if login:
                check(c.login(), "%s: logged in" % name)
            else:
                c.line()
            # The quiet clock's seconds (pelmora_env): what a loaded machine
            # keeps the run from a processor counts for neither the bound
            # nor the time taken.
            t0 = pelmora_env.quiet_seconds()
            c.send(first)
            closed = False
            for byte in trickle:
                try:
                    c.send(bytes([byte]))
                except OSError:
                    closed = True
                    break
                if c.closed_within(0.5):
                    closed = True
                    break
                if pelmora_env.quiet_seconds() - t0 > bound + 5:
                    break
            took = pelmora_env.quiet_seconds() - t0
            check(closed and took < bound, "%s trickled a byte every half second ends within its time-out as a "
                  "whole (%.1f s)" % (name, took))
            c.close()

        # A command word without end: BAD at the bound, then BYE. The times
        # are the quiet clock's (pelmora_env).
        piece = b"X" * (64 << 10)
        for name, tls, prefix in (("after the tag", False, b"w1 "), ("after UID", False, b"w1 UID "),
                                  ("on the TLS port", True, b"w1 ")):
            c = Client(imaps if tls else port, tls=tls)
            c.line()
            t0 = pelmora_env.quiet_seconds()
            if tls:
                # A TLS socket is not sent and read by two threads at once:
                # past the bound, then more once the BAD came.
                c.send(prefix + b"X" * (200 << 10))
                bad = c.line(15)
                took = pelmora_env.quiet_seconds() - t0
                _send_quietly(c, b"X" * (200 << 10))
                sender = None
            else:
                # The command's first bytes go at once, the rest from a
                # thread, in pieces made before the first went: the server's
                # CommandTimeout runs from the first byte, and 50 MB made at
                # once takes seconds of a loaded machine (page by page).
                c.send(prefix + b"X" * 1024)
                sender = threading.Thread(target=lambda: _send_quietly(c, piece, 50 << 4), daemon=True)
                sender.start()
                bad = c.line(15)
                took = pelmora_env.quiet_seconds() - t0
            bye = c.line(15)
            check(bad == "w1 BAD Command line too long" and took < 5,
                  "a command word without end %s is answered BAD at the bound (%.1f s, %r)" % (name, took, bad))
            check(bye == "* BYE Command line too long" and c.closed_within(10),
                  "and the session ends as it goes on (%r)" % bye)
            c.close()
            if sender:
                sender.join(30)

        # Time: nothing said, half a command, a literal that stops, the rest
        # of a line after a literal sent at once (the literal's allowance
        # is for its own bytes). The BYE says which time-out ended it.
        idle, command = "* BYE Idle for too long", "* BYE Command not completed in time"
        cases = [("nothing sent", False, b"", None, idle),
                 ("half a command", False, b"a1 NOO", None, command),
                 ("a literal that stops", True, b"a2 APPEND INBOX {100}\r\n" + b"x" * 10, "+ go ahead", command),
                 ("a line after a 200 KB literal", True, b"a3 APPEND INBOX {204800+}\r\n" + b"x" * 204800, None,
                  command)]
        clients = []
        began = pelmora_env.quiet_seconds()
        for name, login, send, first, want in cases:
            c = Client(port)
            if login:
                check(c.login(), "%s: logged in" % name)
            else:
                c.line()
            c.send(send)
            clients.append((name, c, first, want))
        for name, c, first, want in clients:
            if first:
                check(c.line() == first, "%s: %s" % (name, first))
            bye = c.line(10)
            check(bye == want, "%s: the session says goodbye (%r)" % (name, bye))
            check(c.closed_within(10), "%s: and closes the connection" % name)
            c.close()
        took = pelmora_env.quiet_seconds() - began
        check(took < 20, "the time-outs of seconds end the sessions within seconds (%.1f s)" % took)

        # Memory: declared literals are not held before their bytes come.
        before = pelmora_env.resident_kb(server.proc.pid)
        holders = []
        for i in range(3):
            c = Client(port)
            check(c.login(), "literal %d: logged in" % i)
            c.send(("h%d APPEND INBOX {%d}\r\n" % (i, LITERAL)).encode())
            check(c.line() == "+ go ahead", "literal %d: the server asks for the 64 MB" % i)
            c.send(b"x" * 100)
            holders.append(c)
        time.sleep(0.5)
        grown = pelmora_env.resident_kb(server.proc.pid) - before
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
        # On the TLS port the refusal is the close alone, before any byte.
        raw = socket.create_connection(("127.0.0.1", imaps), timeout=10)
        try:
            first = raw.recv(100)
        except OSError:
            first = b""
        raw.close()
        check(first == b"", "on the TLS port a fifth session is closed without a word in plain text (%r)" % first)
        other = Client(port, "127.0.0.2")
        greeting = other.line()
        check(greeting is not None and greeting.startswith("* OK"), "127.0.0.2 is served meanwhile")
        other.close()
        # A session counts until its close: its client, connecting again at
        # once, is served every time.
        refused_again = 0
        for _ in range(20):
            held[0].send(b"z LOGOUT\r\n")
            closed = held[0].closed_within(10)
            held[0].close()
            held[0] = Client(port)
            line = held[0].line()
            if not (closed and line is not None and line.startswith("* OK")):
                refused_again += 1
        check(refused_again == 0, "a session that ends makes room at once: 20 reconnections at the bound, %d refused"
              % refused_again)
        for c in held:
            c.close()
        check(pelmora_env.wait_for(lambda: "refused: it has 4 sessions already" in server.log(), 10, 0.2),
              "the refusal is in the log")
        check_stalled_fetch(check, server, stalled)
    finally:
        log = server.log()
        code = server.close()
        pelmora_env.shutil.rmtree(folder, ignore_errors=True)
    pelmora_env.finish(check, code, log)
    return 0


def _send_quietly(client, data, times=1):
    """Sends data `times` times, until the server closes."""
    try:
        for _ in range(times):
            client.sock.sendall(data)
    except OSError:
        pass


if __name__ == "__main__":
    sys.exit(main())
