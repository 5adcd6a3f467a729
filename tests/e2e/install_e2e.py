#!/usr/bin/env python3
"""The installed programs run as a server.

Usage: install_e2e.py BUILD_FOLDER

`cmake --install` puts the build into a temporary prefix; the installed
pelmora then runs on a fresh settings file and store, and:
  - it serves SMTP and POP3 (swaks-like smtplib in, poplib out);
  - the notice and digest templates are installed beside it, and a message its smart
    host keeps refusing for now (451) returns to the sender with the text
    of the installed "DSN.tpl" and the host's reply; the console's data
    files ("antispam.dat", "mime_type.dat", "checklist.txt") are beside it;
  - `pelmora -Service` writes a unit that names the installed program, its
    folder as the working folder, Restart=on-failure and the settings file;
    a unit folder it cannot write fails with exit 1 and the reason;
  - the README's install settings, run as written (with this run's prefix,
    folders and ports, on 127.0.0.1), keep the log: a start refused
    because a configured service cannot listen leaves its reason in
    pelmora.log in the store folder.
Every wait is bounded; only processes started here are signalled.
"""
import os
import re
import shutil
import socket
import smtplib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "install-secret"
HERE = os.path.dirname(os.path.abspath(__file__))


def install_settings_lines(readme):
    """The settings commands of the README's section "Install on a server"."""
    with open(readme) as f:
        text = f.read()
    section = text.split("\n## Install on a server\n", 1)[-1].split("\n## ", 1)[0]
    return [line.strip() for line in section.splitlines() if re.match(r"^    (S=|\$S set )", line)]


def readme_settings_keep_the_log(check, build, bin_folder):
    """The README's settings commands with this run's prefix, folders and
    ports; then a service that cannot listen: the reason is in the log."""
    lines = install_settings_lines(os.path.join(HERE, "..", "..", "README.md"))
    check(any("LogToFile --dword 1" in line for line in lines) and any("SpoolDir" in line for line in lines),
          "the README's install settings name the store folder and keep the log: %r" % lines)
    work = tempfile.mkdtemp(prefix="pelmora_e2e_readme_install_")
    registry = os.path.join(work, "corvane.reg")
    store = os.path.join(work, "store") + "/"
    prefix = os.path.dirname(bin_folder)
    ports = {"25": pelmora_env.free_port(), "110": pelmora_env.free_port()}
    script = []
    for line in lines:
        line = line.replace("sudo ", "env ").replace("/etc/corvane.reg", registry).replace("/opt/corvane", prefix)
        line = line.replace("/var/lib/corvane/", store)
        line = re.sub(r"Port --dword (\d+)$", lambda m: "Port --dword %d" % ports.get(m.group(1), 0), line)
        script.append(line)
    # This run listens on the loopback only.
    script += ["$S set 'Services\\Service0' IP 127.0.0.1", "$S set 'Services\\Service1' IP 127.0.0.1"]
    r = subprocess.run(["sh", "-e", "-c", "\n".join(script)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=60)
    check(r.returncode == 0, "the README's settings commands run, ports %r (%s)" % (ports, r.stdout.strip()[-300:]))
    # The SMTP port is taken: the start is refused.
    holder = socket.socket()
    holder.bind(("127.0.0.1", ports["25"]))
    holder.listen(1)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM")}
    env["CORVANE_REGISTRY"] = registry
    try:
        done = subprocess.run([os.path.join(bin_folder, "pelmora")], env=env, cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        code, err = done.returncode, done.stderr
    except subprocess.TimeoutExpired:
        code, err = None, "(still running after 60 s)"
    finally:
        holder.close()
    log_path = os.path.join(store, "pelmora.log")
    log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
    said = [line for line in log.splitlines() if "Cannot open port %d for the SMTP server" % ports["25"] in line]
    check(code not in (0, None) and said and "configured service(s) cannot be opened" in log,
          "a service that cannot listen refuses the start (exit %s) with its reason in %s: %r %r" %
          (code, log_path, said, err.strip()[-300:]))
    shutil.rmtree(work, ignore_errors=True)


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
                     "list_moderate.tpl", "list_error.tpl", "LServeCmdError.tpl", "LServeRecip.tpl",
                     "PDIGEST.tpl", "DDIGEST.tpl", "antispam.dat", "mime_type.dat", "checklist.txt"):
            check(os.path.exists(os.path.join(program_folder, name)), "lib/corvane/%s is installed" % name)
        # The console's block-list catalogue: lines of a name, a text, a
        # link, a zone and the answers that count.
        with open(os.path.join(program_folder, "antispam.dat")) as f:
            lists = [line.split(",") for line in f.read().splitlines() if line and not line.startswith("#")]
        check(len(lists) >= 5 and all(len(fields) >= 5 and fields[3] and fields[4].startswith("127.")
                                      for fields in lists),
              "the installed antispam.dat lists %d block lists, each with its zone and answers" % len(lists))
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

        readme_settings_keep_the_log(check, build, bin_folder)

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
