"""A mailbox made in the console receives mail: pelmora runs with its
console window under a virtual display (Xvfb); real clicks and keys
(xdotool) log the administrator in, open File, New, User and fill in the
user box's sheet (name, password typed twice); OK stores the box. swaks
then sends a message to it, the router delivers it, and poplib fetches it
with the password typed in the sheet. The transport sheets of the Settings
menu (In/Out, spam control, message handling) each open and close with
Cancel. Screenshots are kept in ARTIFACTS.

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
    env = dict(server.env, CORVANE_CONSOLE_TRACE="1", LC_ALL="C.UTF-8", ASAN_OPTIONS="detect_leaks=0")
    console = console_e2e.Traced(build, env, os.path.join(server.work, "console.out"))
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
        for label, text in (("Mailbox name", "Newbie"), ("Password", BOX_PASSWORD),
                            ("Confirm password", BOX_PASSWORD)):
            check(click(position(console, "field " + label)), "a click into the field " + label)
            xdotool("type", text)
        screenshot(os.path.join(artifacts, "console-new-user.png"))
        check(click(position(console, "button OK")), "a click on OK")
        stored = pelmora_env.wait_for(lambda: "newbie" in server.store("boxes", "example.test"), 20)
        check(stored, "OK stores the box, its name in lower case")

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
            check(focus("Corvane Mail Server"), "the frame takes the keys for Settings, " + caption)
            opened = console.lines().count("menu opened")
            xdotool("key", "alt+s")
            check(pelmora_env.wait_for(lambda: console.lines().count("menu opened") > opened, 10, step=0.05),
                  "Alt+S opens the Settings menu")
            xdotool("key", key)
            if not check(console.wait_line(lambda l: l == "sheet=" + caption) is not None,
                         "Settings opens the sheet " + caption):
                continue
            check(screenshot(os.path.join(artifacts, picture)), "the screenshot of " + caption + " is not blank")
            check(click(position(console, "button Cancel")), "a click on Cancel of " + caption)
            check(console.wait_line(lambda l: l == "sheet closed=" + caption) is not None,
                  "Cancel closes " + caption)
    finally:
        console_e2e.finish(console, server)


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
