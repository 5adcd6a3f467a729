"""The console's frame under a virtual display with a window manager
(openbox, when installed): it starts without a GTK critical warning and
with our icon; the toolbar's buttons say what they do in the status bar
and in a tip, also when the pointer comes onto one in a single move or
rests on one as the menu over it closes; the lock keys light the status
bar's indicators; the guest's View menu hides its rarely used toggles
behind the expansion item, which opens the menu again with all of them,
and View > Toolbar hides and shows the toolbar; after the login a message
sent by swaks plays the SMTP server's animation, and the hints of its
routing leave an opened domain of the mailboxes open; a wrong password
is refused in a box with the warning's picture; Help says once that
no browser could open the help; About shows the version; closing the
window where there is no notification area asks whether to stop the
server: Return answers No (the default) and keeps the window, Yes
(Alt+Y) ends the program with 0. Screenshots are
kept in ARTIFACTS.

Usage: console_frame_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, screenshot, xdotool, position  # noqa: E402

PASSWORD = "secret"
TITLE = "Corvane Mail Server"


def start_window_manager():
    """openbox on the virtual display, once it manages windows; None when
    it is not installed."""
    if shutil.which("openbox") is None:
        print("no window manager: openbox is not installed", flush=True)
        return None
    manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def managing():
        root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
        return "window id" in root.stdout
    check(pelmora_env.wait_for(managing, 15, step=0.1), "the window manager manages the display")
    return manager


def frame_window():
    found = xdotool("search", "--sync", "--limit", "1", "--name", TITLE)
    return found.stdout.strip().splitlines()[0] if found.returncode == 0 and found.stdout.strip() else None


def keys(window, *names):
    """Keys to the frame, which the window manager makes the active window."""
    xdotool("windowactivate", "--sync", window)
    xdotool("key", "--delay", "120", *names)


def count(console, line):
    return console.lines().count(line)


def wait_count(console, line, above, bound=15):
    return pelmora_env.wait_for(lambda: count(console, line) > above, bound, step=0.05)


def menu_items(console, before, first):
    """The ids of the menu whose first item is FIRST, opened after the first
    BEFORE trace lines."""
    def opened():
        for line in console.lines()[before:]:
            if line.startswith("menu items="):
                ids = [int(v) for v in line[len("menu items="):].split(",") if v]
                if ids and ids[0] == first:
                    return ids
        return None
    ids = pelmora_env.wait_for(opened, 20, step=0.05)
    # The menu is told before the desktop hands it the keyboard: keys wait
    # a moment.
    time.sleep(0.5)
    return ids


def guest_view_menu(console, window, artifacts):
    """The guest's View menu: the toggles hide behind the expansion item,
    which opens the menu with all of them; the toolbar's toggle hides and
    shows the toolbar and stays in the menu from then on."""
    before = len(console.lines())
    keys(window, "F10", "Right")
    items = menu_items(console, before, 32777)
    check(items is not None and 32777 in items and 59392 not in items and 59393 not in items and
          items[-1] == 65366, "the View menu hides the bars' toggles behind its expansion item (%r)" % (items,))
    screenshot(os.path.join(artifacts, "console-menu-rarely-used.png"))
    before = len(console.lines())
    xdotool("key", "--delay", "120", "Up", "Return")  # the expansion item, last
    items = menu_items(console, before, 32777)
    check(items is not None and 59392 in items and 59393 in items and 65366 not in items,
          "the expansion item opens the menu again with all its items (%r)" % (items,))
    screenshot(os.path.join(artifacts, "console-menu-expanded.png"))
    bars = count(console, "bars toolbar=0 statusbar=1")
    xdotool("key", "--delay", "120", "Down", "Down", "Return")  # Status, then Toolbar
    check(wait_count(console, "bars toolbar=0 statusbar=1", bars), "View > Toolbar hides the toolbar")
    check(screenshot(os.path.join(artifacts, "console-no-toolbar.png")), "the screenshot without toolbar is not blank")
    before = len(console.lines())
    keys(window, "F10", "Right")
    items = menu_items(console, before, 32777)
    check(items is not None and 59392 in items and 59393 not in items,
          "the toggle chosen stays in the menu, the other stays hidden (%r)" % (items,))
    bars = count(console, "bars toolbar=1 statusbar=1")
    xdotool("key", "--delay", "120", "Down", "Down", "Return")
    check(wait_count(console, "bars toolbar=1 statusbar=1", bars), "View > Toolbar shows the toolbar again")


def status_bar(console, artifacts):
    """A button under the pointer: its prompt in the status bar and its tip;
    Caps Lock lights its indicator."""
    check("statusbar 0=Ready" in console.lines(), "the status bar says Ready")
    at = position(console, "toolbar 32802")  # connect now
    if check(at is not None, "the toolbar shows where its buttons are"):
        print("connect now's button at %r" % (at,), flush=True)
        # In from the side in one move: the bar is told only of the
        # pointer's entry (as when moves come faster than the display takes
        # them and it merges them), no move inside it.
        xdotool("mousemove", at[0] - 30, at[1] + 60)
        xdotool("mousemove", at[0], at[1])
        check(console.wait_line(lambda l: l == "statusbar 0=Connects now to deliver and fetch the waiting mail") is
              not None, "the button under the pointer says what it does in the status bar")
        time.sleep(1.5)  # the tip shows after a rest
        check(screenshot(os.path.join(artifacts, "console-toolbar-tip.png")), "the screenshot of the tip is not blank")
        xdotool("mousemove", at[0], at[1] + 200)
        check(console.wait_line(lambda l: l == "statusbar 0=Ready", 10) is not None, "away from it: Ready")
        resting_prompt(console, at)
    caps = count(console, "statusbar 1=CAP")
    xdotool("key", "Caps_Lock")
    check(wait_count(console, "statusbar 1=CAP", caps), "Caps Lock lights the CAP indicator")
    off = count(console, "statusbar 1=")
    xdotool("key", "Caps_Lock")
    check(wait_count(console, "statusbar 1=", off), "and it goes out again")


def resting_prompt(console, at):
    """The pointer comes to rest on the button while the File menu lies
    over it: once the menu closes, the bar (told only of the pointer's
    entry) says what the button does, and the menus' end does not put
    "Ready" over it."""
    opened = count(console, "menu opened")
    keys(frame_window(), "F10")  # File
    if not check(wait_count(console, "menu opened", opened), "F10 opens the File menu"):
        return
    xdotool("mousemove", at[0] - 30, at[1] + 60)
    xdotool("mousemove", at[0], at[1])
    before = len(console.lines())
    xdotool("key", "--delay", "120", "Escape", "Escape")
    prompt = "statusbar 0=Connects now to deliver and fetch the waiting mail"

    def shown():
        panes = [l for l in console.lines()[before:] if l.startswith("statusbar 0=")]
        return bool(panes) and panes[-1] == prompt
    check(pelmora_env.wait_for(shown, 20, step=0.05), "the menu closed over the button: the status bar says what it does")
    ready = count(console, "statusbar 0=Ready")
    xdotool("mousemove", at[0], at[1] + 200)
    check(wait_count(console, "statusbar 0=Ready", ready, 10), "away from it: Ready again")


def wrong_password(console, window, artifacts):
    """A wrong password: the refusal shows with the warning's picture."""
    before = len(console.lines())
    keys(window, "F10", "Down", "Return")  # File, Log in
    check(console.wait_line(lambda l: l == "dialog=Administrator login") is not None, "File, Log in")
    console_e2e.focus("Administrator login")
    xdotool("type", "not the password")
    xdotool("key", "Return")
    icon = pelmora_env.wait_for(lambda: next((l for l in console.lines()[before:]
                                               if l.startswith("message box icon=")), None), 15, step=0.05)
    check(icon is not None and icon.startswith("message box icon=warning ") and not icon.endswith(" 0x0"),
          "the wrong password is said with the warning's picture (%s)" % icon)
    check(screenshot(os.path.join(artifacts, "console-wrong-password.png")),
          "the screenshot of the refusal is not blank")
    xdotool("key", "Return")
    check(pelmora_env.wait_for(lambda: "message box closed" in console.lines()[before:], 10),
          "Return closes the refusal")
    check(pelmora_env.wait_for(lambda: "dialog closed=Administrator login" in console.lines()[before:], 20),
          "the frame takes keys again")


