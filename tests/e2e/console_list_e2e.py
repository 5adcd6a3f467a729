"""A mailing list made in the console's list wizard carries mail, and the
support report is mailed through the server: pelmora runs with its console
window under a virtual display (Xvfb); real clicks and keys (xdotool) log
the administrator in and open File, New, Mailing-list wizard:
  - (the mailboxes view shown first, its domain opened)
  - page 1 takes the list's name; Next without the description is refused
    and the description's field takes the keys, so the description is
    typed without a click; pages 2 to 5 keep their
    defaults (an open list that replies to each posting); page 6 takes two
    members typed in, one as "address name", one as "Name <address>";
    page 7 adds them and tells each; the summary on page 8 lists them;
    Finish makes the list box and its join and leave addresses, which the
    mailboxes tree then lists once;
  - each member fetches the welcome notice by POP3 (its subject the join
    reply's first line, the list's name filled in);
  - swaks posts to the list from a member: each member fetches the copy
    with the list's subject tag, the poster the list's reply (its subject
    the reply's first line, not the text), the box that is no member
    nothing;
  - that box joins through the join address (its reply welcomes it) and
    the next post reaches it too; after it writes to the leave address the
    third post no longer does;
  - the list's sheet, opened from the mailboxes tree, turns digests on;
    its Digest templates page closed with OK writes no template file, and
    the next post reaches the members as an issue holding the shipped
    layout's preamble, topic and entry;
  - Help, Support report opens the report; Send queues it for the support
    address (a local box here), which fetches it with the note typed in.
Screenshots of every wizard page and of the report are kept in ARTIFACTS.

Usage: console_list_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import email
import email.policy
import hashlib
import os
import poplib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click, click_file_menu, position, screenshot, xdotool  # noqa: E402

PASSWORD = "secret"
DOMAIN = "example.test"
USERS = {"amy": "amy-pw", "bob": "bob-pw", "carl": "carl-pw", "helpdesk": "help-pw"}
WIZARD = "New mailing list"


def messages(server, user):
    try:
        return [email.message_from_bytes(m, policy=email.policy.default)
                for m in pelmora_env.mailbox("%s@%s" % (user, DOMAIN), USERS[user], server.pop3)]
    except (OSError, poplib.error_proto):
        return []


def wait_message(server, user, subject, bound=60):
    """The first message of the box with that subject, within the bound."""
    def found():
        return next((m for m in messages(server, user) if m["Subject"] == subject), None)
    return pelmora_env.wait_for(found, bound)


def send(server, sender, to, subject, body="Hello\n"):
    sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp, "--from", sender,
                           "--to", to, "--header", "Subject: " + subject, "--body", body],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    return check(sent.returncode == 0, "swaks sends '%s' to %s %s" % (subject, to, sent.stdout.strip()[-200:]))


def windows_named(name):
    found = xdotool("search", "--name", name)
    return set(found.stdout.split()) if found.returncode == 0 else set()


def answer_new_window(name, before, key="Return"):
    """Gives the key to the window of that title that was not there before
    (a message box over a window of the same title); true once it is gone."""
    def fresh():
        new = windows_named(name) - before
        return sorted(new)[-1] if new else None
    window = pelmora_env.wait_for(fresh, 20, step=0.2)
    if window is None:
        return False
    # A key the window did not take yet (not mapped, no focus) is given
    # again, a few times at most, until the window is gone.
    for _ in range(5):
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--window", window, key)
        if pelmora_env.wait_for(lambda: window not in windows_named(name), 3, step=0.1):
            return True
    return False


def wizard_pages(console):
    return sum(1 for l in console.lines() if l.startswith("wizard page="))


def next_page(console, artifacts, number):
    """Next, then the next page's traces; its screenshot."""
    shown = wizard_pages(console)
    click(position(console, "button Next >"))
    if not check(pelmora_env.wait_for(lambda: wizard_pages(console) > shown, 20, step=0.05),
                 "Next shows page %d" % number):
        return False
    time.sleep(0.3)
    check(screenshot(os.path.join(artifacts, "console-list-wizard-%d.png" % number)),
          "the screenshot of page %d is not blank" % number)
    return True


def type_into(console, field, text):
    at = position(console, "field " + field)
    if not check(at is not None, "the field %s is shown" % field):
        return False
    click(at)
    xdotool("key", "ctrl+a")
    xdotool("type", text)
    return True


