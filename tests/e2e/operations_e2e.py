#!/usr/bin/env python3
"""The server run as an administrator runs it.

Usage: operations_e2e.py BUILD_FOLDER

pelmora runs on a store of its own (domain example.test, box alice) with
Postfix's smtp-sink on 127.0.0.2 as its smart host; its delivery runs on
its schedule only (every 30 minutes), so mail for other domains waits in
the out-box until asked for. Standard error is handed to it as the
journal's stream. Then:
  - swaks sends to alice: grep of the log follows the message by its id
    (accepted, routed to the box), `vaultry-store box` lists it, poplib
    fetches and deletes it and the log says it is deleted; ten messages
    sent at once each have their acceptance before their routing;
  - mail to an alias, a group and a mailing list (made with ardentix-call)
    is followed on: the alias's move, each group copy, the list's post and
    its copies for the members are lines of the trail;
  - swaks sends to bob@far.test: `vaultry-store queue` lists it in the
    out-box, `pelmora ConnectNow` sends it to smtp-sink and it is gone from
    the queue; its trail holds the remote host's reply;
  - a message for carol@far.test is requeued (routed again) and then
    deleted from the queue with `vaultry-store`;
  - with the smart host switched (`pelmora-settings set`) to a second
    smtp-sink that refuses recipients, a message bounces: the trail holds
    the reply and the notification, which reaches alice;
  - `pelmora-settings effective` lists values with their defaults;
  - every tool prints its usage on --help and exits 0;
  - the journal's stream got the log lines, ISO dates with the zone.
Every wait is bounded; only processes started here are signalled.
"""
import hashlib
import os
import poplib
import re
import shutil
import smtplib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

SINK = "127.0.0.2"
REFUSER = "127.0.0.3"
PASSWORD = "alice-secret"
ADMIN_PASSWORD = "admin-secret"
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d ")

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


def start_sink(tool, host, port, folder, refuse=None):
    args = [tool, "-d", os.path.join(folder, "%M."), "%s:%d" % (host, port), "10"]
    if refuse:
        args[1:1] = ["-f", refuse]
    if os.geteuid() == 0:
        args[1:1] = ["-u", "postfix"]
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sunk(folder, text):
    for name in os.listdir(folder):
        try:
            with open(os.path.join(folder, name), "rb") as f:
                if text in f.read():
                    return name
        except OSError:
            pass
    return None


