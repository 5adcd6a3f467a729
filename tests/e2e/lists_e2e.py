#!/usr/bin/env python3
"""Mailing lists through the running server: swaks posts, poplib and
smtp-sink receive.

Usage: lists_e2e.py BUILD_FOLDER

The lists are made through the automation client ardentix-call, as an
administrator scripts it; then:
  - a post to an open list reaches the local members by POP3 with the
    list's subject tag and header fields, and the remote member through
    the out-box and the relay host (smtp-sink on 127.0.0.2);
  - a post to a moderated list waits: its moderator fetches the notice by
    POP3 and sends the held message back attached (python's email
    package builds the approval); the members then receive the held
    message, not the moderator's text;
  - a stranger's post to the members-only list is refused: the refusal
    leaves for the stranger's host;
  - a mail to the list server without a command is answered with the
    error reply;
  - the notices read the shipped templates ("list_moderate.tpl",
    "list_reject.tpl", "LServeCmdError.tpl") beside the program: their
    wording is in the mail and the log names no missing template;
  - a delivery report (RFC 3464) sent with the null sender about the
    remote member removes it from the list through the list server.
Every wait is bounded; only processes started here are signalled.
"""
import email
import email.policy
import hashlib
import os
import poplib
import re
import shutil
import smtplib
import subprocess
import sys
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

ADMIN_PASSWORD = "admin-secret"
DOMAIN = "example.test"
USERS = {"amy": "amy-pw", "bob": "bob-pw", "boss": "boss-pw"}
SINK = "127.0.0.2"


def report_about(recipient):
    """A delivery report as a mail system writes it: the recipient failed
    with 5.1.1."""
    return ("From: Mail Delivery System <MAILER-DAEMON@far.test>\r\nTo: talk@example.test\r\n"
            "Subject: Undelivered Mail Returned to Sender\r\nAuto-Submitted: auto-replied\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/report; report-type=delivery-status; boundary=\"RPT\"\r\n\r\n"
            "--RPT\r\nContent-Type: text/plain\r\n\r\nYour message could not be delivered.\r\n\r\n"
            "--RPT\r\nContent-Type: message/delivery-status\r\n\r\n"
            "Reporting-MTA: dns; mx.far.test\r\n\r\n"
            "Final-Recipient: rfc822; %s\r\nAction: failed\r\nStatus: 5.1.1\r\n"
            "Diagnostic-Code: smtp; 550 5.1.1 User unknown\r\n\r\n"
            "--RPT\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: [ talk ] Hello list\r\n\r\n"
            "--RPT--\r\n" % recipient)