def wizard(console, artifacts):
    """The wizard's pages through clicks and keys; true when Finish closed it."""
    if not check(console.wait_line(lambda l: l == "sheet=" + WIZARD) is not None,
                 "File, New, Mailing-list wizard opens the wizard"):
        return False
    console_e2e.focus(WIZARD)
    check(screenshot(os.path.join(artifacts, "console-list-wizard-1.png")), "the screenshot of page 1 is not blank")
    type_into(console, "List name", "Team")
    # Next without a description is refused; the description's field then
    # takes the keys, so what is typed next is the description.
    before = len(console.lines())
    check(click(position(console, "button Next >")), "a click on Next without a description")
    box = console_e2e.message_box_after(console, before)
    check(box is not None and box.get("shown") == "Fill in this value first.",
          "Next without a description is refused (%s)" % (box or {}).get("shown"))
    if box is not None:
        console_e2e.answer_box(console, before)
    check(console.wait_line(lambda l: l == "keys to Description" and console.lines().index(l) >= before) is not None,
          "the description's field takes the keys")
    xdotool("type", "The team")
    check(screenshot(os.path.join(artifacts, "console-list-wizard-1-refused.png")),
          "the screenshot of page 1 after the refusal is not blank")
    for number in (2, 3, 4, 5, 6):
        if not next_page(console, artifacts, number):
            return False
    for entry in ("amy@%s Amy" % DOMAIN, "Bob Brown <bob@%s>" % DOMAIN):
        type_into(console, "Address", entry)
        check(click(position(console, "button Add...")), "a click on Add lists " + entry)
    time.sleep(0.3)
    check(screenshot(os.path.join(artifacts, "console-list-wizard-members.png")), "the member list is not blank")
    if not next_page(console, artifacts, 7):
        return False
    check(click(position(console, "field Add them to the list")), "a click chooses to add the members")
    check(click(position(console, "check Tell each member added")), "a click chooses to tell them")
    before = len(console.lines())
    if not next_page(console, artifacts, 8):
        return False
    # The summary lists the members the line above them speaks of.
    summary = pelmora_env.wait_for(
        lambda: next((l for l in console.lines()[before:] if l.startswith("lines Finish makes=")), None), 10,
        step=0.05)
    check(summary is not None and "The members below are added and told so.|" in summary and
          "|\tamy@%s|" % DOMAIN in summary and "|\tBob Brown <bob@%s>|" % DOMAIN in summary,
          "the summary lists the members it speaks of (%s)" % summary)
    click(position(console, "button Finish"))
    return check(console.wait_line(lambda l: l == "sheet closed=" + WIZARD, 30) is not None, "Finish closes the wizard")


def tree_counts(lines, prefix):
    """How often each tracing of the tree's items among the lines (each
    begins with the in-box's item) traces an item starting with PREFIX."""
    counts = []
    for line in lines:
        if line.startswith("tree In-box (routing)="):
            counts.append(0)
        elif counts and line.startswith(prefix):
            counts[-1] += 1
    return counts


def list_mail(server):
    """The list's traffic, checked through POP3."""
    # "amy@... Amy" was listed as the address alone; "Bob Brown <bob@...>"
    # whole, its name split off by the address parser.
    for user, to in (("amy", "amy@" + DOMAIN), ("bob", "Bob Brown <bob@%s>" % DOMAIN)):
        welcome = wait_message(server, user, "Welcome to team")
        check(welcome is not None and "Welcome to the list team." in welcome.get_body().get_content() and
              str(welcome["To"]) == to,
              "%s fetches the welcome notice, its subject the join reply's first line, to %s" % (user, to))
    send(server, "amy@" + DOMAIN, "team@" + DOMAIN, "Hello team", "First post\n")
    for user in ("amy", "bob"):
        got = wait_message(server, user, "[ The team ] Hello team")
        check(got is not None and "First post" in got.get_body().get_content(),
              "%s fetches the distributed post with the list's tag" % user)
    reply = wait_message(server, "amy", "Automatic reply")
    check(reply is not None and "received and sent to its members" in reply.get_body().get_content() and
          "Automatic reply" not in reply.get_body().get_content(),
          "the poster gets the list's reply: its subject the reply's first line, not its text")
    check(not any("Hello team" in (m["Subject"] or "") for m in messages(server, "carl")),
          "the box that is no member gets nothing")

    # carl joins through the join address, then leaves through the leave address.
    send(server, "carl@" + DOMAIN, "team-join@" + DOMAIN, "join")
    welcome = wait_message(server, "carl", "Welcome to team")
    check(welcome is not None and "Welcome to the list team." in welcome.get_body().get_content(),
          "the join address's reply welcomes carl, the list's name filled in")
    # The router's pass takes the join from the join address's box and
    # empties it; a post before that would miss carl.
    check(pelmora_env.wait_for(lambda: not envelopes(server, "team-join") or None, 30) is not None,
          "the join is taken from the join address's box")
    send(server, "bob@" + DOMAIN, "team@" + DOMAIN, "Second post")
    for user in ("amy", "bob", "carl"):
        check(wait_message(server, user, "[ The team ] Second post") is not None,
              "%s fetches the second post" % user)
    send(server, "carl@" + DOMAIN, "team-leave@" + DOMAIN, "leave")
    check(wait_message(server, "carl", "You have left team") is not None, "the leave address answers carl")
    check(pelmora_env.wait_for(lambda: not envelopes(server, "team-leave") or None, 30) is not None,
          "the leave is taken from the leave address's box")
    send(server, "amy@" + DOMAIN, "team@" + DOMAIN, "Third post")
    check(wait_message(server, "bob", "[ The team ] Third post") is not None, "bob fetches the third post")
    check(wait_message(server, "amy", "[ The team ] Third post") is not None, "amy fetches the third post")
    check(not any(m["Subject"] == "[ The team ] Third post" for m in messages(server, "carl")),
          "carl, gone, does not get the third post")


