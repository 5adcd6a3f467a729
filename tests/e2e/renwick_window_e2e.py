"""The upgrade program's window under a virtual display (Xvfb): renwick
started with a display opens its dialogs as windows. On a store of the
previous layout "renwick UPGRADE42" shows the 4.x dialog with both
locations preset; a real click on Go asks for a backup (Return answers
Yes), the worker upgrades the store in place while the dialog shows its
report, and Done ends the program with 0. On a current store renwick
without a word shows the choice dialog, whose Cancel ends it with 3 and
leaves the store alone. Screenshots in ARTIFACTS.

Usage: renwick_window_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, screenshot, xdotool  # noqa: E402


class Renwick(console_e2e.Traced):
    """renwick with its window's trace lines in a file."""

    def __init__(self, build, env, out_path, args, cwd):
        self.out_path = out_path
        self.out = open(out_path, "w")
        self.proc = subprocess.Popen([os.path.join(build, "upgrade", "renwick")] + list(args), env=env, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)

    def end(self, bound=30):
        try:
            code = self.proc.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            code = self.stop()
            return None if code is None else "killed"
        self.out.close()
        return code


def store_version(build, env, store):
    done = subprocess.run([os.path.join(build, "store", "vaultry-store"), store, "version"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=60)
    return done.stdout.strip()


def upgrade_in_place(build, artifacts, work, env):
    store = os.path.join(work, "store") + "/"
    with open(env["CORVANE_REGISTRY"], "w") as f:
        f.write(pelmora_env.registry_text({"General": {"SpoolDir": store}}))
    made = subprocess.run([os.path.join(build, "upgrade", "renwick-fixture"), "previous", store], env=env)
    check(made.returncode == 0, "the previous-layout store is made")
    renwick = Renwick(build, env, os.path.join(work, "renwick.out"), ["UPGRADE42"], work)
    try:
        check(renwick.wait_line(lambda l: l == "dialog=4.1 To 5.x Upgrade Application", 60) is not None,
              "renwick UPGRADE42 opens the 4.x dialog")
        check(screenshot(os.path.join(artifacts, "renwick-upgrade41.png")), "the dialog's screenshot is not blank")
        go = console_e2e.position(renwick, "button Go")
        done = console_e2e.position(renwick, "button Done")
        check(go is not None and done is not None, "the dialog shows Go and Done")
        click(go)
        # The backup question: its Yes is the default button.
        check(pelmora_env.wait_for(lambda: console_e2e.focus("Corvane Mail Server"), 20, step=0.2),
              "Go asks for a backup first")
        xdotool("key", "Return")
        check(pelmora_env.wait_for(lambda: store_version(build, env, store) == "2", 120, step=0.5),
              "the worker brings the store to the current layout")
        # The dialog takes the worker's end on its next tick.
        pelmora_env.wait_for(lambda: False, 1.0, step=0.5)
        check(screenshot(os.path.join(artifacts, "renwick-upgrade41-done.png")),
              "the screenshot with the report is not blank")
        click(done)
        check(renwick.end() == 0, "Done ends renwick with 0 (the store is at the current layout)")
    finally:
        if renwick.proc.poll() is None:
            renwick.stop()
        if console_e2e.failures:
            with open(renwick.out_path, errors="replace") as f:
                print(f.read()[-3000:])


def choice_cancelled(build, artifacts, work, env):
    store = os.path.join(work, "current") + "/"
    os.makedirs(store)
    with open(env["CORVANE_REGISTRY"], "w") as f:
        f.write(pelmora_env.registry_text({"General": {"SpoolDir": store}}))
    subprocess.run([os.path.join(build, "store", "vaultry-store"), store, "create"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    renwick = Renwick(build, env, os.path.join(work, "choice.out"), [], work)
    try:
        check(renwick.wait_line(lambda l: l == "dialog=QZ Corvane Upgrade", 60) is not None,
              "a current store opens the choice dialog")
        check(screenshot(os.path.join(artifacts, "renwick-choice.png")), "the choice's screenshot is not blank")
        click(console_e2e.position(renwick, "button Cancel"))
        check(renwick.end() == 3, "Cancel ends renwick with 3, nothing done")
        check(store_version(build, env, store) == "2", "the current store is left alone")
    finally:
        if renwick.proc.poll() is None:
            renwick.stop()


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="renwick_window_")
    env = dict(os.environ, CORVANE_REGISTRY=os.path.join(work, "corvane.reg"), CORVANE_CONSOLE_TRACE="1",
               LC_ALL="C.UTF-8", ASAN_OPTIONS="detect_leaks=0")
    try:
        upgrade_in_place(build, artifacts, work, env)
        choice_cancelled(build, artifacts, work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) > 1 and sys.argv[1] != "--inside" and not os.path.exists(
            os.path.join(sys.argv[1], "upgrade", "librenwick-window.so")):
        print("skipped: the upgrade program's window module is not built (no wxWidgets)")
        return 77
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
