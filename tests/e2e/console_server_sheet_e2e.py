"""The server settings sheet under a virtual display (Xvfb): pelmora runs
with its console window; real clicks and keys (xdotool) log the
administrator in and open Settings, Server; the sheet opens on its first
page and each of the twelve others is shown after a click on its tab, at
the place the renderer reports for it ("tab <caption>=x,y"; a tab scrolled
out of the strip is brought in by the strip's arrow); a screenshot of each
page is kept; Cancel closes the sheet.

Usage: console_server_sheet_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, focus, position, screenshot, xdotool  # noqa: E402

PASSWORD = "secret"
CAPTION = "Server settings"
PAGES = ["Domains", "DNS cache", "Services", "SMTP service", "SMTP transport", "Remote administration", "Log",
         "System", "Priorities", "Compression", "Backup", "Import", "Administrator"]


def picture_name(page):
    return "console-server-" + re.sub(r"[^a-z0-9]+", "-", page.lower()).strip("-") + ".png"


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


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")], general={"Administrator": digest})
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None or not console_e2e.log_in(console, origin, PASSWORD):
            return
        check(focus("Corvane Mail Server"), "the frame takes the keys for Settings")
        opened = console.lines().count("menu opened")
        xdotool("key", "alt+s")
        check(pelmora_env.wait_for(lambda: console.lines().count("menu opened") > opened, 10, step=0.05),
              "Alt+S opens the Settings menu")
        xdotool("key", "s")
        if not check(console.wait_line(lambda l: l == "sheet=" + CAPTION) is not None,
                     "Settings, Server opens the server settings sheet"):
            return
        focus(CAPTION)
        check(current_page(console) == PAGES[0], "the sheet opens on its first page, " + PAGES[0])
        for number, page in enumerate(PAGES):
            by_tab = number == 0  # the page it opens on
            for _ in range(2 * len(PAGES)):
                tabs, strip = shown_tabs(console)
                current = current_page(console)
                if current == page and by_tab:
                    break
                clicks_tab = page in tabs and current != page
                if clicks_tab:
                    at = tabs[page]
                elif page in tabs:
                    # Brought in by the arrow: another tab first, then its own.
                    others = [t for name, t in tabs.items() if name != page]
                    if not others:
                        break
                    at = max(others, key=lambda t: t[0] if t[0] < tabs[page][0] else -t[0])
                elif tabs and strip is not None:
                    # A tab scrolled out of the strip: the arrow at the strip's
                    # right end scrolls it on (and shows the next page).
                    at = (strip[0] + strip[2] - 12, max(tabs.values(), key=lambda t: t[0])[1])
                else:
                    break
                before = len(console.lines())
                click(at)
                # The renderer traces the page shown, its fields, buttons and
                # tabs once it shows it; a click the display lost under load
                # is given again (the loop is bounded).
                if not pelmora_env.wait_for(
                        lambda: any(l.startswith("sheet page=") for l in console.lines()[before:]), 10, step=0.05):
                    continue
                by_tab = clicks_tab and current_page(console) == page
            reached = current_page(console) == page and by_tab
            how = "when the sheet opens" if number == 0 else "after a click on its tab"
            if not check(reached, "page %d, %s, is shown %s" % (number + 1, page, how)):
                continue
            check(screenshot(os.path.join(artifacts, picture_name(page))),
                  "the screenshot of the page %s is not blank" % page)
        check(click(position(console, "button Cancel")), "a click on Cancel")
        check(console.wait_line(lambda l: l == "sheet closed=" + CAPTION) is not None, "Cancel closes the sheet")
    finally:
        console_e2e.finish(console, server)


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
