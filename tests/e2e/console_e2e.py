"""The console window of pelmora under a virtual display (Xvfb): the frame
opens with the server in the same process and a screenshot of it is not
blank; real clicks and keys (xdotool) log the administrator in through the
File menu (the menus change) and fill in the domain sheet of a new domain
(a name with a blank refused with what is wrong; a name with letters
beyond ASCII, a rule, the password on its second page), whose domain the
store then holds in its IDNA form, as the sheet says; a message sent by
swaks turns the SMTP server's light and moves the in-progress count;
View, Mailboxes shows the store's tree and a click on the in-box lists the
message, a double click opens it in the display dialog, whose Copy to
folder puts it into the demo box's Inbox, which the tree then lists; the
message's properties show every line of its header; Settings, In/Out
refuses a SOCKS proxy without its host and the host typed after the
refusal is stored whole; deleting the message
and the demo box asks first, with the question's picture, naming what
goes, and Return (No, the default) keeps both; Yes deletes the box, which
the tree and the message list then show no more; "pelmora Remote" opens a second
console against the running server that shows its published status; both
end with exit code 0 on SIGTERM, and the server's clean stop after the
Remote console came and went stamps its tables ("tables.stamp"). Screenshots are kept in ARTIFACTS.

Usage: console_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

TOOLS = ["xvfb-run", "xauth", "xdotool", "xmodmap", "import", "convert", "identify", "swaks"]
PASSWORD = "secret"
# The new domain typed in the domain sheet, and the form it is stored in.
NEW_DOMAIN = "ex\u00e4mple.test"
NEW_DOMAIN_STORED = "xn--exmple-cua.test"
failures = []
passes = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)
    return ok


class Traced:
    """A pelmora of the run whose console prints trace lines to a file."""

    def __init__(self, build, env, out_path, args=(), cwd=None):
        self.out_path = out_path
        self.out = open(out_path, "w")
        self.proc = subprocess.Popen([os.path.join(build, "app", "pelmora")] + list(args), env=env,
                                     stdout=self.out, stderr=subprocess.STDOUT, cwd=cwd)

    def lines(self):
        with open(self.out_path, errors="replace", encoding="utf-8") as f:
            return [line.rstrip("\n")[len("console: "):] for line in f if line.startswith("console: ")]

    def wait_line(self, test, bound=20.0):
        """The first trace line for which test(line) holds, within the bound."""
        def found():
            if self.proc.poll() is not None:
                return "exited"
            for line in self.lines():
                if test(line):
                    return line
            return None
        got = pelmora_env.wait_for(found, bound, step=0.1)
        return None if got == "exited" else got

    def stop(self):
        code = pelmora_env.stop(self.proc)
        self.out.close()
        return code


def xdotool(*args):
    """xdotool's result; a call that takes over 20 s (a wait's bound, see
    pelmora_env.wait_for: a window that never came) fails with 124."""
    command = ["xdotool"] + [str(a) for a in args]
    try:
        # UTF-8, so that letters beyond ASCII are typed as they are.
        return pelmora_env.run_within(command, 20, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                      env=dict(os.environ, LC_ALL="C.UTF-8"))
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(command, 124, "", "timed out")


def keymap_holds(text):
    """Gives each letter of TEXT that the display's keymap lacks a key code
    of its own. xdotool would otherwise map such a letter onto a spare code
    for the moment of its key press and map it back at once, and a window
    that reads the keymap after that has the letter typed as nothing (seen
    on a busy machine)."""
    listing = subprocess.run(["xmodmap", "-pk"], stdout=subprocess.PIPE, text=True).stdout
    mapped = set()
    spare = []
    for line in listing.splitlines():
        fields = line.split()
        if not fields or not fields[0].isdigit():
            continue
        keysyms = [int(f, 16) for f in fields[1:] if f.startswith("0x")]
        if any(keysyms):
            mapped.update(keysyms)
        elif int(fields[0]) > 8:
            spare.append(int(fields[0]))
    for letter in sorted(set(text)):
        # Latin-1 letters are their own keysyms, the others Unicode's.
        keysym = ord(letter) if ord(letter) < 256 else 0x1000000 + ord(letter)
        if ord(letter) < 128 or keysym in mapped or not spare:
            continue
        subprocess.run(["xmodmap", "-e", "keycode %d = 0x%x" % (spare.pop(), keysym)])


def screenshot(path):
    """Takes the screen into path; true when it is not blank."""
    pelmora_env.run_within(["import", "-window", "root", path], 30).check_returncode()
    colours = int(subprocess.run(["identify", "-format", "%k", path], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout)
    deviation = float(subprocess.run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"],
                                     stdout=subprocess.PIPE, text=True, check=True).stdout)
    print("screenshot %s: %d colours, standard deviation %.3f" % (path, colours, deviation), flush=True)
    return colours >= 16 and deviation >= 0.02


def message_box_after(console, before, bound=15):
    """The message box the console showed after trace line BEFORE, once
    traced: a dict of its "icon" (its kind), "default" (the button Return
    presses), "shown" (its text as the window shows it, one line) and
    "text" (its first line); None when none came."""
    def traced():
        box = {}
        for line in console.lines()[before:]:
            for key in ("icon", "default", "shown"):
                if line.startswith("message box %s=" % key):
                    box[key] = line.split("=", 1)[1]
            if line.startswith("message box=") and "icon" in box:
                box["text"] = line.split("=", 1)[1]
                return box
        return None
    return pelmora_env.wait_for(traced, bound, step=0.05)


def answer_box(console, before, key="Return"):
    """Gives the message box shown after BEFORE the key (Return: its
    default); true once it is closed."""
    closed = console.lines()[before:].count("message box closed")
    xdotool("key", key)
    return pelmora_env.wait_for(lambda: console.lines()[before:].count("message box closed") > closed, 10, step=0.05)


def removal_question(console, before, start, what, artifacts=None, picture=None):
    """The question shown after BEFORE asks with the question's picture and
    No as its default, and its text starts with START; a screenshot of it
    is kept as PICTURE. The box's traits, or None."""
    box = message_box_after(console, before)
    if not check(box is not None, what + " asks first"):
        return None
    check(box.get("icon", "").startswith("question ") and not box["icon"].endswith(" 0x0"),
          what + ": the question has the question's picture (%s)" % box.get("icon"))
    check(box.get("default") == "No", what + ": No is the default, Return keeps the data (%s)" % box.get("default"))
    check(box.get("shown", "").startswith(start), what + ": the question names what goes (%s)" % box.get("shown"))
    if artifacts and picture:
        check(screenshot(os.path.join(artifacts, picture)), "the screenshot of the question is not blank")
    return box