def log_in(console, window):
    before = len(console.lines())
    keys(window, "F10", "Down", "Return")  # File, Log in (its first item)
    check(console.wait_line(lambda l: l == "dialog=Administrator login") is not None, "File, Log in")
    console_e2e.focus("Administrator login")
    xdotool("type", PASSWORD)
    xdotool("key", "Return")
    return check(console.wait_line(lambda l: l == "menu=File,View,Help,Settings") is not None,
                 "the administrator is logged in") and \
        check(pelmora_env.wait_for(lambda: "dialog closed=Administrator login" in console.lines()[before:], 20),
              "the frame takes keys again")


def send(server, subject):
    sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                           "--from", "you@far.test", "--to", "demo@example.test", "--header", "Subject: " + subject],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    return check(sent.returncode == 0, "swaks sends a message: " + sent.stdout.strip()[-200:])


def mailboxes_stay_open(console, server, window, artifacts):
    """View, Mailboxes; the domain opened by a double click stays open while
    a message's hints (sessions, routing) come in."""
    before = len(console.lines())
    keys(window, "F10", "Right", "Down", "Down", "Return")  # View, Mailboxes
    shown = pelmora_env.wait_for(
        lambda: any(l.startswith("mailboxes=") for l in console.lines()[before:]), 20, step=0.05)
    if not check(shown, "View, Mailboxes shows the tree"):
        return
    console_e2e.click(position(console, "tree example.test"), 2)
    check(pelmora_env.wait_for(lambda: position(console, "tree example.test/demo") is not None, 10, step=0.05),
          "a double click opens the domain")
    built = count(console, "tree built")
    send(server, "while the domain is open")
    # The session's hints and the next routing pass's (every 2 s here).
    time.sleep(5)
    check(count(console, "tree built") == built, "the hints that change nothing leave the tree as it is")
    check(screenshot(os.path.join(artifacts, "console-mailboxes-open.png")), "the screenshot of the tree is not blank")
    trees = [l for l in console.lines() if l.startswith("tree example.test/demo=")]
    check(bool(trees), "the domain is still open")