def envelopes(server, box):
    """The envelope lines of the box (those with a UID)."""
    return [l for l in server.store("envelopes", DOMAIN, box).splitlines() if l[:1].isdigit()]


def digests(console, server, origin, artifacts):
    """The list's sheet, opened from the mailboxes tree: its Digest page
    turns digests on (an issue after each message, every day, members get
    digests only); its Digest templates page shows the server's layout, and
    OK writes no template of the list's own; the next post reaches the
    members as an issue in that layout (the shipped one, as the built-in
    texts lay it out): the preamble, the topic, and the message's date,
    sender, subject and text."""
    check(console_e2e.focus("Corvane Mail Server"), "the frame takes the clicks for the mailboxes")
    check(click_file_menu(console, origin), "a click opens the File menu")
    shown = len(console.lines())
    xdotool("key", "Right", "Down", "Down", "Return")  # View, then its Mailboxes item
    if not check(pelmora_env.wait_for(lambda: any(l.startswith("mailboxes=") for l in console.lines()[shown:]), 20,
                                      step=0.05), "View, Mailboxes"):
        return
    click(position(console, "tree " + DOMAIN), 2)  # a double click on the domain expands it
    item = "tree %s/team" % DOMAIN
    pelmora_env.wait_for(lambda: position(console, item) is not None, 10, step=0.05)
    before = len(console.lines())
    check(click(position(console, item), 2), "the tree shows the list")
    opened = pelmora_env.wait_for(
        lambda: next((l[len("sheet="):] for l in console.lines()[before:] if l.startswith("sheet=")), None), 20,
        step=0.05)
    if not check(opened is not None, "a double click on the list opens its sheet (%s)" % opened):
        return
    console_e2e.focus(opened)
    if not check(console_e2e.show_page(console, "Digest", False), "the list's sheet shows its Digest page"):
        console_e2e.cancel_sheet(console, opened)
        return
    for label in ("Send digests", "When so many messages wait", "Members get digests only"):
        check(click(position(console, "check " + label)), "a click on " + label)
    type_into(console, "Messages (1 to 32000)", "1")
    if position(console, "button Every day") is not None:
        click(position(console, "button Every day"))
    check(screenshot(os.path.join(artifacts, "console-list-digest.png")), "the digest page's screenshot is not blank")
    check(console_e2e.show_page(console, "Digest templates", False), "the list's sheet shows its templates page")
    time.sleep(0.3)
    check(screenshot(os.path.join(artifacts, "console-list-digest-templates.png")),
          "the templates page's screenshot is not blank")
    check(click(position(console, "button OK")), "a click on OK of the list's sheet")
    check(console.wait_line(lambda l: l == "sheet closed=" + opened, 30) is not None, "OK closes the list's sheet")
    written = [n for n in os.listdir(server.spool) if n.lower().endswith(".tpl")]
    check(not written, "OK on the templates page left as shown writes no template (%s)" % written)

    send(server, "amy@" + DOMAIN, "team@" + DOMAIN, "Digest post", "The digest's text\n")

    def issue():
        return next((m for m in messages(server, "bob") if (m["Subject"] or "").startswith("Digest Volume: ")), None)
    got = pelmora_env.wait_for(issue, 60)
    if not check(got is not None, "bob fetches an issue of the list's digest"):
        return
    text = got.get_body(preferencelist=("plain",)).get_content()
    subject = str(got["Subject"])
    check(" Issue: 1 for the team - " in subject, "the issue's subject is the preamble's first line (%s)" % subject)
    for part in ("mailing list", "Topics include:", "1) ", "Digest post", "Date: ", "From: ", "Subject: ",
                 "The digest's text", "-" * 30):
        check(part in text, "the issue holds %r%s" % (part, "" if part in text else " (%s)" % text[:600]))


