"""IMAP end to end: pelmora with the IMAP plug-in of the build on a free
port of 127.0.0.1, and real clients talking to it: python's imaplib (LOGIN
and AUTHENTICATE CRAM-MD5), curl (imap://) and hostile input (a wrong
password, an unknown user, an oversized literal, a 100 KB line, random
bytes) after which the server keeps serving.

Usage: imap_e2e.py BUILD_DIR
"""
import imaplib
import os
import random
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "demo", "demo"
failures = []
passes = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)


def raw_session(port, payload, bound=10.0):
    """Greeting and everything answered to payload, up to the tagged end."""
    with socket.create_connection(("127.0.0.1", port), timeout=bound) as s:
        f = s.makefile("rb")
        greeting = f.readline()
        s.sendall(payload)
        lines = []
        while True:
            line = f.readline()
            if not line:
                break
            lines.append(line)
            if line.startswith(b"Z "):
                break
        return greeting, lines


def imaplib_login(port, cram=False):
    m = imaplib.IMAP4("127.0.0.1", port, timeout=10)
    if cram:
        m.login_cram_md5(USER, PASSWORD)
    else:
        m.login(USER, PASSWORD)
    return m


def main():
    build = sys.argv[1]
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True)
    try:
        check(server.start(), "pelmora starts with the IMAP plug-in listening")
        port = server.imap

        m = imaplib.IMAP4("127.0.0.1", port, timeout=10)
        check(m.welcome.startswith(b"* OK"), "imaplib sees the greeting")
        check("IMAP4REV1" in m.capabilities and "AUTH=CRAM-MD5" in m.capabilities, "CAPABILITY lists IMAP4rev1 and CRAM-MD5")
        typ, _ = m.login(USER, PASSWORD)
        check(typ == "OK", "imaplib LOGIN as the demo user")
        typ, _ = m.logout()
        check(typ == "BYE", "imaplib LOGOUT")

        m = imaplib_login(port, cram=True)
        check(m.state == "AUTH", "imaplib AUTHENTICATE CRAM-MD5")
        m.logout()

        m = imaplib.IMAP4("127.0.0.1", port, timeout=10)
        try:
            m.login(USER, "wrong")
            check(False, "a wrong password is refused")
        except imaplib.IMAP4.error as e:
            check("Account invalid" in str(e), "a wrong password is refused with NO")
        try:
            m.login("nobody@example.test", PASSWORD)
            check(False, "an unknown user is refused")
        except imaplib.IMAP4.error:
            check(True, "an unknown user is refused")
        m.login(USER, PASSWORD)
        check(m.state == "AUTH", "a login after failed ones succeeds")
        m.logout()

        out = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "--user", USER + ":" + PASSWORD,
                              "imap://127.0.0.1:%d" % port, "-X", "CAPABILITY"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(out.returncode == 0 and "IMAP4rev1" in out.stdout, "curl logs in and runs CAPABILITY: " + out.stderr.strip())
        out = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "--login-options", "AUTH=CRAM-MD5",
                              "--user", USER + ":" + PASSWORD, "imap://127.0.0.1:%d" % port, "-X", "NOOP"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(out.returncode == 0, "curl logs in by CRAM-MD5: " + out.stderr.strip())

        _, lines = raw_session(port, b"a LOGIN {100000000}\r\nZ NOOP\r\n")
        check(lines and lines[0].startswith(b"a BAD") and lines[-1].startswith(b"Z OK"),
              "an oversized literal is refused before its bytes and the session stays in step")
        _, lines = raw_session(port, b"a LOGIN " + b"x" * 100000 + b" y\r\nZ NOOP\r\n")
        check(lines and lines[0].startswith(b"a BAD") and lines[-1].startswith(b"Z OK"), "a 100 KB line gets BAD")
        rnd = random.Random(7)
        junk = bytes(rnd.randrange(256) for _ in range(20000)).replace(b"\r", b"").replace(b"\n", b"")
        _, lines = raw_session(port, junk + b"\r\nZ NOOP\r\n")
        check(lines and lines[-1].startswith(b"Z OK"), "random bytes get a clean answer")

        m = imaplib_login(port)
        check(m.noop()[0] == "OK", "the server still serves after all that")
        m.logout()
    finally:
        code = server.close()
        check(code == 0, "pelmora stops cleanly")
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