def help_and_about(console, window, artifacts):
    before = len(console.lines())
    keys(window, "F10", "Right", "Right", "Down", "Return")  # Help, Help topics
    said = pelmora_env.wait_for(
        lambda: any(l.startswith("message box=No web browser") for l in console.lines()[before:]), 10, step=0.05)
    if said:
        check(screenshot(os.path.join(artifacts, "console-help-no-browser.png")), "the screenshot is not blank")
        xdotool("key", "Escape")
        pelmora_env.wait_for(lambda: "message box closed" in console.lines()[before:], 10, step=0.05)
        time.sleep(1)
        boxes = [l for l in console.lines()[before:] if l.startswith("message box=")]
        check(len(boxes) == 1, "with no browser the console says so once (%r)" % (boxes,))
        others = xdotool("search", "--onlyvisible", "--name", "^(Error|Warning)")
        check(others.stdout.strip() == "", "and no other error box shows")
    else:
        print("a browser opened the help", flush=True)
    before = len(console.lines())
    keys(window, "F10", "Right", "Right", "Up", "Return")  # Help, About (the last item)
    if check(console.wait_line(lambda l: l == "dialog=About Corvane") is not None, "Help, About opens"):
        check(screenshot(os.path.join(artifacts, "console-about.png")), "the screenshot of About is not blank")
        xdotool("key", "Return")
        check(pelmora_env.wait_for(lambda: "dialog closed=About Corvane" in console.lines()[before:], 10),
              "About closes")