def click_file_menu(console, origin):
    """A real click on the menu bar's first menu (File); true once the
    console says the menu opened."""
    opened = console.lines().count("menu opened")
    # A click the display loses under load is given again, a few times at
    # most; one that opened the menu is never repeated (it would close it).
    for _ in range(3):
        xdotool("mousemove", origin[0] + 19, origin[1] + 12, "click", 1)
        if pelmora_env.wait_for(lambda: console.lines().count("menu opened") > opened, 5, step=0.05):
            return True
    return False


def focus(name):
    """Gives the keyboard to the window of that title (there is no window
    manager to do it), with the pointer over it, and puts it on top (a
    message box that closes hands the top to the frame)."""
    found = xdotool("search", "--sync", "--limit", "1", "--name", name)
    window = found.stdout.strip()
    if found.returncode != 0 or not window:
        return False
    xdotool("windowraise", window)
    xdotool("mousemove", "--window", window, 20, 20)
    return xdotool("windowfocus", "--sync", window).returncode == 0


def position(console, name, before=None):
    """The screen position of the last trace line "NAME=x,y" (among the
    first BEFORE lines when given), or None."""
    lines = console.lines()
    if before is not None:
        lines = lines[:before]
    for line in reversed(lines):
        if line.startswith(name + "="):
            x, y = line[len(name) + 1:].split(",")
            return int(x), int(y)
    return None


def click(at, count=1):
    if at is not None:
        xdotool("mousemove", at[0], at[1], "click", "--repeat", count, "--delay", 80, 1)
    return at is not None


def listed(console, folder, count, seen):
    """A new trace line of the message list for the folder with the count."""
    def fresh():
        lines = [l for l in console.lines() if l.startswith("messages folder=%s " % folder)]
        return lines[-1] if len(lines) > seen and lines[-1].endswith(" count=%d" % count) else None
    return pelmora_env.wait_for(fresh, 20, step=0.05)


def list_lines(console):
    return len([l for l in console.lines() if l.startswith("messages folder=")])


