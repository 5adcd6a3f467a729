#!/usr/bin/env python3
"""A digest issue that cannot be sent loses none of its posts.

Usage: digest_retry_e2e.py BUILD_FOLDER

pelmora with a mailing list "news" that sends digests only (made with
ardentix-call), its member dan, and the store's message folder on a small
tmpfs of its own. swaks posts three messages, which wait in the list's
digest folder (the issue is due only at 99 messages). Then the tmpfs is
filled up and ardentix-call lowers the count to 3: the issue is due but
cannot be written; the server logs it and keeps the posts. Once space is
freed, the next due check sends the issue, number 1, with all three posts,
and dan fetches it by POP3.

Needs root (the tmpfs) and runs in a mount namespace of its own. Every wait
is bounded; only processes started here are signalled.
"""
import hashlib
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

ADMIN_PASSWORD = "admin-secret"
DOMAIN = "example.test"
POSTS = ["First news", "Second news", "Third news"]


def main():
    build = os.path.abspath(sys.argv[1])
    pelmora_env.as_root_unshared(os.path.abspath(__file__), "the tmpfs needs root",
                                 ["--mount", "--propagation", "private"])

    check = pelmora_env.Checks()
    server = pelmora_env.Server(
        build, boxes=[(DOMAIN, "dan", "dan-pw"), (DOMAIN, "ann", "ann-pw")],
        general={"Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest(), "RouteSchedule": 300,
                 "EventLevel": 3})
    messages_dir = os.path.join(server.spool, "stg0")
    os.makedirs(messages_dir, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", messages_dir]).returncode == 0
    filler = os.path.join(messages_dir, "filler")

    def ardentix(*statements):
        result = subprocess.run([os.path.join(build, "automation", "ardentix-call")] + list(statements),
                                env=server.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=60)
        return result.returncode, result.stdout

    login = ["s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD,
             "v = s.GetAuthorizedVaultry", "d = v.GetDomain " + DOMAIN]

    def fill():
        """Writes the tmpfs full."""
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass

    def dan():
        try:
            return pelmora_env.mailbox("dan@" + DOMAIN, "dan-pw", server.pop3)
        except Exception:  # the box is busy with the router: nothing seen this time
            return []

    library = os.path.join(build, "automation", "libardentix.so")
    try:
        check(mounted, "the message folder is a tmpfs of 2 MB")
        code, out = ardentix("-RegServer", library)
        check(code == 0, "the automation library registers itself: " + out.strip())
        days = ["l.Digest%s = 1" % day for day in
                ("Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday")]
        code, out = ardentix(*login, 'b = d.AddBox 500 "news"', "l = b.ListServer", "l.Digests = 1",
                             "l.OnlyDigests = 1", "l.SendOnNumberMessages = 1", "l.NumberDigestMessages = 99",
                             *days, "l.AddListMember dan@" + DOMAIN, "b.Update")
        check(code == 0 and "FALSE" not in out and "E_" not in out, "the list is made:\n" + out)
        check(server.start(), "pelmora listens")

        for subject in POSTS:
            sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp, "--from",
                                   "ann@" + DOMAIN, "--to", "news@" + DOMAIN, "--header", "Subject: " + subject,
                                   "--body", "Text of " + subject + "\n"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            check(sent.returncode == 0, "swaks posts '%s'" % subject)
        check(bool(pelmora_env.wait_for(lambda: server.log().count("(kept for its digest)") >= 3, 30, step=0.2)),
              "the three posts wait for the digest")

        # No room for the issue, and the issue falls due.
        fill()
        code, out = ardentix(*login, "b = d.GetBox news", "l = b.ListServer", "l.NumberDigestMessages = 3",
                             "b.Update")
        check(code == 0 and "E_" not in out, "the issue falls due at three posts:\n" + out)
        failed = "The digest issue of news@example.test could not be built; its 3 message(s) wait"
        check(bool(pelmora_env.wait_for(lambda: server.log().count(failed) >= 2, 30, step=0.2)),
              "the issue that cannot be written is logged, and tried again at the next due check")
        check(not dan(), "dan has no issue yet")

        # Room again: the next due check sends it whole.
        os.remove(filler)
        queued = "The digest issue 1 of news@example.test is queued with 3 message(s)"
        check(bool(pelmora_env.wait_for(lambda: queued in server.log(), 30, step=0.2)),
              "the next due check queues issue 1 with all three posts")
        got = pelmora_env.wait_for(lambda: dan(), 30, step=0.2)
        check(len(got) == 1, "dan receives one issue (%d)" % len(got))
        if got:
            issue = got[0].decode("latin-1")
            check(re.search(r"Subject: Digest Volume: \d+ Issue: 1 for the news", issue) is not None,
                  "the issue keeps its number 1")
            topics = re.findall(r"\t(\d)\) ([A-Za-z ]+)\r\n", issue)
            check(topics == [("1", POSTS[0]), ("2", POSTS[1]), ("3", POSTS[2])],
                  "its topics name every post: %s" % topics)
            check(all(("Text of " + subject) in issue for subject in POSTS), "and it carries every post's text")
        ardentix("-UnregServer", library)
    finally:
        log = server.log()
        stopped = pelmora_env.stop(server.proc) if server.proc else 0
        if mounted:
            subprocess.run(["umount", messages_dir])
        server.close()
    pelmora_env.finish(check, stopped, log)


if __name__ == "__main__":
    main()
