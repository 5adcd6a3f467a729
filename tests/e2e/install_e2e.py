#!/usr/bin/env python3
"""The installed programs run as a server.

Usage: install_e2e.py BUILD_FOLDER

`cmake --install` puts the build into a temporary prefix; the installed
pelmora then runs on a fresh settings file and store, and:
  - it serves SMTP and POP3 (swaks-like smtplib in, poplib out);
  - the notice templates are installed beside it, and a message its smart
    host keeps refusing for now (451) returns to the sender with the text
    of the installed "DSN.tpl" and the host's reply;
  - `pelmora -Service` writes a unit that names the installed program, its
    folder as the working folder, Restart=on-failure and the settings file;
    a unit folder it cannot write fails with exit 1 and the reason.
Every wait is bounded; only processes started here are signalled.
"""
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "install-secret"


class LaterHost(pelmora_env.ScriptedPeer):
    """A smart host that answers every recipient "try again later"."""

    def session(self, conn):
        f = conn.makefile("rb")

        def reply(text):
            conn.sendall((text + "\r\n").encode())

        reply("220 later.host.test ESMTP")
        while True:
            line = f.readline()
            if not line:
                return
            word = line[:4].decode("latin-1").upper()
            if word in ("HELO", "EHLO", "MAIL", "RSET", "NOOP"):
                reply("250 OK")
            elif word == "RCPT":
                reply("451 4.3.2 Please try again later, we are busy")
            elif word == "QUIT":
                reply("221 bye")
                return
            else:
                reply("503 no")


def main():
    build = os.path.abspath(sys.argv[1])
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    prefix = tempfile.mkdtemp(prefix="pelmora_e2e_prefix_")
    host = LaterHost()
    server = None
    log = ""
    try:
        r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        check(r.returncode == 0, "cmake --install into a temporary prefix (%s)" % r.stdout[-500:])
        bin_folder = os.path.join(prefix, "bin")
        program_folder = os.path.join(prefix, "lib", "corvane")
        for name in ("pelmora", "pelmora-settings", "vaultry-store", "renwick"):
            check(os.access(os.path.join(bin_folder, name), os.X_OK), "bin/%s is installed" % name)
        for name in ("libvaultry.so", "libimap.so", "DSN.tpl", "fatalrtn.tpl", "warndelv.tpl", "list_reject.tpl",
                     "list_moderate.tpl", "list_error.tpl", "LServeCmdError.tpl", "LServeRecip.tpl"):
            check(os.path.exists(os.path.join(program_folder, name)), "lib/corvane/%s is installed" % name)
        with open(os.path.join(program_folder, "DSN.tpl"), "rb") as f:
            dsn_text = [line for line in f.read().splitlines() if line and not line.startswith(b"#")]

        server = pelmora_env.Server(
            build, bin=bin_folder, boxes=[("example.test", "alice", PASSWORD)],
            general={"RouteSchedule": 500},
            delivery={"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": host.port, "ReturnToSender": 1,
                      "ReturnToSenderMethod": 1, "ReturnToSenderDays": 0, "ReturnToSenderWarnDays": 5},
            extra={"Schedule": {"UseAllways": 1}})
        check(server.start(), "the installed pelmora serves SMTP and POP3")
        smtp = smtplib.SMTP("127.0.0.1", server.smtp, timeout=60)
        smtp.sendmail("x@far.test", ["alice@example.test"],
                      b"From: x@far.test\r\nTo: alice@example.test\r\nSubject: installed in\r\n\r\nHello\r\n")
        smtp.login("alice@example.test", PASSWORD)
        smtp.sendmail("alice@example.test", ["later@far.test"],
                      b"From: alice@example.test\r\nTo: later@far.test\r\nSubject: installed out\r\n\r\nHi\r\n")
        smtp.quit()
        got = pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("alice@example.test", PASSWORD,
                                                                            server.pop3)
                                            if b"Subject: installed in" in m], 60)
        check(len(got) == 1, "a message sent to alice is fetched by POP3")

        def returned():
            return [m for m in pelmora_env.mailbox("alice@example.test", PASSWORD, server.pop3)
                    if b"later@far.test" in m and b"Action: failed" in m]
        got = server.wait_delivered(returned, 120, step=1)
        check(len(got) == 1, "the refused message returns to alice")
        if got:
            body = got[0].replace(b"\r\n", b"\n")
            wording = [line for line in dsn_text[1:] if b"$" not in line]
            check(wording and all(line in body for line in wording),
                  "the notice carries the installed DSN.tpl's text")
            check(b"Diagnostic-Code: smtp; 451 4.3.2 Please try again later" in body,
                  "the notice carries the smart host's reply")

        # The service unit of the installed program.
        units = os.path.join(server.work, "units")
        os.mkdir(units)
        env = dict(server.env, CORVANE_UNIT_DIR=units)
        r = subprocess.run([os.path.join(bin_folder, "pelmora"), "-Service"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=60)
        unit_path = os.path.join(units, "zQZCorvane.service")
        unit = open(unit_path).read() if os.path.exists(unit_path) else ""
        installed = os.path.realpath(os.path.join(program_folder, "pelmora"))
        check(r.returncode == 0 and "ExecStart=%s\n" % installed in unit,
              "pelmora -Service writes a unit naming the installed program (%s)" % r.stdout.strip())
        check("WorkingDirectory=%s\n" % os.path.dirname(installed) in unit and "Restart=on-failure\n" in unit and
              "Environment=CORVANE_REGISTRY=%s\n" % server.registry in unit,
              "the unit has a working folder, restarts on failure and names the settings file")
        subprocess.run([os.path.join(bin_folder, "pelmora"), "-NoService"], env=env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env["CORVANE_UNIT_DIR"] = os.path.join(units, "missing")
        r = subprocess.run([os.path.join(bin_folder, "pelmora"), "-Service"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=60)
        check(r.returncode == 1 and "No such file or directory" in r.stdout,
              "a unit folder that cannot be written fails with exit 1 and the reason (%s)" % r.stdout.strip())
    finally:
        if server is not None:
            log = server.log()
            code = server.close()
            check(code == 0, "the installed server stopped cleanly")
        host.close()
        shutil.rmtree(prefix, ignore_errors=True)
    if failures:
        print("--- server log ---\n" + log[-6000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