def mailboxes(console, artifacts, server):
    """The tree and the message list: the in-box lists the message swaks
    sent; the display dialog opens on a double click and copies it into the
    demo box's Inbox through the folder chooser; the demo box lists it."""
    seen = sum(1 for l in console.lines() if l.startswith("messages folder=INPROGRESS "))
    check(click(position(console, "tree In-box (routing)")), "the tree shows the in-box")
    row = listed(console, "INPROGRESS", 1, seen)
    check(row is not None, "a click on the in-box lists the message swaks sent")
    check(screenshot(os.path.join(artifacts, "console-mailboxes.png")), "the screenshot of the mailboxes is not blank")
    if row is None:
        return
    first = [int(v) for v in row.split(" first=")[1].split(" ")[0].split(",")]
    opened = console.lines().count("dialog=Message")
    click(first, 2)
    shown = wait_dialog_after(console, "Message", opened)
    if not check(shown is not None, "a double click on the message opens the display dialog"):
        return
    check(screenshot(os.path.join(artifacts, "console-message.png")), "the screenshot of the message is not blank")
    ok = position(console, "button OK", shown)
    choosers = console.lines().count("dialog=Select a folder")
    check(click(position(console, "button Copy to folder...", shown)), "the display dialog has its toolbar")
    chooser = wait_dialog_after(console, "Select a folder", choosers)
    if check(chooser is not None, "Copy to folder opens the folder chooser"):
        # The demo box's Inbox may lie below the tree's edge: the keys find it.
        focus("Select a folder")
        check(click(position(console, "item example.test", chooser)), "the chooser shows the domain")
        xdotool("type", "demo")
        xdotool("key", "Down")
        click(position(console, "button OK", chooser))
    lines = list_lines(console)
    click(ok)  # the display dialog closes; the list is shown again
    check(pelmora_env.wait_for(lambda: list_lines(console) > lines, 20, step=0.05), "OK closes the display dialog")
    # The demo box: its domain expanded, the box chosen, its Inbox listed.
    seen = sum(1 for l in console.lines() if l.startswith("messages folder=Inbox "))
    click(position(console, "tree example.test"), 2)
    pelmora_env.wait_for(lambda: position(console, "tree example.test/demo") is not None, 10, step=0.05)
    check(click(position(console, "tree example.test/demo")), "the demo box is in the tree")
    inbox = listed(console, "Inbox", 1, seen)
    check(inbox is not None, "the demo box's Inbox lists the copied message")
    check(screenshot(os.path.join(artifacts, "console-demo-box.png")), "the screenshot of the demo box is not blank")
    if inbox is not None:
        removals(console, server, artifacts, [int(v) for v in inbox.split(" first=")[1].split(" ")[0].split(",")])


def view_menu(console, at, downs):
    """A right click at AT opens the view's menu; DOWNS times Down and
    Return choose its item. True once the menu opened."""
    menus = console.lines().count("menu opened")
    xdotool("mousemove", at[0], at[1], "click", 3)
    if not pelmora_env.wait_for(lambda: console.lines().count("menu opened") > menus, 10, step=0.05):
        return False
    xdotool("key", *(["Down"] * downs + ["Return"]))
    return True


def removals(console, server, artifacts, row):
    """The demo box's message and the box itself: the message's properties
    sheet shows the whole header; deleting the message and then the box
    asks with No as the default and names what goes, and Return keeps
    both; Yes deletes the box, and the tree and the message list let it
    go."""
    # The message chosen; its properties (the list's menu, its second item).
    click(row)
    before = len(console.lines())
    if check(view_menu(console, row, 2), "a right click on the message opens the list's menu"):
        sheet = console.wait_line(lambda l: l.startswith("sheet=") and console.lines().index(l) >= before)
        texts = pelmora_env.wait_for(lambda: [l for l in console.lines()[before:] if l.startswith("text ")], 10,
                                     step=0.05)
        lines = [int(v.split("=")[1]) for v in texts[-1].split(" ")[2:]] if texts else [0, -1]
        check(lines[1] >= lines[0] - 1 and lines[0] >= 6,
              "the properties sheet shows every line of the header, the sixth too (%s)" % (texts[-1:] if texts else None))
        check(screenshot(os.path.join(artifacts, "console-message-properties.png")),
              "the screenshot of the properties is not blank")
        if sheet is not None:
            cancel_sheet(console, sheet.split("=", 1)[1])
    # Delete (the list's fifth item): Return keeps the message.
    before = len(console.lines())
    if check(view_menu(console, row, 5), "the list's menu again"):
        if removal_question(console, before, "Delete the 1 message chosen in the folder Inbox of demo@example.test",
                            "deleting the message", artifacts, "console-question-message.png"):
            check(answer_box(console, before), "Return closes the question")
    check(len([l for l in server.store("envelopes", "example.test", "demo").splitlines() if l[:1].isdigit()]) == 1,
          "Return kept the message")
    # Delete on the box (the tree's menu, its second item): Return keeps it.
    box = position(console, "tree example.test/demo")
    before = len(console.lines())
    if check(box is not None and view_menu(console, box, 2), "a right click on the box opens the tree's menu"):
        if removal_question(console, before, "Delete the box demo@example.test and its 1 message?",
                            "deleting the box", artifacts, "console-question-box.png"):
            check(answer_box(console, before), "Return closes the question")
    check("demo" in server.store("boxes", "example.test"), "Return kept the box")
    # Yes deletes it: the tree and the message list let it go.
    before = len(console.lines())
    if box is not None and view_menu(console, box, 2) and message_box_after(console, before) is not None:
        check(answer_box(console, before, "alt+y"), "Alt+Y answers Yes")

        def followed():
            lines = console.lines()[before:]
            built = [i for i, l in enumerate(lines) if l == "tree built"]
            if not built or not any(l.startswith("mailboxes=") for l in lines[built[-1]:]):
                return None
            cleared = [l for l in lines if l.startswith("messages folder=")]
            return not any(l.startswith("tree example.test/demo") for l in lines[built[-1]:]) and \
                bool(cleared) and cleared[-1].endswith(" count=") and \
                "demo" not in server.store("boxes", "example.test").split()
        check(pelmora_env.wait_for(followed, 15, step=0.1),
              "Yes deletes the box: the tree shows it no more and the message list is cleared")
        check(screenshot(os.path.join(artifacts, "console-box-deleted.png")), "the screenshot after it is not blank")


