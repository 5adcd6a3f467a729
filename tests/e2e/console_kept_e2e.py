"""What the administrator typed is kept, and the messages show what the
store holds, decoded: pelmora runs with its console window under a virtual
display (Xvfb); real clicks and keys (xdotool) log the administrator in and:
  - File, New, Domain: a name the store holds already is refused, said
    in a message box; the sheet stays open with the name as
    typed and the keys in its field: End and ".two" typed make a new name,
    and OK stores that domain;
  - a message whose subject is an RFC 2047 word ("=?UTF-8?B?...?=") is
    listed in the demo box's Inbox with its subject decoded in its own
    column, and the display dialog opened by a double click shows the
    decoded subject and sender's name;
  - the demo box's sheet (a double click in the mailboxes tree): Forward
    mail with a "Forward to" that is no address is refused; the keys are
    then in that field, and the address typed there (a local box) is
    stored with Return: the demo box's next message reaches that box;
  - Settings, Server, Services, the SMTP service's Block lists page: the
    description below the check list is that of the row chosen (a click,
    then the arrow keys), whichever list was checked last.
Screenshots are kept in ARTIFACTS. Every page and dialog shown lays out its
controls right (console_e2e.check_layout).

Usage: console_kept_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, click_file_menu, focus, position, screenshot, xdotool  # noqa: E402

PASSWORD = "secret"
DOMAIN = "example.test"
SUBJECT_WORD = "=?UTF-8?B?R3LDvMOfZSBhdXMg5pel5pys?="
SUBJECT = "Gr\u00fc\u00dfe aus \u65e5\u672c"
SENDER_WORD = "=?ISO-8859-1?Q?Ren=E9?= <rene@far.test>"
SENDER = "Ren\u00e9 <rene@far.test>"


def catalogue(build):
    """The block lists shipped beside the program: (name, description)."""
    with open(os.path.join(build, "app", "antispam.dat"), errors="replace") as f:
        return [tuple(line.split(",")[:2]) for line in f.read().splitlines() if line and not line.startswith("#")]


def after(console, before, prefix, bound=10):
    """The first trace line after line BEFORE that starts with PREFIX."""
    return pelmora_env.wait_for(
        lambda: next((l for l in console.lines()[before:] if l.startswith(prefix)), None), bound, step=0.05)


def refusal(console, before, caption, what, start):
    """The message box after BEFORE starts with START; Return closes it and
    the keys go back to the refused field of CAPTION's window. The box's
    text, or None."""
    box = console_e2e.message_box_after(console, before)
    if not check(box is not None and box.get("shown", "").startswith(start),
                 "%s is refused: %s" % (what, (box or {}).get("shown"))):
        return None
    check(console_e2e.answer_box(console, before), "Return closes the refusal")
    return box


def new_domain(console, server, origin, artifacts):
    check(click_file_menu(console, origin), "a click opens the administrator's File menu")
    xdotool("key", "Down", "Right", "Return")  # New, then its first item: Domain
    if not check(console.wait_line(lambda l: l == "sheet=New domain") is not None, "File, New, Domain opens its sheet"):
        return
    focus("New domain")
    check(click(position(console, "field Domain name")), "a click into the domain's name")
    xdotool("type", DOMAIN)
    before = len(console.lines())
    check(click(position(console, "button OK")), "a click on OK")
    if refusal(console, before, "New domain", "a name the store holds", "The domain %s exists already" % DOMAIN) is None:
        return
    check(after(console, before, "keys to Domain name") is not None, "the name's field takes the keys again")
    check("sheet closed=New domain" not in console.lines()[before:], "the sheet stays open")
    check(screenshot(os.path.join(artifacts, "console-kept-domain.png")),
          "the screenshot of the sheet after the refusal is not blank")
    # Keys typed now go into the name, which holds what was typed.
    xdotool("key", "End")
    xdotool("type", ".two")
    xdotool("key", "Return")
    check(console.wait_line(lambda l: l == "sheet closed=New domain") is not None, "Return then closes the sheet")
    stored = pelmora_env.wait_for(lambda: (DOMAIN + ".two") in server.store("domains").split(), 20)
    check(stored, "the name as typed, mended with the keys after the refusal, is stored: %s" %
          server.store("domains").split())


def open_mailboxes(console, origin):
    """View, Mailboxes with the domain expanded; true once the demo box is in the tree."""
    check(focus("Corvane Mail Server"), "the frame takes the clicks again")
    check(click_file_menu(console, origin), "a click opens the File menu")
    xdotool("key", "Right", "Down", "Down", "Return")  # View, then its Mailboxes item
    if not check(console.wait_line(lambda l: l.startswith("mailboxes=")) is not None, "View, Mailboxes"):
        return False
    for _ in range(2):
        click(position(console, "tree %s" % DOMAIN), 2)
        if pelmora_env.wait_for(lambda: position(console, "tree %s/demo" % DOMAIN) is not None, 20, step=0.05):
            return True
    return check(False, "a double click expands the domain")


def forward_to(console, server, artifacts):
    sheets = console.lines().count("sheet=User mailbox")
    click(position(console, "tree %s/demo" % DOMAIN), 2)
    if not check(pelmora_env.wait_for(lambda: console.lines().count("sheet=User mailbox") > sheets, 20, step=0.05),
                 "a double click on the demo box opens its sheet"):
        return
    focus("User mailbox")
    check(click(position(console, "check Forward mail")), "a click on Forward mail")
    check(click(position(console, "field Forward to")), "a click into Forward to")
    xdotool("type", "not an address")
    before = len(console.lines())
    check(click(position(console, "button OK")), "a click on OK")
    if refusal(console, before, "User mailbox", "a Forward to that is no address",
               "Enter the addresses to forward to") is None:
        return
    check(after(console, before, "keys to Forward to") is not None, "Forward to takes the keys again")
    check(screenshot(os.path.join(artifacts, "console-kept-forward.png")),
          "the screenshot of the sheet after the refusal is not blank")
    xdotool("key", "ctrl+a")
    xdotool("type", "keep@" + DOMAIN)
    closed = console.lines().count("sheet closed=User mailbox")
    xdotool("key", "Return")
    check(pelmora_env.wait_for(lambda: console.lines().count("sheet closed=User mailbox") > closed, 20, step=0.05),
          "Return then closes the sheet")
    # The address typed after the refusal is the one stored: the demo box's
    # next message is forwarded there.
    sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                           "--from", "you@far.test", "--to", "demo@" + DOMAIN, "--header", "Subject: forwarded"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    check(sent.returncode == 0, "swaks sends to the demo box: " + sent.stdout.strip()[-200:])
    got = pelmora_env.wait_for(lambda: [m for m in pelmora_env.mailbox("keep@" + DOMAIN, "keep", server.pop3)
                                        if b"Subject: forwarded" in m], 60)
    check(bool(got), "the address typed after the refusal is stored: the demo box's mail is forwarded there")


def decoded_subject(console, server, artifacts):
    sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                           "--from", "rene@far.test", "--to", "demo@" + DOMAIN,
                           "--header", "Subject: " + SUBJECT_WORD, "--header", "From: " + SENDER_WORD,
                           "--body", "Encoded words."],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    check(sent.returncode == 0, "swaks sends a message with an encoded subject: " + sent.stdout.strip()[-200:])
    check(pelmora_env.wait_for(lambda: pelmora_env.mailbox("demo@" + DOMAIN, "demo", server.pop3), 60),
          "the router delivers it to the demo box")
    seen = sum(1 for l in console.lines() if l.startswith("messages folder=Inbox "))
    check(focus("Corvane Mail Server"), "the frame takes the clicks again")
    before = len(console.lines())
    check(click(position(console, "tree %s/demo" % DOMAIN)), "a click on the demo box")
    row = console_e2e.listed(console, "Inbox", 1, seen)
    if not check(row is not None, "the demo box's Inbox lists the message"):
        return
    rows = [l for l in console.lines()[before:] if l.startswith("message row ")]
    check(bool(rows) and rows[-1].split("|")[4] == SUBJECT,
          "the list shows the subject decoded in its own column (%s)" % (rows[-1:] or None))
    check(screenshot(os.path.join(artifacts, "console-kept-subject-list.png")),
          "the screenshot of the list is not blank")
    first = [int(v) for v in row.split(" first=")[1].split(" ")[0].split(",")]
    opened = console.lines().count("dialog=Message")
    click(first, 2)
    shown = console_e2e.wait_dialog_after(console, "Message", opened)
    if not check(shown is not None, "a double click on the message opens the display dialog"):
        return
    # The dialog's fields are traced before the line that names it.
    header = next((l for l in reversed(console.lines()[:shown]) if l.startswith("lines Header=")), None)
    check(header is not None and "From: %s|" % SENDER in header and header.endswith("|Subject: " + SUBJECT),
          "the display dialog shows the sender's name and the subject decoded (%s)" % header)
    check(screenshot(os.path.join(artifacts, "console-kept-subject-dialog.png")),
          "the screenshot of the display dialog is not blank")
    closed = console.lines().count("dialog closed=Message")
    check(click(position(console, "button OK", shown)), "a click on OK")
    check(pelmora_env.wait_for(lambda: console.lines().count("dialog closed=Message") > closed, 20, step=0.05),
          "OK closes the display dialog")


def block_lists(console, server, build, artifacts):
    """The SMTP service's sheet from Settings, Server, Services."""
    lists = catalogue(build)
    caption = "Server settings"
    if not console_e2e.settings_sheet(console, "s", caption):
        return
    focus(caption)
    own = None
    if check(console_e2e.show_page(console, "Services", False), "the server sheet shows its Services page"):
        rows = [l for l in console.lines() if l.startswith("row SMTP") and "|%d=" % server.smtp in l]
        if check(bool(rows), "the services page lists the SMTP service"):
            click(position(console, rows[-1].split("=", 1)[0]))
            own = len(console.lines())
            check(click(position(console, "button Edit...")), "a click on Edit")
            opened = pelmora_env.wait_for(lambda: next(
                (l[len("sheet="):] for l in console.lines()[own:] if l.startswith("sheet=")), None), 20, step=0.05)
            if check(opened is not None, "Edit opens the service's sheet (%s)" % opened):
                focus(opened)
                if check(console_e2e.show_page(console, "Block lists", False), "a click shows its Block lists page"):
                    choose_rows(console, lists, artifacts)
                console_e2e.cancel_sheet(console, opened)
    focus(caption)
    console_e2e.cancel_sheet(console, caption, own)


