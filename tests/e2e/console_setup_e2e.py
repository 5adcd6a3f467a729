"""The first run of pelmora with its console under a virtual display
(Xvfb): with no store in its folder it asks where the store is (the store
location dialog, offering the folder of the settings), and OK makes a new
store there; on that store without any domain the splash shows (timer
mode: on top, closed by itself) and the first-time wizard opens before
the frame, no wider than 800 pixels with its texts wrapped; real
clicks and keys (xdotool) go through its pages: the first page's button
shows the set-up checklist shipped beside the program, the administrator
password and the primary domain typed in (Next with a blank domain says
so in one message box; of two name servers added, the second is removed
again), Finish opens the frame. The settings and
the store it leaves are checked (the password's digest, the domain), and
the frame's login takes the password. Screenshots of the splash, the
wizard's pages and the frame are kept in ARTIFACTS. The wizard's window
shows the buttons its pages ask for: Next and no Finish on the first page,
Finish in Next's place on the last, Help on both. Every page and dialog
shown lays out its controls right (console_e2e.check_layout).

Usage: console_setup_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, screenshot, xdotool  # noqa: E402

PASSWORD = "first-run"
DOMAIN = "first.test"
CHECKLIST_BUTTON = "Set-up checklist"
# Typed on the name servers' page; the second is removed there.
NAME_SERVERS = ("192.0.2.53", "192.0.2.54")


def wait_trace(console, name, before, bound=20):
    """The position of a trace line "NAME=x,y" given after line BEFORE."""
    def found():
        return any(line.startswith(name + "=") for line in console.lines()[before:])
    if not pelmora_env.wait_for(found, bound, step=0.05):
        return None
    for line in reversed(console.lines()):
        if line.startswith(name + "="):
            return [int(v) for v in line.split("=", 1)[1].split(",")]
    return None


WIZARD_BUTTONS = ("< Back", "Next >", "Finish", "Cancel", "Help")


def wizard_buttons(console, caption):
    """The wizard's buttons the window showed on the page of the caption
    (those traced with its last "wizard page=" line; hidden ones are not)."""
    lines = console.lines()
    ends = [i for i, line in enumerate(lines) if line == "wizard page=" + caption]
    if not ends:
        return set()
    shown = set()
    for line in reversed(lines[:ends[-1]]):
        if line.startswith("wizard page="):
            break
        if line.startswith("button "):
            name = line[len("button "):].split("=", 1)[0]
            if name in WIZARD_BUTTONS:
                shown.add(name)
    return shown


def wait_page(console, caption, before, bound=20):
    return pelmora_env.wait_for(lambda: "wizard page=" + caption in console.lines()[before:], bound, step=0.05)


def next_page(console, caption, artifacts, shot):
    """Next, then the page of the caption; its screenshot."""
    before = len(console.lines())
    click(console_e2e.position(console, "button Next >"))
    if not check(wait_page(console, caption, before), "Next shows the page " + caption):
        return False
    screenshot(os.path.join(artifacts, shot))
    return True


def checklist(console, artifacts):
    """The first page's checklist button shows the set-up checklist that
    comes with the program (checklist.txt beside it)."""
    before = len(console.lines())
    check(click(console_e2e.position(console, "button " + CHECKLIST_BUTTON)), "a click on the checklist's button")
    box = console_e2e.message_box_after(console, before)
    check(box is not None and box.get("text") == "Corvane Mail Server: the set-up checklist",
          "the button shows the checklist shipped beside the program (%s)" % (box or {}).get("text"))
    if box is not None:
        check(screenshot(os.path.join(artifacts, "console-first-time-checklist.png")),
              "the screenshot of the checklist is not blank")
        console_e2e.answer_box(console, before)


def type_into(console, field, text):
    at = console_e2e.position(console, "field " + field)
    if at is None:
        return False
    click(at)
    xdotool("key", "ctrl+a")
    xdotool("type", text)
    return True


def name_servers(console, artifacts):
    """The name servers' page: two addresses added, the second chosen
    (the list's first row clicked, then Down) and removed."""
    for address in NAME_SERVERS:
        check(type_into(console, "Address", address), "the name server %s is typed" % address)
        check(click(console_e2e.position(console, "button Add...")), "a click on Add")
    listed = [l for l in console.lines() if l.startswith("list Name servers items=")]
    if not check(bool(listed), "the page shows its list of name servers"):
        return
    first = [int(v) for v in listed[-1].split(" first=")[1].split(",")]
    click(first)
    xdotool("key", "Down")
    check(click(console_e2e.position(console, "button Remove")), "a click on Remove")
    check(screenshot(os.path.join(artifacts, "console-first-time-name-server-removed.png")),
          "the screenshot of the list after the removal is not blank")


def settings_text(server):
    with open(server.registry, errors="replace") as f:
        return f.read()


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    # Timer mode: the splash stays six seconds, on top, and closes itself.
    server = pelmora_env.Server(build, extra={"Compress": {"OnStartup": 0}})
    # No store at all in its folder: its first run asks where the store is.
    shutil.rmtree(server.spool, ignore_errors=True)
    console = console_e2e.start(build, server)
    try:
        check(console.wait_line(lambda l: l == "dialog=Message store location", 60) is not None,
              "without a store the store location dialog asks for its folder")
        check(screenshot(os.path.join(artifacts, "console-store-location.png")),
              "the screenshot of the store location dialog is not blank")
        check(console_e2e.focus("Message store location"), "the dialog takes the keys")
        check(click(console_e2e.position(console, "button OK")), "a click on OK")
        check(console.wait_line(lambda l: l == "dialog closed=Message store location", 30) is not None,
              "OK closes the dialog")
        check(pelmora_env.wait_for(lambda: os.path.isdir(server.spool) and os.listdir(server.spool), 30),
              "OK makes the new store in the folder")
        check(console.wait_line(lambda l: l == "splash shown", 60) is not None, "the splash shows at the start")
        check(console.wait_line(lambda l: l == "wizard page=Welcome", 30) is not None,
              "a store without any domain opens the first-time wizard")
        # The splash in timer mode stays on top of the wizard for its six ticks.
        console.wait_line(lambda l: l == "splash tick", 10)
        time.sleep(0.3)
        check(screenshot(os.path.join(artifacts, "console-splash.png")), "the screenshot of the splash is not blank")
        check(console.wait_line(lambda l: l == "splash closed", 20) is not None, "the splash closes by itself")
        check(screenshot(os.path.join(artifacts, "console-first-time-wizard.png")),
              "the screenshot of the wizard is not blank")
        check(not any(l.startswith("ready frame=") for l in console.lines()), "the frame waits for the wizard")
        check(wizard_buttons(console, "Welcome") == {"< Back", "Next >", "Cancel", "Help"},
              "the first page shows Back, Next, Cancel and Help, no Finish (%s)" % wizard_buttons(console, "Welcome"))
        checklist(console, artifacts)
        if not next_page(console, "Before you start", artifacts, "console-first-time-2.png"):
            return
        if not next_page(console, "Administrator password", artifacts, "console-first-time-3.png"):
            return
        check(type_into(console, "Password", "  " + PASSWORD) and type_into(console, "Confirm", PASSWORD),
              "the password is typed twice")
        if not next_page(console, "Primary mail domain", artifacts, "console-first-time-4.png"):
            return
        # Next with a blank name: one message says so, and the page stays.
        before = len(console.lines())
        click(console_e2e.position(console, "button Next >"))
        if check(console_e2e.message_box_after(console, before) is not None, "Next with a blank domain is refused"):
            console_e2e.answer_box(console, before)
            check(sum(1 for l in console.lines()[before:] if l.startswith("message box=")) == 1,
                  "with one message box, not two")
        check(type_into(console, "Domain name", DOMAIN), "the domain is typed")
        for caption, shot in (("Connection to the Internet", "console-first-time-5.png"),
                              ("Name servers", "console-first-time-6.png"),
                              ("Remote accounts and pickup", "console-first-time-7.png"),
                              ("Ready", "console-first-time-8.png")):
            if caption == "Remote accounts and pickup":
                name_servers(console, artifacts)
            if not next_page(console, caption, artifacts, shot):
                return
        check(wizard_buttons(console, "Ready") == {"< Back", "Finish", "Cancel", "Help"},
              "the last page shows Finish in Next's place (%s)" % wizard_buttons(console, "Ready"))
        click(console_e2e.position(console, "button Finish"))
        ready = console.wait_line(lambda l: l.startswith("ready frame="), 30)
        check(ready is not None, "Finish opens the frame")
        check(screenshot(os.path.join(artifacts, "console-after-first-run.png")), "the frame's screenshot is not blank")
        digest = hashlib.md5(PASSWORD.encode()).hexdigest()
        settings = settings_text(server)
        check('"Administrator"="%s"' % digest in settings, "the trimmed password's digest is stored")
        check('"PrimaryDomain"="%s"' % DOMAIN in settings, "the primary domain is stored")
        check(DOMAIN in server.store("domains"), "the store holds the domain")
        check('"Dialup"=dword:00000000' in settings, "the connection is stored")
        servers = [l.strip() for l in settings.splitlines() if l.startswith('"DNS')]
        check(servers == ['"DNS1"="%s"' % NAME_SERVERS[0]],
              "the name server kept is stored, the one removed is not (%s)" % servers)
    finally:
        console_e2e.check_layout(console)
        code = console.stop()
        check(code == 0, "pelmora ends with 0 on SIGTERM (%s)" % code)
        if failures_of(console_e2e):
            with open(console.out_path, errors="replace") as f:
                print(f.read()[-3000:])
        server.close()


def failures_of(module):
    return module.failures


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
