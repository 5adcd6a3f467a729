"""The flood page of a Remote console against a running server: the page is
worked without a display by console-flood-drive (the same models the window
shows), which reaches the running pelmora's flood detector through the
server's control channel, never a table of its own.
  - Before: three connections at once from 127.0.0.4 are all greeted.
  - The page sets the threshold to 2: the server keeps it (its "dosip.dat"
    says 2), and the third connection at once from 127.0.0.5 is refused
    without a greeting; 127.0.0.5 stays refused while 127.0.0.6 is greeted.
  - The page lists 127.0.0.5 among the held addresses; releasing it there
    lets 127.0.0.5 in again.
  - An exempt range for 127.0.0.7 added on the page: three connections at
    once from 127.0.0.7 are greeted, while 127.0.0.8 is refused at its third.
  - With the server stopped, the page says so and changes nothing.
Every wait is bounded; only processes started here are signalled.

Usage: console_flood_e2e.py BUILD_DIR (exit 77: the drive tool is missing)
"""
import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

check = pelmora_env.Checks()


def open_session(port, source):
    """A connection from the source address: (socket, greeting line); the
    line is b"" when the server closed it without a greeting."""
    sock = socket.socket()
    sock.settimeout(20)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    try:
        line = sock.recv(512)
    except (ConnectionResetError, socket.timeout):
        line = b""
    return sock, line


def greeted_at_once(port, source, count):
    """Opens `count` connections from the source, each held open while the
    next is made; the greeted flags, in order."""
    held, greeted = [], []
    try:
        for _ in range(count):
            sock, line = open_session(port, source)
            held.append(sock)
            greeted.append(line.startswith(b"220"))
    finally:
        for sock in held:
            try:
                sock.sendall(b"QUIT\r\n")
                sock.recv(512)
            except OSError:
                pass
            sock.close()
        # The sessions end after their reply; the detector counts them until
        # then (a retry here could pass the threshold and block the address).
        time.sleep(0.5)
    return greeted


def greeted_alone(port, source):
    return greeted_at_once(port, source, 1) == [True]


def drive(tool, env, *args):
    done = subprocess.run([tool] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=60)
    if done.stderr:
        print(done.stderr.strip())
    return done.returncode, done.stdout


def stored_threshold(spool):
    """The connection limit in the server's "dosip.dat" (version, time-out,
    connection limit, failure limit, then the records), or None."""
    try:
        with open(os.path.join(spool, "dosip.dat"), "rb") as f:
            head = f.read(16)
    except OSError:
        return None
    return struct.unpack("<4i", head)[2] if len(head) == 16 else None


def main():
    build = sys.argv[1]
    tool = os.path.join(build, "tests", "e2e", "console-flood-drive")
    if not os.path.exists(tool):
        print("skipped: the drive tool is missing")
        return 77
    server = pelmora_env.Server(build)
    env = dict(server.env)
    try:
        check(server.start(), "the server listens on 127.0.0.1")
        port = server.smtp

        check(greeted_at_once(port, "127.0.0.4", 3) == [True, True, True],
              "before: three connections at once from 127.0.0.4 are greeted")
        code, shown = drive(tool, env, "show")
        check(code == 0 and "threshold 100" in shown.splitlines(),
              "the page shows the running detector's threshold 100 (%d %r)" % (code, shown))

        code, _ = drive(tool, env, "threshold", "2")
        check(code == 0, "the page takes the threshold 2 and closes with OK")
        check(stored_threshold(server.spool) == 2, "the server keeps the threshold in its dosip.dat")
        greeted = greeted_at_once(port, "127.0.0.5", 3)
        check(greeted == [True, True, False],
              "after: the third connection at once from 127.0.0.5 is refused (%r)" % greeted)
        check(not greeted_alone(port, "127.0.0.5"), "127.0.0.5 stays refused, even alone")
        check(greeted_alone(port, "127.0.0.6"), "127.0.0.6 is still greeted")

        code, shown = drive(tool, env, "show")
        held = [line for line in shown.splitlines() if line.startswith("blocked 127.0.0.5 ")]
        check(code == 0 and len(held) == 1, "the page lists 127.0.0.5 as held (%r)" % shown)
        code, _ = drive(tool, env, "release", "127.0.0.5")
        check(code == 0, "the page releases 127.0.0.5 and closes with OK")
        check(greeted_alone(port, "127.0.0.5"), "a released 127.0.0.5 is greeted again")
        code, shown = drive(tool, env, "show")
        check(not any(line.startswith("blocked 127.0.0.5 ") for line in shown.splitlines()),
              "the page no longer lists 127.0.0.5")

        code, _ = drive(tool, env, "exempt", "127.0.0.7", "127.0.0.7")
        check(code == 0, "the page adds the exempt range of 127.0.0.7 and closes with OK")
        check(greeted_at_once(port, "127.0.0.7", 3) == [True, True, True],
              "three connections at once from the exempt 127.0.0.7 are greeted")
        check(greeted_at_once(port, "127.0.0.8", 3) == [True, True, False],
              "127.0.0.8, not exempt, is refused at its third")
        code, shown = drive(tool, env, "show")
        check("exempt 127.0.0.7 127.0.0.7" in shown.splitlines(), "the page lists the exempt range")
        check(stored_threshold(server.spool) == 2, "the threshold the server keeps is still 2")

        check(pelmora_env.stop(server.proc) == 0, "the server stops")
        server.proc = None
        code, _ = drive(tool, env, "threshold", "50")
        check(code == 3, "without the server the page says so (%d)" % code)
        check(stored_threshold(server.spool) == 2, "and nothing wrote the server's dosip.dat")
    finally:
        if check.failures:
            print(server.log()[-4000:])
        server.close()
    print("%d failed" % len(check.failures))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
