"""End to end: the upgrade program renwick on stores made by renwick-fixture.

1. An older-generation installation imported with "renwick UPGRADE3"; the
   server then serves a moved message by POP3 (poplib), and a message file
   stored with "vaultry-store STORE import" too.
2. The server started on a store of the previous layout ends at once,
   saying the store has the previous layout and must be upgraded (not
   repaired), and starts renwick from its own folder (in the build tree,
   the link beside it), which takes the store for one of the previous
   layout and, unanswered, leaves it as it was; "renwick UPGRADE42 --yes"
   upgrades it in place, its tables under the store's names, and the
   server serves the mail. The store as the fixture makes it, and with its
   table files named as a file system blind to letter case may name them:
   in lower case, in upper case, with upper-case extensions, and each file
   of a table in its own case.
3. The command line: a wrong option, and No to the backup question.
The previous-layout store is made once and copied for each road; the
steps run three at a time, each in a folder and on ports of its own; every
wait is bounded by the work waited for (a program's end, its processor
time).
Usage: upgrade_e2e.py BUILD_DIR
"""
import concurrent.futures
import os
import poplib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pelmora_env import (STORE_TABLES, TABLE_NAMINGS, free_port, mailbox, name_store_tables,  # noqa: E402
                         registry_text, run_bounded, stop, store_table_files, wait_listening)

# One imported message holds a 70000-byte line; poplib stops at 2048.
poplib._MAXLINE = 1 << 20

BUILD = os.path.abspath(sys.argv[1])
RENWICK = os.path.join(BUILD, "upgrade", "renwick")
FIXTURE = os.path.join(BUILD, "upgrade", "renwick-fixture")
STORE_TOOL = os.path.join(BUILD, "store", "vaultry-store")
PELMORA = os.path.join(BUILD, "app", "pelmora")
# The processor time one program of a step may use: each needs a few
# seconds at most; more is a loop.
PROCESSOR_BOUND = 60
WORKERS = 3
# renwick in the terminal: without a display its window does not open.
TERMINAL_ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def run(args, env, cwd):
    return run_bounded(args, PROCESSOR_BOUND, env=env, cwd=cwd)


def services(pop3, smtp):
    """The settings of a POP3 and an SMTP service on 127.0.0.1."""
    return {"Services\\Service0": {"Type": 1, "Port": pop3, "IP": 0x0100007F},
            "Services\\Service1": {"Type": 2, "Port": smtp, "IP": 0x0100007F}}


