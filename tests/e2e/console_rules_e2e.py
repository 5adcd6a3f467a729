"""A rule made in the console's rule wizard is applied by the server:
pelmora runs with its console window under a virtual display (Xvfb); real
clicks and keys (xdotool) log the administrator in, open Settings,
Corporate policy, the inbound rules page and its rule wizard, choose the
condition "the subject contains", fill in its word through the link of the
description (a second word, one that matches letter case, beside it, either
enough: the word list shows each with its own picture), choose the action "delete", name the rule and finish; OK
writes the in-box's rule file. swaks then sends two messages to the demo
box: the router's pass deletes the one whose subject holds the word and
delivers the other, which poplib fetches. Screenshots of every wizard page
are kept in ARTIFACTS.

Usage: console_rules_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_box_e2e  # noqa: E402
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, click_file_menu, focus, position, screenshot, xdotool  # noqa: E402

PASSWORD = "secret"
WORD = "forbidden"
OTHER_WORD = "Unrelated"


def wait_trace(console, name, before, bound=20):
    """The position of a trace line "NAME=x,y" given after line BEFORE."""
    def found():
        lines = console.lines()[before:]
        return any(line.startswith(name + "=") for line in lines)
    if not pelmora_env.wait_for(found, bound, step=0.05):
        return None
    return position(console, name)


def wait_line(console, text, before, bound=20):
    return pelmora_env.wait_for(lambda: text in console.lines()[before:], bound, step=0.05)


def send(server, subject):
    sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                           "--from", "you@far.test", "--to", "demo@example.test", "--header", "Subject: " + subject],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    return sent.returncode == 0


def icon_lines(console, before):
    """The lines the word list showed last (after trace line BEFORE): text ->
    its picture."""
    lines = {}
    for line in console.lines()[before:]:
        if line.startswith("icon line picture="):
            picture, _, text = line[len("icon line picture="):].partition(" ")
            lines[text] = picture
    return lines


def wizard(console, artifacts):
    """The wizard's four pages through clicks; true when it finished."""
    if not check(wait_line(console, "wizard page=Conditions", 0), "New opens the rule wizard on its conditions"):
        return False
    before = len(console.lines())
    choice = wait_trace(console, "choice Where the subject contains specific words", 0)
    check(click(choice), "the conditions are listed")
    link = wait_trace(console, "link specific words", before)
    if not check(link is not None, "the chosen condition is described with its link"):
        return False
    before = len(console.lines())
    click(link)
    if not check(wait_line(console, "dialog=Words", before), "the link opens the words dialog"):
        return False
    focus("Words")
    xdotool("type", WORD)
    click(position(console, "button Add..."))
    # A second word that matches letter case, either word enough: the list
    # shows each line with its own picture.
    click(position(console, "check Match case"))
    click(position(console, "field Word or phrase:"))
    xdotool("type", OTHER_WORD)
    click(position(console, "button Add..."))
    click(position(console, "field Any of them is enough"))
    check(pelmora_env.wait_for(lambda: icon_lines(console, before) == {'"%s"' % WORD: "1", '"%s"' % OTHER_WORD: "0"},
                               10, step=0.05),
          "the word list shows each word with its own picture (%s)" % icon_lines(console, before))
    check(screenshot(os.path.join(artifacts, "console-rule-words.png")), "the words dialog is not blank")
    click(position(console, "button OK"))
    check(wait_trace(console, "link '%s' or '%s'" % (WORD, OTHER_WORD), before) is not None,
          "the description shows both words in its link")
    check(screenshot(os.path.join(artifacts, "console-rule-conditions.png")), "the conditions page is not blank")

    pages = (("Actions", "choice Delete it"), ("Exceptions", None), ("Name", None))
    for page, pick in pages:
        before = len(console.lines())
        click(position(console, "button Next >"))
        if not check(wait_line(console, "wizard page=" + page, before), "Next shows the page " + page):
            return False
        if pick:
            check(click(wait_trace(console, pick, before)), "a click chooses " + pick)
            wait_trace(console, "choice " + pick[len("choice "):], before + 1)
        if page == "Name":
            check(click(position(console, "field Rule name:")), "a click into the rule's name")
            xdotool("type", "No " + WORD)
        time.sleep(0.3)
        check(screenshot(os.path.join(artifacts, "console-rule-%s.png" % page.lower())),
              "the page %s is not blank" % page)
    before = len(console.lines())
    click(position(console, "button Finish"))
    return check(wait_line(console, "sheet closed=Rule Wizard", before), "Finish closes the wizard")


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")],
                                general={"Administrator": digest, "RouteSchedule": 2000})
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None:
            return
        if not console_e2e.log_in(console, origin, PASSWORD):
            return

        # Settings, Corporate policy (the Settings menu's last item).
        check(click_file_menu(console, origin), "a click opens the File menu")
        xdotool("key", "Left", "Up", "Return")
        if not check(console.wait_line(lambda l: l == "sheet=Corporate policy") is not None,
                     "Settings, Corporate policy opens the sheet"):
            return
        focus("Corporate policy")
        sheet_ok = position(console, "button OK")
        before = len(console.lines())
        xdotool("key", "ctrl+Page_Down")
        new_rule = wait_trace(console, "button New...", before)
        if not check(new_rule is not None, "the inbound rules page is shown"):
            return
        click(new_rule)
        if not wizard(console, artifacts):
            return
        check(screenshot(os.path.join(artifacts, "console-rule-list.png")), "the rule list is not blank")
        click(sheet_ok)
        rules = os.path.join(server.spool, "0000001.rul")
        written = pelmora_env.wait_for(lambda: os.path.exists(rules) and
                                       b"No " + WORD.encode() in open(rules, "rb").read(), 20)
        check(written, "OK writes the in-box's rule file with the rule")

        check(send(server, "a %s message" % WORD), "swaks sends the message the rule deletes")
        check(send(server, "a welcome message"), "swaks sends a message the rule lets through")
        got = pelmora_env.wait_for(lambda: console_box_e2e.fetch(server.pop3, "demo@example.test", "demo",
                                                                 "Subject: a welcome message"), 60)
        check(bool(got), "the router delivers the other message")
        gone = console_box_e2e.fetch(server.pop3, "demo@example.test", "demo", "Subject: a %s message" % WORD)
        check(not gone, "the router's pass deleted the message the rule matches")
    finally:
        console_e2e.finish(console, server)


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
