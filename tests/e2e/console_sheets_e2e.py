"""The console's sheets of the boxes and the settings under a virtual
display (Xvfb), worked by real clicks and keys (xdotool) in one run of
pelmora with its window:
  - Settings, In/Out: every page shown by a click on its tab; the delivery
    page shows the stored choices of its three radio groups (a smart host,
    the return server, the header only), each group on its own, and OK
    with the smart host's port 99999 is refused (a port is 1 to 65535),
    nothing stored;
  - Settings, Message handling: every page;
  - Settings, Server, Services: the list shows its texts whole; the SMTP
    service's row chosen (its port of five digits) and Edit opens the
    service's sheet, which shows the port, every page of it shown (its
    Block lists page lists the catalogue shipped beside the program);
  - View, Mailboxes: the domain's Properties (its tree menu) opens the
    domain's sheet captioned with its name; a double click on each of a
    user, an information-server, a robot, a relay, a group, a list-shortcut,
    an alias, a mailing-list and a forwarding box opens the box's sheet,
    every page of it shown (the forwarding box's tabs also while its
    addresses are empty; OK then says the addresses are wanted); on the
    list's Members page (a list the store's tool made) an address typed in
    and Add lists the member; on the relay's Peers and servers page Add
    opens the SMTP server dialog, whose OK with the port 70000 is refused; on the robot's Schedule page
    the day's arrow drops down the toolkit's calendar, and a double click in
    it picks a day of the month it shows; before it the day the store's tool
    never set shows empty; on the user box's Quotas page (quotas off) the
    disk quota's decimal field looks as disabled as the plain fields.
The lists of the services, of a relay's servers and of a group's members
and available boxes (one of them of a 64-character name) show every text
whole. A screenshot of every page is kept in ARTIFACTS;
In/Out closes with Escape, each other sheet with Cancel. Every page shown
lays out its controls and radio choices right (console_e2e.check_layout).

Usage: console_sheets_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, click_file_menu, focus, position, xdotool  # noqa: E402

PASSWORD = "secret"
# (box, kind) made before the start; the sheet of each is opened from the tree.
LONG_NAME = "b" * 64
BOXES = [("info", "400"), ("robot", "700"), ("relay", "1100"), ("group", "600"), ("shortcut", "900"),
         ("alias", "800"), ("team", "500"), ("fwd", "1000")]


def columns_whole(console, before, names):
    """Each report list NAMES (by its first column's title) traced after
    line BEFORE cuts off none of its texts ("columns <title> cut=0") as the
    window shows it last (a window that grows for a wider list traces its
    lists again once it has its new size)."""
    for name in names:
        def whole():
            traced = [l for l in console.lines()[before:] if l.startswith("columns %s cut=" % name)]
            return traced if traced and traced[-1].endswith(" cut=0") else None
        traced = pelmora_env.wait_for(whole, 5, step=0.1)
        check(traced is not None, "the list %s shows every text whole (%s)" % (
            name, traced[-3:] if traced else [l for l in console.lines()[before:]
                                               if l.startswith("columns %s cut=" % name)][-3:]))


def escape_closes(console, caption):
    """Escape over the sheet closes it as Cancel does."""
    closed = console.lines().count("sheet closed=" + caption)
    focus(caption)
    xdotool("key", "Escape")
    return check(pelmora_env.wait_for(lambda: console.lines().count("sheet closed=" + caption) > closed, 20,
                                      step=0.05), "Escape closes " + caption)


def new_sheet_after(console, before):
    """The caption of the first sheet opened after trace line BEFORE."""
    def opened():
        for line in console.lines()[before:]:
            if line.startswith("sheet="):
                return line[len("sheet="):]
        return None
    return pelmora_env.wait_for(opened, 20, step=0.05)


def retype(console, at, text):
    """Replaces the text of the field at AT by TEXT."""
    click(at)
    xdotool("key", "ctrl+a")
    xdotool("type", text)


def range_refused(console, before, artifacts, picture, what):
    """The refusal of a port past 65535 shown after line BEFORE: its text,
    a screenshot, Return closes it."""
    box = console_e2e.message_box_after(console, before)
    check(box is not None and box.get("text") == "Enter a number from 1 to 65535.",
          "%s is refused: a port is a number from 1 to 65535 (%s)" % (what, (box or {}).get("text")))
    if box is not None:
        check(console_e2e.screenshot(os.path.join(artifacts, picture)), "the screenshot of the refusal is not blank")
        check(console_e2e.answer_box(console, before), "Return closes the refusal")


def smart_host_port(console, artifacts, caption, server):
    """The delivery page: OK with the smart host's port 99999 is refused
    and the sheet stays; nothing is stored; its port then set back."""
    lines = console.lines()
    # A page's fields are traced before the line that names it.
    shown = max(i for i, l in enumerate(lines) if l == "sheet page=Delivery")
    start = max([i for i, l in enumerate(lines[:shown]) if l.startswith("sheet page=")] + [0])
    # The page's two ports: the smart host's first, then the return server's.
    port = next((l for l in lines[start:shown] if l.startswith("field Port=")), None)
    if not check(port is not None, "the delivery page shows the smart host's port"):
        return
    at = [int(v) for v in port.split("=", 1)[1].split(",")]
    retype(console, at, "99999")
    closed = console.lines().count("sheet closed=" + caption)
    before = len(console.lines())
    check(click(position(console, "button OK")), "a click on OK with the smart host's port 99999")
    range_refused(console, before, artifacts, "console-inout-port-refused.png", "the smart host's port 99999")
    check(console.lines().count("sheet closed=" + caption) == closed, "the In/Out sheet stays open")
    with open(server.registry, errors="replace") as f:
        check('"SMTPPort"=dword:00000019' in f.read(), "the stored port is still 25")
    focus(caption)
    retype(console, at, "25")


def in_out(console, artifacts, server):
    caption = "In/Out"
    if not console_e2e.settings_sheet(console, "c", caption):
        return

    def visit(page):
        if page == "Delivery":
            smart_host_port(console, artifacts, caption, server)
    console_e2e.walk_sheet(console, caption, artifacts, "console-inout", visit)
    expected = {2: ["Send everything through a smart host"], 3: ["Return undeliverable mail through this server"],
                4: ["Return the header only"]}
    for group, labels in expected.items():
        got = console_e2e.radio_choice(console, "Delivery", group)
        check(got == labels, "the delivery page shows the stored choice %s (%s)" % (labels, got))
    escape_closes(console, caption)


def handling(console, artifacts):
    caption = "Message handling"
    if console_e2e.settings_sheet(console, "h", caption):
        console_e2e.walk_sheet(console, caption, artifacts, "console-handling")
        console_e2e.cancel_sheet(console, caption)


def service(console, artifacts, port):
    """Settings, Server; its Services page; the SMTP service's row and Edit."""
    caption = "Server settings"
    if not console_e2e.settings_sheet(console, "s", caption):
        return
    focus(caption)
    own = None
    before = len(console.lines())
    if check(console_e2e.show_page(console, "Services", False), "the server sheet shows its Services page"):
        columns_whole(console, before, ["Service"])
        rows = [l for l in console.lines() if l.startswith("row SMTP") and "|%d=" % port in l]
        check(bool(rows), "the services page lists the SMTP service on its port %d" % port)
        if rows:
            click(position(console, rows[-1].split("=", 1)[0]))
            before = len(console.lines())
            check(click(position(console, "button Edit...")), "a click on Edit")
            # The server sheet's own buttons are those traced before.
            own = before
            opened = new_sheet_after(console, before)
            if check(opened is not None, "Edit opens the service's sheet (%s)" % opened):
                value = pelmora_env.wait_for(lambda: next(
                    (l for l in console.lines()[before:] if l.startswith("value Port (1 to 65535)=")), None), 10,
                    step=0.05)
                check(value == "value Port (1 to 65535)=%d" % port,
                      "the service's page shows its port of five digits (%s)" % value)
                def visit(page):
                    if page == "Block lists":
                        # The catalogue shipped beside the program.
                        shown = [l for l in console.lines() if l.startswith("list Block lists to consult items=")]
                        count = int(shown[-1].split("items=")[1].split(" ")[0]) if shown else 0
                        check(count >= 10, "the Block lists page lists the shipped catalogue (%d lists)" % count)
                console_e2e.walk_sheet(console, opened, artifacts, "console-service", visit)
                console_e2e.cancel_sheet(console, opened)
    focus(caption)
    console_e2e.cancel_sheet(console, caption, own)


def pick_day(console, artifacts):
    """The robot's Schedule page: a click on the day's arrow drops down the
    toolkit's month calendar, on the field's month; a double click in its
    middle (a day of that month) puts that day into the field and closes the
    calendar."""
    label = "Day (yyyy-mm-dd)"
    before = len(console.lines())

    def traced(prefix):
        return pelmora_env.wait_for(
            lambda: next((l for l in console.lines()[before:] if l.startswith(prefix)), None), 10, step=0.05)
    if not check(click(position(console, "arrow " + label)), "a click on the arrow of the robot's day"):
        return
    shown = traced("calendar shown=")
    if not check(shown is not None, "the arrow drops down the calendar"):
        return
    rect, month = shown.split("=", 1)[1].split(" month=")
    x, y, width, height = (int(v) for v in rect.split(","))
    check(console_e2e.screenshot(os.path.join(artifacts, "console-box-robot-calendar.png")),
          "the screenshot of the calendar is not blank")
    click((x + width // 2, y + height * 3 // 5), 2)
    picked = traced("date picked=")
    check(picked is not None and picked[len("date picked="):].startswith(month + "-"),
          "a double click in the calendar puts a day of %s, the month it shows, into the field (%s)" %
          (month, picked))
    check(traced("calendar closed") is not None, "the double click closes the calendar")


def empty_day(console):
    """The robot's Schedule page of a robot the store's tool made (its day
    never set): the day's field is empty, not today's date."""
    shown = [l for l in console.lines() if l.startswith("value Day (yyyy-mm-dd)=")]
    check(bool(shown) and shown[-1] == "value Day (yyyy-mm-dd)=",
          "a day never set shows empty, as stored (%s)" % (shown[-1:] or None))


def background(picture, at):
    """The colour most pixels of a short line through AT (a field's centre,
    5 pixels up: above its text's middle) have in the screenshot."""
    x, y = at
    out = subprocess.run(["convert", picture, "-crop", "40x1+%d+%d" % (x - 20, y - 5), "txt:-"],
                         stdout=subprocess.PIPE, text=True).stdout
    colours = [line.split()[2] for line in out.splitlines()[1:] if len(line.split()) > 2]
    return max(set(colours), key=colours.count) if colours else None


def disabled_look(console, artifacts):
    """The Quotas page with the quotas off: the disk quota's decimal field
    looks as disabled as the plain fields beside it."""
    picture = os.path.join(artifacts, "console-box-demo-quotas.png")
    decimal = background(picture, position(console, "field Disk quota (MB)"))
    plain = background(picture, position(console, "field Most messages"))
    check(decimal is not None and decimal == plain,
          "the disabled disk quota field looks as disabled as the most messages field (%s, %s)" % (decimal, plain))


def domain_properties(console):
    """A right click on the domain: the menu's Properties opens the domain's
    sheet, captioned with the domain's name; Cancel closes it."""
    menus = console.lines().count("menu opened")
    at = position(console, "tree example.test")
    if at is not None:
        xdotool("mousemove", at[0], at[1], "click", 3)
    if not check(pelmora_env.wait_for(lambda: console.lines().count("menu opened") > menus, 10, step=0.05),
                 "a right click on the domain opens the tree's menu"):
        return
    before = len(console.lines())
    xdotool("key", "Down", "Return")  # its first item: Properties
    opened = new_sheet_after(console, before)
    check(opened == "Domain example.test",
          "the menu's Properties opens the domain's sheet, captioned with its name (%s)" % opened)
    if opened is not None:
        console_e2e.cancel_sheet(console, opened)


def forward_refused(console):
    """OK on a forwarding box whose addresses are empty (every tab was
    reachable meanwhile): the refusal names the addresses, with the
    warning's picture; Return closes it and the sheet stays."""
    before = len(console.lines())
    check(click(position(console, "button OK")), "a click on OK of the forwarding box")
    said = pelmora_env.wait_for(lambda: next((l for l in console.lines()[before:] if l.startswith("message box=")),
                                             None), 15, step=0.05)
    check(said is not None and said.startswith("message box=Enter the addresses to forward to"),
          "OK without addresses says the addresses are wanted (%s)" % said)
    check(any(l.startswith("message box icon=warning ") for l in console.lines()[before:]),
          "with the warning's picture")
    xdotool("key", "Return")
    check(pelmora_env.wait_for(lambda: "message box closed" in console.lines()[before:], 10),
          "Return closes the refusal")


def relay_server_port(console, artifacts):
    """The relay's servers: Add opens the SMTP server dialog, whose OK with
    the port 70000 is refused (the dialog stays); Cancel closes it."""
    before = len(console.lines())
    check(click(position(console, "button << Add")), "a click on Add of the relay's servers")
    if not check(console.wait_line(lambda l: l == "dialog=SMTP server") is not None, "Add opens the SMTP server dialog"):
        return
    focus("SMTP server")
    pelmora_env.wait_for(lambda: position(console, "field Port") is not None, 10, step=0.05)
    retype(console, position(console, "field Host"), "relay.example.test")
    retype(console, position(console, "field Port"), "70000")
    before = len(console.lines())
    check(click(position(console, "button OK")), "a click on OK with the port 70000")
    range_refused(console, before, artifacts, "console-relay-port-refused.png", "the relay server's port 70000")
    check("dialog closed=SMTP server" not in console.lines()[before:], "the SMTP server dialog stays open")
    focus("SMTP server")
    closed = console.lines().count("dialog closed=SMTP server")
    check(click(position(console, "button Cancel")), "a click on Cancel of the dialog")
    check(pelmora_env.wait_for(lambda: console.lines().count("dialog closed=SMTP server") > closed, 10, step=0.05),
          "Cancel closes it")


def add_member(console):
    """The members page of a list the store's tool made: an address typed
    in and Add lists the member."""
    before = len(console.lines())
    check(click(position(console, "field New member's address")), "a click into the new member's address")
    xdotool("type", "pat@far.test")
    check(click(position(console, "button << Add")), "a click on Add")
    added = pelmora_env.wait_for(lambda: "rows Members=1" in console.lines()[before:], 15, step=0.05)
    said = [l for l in console.lines()[before:] if l.startswith("message box=")]
    check(added and not said, "Add lists the member of a list the store's tool made (%s)" % said)


def boxes(console, origin, artifacts):
    """View, Mailboxes; the domain expanded; each box's sheet by a double
    click on its item."""
    check(focus("Corvane Mail Server"), "the frame takes the clicks again")
    check(click_file_menu(console, origin), "a click opens the File menu")
    xdotool("key", "Right", "Down", "Down", "Return")  # View, then its Mailboxes item
    if not check(console.wait_line(lambda l: l.startswith("mailboxes=")) is not None, "View, Mailboxes"):
        return
    click(position(console, "tree example.test"), 2)  # a double click on a domain expands it
    domain_properties(console)
    for box, kind in [("demo", "300")] + BOXES:
        item = "tree example.test/" + box
        pelmora_env.wait_for(lambda: position(console, item) is not None, 10, step=0.05)
        before = len(console.lines())
        check(click(position(console, item), 2), "the tree shows the box " + box)
        opened = new_sheet_after(console, before)
        if not check(opened is not None, "a double click on the box %s (kind %s) opens its sheet %s" %
                     (box, kind, opened)):
            continue
        def visit(page):
            if box == "robot" and page == "Schedule":
                empty_day(console)
                pick_day(console, artifacts)
            if box == "demo" and page == "Quotas":
                disabled_look(console, artifacts)
            if box == "team" and page == "Members":
                add_member(console)
            if box == "relay" and page == "Peers and servers":
                relay_server_port(console, artifacts)
        pages = console_e2e.walk_sheet(console, opened, artifacts, "console-box-" + box, visit)
        if box == "robot":
            check("Schedule" in pages, "the robot's sheet shows its Schedule page")
        if box == "relay":
            columns_whole(console, before, ["Host"])
        if box == "group":
            columns_whole(console, before, ["Group members", "Available mailboxes"])
        if box == "fwd":
            check(len(pages) > 1, "every tab of the forwarding box without addresses is reachable (%s)" % pages)
            forward_refused(console)
        console_e2e.cancel_sheet(console, opened)


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    # The delivery page's three groups, each with a stored choice of its own.
    delivery = {"Method": 1, "SMTPServer": "relay.example.test", "SMTPPort": 25, "ReturnToSender": 2,
                "ReturnSMTPServer": "back.example.test", "ReturnSMTPPort": 25, "ReturnToSenderMethod": 1}
    # SMTP on a port of five digits (the service page takes 1 to 65535).
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")], general={"Administrator": digest},
                                delivery=delivery)
    for box, kind in BOXES:
        server.store("add-box", "example.test", box, kind)
    # A box of the longest name: the group's lists show it whole.
    server.store("add-box", "example.test", LONG_NAME, "300")
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None or not console_e2e.log_in(console, origin, PASSWORD):
            return
        in_out(console, artifacts, server)
        handling(console, artifacts)
        service(console, artifacts, server.smtp)
        boxes(console, origin, artifacts)
    finally:
        console_e2e.finish(console, server)


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