class Admin:
    def __init__(self, server, build):
        self.server = server
        self.settings_tool = os.path.join(build, "core", "pelmora-settings")

    def run(self, *args):
        done = subprocess.run(list(args), env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def store(self, *args):
        return self.run(self.server.store_tool, self.server.spool, *args)

    def grep(self, word):
        """The log lines that name the word, as grep finds them."""
        done = subprocess.run(["grep", "-F", word, os.path.join(self.server.spool, "pelmora.log")],
                              stdout=subprocess.PIPE, text=True, errors="replace", timeout=30)
        return done.stdout.replace("\r", "")

    def trail(self, message):
        return self.grep("Message %s: " % message)

    def queue_row(self, recipient):
        code, out, _ = self.store("queue")
        for line in out.splitlines():
            words = line.split()
            if len(words) == 9 and words[8] == recipient:
                return words
        return None

    def swaks(self, to, subject, auth=False):
        args = ["swaks", "--server", "127.0.0.1:%d" % self.server.smtp, "--from",
                "alice@example.test" if auth else "you@far.test", "--to", to, "--header", "Subject: " + subject,
                "--body", "text of " + subject]
        if auth:
            args += ["--auth", "LOGIN", "--auth-user", "alice@example.test", "--auth-password", PASSWORD]
        code, out, _ = self.run(*args)
        return code == 0

    def last_accepted(self):
        lines = [l for l in self.grep("accepted from").splitlines() if l]
        match = re.search(r"Message (M[0-9A-F]+): accepted from", lines[-1]) if lines else None
        return match.group(1) if match else None


def main():
    build = sys.argv[1]
    sink_tool = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"
    if not os.path.exists(sink_tool) or not shutil.which("swaks"):
        print("skipped: smtp-sink or swaks is missing")
        return 77
    sink_port = pelmora_env.free_port(SINK)
    refuser_port = pelmora_env.free_port(REFUSER)
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD), ("example.test", "ben", "ben-pw")],
                                general={"RouteSchedule": 1000,
                                         "Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest()},
                                delivery={"Method": 1, "SMTPServer": SINK, "SMTPPort": sink_port},
                                extra={"Schedule": {"UseAllways": 0, "UseEveryMin": 1, "EveryMin": 30}})
    admin = Admin(server, build)
    sink_dir = tempfile.mkdtemp(prefix="operations_sink_")
    refuser_dir = tempfile.mkdtemp(prefix="operations_refuser_")
    for folder in (sink_dir, refuser_dir):
        os.chmod(folder, 0o777)
    sink = start_sink(sink_tool, SINK, sink_port, sink_dir)
    refuser = start_sink(sink_tool, REFUSER, refuser_port, refuser_dir, refuse="RCPT")
    # Standard error is the journal's stream, as systemd hands it over.
    journal_path = os.path.join(server.work, "journal.txt")
    journal = open(journal_path, "wb")
    st = os.fstat(journal.fileno())
    env = dict(server.env, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
    try:
        # An alias to alice, a group and a list of alice and ben.
        for box, kind in (("lead", "800"), ("team", "600")):
            server.store("add-box", "example.test", box, kind)
        ardentix = [os.path.join(build, "automation", "ardentix-call")]
        code, out, err = admin.run(*ardentix, "-RegServer", os.path.join(build, "automation", "libardentix.so"))
        check(code == 0, "the automation library registers itself (%s%s)" % (out, err))
        login = ["s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD,
                 "v = s.GetAuthorizedVaultry", "d = v.GetDomain example.test"]
        code, out, err = admin.run(*ardentix, *login, "a = d.GetBox alice", "a.BoxID", "b = d.GetBox ben", "b.BoxID")
        ids = re.findall(r"\.BoxID: S_OK (\S+)", out)
        alice_id, ben_id = ids if len(ids) == 2 else ("0", "0")
        code, out, err = admin.run(*ardentix, *login,
                                   "l = d.GetBox lead", "x = l.Alias", "x.DestinationBoxID = " + alice_id, "l.Update",
                                   "t = d.GetBox team", "g = t.Group", "g.AddGroupMemberID " + alice_id,
                                   "g.AddGroupMemberID " + ben_id, "t.Update",
                                   'k = d.AddBox 500 "talk"', "m = k.ListServer", "m.AddListMember alice@example.test",
                                   "m.AddListMember ben@example.test", "k.Update")
        check(code == 0 and len(ids) == 2 and "FALSE" not in out, "the alias, group and list are made\n" + out + err)
        server.proc = subprocess.Popen([server.pelmora], env=env, stdout=subprocess.DEVNULL, stderr=journal)
        if not check(pelmora_env.wait_listening(server.smtp, bound=30, proc=server.proc) and
                     pelmora_env.wait_listening(server.pop3, bound=30, proc=server.proc),
                     "the server listens on 127.0.0.1"):
            return 1
        check(pelmora_env.wait_listening(sink_port, SINK, bound=10), "smtp-sink listens on %s" % SINK)
        check(pelmora_env.wait_listening(refuser_port, REFUSER, bound=10), "the refusing smtp-sink listens")

        # 1. Local mail: accepted, routed, listed in the box, fetched, deleted.
        check(admin.swaks("alice@example.test", "local one"), "swaks sends to alice")
        local = admin.last_accepted()
        check(local is not None, "the log names the accepted message (%s)" % local)
        routed = pelmora_env.wait_for(lambda: "routed to box alice@example.test" in admin.trail(local), 30)
        trail = admin.trail(local)
        check(routed and "accepted from 127.0.0.1" in trail and "sender <you@far.test>" in trail and
              "1 recipient(s)" in trail, "grep follows %s: accepted and routed to the box\n%s" % (local, trail))
        code, out, err = admin.store("box", "example.test", "alice")
        check(code == 0 and local in out and "local one" in out, "vaultry-store box lists it\n" + out + err)
        pop = poplib.POP3("127.0.0.1", server.pop3, timeout=30)
        pop.user("alice@example.test")
        pop.pass_(PASSWORD)
        count, _ = pop.stat()
        got = b"\r\n".join(pop.retr(count)[1]) if count else b""
        check(b"local one" in got, "poplib fetches it")
        pop.dele(count)
        pop.quit()
        check(pelmora_env.wait_for(lambda: "deleted" in admin.trail(local), 30),
              "its deletion ends the trail\n" + admin.trail(local))

        # 1a. A message's lines are its life in order: its acceptance comes
        # before its routing also when the router takes it at once (ten
        # messages in one SMTP session, each routed as soon as it is stored).
        ids = []
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as s:
            for n in range(10):
                s.sendmail("you@far.test", ["alice@example.test"], b"Subject: order %d\r\n\r\nbody\r\n" % n)
                ids.append(admin.last_accepted())
        routed = pelmora_env.wait_for(
            lambda: all(m and "routed to box alice@example.test" in admin.trail(m) for m in ids), 30)
        orders = {}
        for m in ids:
            lines = admin.trail(m).splitlines() if m else []
            orders[m] = [("accepted" if ": accepted from " in l else "routed") for l in lines
                         if ": accepted from " in l or "routed to box" in l]
        check(routed and len(set(ids)) == 10 and all(o == ["accepted", "routed"] for o in orders.values()),
              "each message's acceptance is logged before its routing: %r" % orders)

        # 1b. Mail routed on by an alias, a group and a list keeps its trail.
        check(admin.swaks("lead@example.test", "to the alias"), "swaks sends to the alias")
        via_alias = admin.last_accepted()
        check(pelmora_env.wait_for(lambda: "<lead@example.test> routed on by the alias lead@example.test to box "
                                           "alice@example.test" in admin.trail(via_alias), 30),
              "the alias's move is in the trail\n" + admin.trail(via_alias))
        check(admin.swaks("team@example.test", "to the group"), "swaks sends to the group")
        via_group = admin.last_accepted()
        check(pelmora_env.wait_for(lambda: all("copied by the group team@example.test to box %s@example.test" % who
                                               in admin.trail(via_group) for who in ("alice", "ben")), 30),
              "each group copy is in the trail\n" + admin.trail(via_group))
        check(admin.swaks("talk@example.test", "to the list"), "swaks sends to the list")
        via_list = admin.last_accepted()
        posted = pelmora_env.wait_for(
            lambda: re.search(r"posted by the list talk@example.test as message (M[0-9A-F]+)", admin.trail(via_list)),
            30)
        check(posted is not None, "the list's post is in the trail\n" + admin.trail(via_list))
        if posted:
            copy = posted.group(1)
            check(pelmora_env.wait_for(lambda: "queued by the list talk@example.test to 2 member(s)" in
                                       admin.trail(copy) and all("<%s@example.test> routed to box %s@example.test" %
                                                                 (who, who) in admin.trail(copy)
                                                                 for who in ("alice", "ben")), 30),
                  "the list's copy is followed to each member's box\n" + admin.trail(copy))

        # 2. Outgoing mail waits in the queue until ConnectNow.
        check(admin.swaks("bob@far.test", "to bob", auth=True), "swaks sends to bob@far.test with AUTH")
        outgoing = admin.last_accepted()
        row = pelmora_env.wait_for(lambda: admin.queue_row("bob@far.test"), 30)
        check(row is not None and row[0] == "out" and row[2] == outgoing and row[3] == "new",
              "vaultry-store queue lists it in the out-box: %s" % row)
        check("routed to the out-box" in admin.trail(outgoing), "the trail says it went to the out-box")
        check(sunk(sink_dir, b"to bob") is None, "nothing was sent before the request")
        code, out, err = admin.run(server.pelmora, "ConnectNow")
        check(code == 0, "pelmora ConnectNow asks the running server (%d %s%s)" % (code, out, err))
        check(pelmora_env.wait_for(lambda: sunk(sink_dir, b"to bob"), 60), "smtp-sink received it")
        check(pelmora_env.wait_for(lambda: admin.queue_row("bob@far.test") is None, 30),
              "it is gone from the queue")
        check(pelmora_env.wait_for(lambda: "deleted" in admin.trail(outgoing), 30), "and from the store")
        trail = admin.trail(outgoing)
        check(re.search(r"<bob@far.test> delivered to 127\.0\.0\.2 \[127\.0\.0\.2\]: 250", trail) is not None,
              "the trail holds the attempt with the host and its reply\n" + trail)

        # 3. Requeue and delete an envelope of the queue, once the cycle
        # the request started has ended (until then it takes new mail too).
        check(pelmora_env.wait_for(lambda: "Connection cycle ended" in admin.grep("Connection cycle"), 60),
              "the delivery cycle ends")
        check(admin.swaks("carol@far.test", "to carol", auth=True), "swaks sends to carol@far.test")
        third = admin.last_accepted()
        row = pelmora_env.wait_for(lambda: admin.queue_row("carol@far.test"), 30)
        check(row is not None and row[0] == "out", "carol's envelope waits in the out-box: %s" % row)
        if row:
            code, out, err = admin.store("requeue", "out", row[1])
            check(code == 0, "vaultry-store requeue takes it back (%s%s)" % (out, err))
            check(pelmora_env.wait_for(lambda: admin.trail(third).count("routed to the out-box") >= 2, 30),
                  "the router routes it again\n" + admin.trail(third))
            row = pelmora_env.wait_for(lambda: admin.queue_row("carol@far.test"), 30)
            code, out, err = admin.store("delete-envelope", row[0], row[1]) if row else (1, "", "no row")
            check(code == 0 and "the message is deleted" in out,
                  "vaultry-store delete-envelope removes it with its message (%s%s)" % (out, err))
            check(admin.queue_row("carol@far.test") is None, "it is gone from the queue")
            code, out, err = admin.store("show", third)
            check(code == 1, "vaultry-store show finds the message no more (%s)" % err.strip())

        # 4. A bounce: the remote reply in the trail, the notice to alice.
        code, out, err = admin.run(admin.settings_tool, "set", "Delivery", "SMTPServer", REFUSER)
        check(code == 0, "pelmora-settings switches the smart host (%s%s)" % (out, err))
        code, out, err = admin.run(admin.settings_tool, "set", "Delivery", "SMTPPort", str(refuser_port))
        check(code == 0 and "written as a number" in out, "the port given as text is written as a number")
        check(admin.swaks("dave@far.test", "to dave", auth=True), "swaks sends to dave@far.test")
        bounced = admin.last_accepted()
        pelmora_env.wait_for(lambda: admin.queue_row("dave@far.test"), 30)
        code, _, _ = admin.run(server.pelmora, "ConnectNow")
        check(code == 0, "pelmora ConnectNow again")
        check(pelmora_env.wait_for(lambda: "delivery status notification (failed)" in admin.trail(bounced), 60),
              "the trail holds the notification\n" + admin.trail(bounced))
        trail = admin.trail(bounced)
        check(re.search(r"<dave@far.test> bounced by 127\.0\.0\.3 \[127\.0\.0\.3\]: 5\d\d", trail) is not None,
              "the trail holds the refusal with the remote reply\n" + trail)
        notice = re.search(r"delivery status notification \(failed\) (M[0-9A-F]+) queued to <alice@example.test>",
                           trail)
        check(notice is not None, "the notice is named and goes to the sender")
        if notice:
            check(pelmora_env.wait_for(lambda: "routed to box alice@example.test" in admin.trail(notice.group(1)),
                                       30), "the notice reaches alice's box")

        # 5. The effective settings.
        code, out, err = admin.run(admin.settings_tool, "effective", "General")
        check(code == 0 and "General\\RouteSchedule = 1000 (set; default 15000)" in out and
              "General\\EventLevel = 2 (default)" in out, "pelmora-settings effective lists values and defaults")
        code, out, err = admin.run(admin.settings_tool, "effective")
        check(code == 0 and "Services\\Service1\\Port = %d (set" % server.smtp in out and
              "Delivery\\SMTPServer = %s (set" % REFUSER in out, "effective covers every section")
        # The running server publishes its status (DiskUsage among it): each
        # value is listed once.
        code, out, err = admin.run(admin.settings_tool, "effective", "Status")
        disk = [l for l in out.splitlines() if l.startswith("Status\\DiskUsage = ")]
        check(code == 0 and len(disk) == 1 and "(set; default 0)" in disk[0] and
              len(set(out.splitlines())) == len(out.splitlines()),
              "effective lists the published Status\\DiskUsage once:\n" + out)

        # 6. Usage on --help, exit 0.
        tools = [server.pelmora, server.store_tool, admin.settings_tool, os.path.join(build, "upgrade", "renwick"),
                 os.path.join(build, "automation", "ardentix-call"), os.path.join(build, "store", "vaultry-mime")]
        for tool in tools:
            code, out, _ = admin.run(tool, "--help")
            name = os.path.basename(tool)
            check(code == 0 and ("sage: " + name) in out, "%s --help prints its usage and exits 0" % name)
        code, _, err = admin.run(server.pelmora, "ConnectNow", "extra")
        check(code == 2, "a request with more words is refused")

        # 7. The log: ISO dates with the zone, every line ended; the journal.
        with open(os.path.join(server.spool, "pelmora.log"), "rb") as f:
            raw = f.read()
        lines = [l for l in raw.decode("latin-1").split("\r\n") if l]
        check(raw.endswith(b"\r\n") and lines and all(STAMP.match(l) for l in lines[:20]),
              "log lines carry ISO dates with the zone and end with a line break: %r" % lines[:2])
        journal.flush()
        with open(journal_path, "rb") as f:
            copied = f.read().decode("latin-1")
        check(("Message %s: accepted from" % local) in copied and all(STAMP.match(l) for l in copied.splitlines()[:20]),
              "the journal's stream has the log lines\n" + copied[:500])
    finally:
        for proc in (sink, refuser):
            pelmora_env.stop(proc, bound=10)
        if failures:
            print(server.log()[-6000:])
        server.close()
        journal.close()
        shutil.rmtree(sink_dir, ignore_errors=True)
        shutil.rmtree(refuser_dir, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