def close_without_tray(console, window, artifacts):
    """No notification area here: File > Exit asks; No keeps the window,
    Yes stops the server."""
    before = len(console.lines())
    keys(window, "F10", "Up", "Return")  # File, Exit (the last item)
    asked = pelmora_env.wait_for(
        lambda: any(l.startswith("message box=This desktop has no notification area") for l in
                    console.lines()[before:]), 10, step=0.05)
    if not check(asked, "closing without a notification area asks whether to stop the server"):
        return False
    check(screenshot(os.path.join(artifacts, "console-close-question.png")), "the screenshot of the question is not blank")
    xdotool("key", "Return")  # the default button: No
    check(pelmora_env.wait_for(lambda: "message box closed" in console.lines()[before:], 10),
          "Return closes the question")
    time.sleep(1)
    check("hidden" not in console.lines()[before:] and frame_window() is not None and console.proc.poll() is None,
          "Return (No, the default) keeps the window and the server")
    before = len(console.lines())
    keys(window, "F10", "Up", "Return")
    asked = pelmora_env.wait_for(
        lambda: any(l.startswith("message box=This desktop") for l in console.lines()[before:]), 10, step=0.05)
    if not check(asked, "asked again"):
        return False
    xdotool("key", "alt+y")  # Yes, chosen by its own key
    try:
        code = console.proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        code = None
    console.out.close()
    return check(code == 0, "Yes stops the server: pelmora ends with 0 (got %r)" % (code,))


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    manager = start_window_manager()
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    # The guest's menus with the frame's own rarely used marks (no saved
    # set); routing every 2 s.
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")],
                                general={"Administrator": digest, "RouteSchedule": 2000},
                                extra={"MLogout": {}})
    console = console_e2e.start(build, server)
    ended = False
    try:
        if console_e2e.frame_origin(console, server) is None:
            return
        window = frame_window()
        if not check(window is not None, "the frame is on the display"):
            return
        icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], stdout=subprocess.PIPE, text=True)
        check("_NET_WM_ICON(CARDINAL) =" in icon.stdout and len(icon.stdout) > 1000,
              "the frame has our icon (%d characters of icon data)" % len(icon.stdout))
        check(screenshot(os.path.join(artifacts, "console-frame-wm.png")), "the screenshot of the frame is not blank")
        status_bar(console, artifacts)
        guest_view_menu(console, window, artifacts)
        wrong_password(console, window, artifacts)
        if log_in(console, window):
            check(console.wait_line(lambda l: l.startswith("toolbar 32861=")) is not None,
                  "the administrator's toolbar shows its buttons")
            before = len(console.lines())
            keys(window, "F10", "Down", "Right")  # File, New
            items = menu_items(console, before, 32861)
            check(items is not None and 32778 in items, "File, New lists the new domain and mailboxes (%r)" % (items,))
            check(screenshot(os.path.join(artifacts, "console-menu-new.png")), "the screenshot of File, New is not blank")
            xdotool("key", "--delay", "120", "Escape", "Escape", "Escape")
            if send(server, "lights and animation"):
                busy = console.wait_line(lambda l: l.startswith("status smtp=Busy (1)") and "anim=smtp" in l)
                check(busy is not None, "the SMTP server's animation plays while the session runs")
                after = console.lines().index(busy) if busy is not None else 0
                check(pelmora_env.wait_for(lambda: any(l.startswith("status smtp=Idle") and "anim=smtp" not in l
                                                       for l in console.lines()[after:]), 30, step=0.05),
                      "and stops when it ended")
            mailboxes_stay_open(console, server, window, artifacts)
            help_and_about(console, window, artifacts)
        ended = close_without_tray(console, window, artifacts)
        text = open(console.out_path, errors="replace").read()
        critical = [l for l in text.splitlines() if "CRITICAL" in l]
        check(not critical, "no GTK critical warning (%r)" % critical[:3])
    finally:
        if not ended:
            console_e2e.finish(console, server)
        else:
            if console_e2e.failures:
                print("\n".join(console.lines())[-6000:])
            server.close()
        if manager is not None:
            pelmora_env.stop(manager)


def main():
    console_e2e.TOOLS.append("xprop")
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
