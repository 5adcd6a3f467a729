"""A store chosen in the first-run window holds the server's locks, under a
virtual display (Xvfb): pelmora starts on settings that name no store
folder (its services only), in a working folder of its own; the store
location dialog offers that folder as the absolute folder it stands for
(not "./"); the store's folder typed in and OK (the store there kept:
No to the question whether to make a new one) open the frame. Then:
  - the instance lock, the jobs lock and the control channel are in the
    chosen folder, and none of them in the working folder; the log goes
    there too;
  - a second server whose settings name that folder is refused as a
    second instance of its name (exit code 1, saying so) and writes no
    stamp of the tables;
  - a server instance of another name on it starts, says that another
    instance runs the store's jobs, and at its stop writes no stamp;
  - the first server's clean stop writes no stamp either (another
    instance wrote meanwhile), and its log in the chosen folder says why.
Then settings that name a folder without a store: the dialog offers it,
the store's folder is chosen, and the control channel and the writer mark
the start made in the named folder move to the store (a second server
there is refused); the clean stop, alone, stamps the store's tables.
Screenshots of the dialog and the frame are kept in ARTIFACTS.

Usage: console_store_choice_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, screenshot, xdotool  # noqa: E402

LOCKS = ("instances.lck", "jobs.lck", "pelmora.ctl")


def settings(path, services, general=None):
    """A settings file of the services (port by Type) and the General values."""
    sections = {"General": dict({"LogToFile": 1}, **(general or {}))}
    for n, (kind, port) in enumerate(services):
        sections["Services\\Service%d" % n] = {"Type": kind, "Port": port, "IP": 0x0100007F}
    with open(path, "w") as f:
        f.write(pelmora_env.registry_text(sections))


def named_instance(server, build):
    """An instance of another name on the store: it runs, the jobs are the
    first's, and it writes no stamp."""
    pelmora = os.path.join(build, "app", "pelmora")
    headless = {k: v for k, v in server.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    other = os.path.join(server.work, "other.reg")
    port = pelmora_env.free_port()
    settings(other, [(2, port)], {"SpoolDir": server.spool, "InstanceName": "second"})
    err_path = os.path.join(server.work, "second.stderr")
    with open(err_path, "wb") as err_file:
        st = os.fstat(err_file.fileno())
        proc = subprocess.Popen([pelmora], env=dict(headless, CORVANE_REGISTRY=other,
                                                    JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino)),
                                cwd=server.work, stdout=subprocess.DEVNULL, stderr=err_file)
    try:
        check(pelmora_env.wait_listening(port, bound=60, proc=proc), "an instance of another name starts beside it")

        def said():
            with open(err_path, errors="replace") as f:
                return "Another instance runs the store's jobs" in f.read()
        check(pelmora_env.wait_for(said, 20, 0.1), "and says that another instance runs the store's jobs")
    finally:
        code = pelmora_env.stop(proc)
    check(code == 0, "that instance stops cleanly (%r)" % code)
    check(not os.path.exists(os.path.join(server.spool, "tables.stamp")), "and writes no stamp while the first runs")


def choose_store(console, server, offered, picture, artifacts):
    """The store location dialog offers OFFERED; the store's folder typed
    in, OK, and No to a new store over it: true once the frame opened."""
    check(console.wait_line(lambda l: l == "dialog=Message store location", 60) is not None,
          "the store location dialog asks for the store's folder")
    shown = console.wait_line(lambda l: l.startswith("value Folder="), 10)
    check(shown == "value Folder=" + offered, "the dialog offers %s, an absolute folder (%s)" % (offered, shown))
    check(screenshot(os.path.join(artifacts, picture)), "the screenshot of the store location dialog is not blank")
    check(console_e2e.focus("Message store location"), "the dialog takes the keys")
    click(console_e2e.position(console, "field Folder"))
    xdotool("key", "ctrl+a")
    xdotool("type", server.spool)
    before = len(console.lines())
    check(click(console_e2e.position(console, "button OK")), "a click on OK")
    box = console_e2e.message_box_after(console, before, 30)
    check(box is not None and box.get("text", "").startswith("The folder already holds a message store"),
          "the store there is found, and a new one offered (%s)" % box)
    if box is not None:
        check(box.get("default") == "No", "with No, keeping it, the default (%s)" % box.get("default"))
        check(click(console_e2e.position(console, "message box button No")), "a click on No keeps the store")
        check(pelmora_env.wait_for(lambda: "message box closed" in console.lines()[before:], 10, step=0.05),
              "No closes the question")
    return console_e2e.frame_origin(console, server) is not None


