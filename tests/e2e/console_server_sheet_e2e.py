"""The server settings sheet under a virtual display (Xvfb): pelmora runs
with its console window; real clicks and keys (xdotool) log the
administrator in and open Settings, Server; the sheet opens on its first
page and each of the twelve others is shown after a click on its tab, at
the place the renderer reports for it ("tab <caption>=x,y"; a tab scrolled
out of the strip is brought in by the strip's arrow); a screenshot of each
page is kept. The log page shows the stored kind of log file (a file a
week) and event level chosen, each in its own group; Cancel closes the
sheet. The spam-control and corporate-policy sheets of the Settings menu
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


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    # A file a week, the events of level 3.
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")],
                                general={"Administrator": digest, "LogFileType": 3, "EventLevel": 3})
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None or not console_e2e.log_in(console, origin, PASSWORD):
            return
        if not console_e2e.settings_sheet(console, "s", CAPTION):
            return
        check(console_e2e.current_page(console) == PAGES[0], "the sheet opens on its first page, " + PAGES[0])
        check(console_e2e.sheet_pages(console, CAPTION) == PAGES, "the sheet has its thirteen pages")
        console_e2e.walk_sheet(console, CAPTION, artifacts, "console-server")
        check(console_e2e.radio_choice(console, "Log", 1) == ["One file a week"],
              "the log page shows the stored kind of file, a file a week (%s)" %
              console_e2e.radio_choice(console, "Log", 1))
        check(console_e2e.radio_choice(console, "Log", 2) == ["Details"],
              "and, in a group of its own, the stored event level (%s)" % console_e2e.radio_choice(console, "Log", 2))
        console_e2e.cancel_sheet(console, CAPTION)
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