def choose_rows(console, lists, artifacts):
    """A click on the first row's name, Down, a click on the third row's
    check box, a click on the first row's name: the description follows the
    row chosen, not the list checked last."""
    listed = [l for l in console.lines() if l.startswith("list Block lists to consult items=")]
    if not check(bool(listed) and len(lists) >= 3 and " row=" in listed[-1], "the page lists the shipped catalogue"):
        return
    first = [int(v) for v in listed[-1].split(" first=")[1].split(" ")[0].split(",")]
    height = int(listed[-1].split(" row=")[1])

    def described(before, row, how):
        # The description, then the link, are traced as they change.
        want = "label shown=" + lists[row][1].strip()
        said = pelmora_env.wait_for(lambda: want in console.lines()[before:], 10, step=0.05)
        return check(said, "%s: the description is that of %s (%s)" % (
            how, lists[row][0], [l for l in console.lines()[before:] if l.startswith("label shown=")]))
    before = len(console.lines())
    click((first[0] + 40, first[1]))
    described(before, 0, "a click on the first row's name")
    before = len(console.lines())
    xdotool("key", "Down")
    described(before, 1, "Down")
    check(screenshot(os.path.join(artifacts, "console-kept-block-lists.png")),
          "the screenshot of the Block lists page is not blank")
    # The third row's check box (at the row's left end), then the first
    # row's name.
    click((first[0] - 48, first[1] + 2 * height))
    before = len(console.lines())
    click((first[0] + 40, first[1]))
    described(before, 0, "the third list checked, then a click on the first row")
    check(screenshot(os.path.join(artifacts, "console-kept-block-lists-checked.png")),
          "the screenshot of the page after the check is not blank")


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    # A frame of nearly the screen's width, so the list's subject column is
    # in the screenshot; relaying restricted, so the block lists are enabled.
    server = pelmora_env.Server(build, boxes=[(DOMAIN, "demo", "demo"), (DOMAIN, "keep", "keep")],
                                general={"Administrator": digest, "RouteSchedule": 500, "x": 0, "y": 0, "cx": 1020,
                                         "cy": 740},
                                extra={"Services\\Service1\\SMTP": {"DisableRelaying": 1}})
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None:
            return
        if not console_e2e.log_in(console, origin, PASSWORD):
            return
        new_domain(console, server, origin, artifacts)
        if open_mailboxes(console, origin):
            # The message first: the forwarding set after it sends nothing.
            decoded_subject(console, server, artifacts)
            forward_to(console, server, artifacts)
        block_lists(console, server, build, artifacts)
    finally:
        console_e2e.finish(console, server)


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
