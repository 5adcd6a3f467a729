"""End to end: the upgrade program renwick on stores made by renwick-fixture.

1. An older-generation installation imported with "renwick UPGRADE3"; the
   server then serves a moved message by POP3 (poplib), and a message file
   stored with "vaultry-store STORE import" too.
2. The server started on a store of the previous layout ends at once and
   starts renwick (found through App Paths), which asks before it changes
   anything and, unanswered, leaves the store as it was; "renwick UPGRADE42
   --yes" upgrades it in place and the server serves the mail.
3. The command line: a wrong option, and No to the backup question.
Usage: upgrade_e2e.py BUILD_DIR
"""
import os
import poplib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pelmora_env import free_port, mailbox, registry_text, stop, wait_listening  # noqa: E402

# One imported message holds a 70000-byte line; poplib stops at 2048.
poplib._MAXLINE = 1 << 20

BUILD = os.path.abspath(sys.argv[1])
RENWICK = os.path.join(BUILD, "upgrade", "renwick")
FIXTURE = os.path.join(BUILD, "upgrade", "renwick-fixture")
SETTINGS = os.path.join(BUILD, "core", "pelmora-settings")
PELMORA = os.path.join(BUILD, "app", "pelmora")
# renwick in the terminal: without a display its window does not open.
TERMINAL_ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
APP_PATHS = "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pelmora.exe]\n"


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def run(args, env, cwd, bound=120):
    return subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=bound)


def settings(env, *args):
    subprocess.run([SETTINGS] + list(args), env=env, check=True, stdout=subprocess.DEVNULL)


def serve(env, cwd, pop3, smtp):
    """pelmora on the settings of env, listening on the two ports."""
    settings(env, "set", "Services\\Service0", "Type", "--dword", "1")
    settings(env, "set", "Services\\Service0", "Port", "--dword", str(pop3))
    settings(env, "set", "Services\\Service0", "IP", "--dword", "0x0100007F")
    settings(env, "set", "Services\\Service1", "Type", "--dword", "2")
    settings(env, "set", "Services\\Service1", "Port", "--dword", str(smtp))
    settings(env, "set", "Services\\Service1", "IP", "--dword", "0x0100007F")
    proc = subprocess.Popen([PELMORA], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    check(wait_listening(pop3, proc=proc), "pelmora listens on POP3")
    return proc


def import_and_serve(work):
    env = dict(TERMINAL_ENV, CORVANE_REGISTRY=os.path.join(work, "corvane.reg"))
    old, store = os.path.join(work, "old"), os.path.join(work, "store") + "/"
    check(run([FIXTURE, "old", old], env, work).returncode == 0, "the old installation is made")
    done = run([RENWICK, "UPGRADE3", "--old", old, "--new", store, "--yes"], env, work)
    check(done.returncode == 0, "the import succeeds:\n" + done.stdout)
    check("Importing message: " in done.stdout, "progress is shown")
    with open(os.path.join(work, "report.txt")) as f:
        report = f.read()
    check("Message Store import successful!" in report, "the report says so")
    pop3, smtp = free_port(), free_port()
    proc = serve(env, work, pop3, smtp)
    try:
        mail = mailbox("alice@example.test", "secret", pop3)
        check(len(mail) == 2, "alice has her two messages, got %d" % len(mail))
        check(b"Subject: Hello Alice" in mail[0] and b"Dear Alice," in mail[0], "the moved message is whole")
        # A message file stored with vaultry-store goes where POP3 reads.
        message = os.path.join(work, "late.eml")
        with open(message, "w") as f:
            f.write("From: late@far.test\r\nSubject: stored by hand\r\n\r\nlate\r\n")
        subprocess.run([os.path.join(BUILD, "store", "vaultry-store"), store, "import", "example.test", "alice",
                        message], env=env, check=True, stdout=subprocess.DEVNULL)
        mail = mailbox("alice@example.test", "secret", pop3)
        check(len(mail) == 3 and b"Subject: stored by hand" in mail[2], "POP3 shows the stored message")
    finally:
        check(stop(proc) == 0, "pelmora ends cleanly")


def previous_layout_road(work):
    env = dict(TERMINAL_ENV, CORVANE_REGISTRY=os.path.join(work, "corvane.reg"))
    store = os.path.join(work, "store") + "/"
    with open(env["CORVANE_REGISTRY"], "w") as f:
        # The program folder, where pelmora looks for renwick, is where
        # renwick was built.
        f.write(registry_text({"General": {"SpoolDir": store, "LogToFile": 1}}) + APP_PATHS +
                '@="pelmora"\n"Path"="%s/"\n\n' % os.path.join(BUILD, "upgrade"))
    check(run([FIXTURE, "previous", store], env, work).returncode == 0, "the previous-layout store is made")
    pop3, smtp = free_port(), free_port()
    settings(env, "set", "Services\\Service0", "Type", "--dword", "1")
    settings(env, "set", "Services\\Service0", "Port", "--dword", str(pop3))
    proc = subprocess.Popen([PELMORA], env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        stop(proc)
        raise AssertionError("pelmora does not end on a store of the previous layout")
    with open(os.path.join(store, "pelmora.log"), errors="replace") as f:
        log = f.read()
    check("The upgrade program was started" in log and "UPGRADE41" in log, "pelmora starts renwick:\n" + log)
    report = os.path.join(work, "report.txt")
    text = ""
    end = time.monotonic() + 60
    while "Nothing was changed." not in text and time.monotonic() < end:
        time.sleep(0.1)
        if os.path.exists(report):
            with open(report) as f:
                text = f.read()
    check("Nothing was changed." in text, "renwick ran and, unanswered, changed nothing:\n" + text)
    done = run([RENWICK, "UPGRADE42", "--yes"], env, work)
    check(done.returncode == 0, "the in-place upgrade succeeds:\n" + done.stdout)
    check("\tUpdating record: " in done.stdout, "the record counter is shown")
    subprocess.run([os.path.join(BUILD, "store", "vaultry-store"), store, "set-password", "example.test", "alice",
                    "apw"], env=env, check=True, stdout=subprocess.DEVNULL)
    proc = serve(env, work, pop3, smtp)
    try:
        mail = mailbox("alice@example.test", "apw", pop3)
        check(len(mail) == 2, "alice's mail moved into her Inbox, got %d" % len(mail))
        check(b"Subject: first" in mail[0], "the message is whole")
    finally:
        check(stop(proc) == 0, "pelmora ends cleanly")
    again = run([RENWICK, "UPGRADE42", "--yes"], env, work)
    check(again.returncode == 3 and "already compatible" in again.stdout, "a second run has nothing to do")


def command_line(work):
    env = dict(TERMINAL_ENV, CORVANE_REGISTRY=os.path.join(work, "corvane.reg"))
    wrong = run([RENWICK, "--bogus"], env, work)
    check(wrong.returncode == 4 and "usage" in wrong.stdout, "a wrong option is refused")
    store = os.path.join(work, "store") + "/"
    check(run([FIXTURE, "previous", store], env, work).returncode == 0, "store made")
    proc = subprocess.Popen([RENWICK, "UPGRADE42", "--old", store, "--new", store], env=env, cwd=work,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, _ = proc.communicate("n\n", timeout=60)
    check(proc.returncode == 3 and "Nothing was changed." in out, "No to the backup question:\n" + out)


def main():
    for step in (import_and_serve, previous_layout_road, command_line):
        work = tempfile.mkdtemp(prefix="renwick_e2e_")
        try:
            step(work)
            print("ok", step.__name__)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("3 passed, 0 failed")


if __name__ == "__main__":
    main()