def main():
    build = os.path.abspath(sys.argv[1])
    sink_tool = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"
    if not os.path.exists(sink_tool):
        print("skipped: smtp-sink is missing")
        return 0
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    sink_port = pelmora_env.free_port(SINK)
    server = pelmora_env.Server(
        build, boxes=[(DOMAIN, user, pw) for user, pw in USERS.items()],
        general={"Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest(), "RouteSchedule": 500},
        delivery={"Method": 1, "SMTPServer": SINK, "SMTPPort": sink_port},
        extra={"Schedule": {"UseAllways": 1}})
    sink, sink_dir = pelmora_env.start_smtp_sink(sink_tool, SINK, sink_port, "lists_sink_")

    def ardentix(*statements):
        result = subprocess.run([os.path.join(build, "automation", "ardentix-call")] + list(statements),
                                env=server.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=60)
        return result.returncode, result.stdout

    def send(sender, to, subject, body="Hello\n"):
        sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp, "--from", sender,
                               "--to", to, "--header", "Subject: " + subject, "--body", body],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(sent.returncode == 0, "swaks posts '%s' to %s: %s" % (subject, to, sent.stdout.strip()))

    def messages(user):
        try:
            return [email.message_from_bytes(m, policy=email.policy.default)
                    for m in pelmora_env.mailbox("%s@%s" % (user, DOMAIN), USERS[user], server.pop3)]
        except (OSError, poplib.error_proto):
            return []

    def wait_message(user, subject, bound=60):
        def found():
            for m in messages(user):
                if m["Subject"] == subject:
                    return m
            return None
        return pelmora_env.wait_for(found, bound)

    def sunk(text):
        for name in os.listdir(sink_dir):
            with open(os.path.join(sink_dir, name), "rb") as f:
                if text in f.read():
                    return name
        return None

    library = os.path.join(build, "automation", "libardentix.so")
    login = ["s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD,
             "v = s.GetAuthorizedVaultry", "d = v.GetDomain " + DOMAIN]
    try:
        code, out = ardentix("-RegServer", library)
        check(code == 0, "the automation library registers itself: " + out.strip())
        code, out = ardentix(
            *login,
            'b = d.AddBox 500 "talk"', "l = b.ListServer", "l.AddListNameToSubject = 1",
            "l.AllowLeave = 1", "l.AddListMember amy@" + DOMAIN, "l.AddListMember bob@" + DOMAIN,
            "l.AddListMember carl@far.test", "b.Update",
            'm = d.AddBox 500 "mod"', "n = m.ListServer", "n.Type = 1", "n.Owner = boss@" + DOMAIN,
            "n.RestrictPostingsToMembers = 1", "n.AddListMember amy@" + DOMAIN, "n.AddListMember bob@" + DOMAIN,
            "m.Update")
        check(code == 0 and "FALSE" not in out and "E_" not in out, "the lists are made:\n" + out)
        server.store("set-password", DOMAIN, "talk", "talk-pw")
        check(server.start(), "pelmora listens")
        check(pelmora_env.wait_listening(sink_port, SINK, bound=10), "smtp-sink listens on %s" % SINK)

        # An open list: every member, local and remote.
        send("amy@" + DOMAIN, "talk@" + DOMAIN, "Hello list")
        for user in ("amy", "bob"):
            got = wait_message(user, "[ talk ] Hello list")
            check(got is not None, "%s receives the post by POP3" % user)
            if got is not None and user == "bob":
                check(got["List-Post"] == "<mailto:talk@%s>" % DOMAIN and "talk@" + DOMAIN in got["To"] and
                      got["Errors-To"] == "talk@" + DOMAIN, "the copy carries the list's header fields")
        check(pelmora_env.wait_for(lambda: sunk(b"[ talk ] Hello list"), 90),
              "the remote member's copy leaves through the out-box to the relay host")

        # A moderated list: the post waits for the moderator's approval.
        send("amy@" + DOMAIN, "mod@" + DOMAIN, "Needs approval", "Held text\n")
        notice = pelmora_env.wait_for(
            lambda: next((m for m in messages("boss") if "Needs approval" in (m["Subject"] or "")), None), 60)
        check(notice is not None, "the moderator receives the held post")
        check(not any(m["Subject"] == "Needs approval" for m in messages("bob")), "bob has nothing before approval")
        held = None
        if notice is not None:
            for part in notice.walk():
                if part.get_content_type() == "message/rfc822":
                    held = part.get_payload()[0]
        check(held is not None and held["Subject"] == "Needs approval", "the notice carries the held message")
        check(notice is not None and notice["Subject"] == "Posting to mod@%s waits for your approval: Needs approval"
              % DOMAIN and "To post it, attach it to a message of your own" in notice.as_string(),
              "the moderator's notice is worded by list_moderate.tpl")
        if held is not None:
            approval = EmailMessage()
            approval["From"] = "boss@" + DOMAIN
            approval["To"] = "mod@" + DOMAIN
            approval["Subject"] = "Approved"
            approval.set_content("Fine by me.\n")
            approval.add_attachment(held)
            with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as client:
                client.send_message(approval, "boss@" + DOMAIN, ["mod@" + DOMAIN])
            got = wait_message("bob", "Needs approval")
            check(got is not None and "Held text" in got.get_body().get_content() and
                  "Fine by me" not in got.as_string(), "the members receive the approved message only")

        # A stranger's post to the members-only list comes back to it.
        send("dan@far.test", "mod@" + DOMAIN, "Let me in")
        # The first copy above left on the schedule's own round; the later
        # ones are asked for, as an administrator's "connect now" would.
        refusal = server.wait_delivered(lambda: sunk(b"Posting to this list is restricted"), 90)
        check(refusal, "the stranger's post is refused, the refusal leaves for its sender")
        if refusal:
            with open(os.path.join(sink_dir, refusal), "rb") as f:
                text = f.read()
            check(b"Subject: Your message to mod@example.test was not posted: Let me in" in text and
                  b"was not sent on to the members" in text, "the refusal is worded by list_reject.tpl")
        # The list server answers a mail without a command.
        send("eve@far.test", "listserver@" + DOMAIN, "Hello robot", "Hello\n")
        check(server.wait_delivered(lambda: sunk(b"Your mail could not be carried out as written"), 90),
              "the list server's error reply, worded by LServeCmdError.tpl, leaves for its sender")
        # A delivery report about the remote member removes it.
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=60) as client:
            client.sendmail("", ["talk@" + DOMAIN], report_about("carl@far.test").encode())

        def members():
            code, out = ardentix(*login, "b = d.GetBox talk", "l = b.ListServer", "l.NumberOfListMembers")
            match = re.search(r"NumberOfListMembers: S_OK (\d+)", out)
            return int(match.group(1)) if match else -1
        check(pelmora_env.wait_for(lambda: members() == 2 or None, 60) is not None,
              "the delivery report removes the failed member (%d left)" % members())
        check("cannot be read" not in server.log(), "every notice template is found beside the program")
        code, _ = ardentix("-UnregServer", library)
        check(code == 0, "the automation library unregisters itself")
    finally:
        pelmora_env.stop(sink)
        shutil.rmtree(sink_dir, ignore_errors=True)
        code = server.close()
        check(code == 0, "pelmora stops cleanly (exit %s)" % code)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