def new_domain(console, artifacts):
    """The domain sheet of a new domain: its name and a rule for mail to
    unknown boxes on the first page, the password typed twice on the
    second (reached by a click on its tab), then OK."""
    focus("New domain")
    check(click(position(console, "field Domain name")), "the sheet's first page asks for the domain's name")
    # A name the DNS cannot hold is refused with what is wrong; a refusal
    # naming a long unbroken name breaks it, and its box stays within the
    # screen (1024 by 768 pixels), its OK button too.
    long_name = "m" * 70 + ".test"
    for typed, what in (("bad domain.test", "a name with a blank"), (long_name, "a label of 70 letters")):
        xdotool("key", "ctrl+a")
        xdotool("type", typed)
        before = len(console.lines())
        check(click(position(console, "button OK")), "a click on OK")
        box = message_box_after(console, before)
        check(box is not None and box.get("shown", "").replace(" ", "").startswith(
            '"%s"isnodomainname' % typed.replace(" ", "")),
            "%s is refused with what is wrong (%s)" % (what, (box or {}).get("shown")))
        rects = [l for l in console.lines()[before:] if l.startswith("message box rect=")]
        buttons = [l for l in console.lines()[before:] if l.startswith("message box button OK=")]
        if rects and buttons:
            x, y, width, height = _rect(rects[-1].split("=", 1)[1])
            ok_x, ok_y = _rect(buttons[-1].split("=", 1)[1])
            check(x >= 0 and y >= 0 and x + width <= 1024 and y + height <= 768 and width <= 800 and
                  ok_x < 1024 and ok_y < 768,
                  "the refusal of %s stands within the screen (%s, OK at %d,%d)" % (what, rects[-1], ok_x, ok_y))
        if typed == long_name:
            check(screenshot(os.path.join(artifacts, "console-long-name-refused.png")),
                  "the screenshot of the refusal is not blank")
        if box is not None:
            answer_box(console, before)
        focus("New domain")
        click(position(console, "field Domain name"))
    # A name with letters beyond ASCII: stored in its IDNA form.
    check(click(position(console, "field Domain name")), "a click into the name again")
    xdotool("key", "ctrl+a")
    keymap_holds(NEW_DOMAIN)
    xdotool("type", NEW_DOMAIN)
    check(click(position(console, "field Delete mail for unknown mailboxes")), "a click chooses the rule")
    check(screenshot(os.path.join(artifacts, "console-new-domain.png")), "the screenshot of the sheet is not blank")
    before = len(console.lines())
    # Leaving the page takes the name: it says the form it is stored in. A
    # click the display lost under load is given again, a few times at most.
    box = None
    for _ in range(3):
        check(click(position(console, "tab Remote administration")), "the sheet has the password's page")
        box = message_box_after(console, before, 8)
        if box is not None:
            break
        focus("New domain")
    check(box is not None and box.get("shown") ==
          "The domain %s is stored as %s, the form mail is addressed to." % (NEW_DOMAIN, NEW_DOMAIN_STORED),
          "the page says the form the name is stored in (%s)" % (box or {}).get("shown"))
    if box is not None:
        answer_box(console, before)
    focus("New domain")
    shown = pelmora_env.wait_for(
        lambda: "sheet page=Remote administration" in console.lines()[before:], 10, step=0.05)
    if check(shown, "a click on its tab shows the password's page"):
        for label in ("Domain password", "Confirm the password"):
            check(click(position(console, "field " + label)), "a click into the field " + label)
            xdotool("type", "dom-pw")
        check(screenshot(os.path.join(artifacts, "console-new-domain-password.png")),
              "the screenshot of the password's page is not blank")
    check(click(position(console, "button OK")), "a click on OK")
    check(console.wait_line(lambda l: l == "sheet closed=New domain") is not None, "OK closes the sheet")


SOCKS_HOST = "socks.example.test"


