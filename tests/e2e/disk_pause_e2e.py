#!/usr/bin/env python3
"""A full disk pauses the server, which says so, and resumes at once.

Usage: disk_pause_e2e.py BUILD_FOLDER

The store lies on a small tmpfs of its own: the run mounts it in a mount
namespace of its own (and, without root, a user namespace whose root it
is), so nothing of the machine is touched. pelmora serves SMTP, POP3 and
IMAP with the disk watchdog pausing it under 2 MB free. A file fills the
disk: an SMTP, a POP3 and an IMAP session open at that moment are told
(421, -ERR, * BYE with the reason) before their close; while paused, SMTP answers 421, POP3
-ERR and IMAP * BYE, each saying that the disk is nearly full, before
closing; the postmaster is warned of the low space, once. The file goes:
within a couple of seconds every service greets again (not only after the
delivery scheduler's next round, half a minute later). WarnPostmaster
cleared by the settings tool is taken by the running server within
seconds (it says so), and the disk filling again warns nobody.
Every wait is bounded; only processes started here are signalled.
"""
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

DISK_MB = 24
PAUSE_KB = 2048
REASON = "the disk of the message store is nearly full"


NO_WARNING = "The postmaster is no longer warned when free disk space runs low"


def warnings(server):
    """The low disk space notices in the store (from the mail daemon)."""
    return sum(1 for line in server.store("messages").splitlines() if "mail-daemon@" in line)


def first_line(port):
    """The server's first line on a new connection, or "" when it closed
    without one."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.settimeout(5)
            return s.makefile("rb").readline().decode("latin-1").rstrip("\r\n")
    except OSError:
        return ""


def main():
    build = os.path.abspath(sys.argv[1])
    pelmora_env.in_namespaces(os.path.abspath(__file__), ["--mount", "--propagation", "private"],
                              "the store needs a small tmpfs of its own")
    check = pelmora_env.Checks()
    disk = tempfile.mkdtemp(prefix="pelmora_e2e_disk_")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % DISK_MB, "tmpfs", disk],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if mounted.returncode != 0:
        print("FAIL a tmpfs cannot be mounted here: " + mounted.stdout.strip())
        return 1
    server = None
    filler = os.path.join(disk, "filler")
    try:
        # The postmaster is warned under twice the pause's free space.
        server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")], imap=True, general={
            "CheckFreeSpace": 1, "ShutDownServices": 1, "ShutServiceAmt": PAUSE_KB,
            "WarnPostmaster": 1, "WarnPostmasterAmt": 2 * PAUSE_KB})
        # The store moves onto the small disk before the server first starts.
        store = os.path.join(disk, "store") + "/"
        subprocess.run(["cp", "-a", server.spool, store], check=True)
        with open(server.registry) as f:
            text = f.read()
        with open(server.registry, "w") as f:
            f.write(text.replace(server.spool, store))
        server.spool = store
        check(server.start(), "pelmora starts on a store of a small disk")
        check(first_line(server.smtp).startswith("220"), "SMTP greets while the disk has room")

        # Sessions open when the pause begins are told before their close.
        open_smtp = socket.create_connection(("127.0.0.1", server.smtp), timeout=10)
        open_smtp_lines = open_smtp.makefile("rb")
        open_smtp_lines.readline()
        open_pop3 = socket.create_connection(("127.0.0.1", server.pop3), timeout=10)
        open_pop3_lines = open_pop3.makefile("rb")
        open_pop3_lines.readline()
        open_imap = socket.create_connection(("127.0.0.1", server.imap), timeout=10)
        open_imap_lines = open_imap.makefile("rb")
        open_imap_lines.readline()

        st = os.statvfs(disk)
        room = st.f_bavail * st.f_frsize - (PAUSE_KB // 2) * 1024
        with open(filler, "wb") as f:
            f.write(b"\0" * room)
        check(pelmora_env.wait_for(lambda: "the server is paused" in server.log(), 10, 0.1),
              "the watchdog pauses the server when the disk fills")
        check(pelmora_env.wait_for(lambda: warnings(server) == 1, 10, 0.2),
              "the postmaster is warned of the low disk space, once (%d)" % warnings(server))
        told = open_smtp_lines.readline().decode("latin-1").rstrip("\r\n")
        check(told.startswith("421") and REASON in told and open_smtp_lines.readline() == b"",
              "an SMTP session open at the pause is told 421 with the reason, then closed: %r" % told)
        told = open_pop3_lines.readline().decode("latin-1").rstrip("\r\n")
        check(told.startswith("-ERR") and REASON in told and open_pop3_lines.readline() == b"",
              "a POP3 session open at the pause is told -ERR with the reason, then closed: %r" % told)
        told = open_imap_lines.readline().decode("latin-1").rstrip("\r\n")
        check(told.startswith("* BYE") and REASON in told and open_imap_lines.readline() == b"",
              "an IMAP session open at the pause is told * BYE with the reason, then closed: %r" % told)
        open_smtp.close()
        open_pop3.close()
        open_imap.close()
        smtp = first_line(server.smtp)
        check(smtp.startswith("421") and REASON in smtp, "while paused SMTP answers 421 with the reason: %r" % smtp)
        pop3 = first_line(server.pop3)
        check(pop3.startswith("-ERR") and REASON in pop3, "while paused POP3 answers -ERR with the reason: %r" % pop3)
        imap = first_line(server.imap)
        check(imap.startswith("* BYE") and REASON in imap, "while paused IMAP says BYE with the reason: %r" % imap)

        os.remove(filler)
        freed = pelmora_env.quiet_seconds()
        greeted = pelmora_env.wait_for(lambda: first_line(server.smtp).startswith("220"), 15, 0.2)
        took = pelmora_env.quiet_seconds() - freed
        check(greeted and took < 5, "SMTP greets again within seconds of the room coming back (%.1f s)" % took)
        check(first_line(server.pop3).startswith("+OK"), "POP3 greets again")
        check(first_line(server.imap).startswith("* OK"), "IMAP greets again")
        check("the server resumes" in server.log(), "the log says that the server resumes")

        # WarnPostmaster cleared while the server runs, by the settings tool:
        # the running server takes it within seconds, and the disk filling
        # again warns nobody.
        tool = os.path.join(build, "core", "pelmora-settings")
        check(subprocess.run([tool, "set", "General", "WarnPostmaster", "0"], env=server.env).returncode == 0,
              "pelmora-settings clears WarnPostmaster")
        check(pelmora_env.wait_for(lambda: NO_WARNING in server.log(), 15, 0.2),
              "the running server takes it without a restart and says so")
        with open(filler, "wb") as f:
            f.write(b"\0" * room)
        check(pelmora_env.wait_for(lambda: server.log().count("the server is paused") >= 2, 10, 0.1),
              "the disk filling again pauses the server again")
        check(warnings(server) == 1, "and the postmaster is not warned again (%d warnings)" % warnings(server))
        os.remove(filler)
    finally:
        log = server.log() if server else ""
        code = server.close() if server else 0
        subprocess.run(["umount", disk])
        os.rmdir(disk)
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