def support_report(console, server, artifacts):
    """Help, Support report: the report shows; Send queues it for the
    support address, which fetches it with the note."""
    check(console_e2e.focus("Corvane Mail Server"), "the frame takes the keys for Help")
    opened = console.lines().count("menu opened")
    xdotool("key", "alt+h")
    check(pelmora_env.wait_for(lambda: console.lines().count("menu opened") > opened, 10, step=0.05),
          "Alt+H opens the Help menu")
    xdotool("key", "r")  # Support report
    if not check(console.wait_line(lambda l: l == "dialog=Support report") is not None,
                 "Help, Support report opens the report"):
        return
    console_e2e.focus("Support report")
    xdotool("type", "The list works.")
    time.sleep(0.3)
    check(screenshot(os.path.join(artifacts, "console-support-report.png")), "the report's screenshot is not blank")
    before = windows_named("Corvane Mail Server")
    check(click(position(console, "button Send")), "a click on Send")
    check(answer_new_window("Corvane Mail Server", before), "Send says the report was queued")
    report = wait_message(server, "helpdesk", "Support Report")
    text = report.get_body().get_content() if report is not None else ""
    check(report is not None and "The list works." in text and "Currently loaded" in text,
          "the support address fetches the report with the note")
    # Without a window manager the closed message box hands the top of the
    # stack to its parent, the frame: the report is raised again.
    found = xdotool("search", "--limit", "1", "--name", "Support report")
    xdotool("windowraise", found.stdout.strip())
    closed = console.lines().count("dialog closed=Support report")
    click(position(console, "button OK"))
    check(pelmora_env.wait_for(lambda: console.lines().count("dialog closed=Support report") > closed, 20,
                               step=0.05), "OK closes the report")


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    server = pelmora_env.Server(build, boxes=[(DOMAIN, user, pw) for user, pw in USERS.items()],
                                general={"Administrator": digest, "RouteSchedule": 500,
                                         "SupportAddress": "helpdesk@" + DOMAIN})
    console = console_e2e.start(build, server)
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None:
            return
        if not console_e2e.log_in(console, origin, PASSWORD):
            return
        # The mailboxes view with the domain open: the wizard's list is
        # added to it.
        check(click_file_menu(console, origin), "a click opens the File menu")
        xdotool("key", "Right", "Down", "Down", "Return")  # View, then its Mailboxes item
        if check(console.wait_line(lambda l: l.startswith("mailboxes=")) is not None, "View, Mailboxes"):
            for _ in range(2):
                click(position(console, "tree " + DOMAIN), 2)  # a double click on the domain opens it
                if pelmora_env.wait_for(lambda: position(console, "tree %s/amy" % DOMAIN) is not None, 20,
                                        step=0.05):
                    break
        check(console_e2e.focus("Corvane Mail Server"), "the frame takes the clicks again")
        check(click_file_menu(console, origin), "a click opens the administrator's File menu")
        # New, then its last item (the eleventh): the mailing-list wizard.
        xdotool("key", "Down", "Right", *(["Down"] * 10), "Return")
        made = len(console.lines())
        if not wizard(console, artifacts):
            return
        check(screenshot(os.path.join(artifacts, "console-list-tree.png")), "the tree's screenshot is not blank")
        boxes = server.store("boxes", DOMAIN)
        check(all(name in boxes for name in ("team", "team-join", "team-leave")),
              "Finish made the list and its join and leave addresses:\n" + boxes)
        list_mail(server)
        # Every hint the wizard's Finish gave has been handled by now: each
        # tree built since (its items traced up to "mailboxes=") lists the
        # new list once.
        counts = tree_counts(console.lines()[made:], "tree %s/team=" % DOMAIN)
        check(counts and max(counts) == 1 and counts[-1] == 1,
              "the tree lists the new list once each time it shows it after the wizard made it (%s)" % counts)
        digests(console, server, origin, artifacts)
        support_report(console, server, artifacts)
    finally:
        console_e2e.finish(console, server)


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