def socks_proxy(console, server):
    """Settings, In/Out: a SOCKS proxy asked for without its host is
    refused, the keys then go into the host's field, which keeps every key
    typed (it takes the keys once, not again at each key, which would
    select its text); OK stores the whole name."""
    if not settings_sheet(console, "c", "In/Out"):
        return
    focus("In/Out")
    check(click(position(console, "check Connect through a SOCKS proxy")), "a click asks for a SOCKS proxy")
    before = len(console.lines())
    check(click(position(console, "button OK")), "a click on OK of In/Out")
    box = message_box_after(console, before)
    check(box is not None and box.get("text") == "Fill in this value first.",
          "OK without the proxy's host is refused (%s)" % (box or {}).get("text"))
    if box is not None:
        answer_box(console, before)
    focus("In/Out")
    xdotool("type", "--delay", 60, SOCKS_HOST)
    check(click(position(console, "button OK")), "a click on OK again")
    check(console.wait_line(lambda l: l == "sheet closed=In/Out") is not None, "OK closes In/Out")
    with open(server.registry, errors="replace") as f:
        stored = [l.strip() for l in f if l.startswith('"Proxy"=')]
    check(stored == ['"Proxy"="%s"' % SOCKS_HOST],
          "the refused field kept every key: the whole host is stored (%s)" % stored)


def start(build, server, out_name="console.out", args=()):
    """A pelmora of the SERVER's settings with its window (ARGS its command
    line), its console's traces in OUT_NAME of the server's folder."""
    env = dict(server.env, CORVANE_CONSOLE_TRACE="1", LC_ALL="C.UTF-8",
               # The desktop libraries keep caches for the process's life.
               ASAN_OPTIONS="detect_leaks=0",
               # No accessibility bus: the toolkit's wait for one that is
               # not there can outlast a wait of the run on a loaded machine.
               NO_AT_BRIDGE="1", GTK_A11Y="none")
    return Traced(build, env, os.path.join(server.work, out_name), args)


