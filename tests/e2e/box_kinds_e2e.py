#!/usr/bin/env python3
"""Boxes of other kinds than user boxes through the running server: swaks
sends to an alias, a group and a user box with an auto-reply; poplib
fetches the copies and the auto-reply, which, like the robot's reply, has
the null envelope sender.

Usage: box_kinds_e2e.py BUILD_FOLDER

The alias, the group and the auto-reply are set up through the automation
client ardentix-call, as an administrator scripts it; then:
  - mail to the alias reaches its destination box;
  - mail to the group reaches each member once;
  - two messages from one sender to the auto-responding box bring that
    sender one auto-reply; a message marked Auto-Submitted brings none;
  - a robot box runs sort(1) over the message it gets and answers with the
    program's output attached.
Every wait is bounded; only processes started here are signalled.
"""
import email
import email.policy
import hashlib
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

ADMIN_PASSWORD = "admin-secret"
DOMAIN = "example.test"
USERS = {"amy": "amy-pw", "bob": "bob-pw", "cat": "cat-pw", "away": "away-pw"}


def main():
    build = os.path.abspath(sys.argv[1])
    call = os.path.join(build, "automation", "ardentix-call")
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    server = pelmora_env.Server(build, boxes=[(DOMAIN, user, pw) for user, pw in USERS.items()], general={
        "Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest(), "RouteSchedule": 1000, "EventLevel": 3})

    def ardentix(*statements):
        result = subprocess.run([call] + list(statements), env=server.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60)
        return result.returncode, result.stdout

    def send(sender, to, subject, *headers):
        args = ["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp, "--from", sender, "--to", to,
                "--header", "Subject: " + subject]
        headers = list(headers)
        while headers:
            if headers[0] == "--body":
                args += ["--body", headers[1]]
                headers = headers[2:]
                continue
            args += ["--add-header", headers.pop(0)]
        sent = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(sent.returncode == 0, "swaks sends '%s' to %s: %s" % (subject, to, sent.stdout.strip()))

    def subjects(user):
        try:
            messages = pelmora_env.mailbox("%s@%s" % (user, DOMAIN), USERS[user], server.pop3)
        except (OSError, Exception):  # poplib.error_proto while the box is busy
            return []
        found = []
        for message in messages:
            match = re.search(rb"^Subject: (.*)$", message, re.MULTILINE | re.IGNORECASE)
            found.append(match.group(1).decode(errors="replace").strip() if match else "")
        return sorted(found)

    def wait_subjects(user, want, bound=30):
        got = pelmora_env.wait_for(lambda: subjects(user) if subjects(user) == want else None, bound)
        return got if got is not None else subjects(user)

    try:
        server.store("add-box", DOMAIN, "lead", "800")
        server.store("add-box", DOMAIN, "team", "600")
        server.store("add-box", DOMAIN, "sorter", "700")
        sorted_file = os.path.join(server.work, "sorted.txt")
        code, out = ardentix("-RegServer", os.path.join(build, "automation", "libardentix.so"))
        check(code == 0, "the automation library registers itself: " + out.strip())
        login = ["s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD,
                 "v = s.GetAuthorizedVaultry", "d = v.GetDomain " + DOMAIN]
        code, out = ardentix(*login, "b = d.GetBox bob", "b.BoxID", "c = d.GetBox cat", "c.BoxID")
        ids = re.findall(r"\.BoxID: S_OK (\S+)", out)
        check(code == 0 and len(ids) == 2, "the member boxes' ids are read: " + out.strip())
        bob, cat = ids if len(ids) == 2 else ("0", "0")
        code, out = ardentix(*login,
                             "l = d.GetBox lead", "a = l.Alias", "a.DestinationBoxID = " + bob, "l.Update",
                             "t = d.GetBox team", "g = t.Group", "g.AddGroupMemberID " + bob,
                             "g.AddGroupMemberID " + cat, "t.Update", "g.NumberOfMembers",
                             "w = d.GetBox away", "w.Autoreply = 1",
                             'w.AutoreplyTemplate = "Away until Monday\r\n\r\nI read my mail next week.\r\n"',
                             "w.Update",
                             "r = d.GetBox sorter", "o = r.Robot",
                             'o.CommandFilePath = "sort -o \\"%s\\" %%FILE%%"' % sorted_file,
                             "o.ExportMessagesType = 2", "o.DeleteExportFileAfterCommand = 1", "o.RuleEvent = 0", "o.RuleRunCommand = 1",
                             "o.RuleWait = 0", "o.SendMsg = 1", "o.MsgSubject = Sorted",
                             'o.MsgBody = "Your lines, sorted."', "o.SendMsgAttachments = 1",
                             'o.AttachmentPaths = ["%s"]' % sorted_file, "r.Update")
        check(code == 0 and "g.NumberOfMembers: S_OK 2" in out and "FALSE" not in out,
              "the alias, the group and the auto-reply are set up:\n" + out)
        check(server.start(), "the server listens on 127.0.0.1")

        me = "amy@" + DOMAIN
        send(me, "sorter@" + DOMAIN, "sort these", "--body", "pear\napple\nfig")
        got = wait_subjects("amy", ["Sorted"])
        check(got == ["Sorted"], "amy has the robot's reply: %s" % got)
        send(me, "lead@" + DOMAIN, "to the alias")
        send(me, "team@" + DOMAIN, "to the group")
        send(me, "away@" + DOMAIN, "first to away")
        send(me, "away@" + DOMAIN, "second to away")
        send("cat@" + DOMAIN, "away@" + DOMAIN, "automatic to away", "Auto-Submitted: auto-generated")

        got = wait_subjects("bob", ["to the alias", "to the group"])
        check(got == ["to the alias", "to the group"], "bob has the alias's and the group's mail: %s" % got)
        got = wait_subjects("away", ["automatic to away", "first to away", "second to away"])
        check(got == ["automatic to away", "first to away", "second to away"],
              "the auto-responding box keeps its mail: %s" % got)
        got = wait_subjects("amy", ["Away until Monday", "Sorted"])
        check(got == ["Away until Monday", "Sorted"], "amy has one auto-reply for two messages and the robot's "
              "reply: %s" % got)
        attached = None
        for raw in pelmora_env.mailbox("amy@" + DOMAIN, USERS["amy"], server.pop3):
            message = email.message_from_bytes(raw, policy=email.policy.default)
            if message["Subject"] == "Sorted":
                parts = [part for part in message.iter_attachments()]
                attached = parts[0].get_content() if parts else None
        if isinstance(attached, bytes):
            attached = attached.decode(errors="replace")
        lines = [line for line in (attached or "").splitlines() if line.strip()]
        check(lines == ["apple", "fig", "pear"], "the robot's reply carries sort's output: %r" % attached)
        got = wait_subjects("cat", ["to the group"])
        check(got == ["to the group"], "cat has the group's copy and no auto-reply: %s" % got)
        # Automatic answers go with the null reverse-path (RFC 3834): a
        # bounce of one never comes back to the answering box.
        rows = server.store("box", DOMAIN, "amy").splitlines()
        answers = [row for row in rows if "Away until Monday" in row or row.rstrip().endswith("Sorted")]
        check(len(answers) == 2 and all(" <> " in row for row in answers),
              "the auto-reply and the robot's reply have the null envelope sender: %s" % answers)
        # A few more passes change nothing.
        passes = server.log().count("Routing pass ends")
        pelmora_env.wait_for(lambda: server.log().count("Routing pass ends") >= passes + 3, 20)
        check(subjects("amy") == ["Away until Monday", "Sorted"] and subjects("cat") == ["to the group"] and
              subjects("bob") == ["to the alias", "to the group"], "later passes send nothing more")
        if failures:
            print("the server's log without the passes:\n" + "\n".join(
                line for line in server.log().splitlines() if "Routing pass" not in line))
    finally:
        code = server.close()
        check(code == 0, "the server ends with exit code 0")
    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
