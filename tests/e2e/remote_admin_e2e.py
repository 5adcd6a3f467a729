#!/usr/bin/env python3
"""Administration by mail through the running server: swaks sends command
mails to the domain's command box, poplib fetches the replies, and the
store shows what the commands changed.

Usage: remote_admin_e2e.py BUILD_FOLDER

  - the administrator creates a box and gives it a password by mail; the
    reply repeats each command with its result; the new box takes a POP3
    login with that password;
  - a box's owner renames it with its own password;
  - a wrong administrator password ends the mail: the reply says so and
    the box named after it is not made;
  - a mailing list made through the automation client ardentix-call is
    opened to subscribers and given its moderator by mail; a SUBSCRIBE
    mail to the list server brings the results mail.
Every wait is bounded; only processes started here are signalled.
"""
import hashlib
import os
import poplib
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

ADMIN_PASSWORD = "admin-secret"
DOMAIN = "example.test"
BOSS = ("boss", "boss-pw")


def main():
    build = os.path.abspath(sys.argv[1])
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    server = pelmora_env.Server(
        build, boxes=[(DOMAIN, BOSS[0], BOSS[1])],
        general={"Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest(), "RouteSchedule": 500},
        extra={"RemoteAdmin": {"UseEmail": 1}})

    def ardentix(*statements):
        result = subprocess.run([os.path.join(build, "automation", "ardentix-call")] + list(statements),
                                env=server.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=60)
        return result.returncode, result.stdout

    def send(body, to="command@" + DOMAIN):
        sent = subprocess.run(
            ["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp, "--from",
             "%s@%s" % (BOSS[0], DOMAIN), "--to", to, "--header", "Subject: commands",
             "--body", body], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(sent.returncode == 0, "swaks sends a command mail: " + sent.stdout.strip())

    def replies():
        try:
            return pelmora_env.mailbox("%s@%s" % (BOSS[0], DOMAIN), BOSS[1], server.pop3)
        except (OSError, poplib.error_proto):
            return []

    def wait_reply(count):
        got = pelmora_env.wait_for(lambda: replies() if len(replies()) >= count else None, 30)
        if not got or len(got) < count:
            return ""
        message = got[count - 1]
        return message.split(b"\r\n\r\n", 1)[1].decode(errors="replace") if b"\r\n\r\n" in message else ""

    try:
        check(server.start(), "pelmora listens")
        send("ADMINISTRATOR %s\nCREATE MAILBOX newbie@%s\nSET PASSWORD fresh-pw\nCLOSE MAILBOX\n"
             % (ADMIN_PASSWORD, DOMAIN))
        reply = wait_reply(1)
        for line in ["Command: ADMINISTRATOR ********", "Result: Administrator login accepted.",
                     "Command: CREATE MAILBOX newbie@%s" % DOMAIN, "Result: Mailbox newbie created.",
                     "Command: SET PASSWORD ********", "Result: Password changed.",
                     "Result: Mailbox newbie@%s closed." % DOMAIN]:
            check(line in reply, "the reply holds '%s'" % line)
        check(ADMIN_PASSWORD not in reply and "fresh-pw" not in reply,
              "the reply repeats no password in clear")
        check(re.search(r" 300 newbie\b", server.store("boxes", DOMAIN)) is not None,
              "the store lists the new box")
        try:
            pelmora_env.mailbox("newbie@" + DOMAIN, "fresh-pw", server.pop3)
            check(True, "the new box takes a POP3 login with the password set by mail")
        except (OSError, poplib.error_proto) as e:
            check(False, "the new box takes a POP3 login: %s" % e)

        send("OPEN MAILBOX newbie@%s,fresh-pw\nSET NAME Newbie Person\n" % DOMAIN)
        reply = wait_reply(2)
        check("Result: Mailbox newbie@%s opened." % DOMAIN in reply and "Result: Name changed." in reply,
              "the owner renames the box with its password")
        check("Command: OPEN MAILBOX newbie@%s,********" % DOMAIN in reply and "fresh-pw" not in reply,
              "the box's password is not repeated either")
        check("Newbie Person" in server.store("show-box", DOMAIN, "newbie"), "the store shows the new name")

        send("ADMINISTRATOR guess\nCREATE MAILBOX intruder@%s\n" % DOMAIN)
        reply = wait_reply(3)
        check("Administrator login refused: wrong password" in reply, "a wrong password is refused")
        check("intruder" not in reply, "the mail ends at the refused login")
        check(re.search(r" intruder\b", server.store("boxes", DOMAIN)) is None,
              "no box is made after a refused login")

        library = os.path.join(build, "automation", "libardentix.so")
        code, out = ardentix("-RegServer", library)
        check(code == 0, "the automation library registers itself: " + out.strip())
        code, out = ardentix("s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD,
                             "v = s.GetAuthorizedVaultry", "d = v.GetDomain " + DOMAIN, 'b = d.AddBox 500 "news"')
        check(code == 0 and "d.AddBox: S_OK" in out, "a mailing list is made through ardentix-call")
        send("ADMINISTRATOR %s\nOPEN MAILBOX news@%s\nSET SUBSCRIBE yes\nSET MODERATOR %s@%s\n"
             % (ADMIN_PASSWORD, DOMAIN, BOSS[0], DOMAIN))
        reply = wait_reply(4)
        check("Result: Subscribing allowed: yes." in reply and
              "Result: The moderator of news@%s is now %s@%s." % (DOMAIN, BOSS[0], DOMAIN) in reply,
              "the list is opened to subscribers and given its moderator by mail")
        send("SUBSCRIBE news@%s\n" % DOMAIN, "listserver@" + DOMAIN)
        r5 = wait_reply(5)
        check("SUBSCRIBE news@%s" % DOMAIN in r5, "the list server sends the results of a SUBSCRIBE")
        code, out = ardentix("-UnregServer", library)
        check(code == 0, "the automation library unregisters itself: " + out.strip())
    finally:
        code = server.close()
        check(code == 0, "pelmora stops cleanly (exit %s)" % code)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