def show_stacks(console):
    """Prints where every thread of a pelmora that did not come is (gdb,
    when installed; bounded), so that a hang can be told from a slow start."""
    if shutil.which("gdb") is None or console.proc.poll() is not None:
        return
    try:
        got = pelmora_env.run_within(["gdb", "-batch", "-p", str(console.proc.pid), "-ex", "thread apply all bt 30"],
                                     120, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print("pelmora's threads when the frame did not come:\n" + got.stdout[-12000:])
    except subprocess.TimeoutExpired:
        print("gdb did not answer within its bound")


def frame_origin(console, server):
    """Waits for the frame with the server beside it and the guest's menus;
    the frame's origin on the screen, or None."""
    ready = console.wait_line(lambda l: l.startswith("ready frame="), 60)
    if not check(ready is not None, "the frame opens with the server in the same process"):
        show_stacks(console)
        return None
    check(pelmora_env.wait_listening(server.smtp, proc=console.proc), "the server listens beside its window")
    check(console.wait_line(lambda l: l == "menu=File,View,Help") is not None, "the guest's menus are shown")
    return [int(v) for v in ready.split("=")[1].split(",")]


def _rect(text):
    return [int(v) for v in text.split(",")]


def _inside(inner, outer):
    return inner[0] >= outer[0] and inner[1] >= outer[1] and \
        inner[0] + inner[2] <= outer[0] + outer[2] and inner[1] + inner[3] <= outer[1] + outer[3]


def _overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


MAX_WIZARD_WIDTH = 800


def layout_faults(lines):
    """What the renderer's layout traces show wrong (one text per fault,
    each once), and the number of pages and dialogs they show: for every
    page shown, each radio group has exactly the choice its model holds
    (the stored one) checked and no other, no control lies outside its
    window or over another, and no wizard is wider than MAX_WIZARD_WIDTH."""
    faults, shown, block = [], 0, None
    for line in lines:
        if line.startswith("layout dialog="):
            caption, rest = line[len("layout dialog="):].rsplit(" size=", 1)
            size, kind = rest.split(" kind=")
            width = _rect(size)[0]
            if kind == "wizard" and width > MAX_WIZARD_WIDTH:
                faults.append("the wizard %s is %d pixels wide" % (caption, width))
        elif line.startswith("layout page="):
            caption, rest = line[len("layout page="):].rsplit(" rect=", 1)
            rect, window = rest.split(" window=")
            block = {"caption": caption, "rect": _rect(rect), "window": _rect(window), "controls": [], "radios": {}}
        elif block is not None and line.startswith("layout control "):
            kind, rest = line[len("layout control "):].split(" rect=", 1)
            rect, _, label = rest.partition(" ")
            block["controls"].append((kind, _rect(rect), label))
        elif block is not None and line.startswith("layout radio "):
            words = line[len("layout radio "):].split(" ", 3)
            values = dict(w.split("=", 1) for w in words[:3])
            label = words[3] if len(words) > 3 else ""
            block["radios"].setdefault(values["group"], []).append((values["shown"], values["model"], label))
        elif block is not None and line == "layout end":
            shown += 1
            where = "the page %s" % block["caption"]
            controls = block["controls"]
            for kind, rect, label in controls:
                if not _inside(rect, block["rect"]) or not _inside(rect, block["window"]):
                    faults.append("%s: %s %s lies outside its window" % (where, kind, label))
            for i in range(len(controls)):
                for j in range(i + 1, len(controls)):
                    if _overlap(controls[i][1], controls[j][1]):
                        faults.append("%s: %s %s lies over %s %s" % (where, controls[i][0], controls[i][2],
                                                                      controls[j][0], controls[j][2]))
            for group, buttons in block["radios"].items():
                checked = [label for shown_, _, label in buttons if shown_ == "1"]
                chosen = [label for _, model, label in buttons if model == "1"]
                if checked != chosen or len(checked) > 1:
                    faults.append("%s: radio group %s shows %s checked, its choice is %s" %
                                  (where, group, checked, chosen))
            block = None
    unique = []
    for fault in faults:
        if fault not in unique:
            unique.append(fault)
    return unique, shown


def check_layout(console):
    """The check over the layout traces of the run (see layout_faults)."""
    faults, shown = layout_faults(console.lines())
    check(shown > 0 and not faults, "the %d pages shown lay out their controls and radio choices right%s" %
          (shown, "" if not faults else ": " + "; ".join(faults[:12])))


def radio_choice(console, page, group):
    """The labels of the radio buttons of the group the window showed
    checked on the page, the last time the page was traced."""
    lines = console.lines()
    starts = [i for i, l in enumerate(lines) if l.startswith("layout page=%s rect=" % page)]
    if not starts:
        return None
    checked = []
    for line in lines[starts[-1] + 1:]:
        if line == "layout end":
            break
        prefix = "layout radio group=%s shown=1 " % group
        if line.startswith(prefix):
            checked.append(line[len(prefix):].split(" ", 1)[1] if " " in line[len(prefix):] else "")
    return checked


def sheet_pages(console, caption):
    """The captions of the pages of the sheet the renderer opened last."""
    lines = console.lines()
    for i in range(len(lines) - 1, -1, -1):
        if lines[i] == "sheet=" + caption:
            for line in reversed(lines[:i]):
                if line.startswith("sheet pages="):
                    return line[len("sheet pages="):].split("|")
    return []


def shown_tabs(console):
    """What the renderer reported last (its latest run of tab lines): the
    tabs shown (caption -> the tab's centre on the screen) and the strip's
    rectangle."""
    lines = console.lines()
    end = len(lines)
    while end > 0 and not lines[end - 1].startswith("tab "):
        end -= 1
    start = end
    while start > 0 and lines[start - 1].startswith("tab "):
        start -= 1
    tabs, strip = {}, None
    for line in lines[start:end]:
        name, at = line[4:].rsplit("=", 1)
        numbers = [int(v) for v in at.split(",")]
        if name == "strip":
            strip = numbers
        elif not name.startswith("rect "):
            tabs[name] = tuple(numbers)
    return tabs, strip


def current_page(console):
    shown = [l for l in console.lines() if l.startswith("sheet page=")]
    return shown[-1][len("sheet page="):] if shown else None


def show_page(console, page, first):
    """Brings the sheet's page of the caption up by a click on its tab (the
    strip's arrow first when the tab is scrolled out); FIRST: the page the
    sheet opened on, which needs no click. True once the sheet shows it."""
    by_tab = first
    for _ in range(30):
        tabs, strip = shown_tabs(console)
        current = current_page(console)
        if current == page and by_tab:
            return True
        clicks_tab = page in tabs and current != page
        if clicks_tab:
            at = tabs[page]
        elif page in tabs:
            # Brought in by the arrow: another tab first, then its own.
            others = [t for name, t in tabs.items() if name != page]
            if not others:
                return False
            at = max(others, key=lambda t: t[0] if t[0] < tabs[page][0] else -t[0])
        elif tabs and strip is not None:
            # A tab scrolled out of the strip: the arrow at the strip's
            # right end scrolls it on (and shows the next page).
            at = (strip[0] + strip[2] - 12, max(tabs.values(), key=lambda t: t[0])[1])
        else:
            return False
        before = len(console.lines())
        click(at)
        # The renderer traces the page shown, its fields, buttons and tabs
        # once it shows it; a click the display lost under load is given
        # again (the loop is bounded).
        if not pelmora_env.wait_for(
                lambda: any(l.startswith("sheet page=") for l in console.lines()[before:]), 10, step=0.05):
            continue
        by_tab = clicks_tab and current_page(console) == page
    return current_page(console) == page and by_tab


def picture_name(prefix, page):
    return prefix + "-" + re.sub(r"[^a-z0-9]+", "-", page.lower()).strip("-") + ".png"


def walk_sheet(console, caption, artifacts, prefix, visit=None):
    """Every page of the open sheet of the caption shown in turn by a click
    on its tab, a screenshot of each kept as PREFIX-<page>.png; VISIT(page)
    runs on each page shown. The pages shown."""
    focus(caption)
    pages = sheet_pages(console, caption)
    check(len(pages) > 0, "the sheet %s names its pages" % caption)
    reached = []
    for number, page in enumerate(pages):
        how = "when the sheet opens" if number == 0 else "after a click on its tab"
        if not check(show_page(console, page, number == 0), "%s: page %d, %s, is shown %s" %
                     (caption, number + 1, page, how)):
            continue
        check(screenshot(os.path.join(artifacts, picture_name(prefix, page))),
              "the screenshot of %s, %s is not blank" % (caption, page))
        if visit is not None:
            visit(page)
        reached.append(page)
    return reached


def settings_sheet(console, key, caption):
    """Settings (Alt+S), then the item of the mnemonic KEY; true once the
    sheet of the caption is shown."""
    check(focus("Corvane Mail Server"), "the frame takes the keys for Settings, " + caption)
    opened = console.lines().count("menu opened")
    sheets = console.lines().count("sheet=" + caption)
    # Keys the display loses under load (the frame just given the keyboard)
    # are given again, a few times at most; once the menu opened, never.
    shown = False
    for _ in range(3):
        xdotool("key", "alt+s")
        shown = pelmora_env.wait_for(lambda: console.lines().count("menu opened") > opened, 5, step=0.05)
        if shown:
            break
        focus("Corvane Mail Server")
    check(shown, "Alt+S opens the Settings menu")
    xdotool("key", key)
    return check(pelmora_env.wait_for(lambda: console.lines().count("sheet=" + caption) > sheets, 20, step=0.05),
                 "Settings opens the sheet " + caption)


def cancel_sheet(console, caption, before=None):
    """A click on the sheet's Cancel (the last traced, or the last among the
    first BEFORE trace lines); true once the sheet closed."""
    closed = console.lines().count("sheet closed=" + caption)
    check(click(position(console, "button Cancel", before)), "a click on Cancel of " + caption)
    return check(pelmora_env.wait_for(lambda: console.lines().count("sheet closed=" + caption) > closed, 20,
                                      step=0.05), "Cancel closes " + caption)


def finish(console, server):
    """Ends pelmora by SIGTERM (it must end with 0), checks the layout of
    every page the run showed (check_layout), shows its traces and output
    when something failed, and removes the server's folder."""
    check_layout(console)
    code = console.stop()
    check(code == 0, "pelmora with its window ends with 0 on SIGTERM (got %r)" % (code,))
    if failures:
        path = os.path.join(server.work, "console.out")
        if os.path.exists(path):
            text = open(path, errors="replace").read()
            print("\n".join(l for l in text.splitlines() if l.startswith("console: "))[-6000:])
            print(text[-4000:])
    server.close()


def log_in(console, origin, password):
    """The administrator's login through the File menu's first item; true
    once the administrator's menus are shown and the frame takes clicks
    again."""
    check(click_file_menu(console, origin), "a click opens the File menu")
    xdotool("key", "Down", "Return")
    check(console.wait_line(lambda l: l == "dialog=Administrator login") is not None, "File, Log in")
    focus("Administrator login")
    xdotool("type", password)
    xdotool("key", "Return")
    return check(console.wait_line(lambda l: l == "menu=File,View,Help,Settings") is not None,
                 "the administrator is logged in") and \
        check(console.wait_line(lambda l: l == "dialog closed=Administrator login") is not None,
              "the frame takes clicks again")


def run(path, inside):
    """The main of a console run in the file PATH: with "--inside" it runs
    INSIDE(build, artifacts) and counts; otherwise it starts itself under
    xvfb-run (77 when a tool or the console module is missing)."""
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3])
        print("%d passed, %d failed" % (len(passes), len(failures)))
        return 1 if failures else 0
    build, artifacts = sys.argv[1], sys.argv[2]
    for tool in TOOLS:
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return 77
    if not os.path.exists(os.path.join(build, "app", "libpelmora-console.so")):
        print("skipped: the console module is not built (no wxWidgets)")
        return 77
    return subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable,
                            os.path.abspath(path), "--inside", build, artifacts])


