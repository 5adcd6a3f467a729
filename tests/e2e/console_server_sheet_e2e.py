"""The server settings sheet under a virtual display (Xvfb): pelmora runs
with its console window; real clicks and keys (xdotool) log the
administrator in and open Settings, Server; the sheet opens on its first
page and each of the twelve others is shown after a click on its tab, at
the place the renderer reports for it ("tab <caption>=x,y"; a tab scrolled
out of the strip is brought in by the strip's arrow); a screenshot of each
page is kept. The log page shows the stored kind of log file (a file a
week) and event level chosen, each in its own group; on the Domains page,
Delete on a domain that holds only the boxes every domain gets asks,
naming its boxes and their message, with No as the default, and Return
keeps it; on the Services page the SMTP service's port is changed in its
sheet (first to the POP3 service's, which is refused naming that service,
a screenshot of the refusal kept); Cancel closes the sheet and leaves the services in the settings
file and the server's port as they were. The spam-control and corporate-policy sheets of the Settings menu
are walked the same way, a screenshot of each of their pages kept too.
Every page shown lays out its controls and radio choices right
(console_e2e.check_layout).

Usage: console_server_sheet_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check  # noqa: E402

PASSWORD = "secret"
CAPTION = "Server settings"
PAGES = ["Domains", "DNS cache", "Services", "SMTP service", "SMTP transport", "Remote administration", "Log",
         "System", "Priorities", "Compression", "Backup", "Import", "Administrator"]


def services_text(server):
    """The services as the settings file holds them: the lines of its
    "Services" sections."""
    with open(server.registry, errors="replace") as f:
        lines = f.read().splitlines()
    kept, inside_services = [], False
    for line in lines:
        if line.startswith("["):
            inside_services = "Services" in line
        if inside_services:
            kept.append(line)
    return kept


def delete_domain(console, server, artifacts):
    """The Domains page: Delete on a domain that holds only the boxes every
    domain gets (its postmaster's mail) asks, naming its boxes and their
    message, with No as the default; Return keeps it."""
    listed = console_e2e.position(console, "list Other domains items=1 first")
    before = len(console.lines())
    if not check(console_e2e.click(listed), "the domain list shows the other domain"):
        return
    # The sheet traces every page's buttons: the Domains page's Delete is
    # the one after its New.
    lines = console.lines()
    new = max(i for i, l in enumerate(lines) if l.startswith("button New...="))
    delete = next(l for l in lines[new:] if l.startswith("button Delete="))
    at = [int(v) for v in delete.split("=", 1)[1].split(",")]
    check(console_e2e.click(at), "a click on Delete")
    if console_e2e.removal_question(console, before, "Delete the domain spare.test with its ", "deleting the domain",
                                    artifacts, "console-question-domain.png"):
        box = console_e2e.message_box_after(console, before)
        check("postmaster" in box.get("shown", "") and box.get("shown", "").endswith("and their 1 message?"),
              "the question names the domain's boxes and counts their message (%s)" % box.get("shown"))
        check(console_e2e.answer_box(console, before), "Return closes the question")
    check("spare.test" in server.store("domains").split(), "Return kept the domain")
    console_e2e.focus(CAPTION)


def edit_service(console, server, new_port, artifacts):
    """The Services page: the SMTP service's port changed in its sheet to
    the POP3 service's is refused, naming that service, and the sheet
    stays; changed to a free one, OK closes it."""
    rows = [l for l in console.lines() if l.startswith("row SMTP") and "|%d=" % server.smtp in l]
    if not check(bool(rows), "the services page lists the SMTP service"):
        return
    console_e2e.click(console_e2e.position(console, rows[-1].split("=", 1)[0]))
    back = console_e2e.position(console, "tab DNS cache")
    before = len(console.lines())
    check(console_e2e.click(console_e2e.position(console, "button Edit...")), "a click on Edit")
    opened = pelmora_env.wait_for(lambda: next((l for l in console.lines()[before:] if l.startswith("sheet=")), None),
                                  20, step=0.05)
    if not check(opened is not None, "Edit opens the service's sheet"):
        return
    caption = opened.split("=", 1)[1]
    console_e2e.focus(caption)
    pelmora_env.wait_for(lambda: console_e2e.position(console, "field Port (1 to 65535)", None) is not None, 10)
    closed = console.lines().count("sheet closed=" + caption)
    # The POP3 service's port, on the same address: refused on the page.
    console_e2e.click(console_e2e.position(console, "field Port (1 to 65535)"))
    console_e2e.xdotool("key", "ctrl+a")
    console_e2e.xdotool("type", str(server.pop3))
    before = len(console.lines())
    check(console_e2e.click(console_e2e.position(console, "button OK")), "a click on OK with the POP3 service's port")
    box = console_e2e.message_box_after(console, before)
    want = "Port %d is taken: the service POP3 listens on it at 127.0.0.1." % server.pop3
    check(box is not None and box.get("text", "").startswith(want),
          "a port another service listens on is refused, naming that service (%s)" % (box or {}).get("text"))
    if box is not None:
        check(console_e2e.screenshot(os.path.join(artifacts, "console-service-port-taken.png")),
              "the screenshot of the refusal is not blank")
        check(console_e2e.answer_box(console, before), "Return closes the refusal")
    check(console.lines().count("sheet closed=" + caption) == closed, "the service's sheet stays open")
    console_e2e.focus(caption)
    console_e2e.click(console_e2e.position(console, "field Port (1 to 65535)"))
    console_e2e.xdotool("key", "ctrl+a")
    console_e2e.xdotool("type", str(new_port))
    check(console_e2e.click(console_e2e.position(console, "button OK")), "a click on OK of the service's sheet")
    check(pelmora_env.wait_for(lambda: console.lines().count("sheet closed=" + caption) > closed, 20, step=0.05),
          "OK closes the service's sheet")
    console_e2e.focus(CAPTION)
    # Another page of the server sheet, so that it traces its tabs again
    # (the service's sheet traced its own last).
    shown = len(console.lines())
    console_e2e.click(back)
    check(pelmora_env.wait_for(lambda: "sheet page=DNS cache" in console.lines()[shown:], 10, step=0.05),
          "the server sheet takes clicks again")


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    # A file a week, the events of level 3.
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")],
                                general={"Administrator": digest, "LogFileType": 3, "EventLevel": 3})
    # A domain with only the boxes every domain gets, its postmaster holding
    # a message.
    server.store("add-domain", "spare.test")
    message = os.path.join(server.work, "note.eml")
    with open(message, "w") as f:
        f.write("From: a@far.test\r\nTo: postmaster@spare.test\r\nSubject: note\r\n\r\nkept\r\n")
    server.store("import", "spare.test", "postmaster", message)
    services = services_text(server)
    new_port = pelmora_env.free_port()
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None or not console_e2e.log_in(console, origin, PASSWORD):
            return
        if not console_e2e.settings_sheet(console, "s", CAPTION):
            return
        check(console_e2e.current_page(console) == PAGES[0], "the sheet opens on its first page, " + PAGES[0])
        check(console_e2e.sheet_pages(console, CAPTION) == PAGES, "the sheet has its thirteen pages")
        def visit(page):
            if page == "Domains":
                delete_domain(console, server, artifacts)
            if page == "Services":
                edit_service(console, server, new_port, artifacts)
        console_e2e.walk_sheet(console, CAPTION, artifacts, "console-server", visit)
        check(console_e2e.radio_choice(console, "Log", 1) == ["One file a week"],
              "the log page shows the stored kind of file, a file a week (%s)" %
              console_e2e.radio_choice(console, "Log", 1))
        check(console_e2e.radio_choice(console, "Log", 2) == ["Details"],
              "and, in a group of its own, the stored event level (%s)" % console_e2e.radio_choice(console, "Log", 2))
        console_e2e.cancel_sheet(console, CAPTION)
        # Cancel leaves the services as they were: the settings file, and the
        # server on its port.
        check(services_text(server) == services, "Cancel leaves the services in the settings file as they were")
        check(pelmora_env.accepts(server.smtp) and not pelmora_env.accepts(new_port),
              "the server still listens on the SMTP service's port, not on the one the cancelled sheet had")
        for key, caption, prefix in (("m", "Spam control", "console-spam"),
                                     ("p", "Corporate policy", "console-policy")):
            if console_e2e.settings_sheet(console, key, caption):
                console_e2e.walk_sheet(console, caption, artifacts, prefix)
                console_e2e.cancel_sheet(console, caption)
    finally:
        console_e2e.finish(console, server)


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
