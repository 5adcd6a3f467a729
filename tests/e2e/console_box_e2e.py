"""A mailbox made in the console receives mail: pelmora runs with its
console window under a virtual display (Xvfb); real clicks and keys
(xdotool) log the administrator in, open File, New, User and fill in the
user box's sheet (a name with a blank and one of 70 characters refused,
each with its message as it stands, its "&" too; then the name, the
password typed twice, a disk quota of 2.5 MB typed
into the numeric edit of its Quotas page); OK stores the box with its quota
in kilobytes. swaks
then sends a message to it, the router delivers it, and poplib fetches it
with the password typed in the sheet. The transport sheets of the Settings
menu (In/Out, spam control, message handling) each open and close with
Cancel. A message with three attached files, delivered to the demo box, is
opened from the mailboxes view: its display dialog shows each file with
its kind's icon. Screenshots are kept in ARTIFACTS.

Usage: console_box_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import poplib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, click_file_menu, focus, position, screenshot, xdotool  # noqa: E402

PASSWORD = "secret"
BOX_PASSWORD = "Box-pw7"


def fetch(port, user, password, subject):
    """The messages of the box whose text holds the subject line."""
    try:
        pop = poplib.POP3("127.0.0.1", port, timeout=10)
        try:
            pop.user(user)
            pop.pass_(password)
            found = []
            for number in range(1, len(pop.list()[1]) + 1):
                text = b"\r\n".join(pop.retr(number)[1]).decode(errors="replace")
                if subject in text:
                    found.append(text)
            return found
        finally:
            pop.quit()
    except (OSError, poplib.error_proto):
        return []


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")], general={"Administrator": digest})
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None:
            return
        if not console_e2e.log_in(console, origin, PASSWORD):
            return

        # File, New, User: the user box's sheet, with the only domain chosen.
        check(click_file_menu(console, origin), "a click opens the administrator's File menu")
        xdotool("key", "Down", "Right", "Down", "Return")  # New, then Domain, then User
        if not check(console.wait_line(lambda l: l == "sheet=User mailbox") is not None,
                     "File, New, User opens the user box's sheet"):
            return
        focus("User mailbox")
        # Names the store cannot take are refused, each with its message as
        # it stands (its "&" too), before the box's own name.
        for name, said in (("a b", "Enter a valid mailbox name: letters, digits, '_', '-', '.' and '&'."),
                           ("b" * 70, "Enter at most 64 characters.")):
            check(click(position(console, "field Mailbox name")), "a click into the mailbox name")
            xdotool("key", "ctrl+a")
            xdotool("type", name)
            before = len(console.lines())
            check(click(position(console, "button OK")), "a click on OK")
            box = console_e2e.message_box_after(console, before)
            check(box is not None and box.get("shown") == said,
                  "the name of %d characters is refused: %s" % (len(name), (box or {}).get("shown")))
            if box is not None:
                console_e2e.answer_box(console, before)
            focus("User mailbox")
        check(click(position(console, "field Mailbox name")), "a click into the mailbox name")
        xdotool("key", "ctrl+a", "BackSpace")
        for label, text in (("Mailbox name", "Newbie"), ("Password", BOX_PASSWORD),
                            ("Confirm password", BOX_PASSWORD)):
            check(click(position(console, "field " + label)), "a click into the field " + label)
            xdotool("type", text)
        screenshot(os.path.join(artifacts, "console-new-user.png"))
        # The quotas switched on, then the quota in megabytes typed into the
        # toolkit's numeric edit: the first digit takes the place of the
        # zero, the dot goes on to the decimals. The edit traces what the
        # page now holds; OK waits for "2.5" (the typing tried again, at
        # most three times, when a busy machine lost it).
        if check(console_e2e.show_page(console, "Quotas", False), "a click on its tab shows the Quotas page"):
            check(click(position(console, "check Use the quotas")), "a click on Use the quotas")
            typed = False
            for attempt in range(3):
                before = len(console.lines())
                check(click(position(console, "field Disk quota (MB)")), "a click into the disk quota")
                if attempt > 0:
                    xdotool("key", "--delay", "60", "Home", "shift+End", "Delete")
                xdotool("key", "Home")
                xdotool("type", "--delay", "60", "2.5")
                typed = pelmora_env.wait_for(
                    lambda: "typed Disk quota (MB)=2.5" in console.lines()[before:], 10, step=0.05)
                if typed:
                    break
            check(typed, "the quota typed as 2.5 reaches the page")
            screenshot(os.path.join(artifacts, "console-new-user-quotas.png"))
        closed = console.lines().count("sheet closed=User mailbox")
        check(click(position(console, "button OK")), "a click on OK")
        # The general page adds the box and the Quotas page writes its quotas
        # after it: the store is read once the sheet has closed, its pages
        # all written (a read between the two finds the box without them).
        check(pelmora_env.wait_for(lambda: console.lines().count("sheet closed=User mailbox") > closed, 20,
                                   step=0.05), "OK closes the sheet, every page written")
        stored = pelmora_env.wait_for(lambda: "newbie" in server.store("boxes", "example.test"), 20)
        check(stored, "OK stores the box, its name in lower case")
        if stored:
            shown = server.store("show-box", "example.test", "newbie")
            check("disk quota: 2560 KB" in shown, "the quota typed as 2.5 MB is stored as 2560 KB: " +
                  " ".join(l for l in shown.splitlines() if "quota" in l))

        sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                               "--from", "you@far.test", "--to", "newbie@example.test",
                               "--header", "Subject: to the new box"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(sent.returncode == 0, "swaks sends to the new box: " + sent.stdout.strip()[-200:])
        got = pelmora_env.wait_for(lambda: fetch(server.pop3, "newbie@example.test", BOX_PASSWORD,
                                                 "Subject: to the new box"), 60)
        check(bool(got) and len(got) == 1, "poplib fetches the message with the password set in the sheet")

        # Settings: each transport sheet opens (Alt+S, then the item's
        # mnemonic) and closes with Cancel; a screenshot of each is kept.
        for key, caption, picture in (("c", "In/Out", "console-inout.png"),
                                      ("m", "Spam control", "console-spam.png"),
                                      ("h", "Message handling", "console-handling.png")):
            if not console_e2e.settings_sheet(console, key, caption):
                continue
            check(screenshot(os.path.join(artifacts, picture)), "the screenshot of " + caption + " is not blank")
            console_e2e.cancel_sheet(console, caption)
        attachments(console, server, origin, artifacts)
    finally:
        console_e2e.finish(console, server)


def attachments(console, server, origin, artifacts):
    """A message with three attached files, delivered by the router to the
    demo box: View, Mailboxes, the domain expanded by a double click, the
    box's Inbox listed; a double click on the message opens the display
    dialog, whose attachment list shows each file with its kind's icon; a
    double click on the box opens the box's sheet, and so does Properties
    in the menu of a right click on another box."""
    folder = os.path.join(server.work, "attach")
    os.makedirs(folder, exist_ok=True)
    files = (("report.pdf", "application/pdf", b"%PDF-1.4\n% a stand-in\n"),
             ("notes.txt", "text/plain", b"plain notes\n"),
             ("picture.png", "image/png", b"\x89PNG\r\n\x1a\n"))
    args = []
    for name, kind, data in files:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        args += ["--attach-type", kind, "--attach", "@" + path]
    sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                           "--from", "you@far.test", "--to", "demo@example.test",
                           "--header", "Subject: with attachments", "--body", "The files are attached."] + args,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    check(sent.returncode == 0, "swaks sends a message with attachments: " + sent.stdout.strip()[-200:])
    got = pelmora_env.wait_for(lambda: fetch(server.pop3, "demo@example.test", "demo", "Subject: with attachments"),
                               60)
    if not check(bool(got), "the router delivers it to the demo box"):
        return
    check(focus("Corvane Mail Server"), "the frame takes the clicks again")
    check(click_file_menu(console, origin), "a click opens the File menu")
    xdotool("key", "Right", "Down", "Down", "Return")  # View, then its Mailboxes item
    if not check(console.wait_line(lambda l: l.startswith("mailboxes=")) is not None, "View, Mailboxes"):
        return
    seen = sum(1 for l in console.lines() if l.startswith("messages folder=Inbox "))
    # A double click on a domain expands it; on a loaded machine a double
    # click that came before the tree had its place is given once more.
    for _ in range(2):
        click(position(console, "tree example.test"), 2)
        if pelmora_env.wait_for(lambda: position(console, "tree example.test/demo") is not None, 20, step=0.05):
            break
    check(click(position(console, "tree example.test/demo")), "the double click expands the domain")
    row = console_e2e.listed(console, "Inbox", 1, seen)
    if not check(row is not None, "the demo box's Inbox lists the message"):
        return
    first = [int(v) for v in row.split(" first=")[1].split(" ")[0].split(",")]
    opened = console.lines().count("dialog=Message")
    icons = console.lines().count("row icons=3 kinds=3")
    click(first, 2)
    shown = console_e2e.wait_dialog_after(console, "Message", opened)
    if not check(shown is not None, "a double click on the message opens the display dialog"):
        return
    check(pelmora_env.wait_for(lambda: console.lines().count("row icons=3 kinds=3") > icons, 20, step=0.05),
          "the attachment list shows the three files, each with its kind's icon")
    check(screenshot(os.path.join(artifacts, "console-message-attachments.png")),
          "the screenshot of the message with its attachments is not blank")
    closed = console.lines().count("dialog closed=Message")
    check(click(position(console, "button OK", shown)), "a click on OK")
    check(pelmora_env.wait_for(lambda: console.lines().count("dialog closed=Message") > closed, 20, step=0.05),
          "OK closes the display dialog")
    # A double click on a box opens its sheet.
    sheets = console.lines().count("sheet=User mailbox")
    click(position(console, "tree example.test/demo"), 2)
    if check(pelmora_env.wait_for(lambda: console.lines().count("sheet=User mailbox") > sheets, 20, step=0.05),
             "a double click on the demo box opens its sheet"):
        closed = console.lines().count("sheet closed=User mailbox")
        check(click(position(console, "button Cancel")), "a click on Cancel")
        check(pelmora_env.wait_for(lambda: console.lines().count("sheet closed=User mailbox") > closed, 20,
                                   step=0.05), "Cancel closes the box's sheet")
    # A right click on another box: the menu's Properties acts on that box
    # (not on an Inbox its choice would have opened).
    sheets = console.lines().count("sheet=User mailbox")
    menus = console.lines().count("menu opened")
    at = position(console, "tree example.test/newbie")
    if at is not None:
        xdotool("mousemove", at[0], at[1], "click", 3)
    if check(pelmora_env.wait_for(lambda: console.lines().count("menu opened") > menus, 10, step=0.05),
             "a right click on the new box opens the tree's menu"):
        xdotool("key", "Down", "Return")  # its first item: Properties
        if check(pelmora_env.wait_for(lambda: console.lines().count("sheet=User mailbox") > sheets, 20, step=0.05),
                 "the menu's Properties opens the right-clicked box's sheet"):
            closed = console.lines().count("sheet closed=User mailbox")
            click(position(console, "button Cancel"))
            check(pelmora_env.wait_for(lambda: console.lines().count("sheet closed=User mailbox") > closed, 20,
                                       step=0.05), "Cancel closes it")


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