def refused_beside(server, build):
    """A second server of the default instance on the store is refused."""
    same = os.path.join(server.work, "same.reg")
    settings(same, [(2, pelmora_env.free_port())], {"SpoolDir": server.spool})
    headless = {k: v for k, v in server.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        done = subprocess.run([os.path.join(build, "app", "pelmora")], env=dict(headless, CORVANE_REGISTRY=same),
                              cwd=server.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        code, err = done.returncode, done.stderr
    except subprocess.TimeoutExpired:
        code, err = None, "(still running after 60 s)"
    check(code == 1 and 'another instance named "" runs on this store' in err,
          "a second server on the chosen store is refused as a second instance: %r" % err.strip()[-300:])


def first_run(build, artifacts, server, env):
    """Settings without a store folder, started in a working folder."""
    settings(server.registry, [(1, server.pop3), (2, server.smtp)])
    working = os.path.join(server.work, "working")
    os.makedirs(working)
    console = console_e2e.Traced(build, env, os.path.join(server.work, "console.out"), cwd=working)
    try:
        if not choose_store(console, server, working + "/", "console-store-choice.png", artifacts):
            return
        check(screenshot(os.path.join(artifacts, "console-store-choice-frame.png")),
              "the screenshot of the frame is not blank")
        for name in LOCKS:
            check(os.path.exists(os.path.join(server.spool, name)), "%s is in the chosen store folder" % name)
            check(not os.path.exists(os.path.join(working, name)), "%s is not in the working folder" % name)
        log = os.path.join(server.spool, "pelmora.log")
        check(pelmora_env.wait_for(lambda: os.path.exists(log) and "runs the store's jobs" in
                                   open(log, errors="replace").read(), 20, 0.1),
              "the log goes to the chosen folder too, where this instance says it runs the store's jobs")
        with open(server.registry, errors="replace") as f:
            check('"SpoolDir"="%s"' % server.spool in f.read(), "the settings name the chosen folder")
        refused_beside(server, build)
        check(not os.path.exists(os.path.join(server.spool, "tables.stamp")), "and writes no stamp of the tables")
        named_instance(server, build)
        check(console.proc.poll() is None, "the first server still runs")
    finally:
        console_e2e.check_layout(console)
        code = console.stop()
        check(code == 0, "pelmora with its window ends with 0 on SIGTERM (%r)" % (code,))
    # Another instance ran on the store meanwhile: nothing vouches for the
    # tables, and the log says so.
    check(not os.path.exists(os.path.join(server.spool, "tables.stamp")) and
          "The tables are not stamped at this stop (the next start checks each in full): another program opened "
          "the store to write while the server ran" in server.log(),
          "its clean stop after another instance ran writes no stamp, saying why")


def moved_run(build, artifacts, server, env):
    """Settings that name a folder without a store: the store chosen in
    another folder takes what the start held in the named one."""
    named = os.path.join(server.work, "named") + "/"
    settings(server.registry, [(1, server.pop3), (2, server.smtp)], {"SpoolDir": named})
    console = console_e2e.Traced(build, env, os.path.join(server.work, "console-moved.out"), cwd=server.work)
    try:
        if not choose_store(console, server, named, "console-store-choice-moved.png", artifacts):
            return
        check(os.path.exists(os.path.join(server.spool, "pelmora.ctl")), "the control channel moved to the store")
        for name in ("pelmora.ctl", "tables.writer"):
            check(not os.path.exists(os.path.join(named, name)), "%s is not left in the folder first named" % name)
        refused_beside(server, build)
    finally:
        code = console.stop()
        check(code == 0, "that pelmora ends with 0 on SIGTERM (%r)" % (code,))
        if console_e2e.failures:
            with open(console.out_path, errors="replace") as f:
                print(f.read()[-4000:])
    check(os.path.exists(os.path.join(server.spool, "tables.stamp")),
          "its clean stop, alone on the store it moved to, stamps the tables there")


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    # A store with a domain (no first-time wizard).
    server = pelmora_env.Server(build)
    env = dict(server.env, CORVANE_CONSOLE_TRACE="1", LC_ALL="C.UTF-8", ASAN_OPTIONS="detect_leaks=0")
    try:
        first_run(build, artifacts, server, env)
        moved_run(build, artifacts, server, env)
    finally:
        server.close()


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