def wait_dialog_after(console, caption, before):
    if not pelmora_env.wait_for(lambda: console.lines().count("dialog=" + caption) > before, 20, step=0.05):
        return None
    lines = console.lines()
    return len(lines) - lines[::-1].index("dialog=" + caption)


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    # No routing: a message sent stays in the in-box, where the count sees it.
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")],
                                general={"Administrator": digest, "NoRoute": 1})
    console = start(build, server)
    remote = None
    remote_closed = False
    try:
        ready = console.wait_line(lambda l: l.startswith("ready frame="), 60)
        if not check(ready is not None, "the frame opens with the server in the same process"):
            show_stacks(console)
            return
        origin = [int(v) for v in ready.split("=")[1].split(",")]
        check(pelmora_env.wait_listening(server.smtp, proc=console.proc), "the server listens beside its window")
        found = xdotool("search", "--sync", "--limit", "1", "--name", "Corvane Mail Server")
        check(found.returncode == 0 and found.stdout.strip() != "", "the window is on the display")
        check(screenshot(os.path.join(artifacts, "console-opened.png")), "the screenshot of the frame is not blank")
        check(console.wait_line(lambda l: l == "menu=File,View,Help") is not None, "the guest's menus are shown")

        # The login, through the File menu: its first item.
        check(click_file_menu(console, origin), "a click opens the File menu")
        xdotool("key", "Down", "Return")
        check(console.wait_line(lambda l: l == "dialog=Administrator login") is not None,
              "File, Log in opens the login dialog")
        focus("Administrator login")
        xdotool("type", PASSWORD)
        xdotool("key", "Return")
        check(console.wait_line(lambda l: l == "menu=File,View,Help,Settings") is not None,
              "the right password swaps in the administrator's menus")
        check(console.wait_line(lambda l: l == "dialog closed=Administrator login") is not None,
              "the login dialog closes and the frame takes clicks again")

        socks_proxy(console, server)

        # File, New, Domain: the domain sheet for a new domain.
        check(click_file_menu(console, origin), "a click opens the administrator's File menu")
        xdotool("key", "Down", "Right", "Return")  # New, then its first item: Domain
        check(console.wait_line(lambda l: l == "sheet=New domain") is not None, "File, New, Domain opens its sheet")
        new_domain(console, artifacts)
        domains = pelmora_env.wait_for(lambda: NEW_DOMAIN_STORED in server.store("domains").split(), 20)
        check(domains, "OK on the sheet adds the domain to the store in its IDNA form")

        # A message moves the lights and the counts.
        sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                               "--from", "you@far.test", "--to", "demo@example.test",
                               "--header", "Subject: console lights"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(sent.returncode == 0, "swaks sends a message: " + sent.stdout.strip()[-200:])
        check(console.wait_line(lambda l: l.startswith("status smtp=Busy (1)")) is not None,
              "the SMTP server's light shows the session")
        check(console.wait_line(lambda l: l.startswith("status smtp=Idle") and " in=1 " in l, 30) is not None,
              "the in-progress count shows the waiting message")
        check(screenshot(os.path.join(artifacts, "console-frame.png")), "the screenshot after the message is not blank")

        check(click_file_menu(console, origin), "a click opens the File menu again")
        xdotool("key", "Right", "Down", "Down", "Return")  # View, then its Mailboxes item
        shown = console.wait_line(lambda l: l.startswith("mailboxes=") and NEW_DOMAIN_STORED in l)
        check(shown is not None and "example.test" in shown, "View, Mailboxes shows the store's domains")
        if shown is not None:
            mailboxes(console, artifacts, server)

        # A Remote console against the running server.
        remote = start(build, server, "remote.out", ["Remote"])
        check(remote.wait_line(lambda l: l.startswith("ready frame="), 60) is not None,
              "pelmora Remote opens a console against the running server")
        found = xdotool("search", "--sync", "--limit", "1", "--name", "(remote)")
        check(found.returncode == 0, "the Remote console's title says so")
        check(remote.wait_line(lambda l: l.startswith("status smtp=Idle") and " in=1 " in l, 30) is not None,
              "the Remote console shows the published lights and the count")
        check(screenshot(os.path.join(artifacts, "console-remote.png")), "the screenshot with both consoles is not blank")
        remote_closed = check(remote.stop() == 0, "the Remote console ends with 0 on SIGTERM")
        remote = None
        check(console.proc.poll() is None, "the server runs on when the Remote console ends")
    finally:
        if remote is not None:
            remote.stop()
        check_layout(console)
        code = console.stop()
        check(code == 0, "pelmora with its window ends with 0 on SIGTERM (got %r)" % (code,))
        if remote_closed and code == 0:
            # The Remote console only read the store (and asked the server
            # for the rest): no other writer, so the clean stop stamps the
            # tables and the next start skips their full checks.
            check(os.path.exists(os.path.join(server.spool, "tables.stamp")),
                  "the clean stop after a Remote console came and went stamps the tables")
        if failures:
            for name in ("console.out", "remote.out"):
                path = os.path.join(server.work, name)
                if os.path.exists(path):
                    text = open(path, errors="replace").read()
                    print("--- " + name)
                    print("\n".join(l for l in text.splitlines() if l.startswith("console: "))[-6000:])
                    print(text[-4000:])
        server.close()


def main():
    return run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