def serve(env, cwd, pop3):
    """pelmora on the settings of env, listening on POP3."""
    proc = subprocess.Popen([PELMORA], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    check(wait_listening(pop3, proc=proc), "pelmora listens on POP3")
    return proc


class PreviousLayoutStore:
    """The previous-layout store of renwick-fixture, made once and copied for each road."""

    def __init__(self, base):
        self.made = os.path.join(base, "previous")
        env = dict(TERMINAL_ENV, CORVANE_REGISTRY=os.path.join(base, "fixture.reg"))
        check(run([FIXTURE, "previous", self.made], env, base).returncode == 0, "the previous-layout store is made")

    def copy_to(self, store):
        shutil.copytree(self.made, store)


def programs_working_in(folder, programs):
    """The processes running one of the programs (by their files) in `folder`."""
    wanted = {os.path.realpath(p) for p in programs}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath("/proc/%s/exe" % pid) in wanted and \
                    os.path.realpath("/proc/%s/cwd" % pid) == os.path.realpath(folder):
                found.append(int(pid))
        except OSError:
            pass
    return found


def import_and_serve(work, _previous):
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
    with open(env["CORVANE_REGISTRY"], "a") as f:
        f.write(registry_text(services(pop3, smtp))[len("REGEDIT4\n\n"):])
    proc = serve(env, work, pop3)
    try:
        mail = mailbox("alice@example.test", "secret", pop3)
        check(len(mail) == 2, "alice has her two messages, got %d" % len(mail))
        check(b"Subject: Hello Alice" in mail[0] and b"Dear Alice," in mail[0], "the moved message is whole")
        # A message file stored with vaultry-store goes where POP3 reads.
        message = os.path.join(work, "late.eml")
        with open(message, "w") as f:
            f.write("From: late@far.test\r\nSubject: stored by hand\r\n\r\nlate\r\n")
        stored = run([STORE_TOOL, store, "import", "example.test", "alice", message], env, work)
        check(stored.returncode == 0, "vaultry-store import: " + stored.stdout)
        mail = mailbox("alice@example.test", "secret", pop3)
        check(len(mail) == 3 and b"Subject: stored by hand" in mail[2], "POP3 shows the stored message")
    finally:
        check(stop(proc) == 0, "pelmora ends cleanly")


def previous_layout_road(work, previous, naming=None):
    env = dict(TERMINAL_ENV, CORVANE_REGISTRY=os.path.join(work, "corvane.reg"))
    store = os.path.join(work, "store") + "/"
    pop3, smtp = free_port(), free_port()
    sections = {"General": {"SpoolDir": store, "LogToFile": 1}}
    sections.update(services(pop3, smtp))
    with open(env["CORVANE_REGISTRY"], "w") as f:
        f.write(registry_text(sections))
    previous.copy_to(store)
    if naming:
        name_store_tables(store, naming)
    named = store_table_files(store)
    proc = subprocess.Popen([PELMORA], env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        stop(proc)
        raise AssertionError("pelmora does not end on a store of the previous layout")
    with open(os.path.join(store, "pelmora.log"), errors="replace") as f:
        log = f.read()
    check("has the previous layout and must be upgraded" in log and "repair" not in log,
          "pelmora calls the store one of the previous layout and names the upgrade, not repair:\n" + log)
    # The program folder, where pelmora looks for renwick, is its own.
    check("The upgrade program was started: %s UPGRADE41" % os.path.join(BUILD, "app", "renwick") in log,
          "pelmora starts renwick from its own folder:\n" + log)
    # renwick runs on after pelmora ended (before its start, the process
    # pelmora made for it is still pelmora's program): the wait ends with it.
    end = time.monotonic() + 300
    while programs_working_in(work, [RENWICK, PELMORA]) and time.monotonic() < end:
        time.sleep(0.05)
    check(not programs_working_in(work, [RENWICK, PELMORA]), "renwick ends by itself")
    with open(os.path.join(work, "report.txt")) as f:
        text = f.read()
    check("Nothing was changed." in text and "To upgrade in place: renwick UPGRADE42" in text,
          "renwick took the store for one of the previous layout and, unanswered, changed nothing:\n" + text)
    check(store_table_files(store) == named, "the table files are as they were")
    done = run([RENWICK, "UPGRADE42", "--yes"], env, work)
    check(done.returncode == 0, "the in-place upgrade succeeds:\n" + done.stdout)
    check("\tUpdating record: " in done.stdout, "the record counter is shown")
    tables = store_table_files(store)
    check(all(os.path.splitext(n)[0] in STORE_TABLES and os.path.splitext(n)[1] in (".dbf", ".fpt", ".cdx")
              for n in tables) and len(tables) == len(named), "the tables take the store's names: %s" % tables)
    password = run([STORE_TOOL, store, "set-password", "example.test", "alice", "apw"], env, work)
    check(password.returncode == 0, "vaultry-store set-password: " + password.stdout)
    proc = serve(env, work, pop3)
    try:
        mail = mailbox("alice@example.test", "apw", pop3)
        check(len(mail) == 2, "alice's mail moved into her Inbox, got %d" % len(mail))
        check(b"Subject: first" in mail[0], "the message is whole")
    finally:
        check(stop(proc) == 0, "pelmora ends cleanly")
    again = run([RENWICK, "UPGRADE42", "--yes"], env, work)
    check(again.returncode == 3 and "already compatible" in again.stdout, "a second run has nothing to do")


def command_line(work, previous):
    env = dict(TERMINAL_ENV, CORVANE_REGISTRY=os.path.join(work, "corvane.reg"))
    wrong = run([RENWICK, "--bogus"], env, work)
    check(wrong.returncode == 4 and "usage" in wrong.stdout, "a wrong option is refused")
    store = os.path.join(work, "store") + "/"
    previous.copy_to(store)
    proc = subprocess.Popen([RENWICK, "UPGRADE42", "--old", store, "--new", store], env=env, cwd=work,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, _ = proc.communicate("n\n", timeout=60)
    check(proc.returncode == 3 and "Nothing was changed." in out, "No to the backup question:\n" + out)


def main():
    steps = [(import_and_serve, None), (previous_layout_road, None)]
    steps += [(previous_layout_road, naming) for naming in TABLE_NAMINGS]
    steps.append((command_line, None))
    base = tempfile.mkdtemp(prefix="renwick_e2e_")

    def take(index, step, naming):
        work = os.path.join(base, "step%d" % index)
        os.makedirs(work)
        started = time.monotonic()
        step(work, previous, naming) if naming else step(work, previous)
        shutil.rmtree(work, ignore_errors=True)
        return "ok %s%s (%.1f s)" % (step.__name__, " (%s)" % naming if naming else "", time.monotonic() - started)

    try:
        previous = PreviousLayoutStore(base)
        # The steps, each in a folder and on ports of its own, run side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
            done = [pool.submit(take, index, step, naming) for index, (step, naming) in enumerate(steps)]
            for future in done:
                print(future.result(), flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("%d passed, 0 failed" % len(steps))


if __name__ == "__main__":
    main()
