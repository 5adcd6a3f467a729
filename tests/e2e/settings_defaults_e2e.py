#!/usr/bin/env python3
"""The defaults the running server uses are those pelmora-settings shows.

Usage: settings_defaults_e2e.py BUILD_FOLDER

pelmora runs with CORVANE_SETTINGS_TRACE naming a file, into which it
writes every setting it reads with the default its reader uses when the
value is missing. The settings file holds only the store folder, the
primary domain and the three services' Type, Port and IP, so nearly
everything is read at its default. The server greets, takes and routes a
message, serves it by POP3 and IMAP, delivers one to a remote domain
through a scripted smart host and runs a few passes; then every value it
read is held against `pelmora-settings effective`: each must be listed
there, and a number read at its default must show that very default (a
reader that works its default out itself is traced with "own" and not
compared).
Every wait is bounded; only processes started here are signalled.
"""
import imaplib
import os
import re
import smtplib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "demo", "demo"


class SmartHost(pelmora_env.ScriptedPeer):
    """Takes every message."""

    def __init__(self):
        self.count = 0
        super().__init__()

    def session(self, conn):
        f = conn.makefile("rb")
        conn.sendall(b"220 sink.test ESMTP\r\n")
        while True:
            line = f.readline()
            if not line:
                return
            word = line[:4].upper()
            if word == b"DATA":
                conn.sendall(b"354 go on\r\n")
                while f.readline().rstrip(b"\r\n") != b".":
                    pass
                with self.lock:
                    self.count += 1
                conn.sendall(b"250 OK\r\n")
            elif word == b"QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"250 OK\r\n")


def pattern_of(section):
    """The catalogue's section of a concrete one: numbers become "#"."""
    section = re.sub(r"(Service|Pullwick)\d+", r"\1#", section)
    return re.sub(r"^Providers\\[^\\]+", r"Providers\\*", section)


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    host = SmartHost()
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True,
                                general={"RouteSchedule": 500},
                                delivery={"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": host.port},
                                extra={"Schedule": {"UseAllways": 1}})
    trace = os.path.join(server.work, "settings-trace.txt")
    server.env["CORVANE_SETTINGS_TRACE"] = trace
    try:
        check(server.start(), "pelmora starts with its reads traced")
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
            smtp.login(USER + "@example.test", PASSWORD)
            smtp.sendmail("demo@example.test", ["demo@example.test"], b"Subject: here\r\n\r\nlocal\r\n")
            smtp.sendmail("demo@example.test", ["far@far.test"], b"Subject: there\r\n\r\nremote\r\n")
        got = pelmora_env.wait_for(lambda: pelmora_env.mailbox(USER, PASSWORD, server.pop3), 60)
        check(len(got) == 1, "the local message is routed and fetched by POP3")
        imap = imaplib.IMAP4("127.0.0.1", server.imap, timeout=30)
        imap.login(USER, PASSWORD)
        imap.select("INBOX")
        check(imap.fetch("1", "(RFC822)")[0] == "OK", "and by IMAP")
        imap.logout()
        check(pelmora_env.wait_for(lambda: host.count >= 1, 90), "the remote message is delivered")
        passes = server.log().count("Routing pass ends")
        pelmora_env.wait_for(lambda: server.log().count("Routing pass ends") >= passes + 2, 20, 0.2)
    finally:
        code = server.proc.poll() if server.proc else None
        log = server.log()
        stopped = pelmora_env.stop(server.proc) if server.proc else 0
        host.close()
    check(code is None and stopped == 0, "the server ran throughout and stopped cleanly")

    effective = subprocess.run([os.path.join(build, "core", "pelmora-settings"), "effective"], env=server.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    check(effective.returncode == 0, "pelmora-settings effective runs")
    shown = {}  # (section pattern, name) lower case -> default text
    for line in effective.stdout.splitlines():
        m = re.match(r"^(.*)\\([^\\=]+) = (.*) \((default(?:; none set)?|set; default (.*))\)$", line)
        if not m:
            continue
        section, name = pattern_of(m.group(1)), m.group(2)
        default = m.group(5) if m.group(4).startswith("set") else m.group(3)
        shown[(section.lower(), name.lower())] = "" if default == "none" else default
    reads = []
    try:
        with open(trace) as f:
            reads = [line.rstrip("\n").split("\t") for line in f if line.count("\t") == 4]
    except OSError:
        pass
    check(len(reads) > 50, "the server traced its reads (%d)" % len(reads))
    unlisted, differing, compared = [], [], 0
    for section, name, kind, default, where in reads:
        key = (pattern_of(section).lower(), name.lower())
        if key not in shown:
            key = (pattern_of(section).lower(), re.sub(r"\d+$", "#", name).lower())
        if key not in shown:
            key = (pattern_of(section).lower(), "*")  # a name of the server's own: a box's id
        if key not in shown:
            unlisted.append("%s\\%s" % (section, name))
            continue
        if where != "default" or kind != "number" or default == "own" or not re.fullmatch(r"-?\d+", shown[key]):
            continue
        compared += 1
        wanted = int(shown[key]) & 0xFFFFFFFF
        if int(default) != wanted:
            differing.append("%s\\%s: the server uses %s, pelmora-settings shows %s" % (section, name, default,
                                                                                        shown[key]))
    check(not unlisted, "every value the server read is listed by pelmora-settings effective: %s" % sorted(set(unlisted)))
    check(compared > 30, "numbers read at their default were compared (%d)" % compared)
    check(not differing, "every default the server used is the one the tool shows: %s" % differing)
    pelmora_env.shutil.rmtree(server.work, ignore_errors=True)
    if check.failures:
        print("--- server log ---\n" + log[-3000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
