#!/usr/bin/env python3
"""Mail fetched and mail released: Pullwick accounts and the pickup client
of the real server program against real peers.

Usage: pullwick_pickup_e2e.py BUILD_FOLDER

"Ours" is pelmora with the domains example.test, etrn.test and relay.test,
its SMTP server on 127.0.0.1:25 (where a released relay box is delivered),
connection cycles always due and three Pullwick accounts:
  - carol on a private Dovecot (APOP, every message left on the server):
    the recipients come from To:, CC:, X-Envelope-To: or the account's
    UnknownTo; the two copies of one message sent by Bcc to alice and bob
    (one Message-Id, each with its own X-Envelope-To:) reach both; a second
    copy for the same recipient is dropped with a log line; a message that
    already names its recipients in X-Pullwick-To: goes to the postmaster
    with the loop notice; a later cycle fetches nothing again (unique ids)
    and Dovecot still holds every message;
  - dave on a second instance of our server (USER/PASS): fetched and then
    deleted there;
  - a scripted POP3 server that drops the connection in the middle of a
    message: nothing of it is stored and nothing is deleted there.
and two Get hosts:
  - a private Postfix holding mail for etrn.test (fast_flush): ETRN gets
    its "250" and Postfix delivers the mail to us;
  - the second instance, holding mail for relay.test in a relay box: TURN
    is refused there, then ATRN with CRAM-MD5 releases the box, which the
    second instance delivers to our port 25.
The run needs root (Dovecot and Postfix drop privileges) and runs in a
network namespace of its own, so that port 25 is ours alone. Every wait is
bounded; only processes started here are signalled.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def message(header_lines, body="body\r\n"):
    return ("".join(line + "\r\n" for line in header_lines) + "\r\n" + body).encode()


class Dovecot:
    """A private Dovecot serving POP3 from Maildirs under the folder, one
    static password for every user."""

    def __init__(self, root, password):
        self.root = root
        self.port = pelmora_env.free_port()
        for sub in ("run", "state"):
            os.makedirs(os.path.join(root, "dc", sub))
        self.conf = os.path.join(root, "dc", "dovecot.conf")
        with open(self.conf, "w") as f:
            f.write("""base_dir = {r}/dc/run
state_dir = {r}/dc/state
log_path = {r}/dc/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain apop
auth_failure_delay = 0
mail_location = maildir:~/Maildir
mail_uid = mail
mail_gid = mail
first_valid_uid = 8
passdb {{
  driver = static
  args = password={p}
}}
userdb {{
  driver = static
  args = uid=mail gid=mail home={r}/mail/%n
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {port}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
""".format(r=root, p=password, port=self.port))

    def put(self, user, messages):
        maildir = os.path.join(self.root, "mail", user, "Maildir")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(maildir, sub), exist_ok=True)
        for i, data in enumerate(messages):
            with open(os.path.join(maildir, "new", "%d.%d.peer" % (1000 + i, i)), "wb") as f:
                f.write(data)
        subprocess.run(["chown", "-R", "mail:mail", os.path.join(self.root, "mail")], check=True)

    def held(self, user):
        maildir = os.path.join(self.root, "mail", user, "Maildir")
        return sum(len(os.listdir(os.path.join(maildir, sub))) for sub in ("new", "cur"))

    def start(self):
        subprocess.run(["dovecot", "-c", self.conf], check=True)
        return pelmora_env.wait_listening(self.port, bound=20)

    def stop(self):
        try:
            with open(os.path.join(self.root, "dc", "run", "master.pid")) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        os.kill(pid, 15)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                os.kill(pid, 0)
            except OSError:
                return
            time.sleep(0.1)


class Postfix:
    """A private Postfix relaying one domain to a host and port by a
    transport table, with that domain in its fast-flush list. Retries are an
    hour apart, so only ETRN makes it try again within the run. It listens on
    an address of its own: mail to port 25 of its own address would loop."""

    HOST = "127.0.0.3"

    def __init__(self, root, domain, target_port):
        self.dir = os.path.join(root, "pf")
        self.port = pelmora_env.free_port(self.HOST)
        etc = os.path.join(self.dir, "etc")
        for sub in ("etc", "spool", "data"):
            os.makedirs(os.path.join(self.dir, sub))
        subprocess.run(["chown", "postfix", os.path.join(self.dir, "data")], check=True)
        self.maillog = os.path.join(self.dir, "maillog")
        with open(os.path.join(etc, "main.cf"), "w") as f:
            f.write("""compatibility_level = 3.6
queue_directory = {d}/spool
data_directory = {d}/data
inet_interfaces = {host}
inet_protocols = ipv4
alias_maps =
alias_database =
myhostname = peer.test
mydestination =
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
relay_domains = {domain}
fast_flush_domains = $relay_domains
transport_maps = texthash:{d}/etc/transport
minimal_backoff_time = 3600s
maximal_backoff_time = 3600s
queue_run_delay = 3600s
smtp_tls_security_level = none
smtpd_tls_security_level = none
maillog_file = {d}/maillog
maillog_file_prefixes = {root}
""".format(d=self.dir, domain=domain, root=root, host=self.HOST))
        with open(os.path.join(etc, "transport"), "w") as f:
            f.write("%s smtp:[127.0.0.1]:%d\n" % (domain, target_port))
        with open("/etc/postfix/master.cf") as f:
            lines = f.read().splitlines()
        with open(os.path.join(etc, "master.cf"), "w") as f:
            for line in lines:
                if line.startswith("smtp ") and " inet " in line:
                    line = "%s:%d inet n - n - - smtpd" % (self.HOST, self.port)
                f.write(line + "\n")
        self.etc = etc

    def start(self):
        started = subprocess.run(["postfix", "-c", self.etc, "start"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        if started.returncode != 0:
            print(started.stdout)
            return False
        return pelmora_env.wait_listening(self.port, host=self.HOST, bound=30)

    def log(self):
        try:
            with open(self.maillog, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        subprocess.run(["postfix", "-c", self.etc, "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class DroppingPop3(pelmora_env.ScriptedPop3):
    """A POP3 server whose one message is cut off in the middle of RETR;
    records the commands it gets."""

    def __init__(self):
        self.commands = []
        super().__init__()

    def answer(self, state, command):
        with self.lock:
            self.commands.append(command)
        word = command.split(" ")[0].upper()
        if word == "STAT":
            return b"+OK 1 200\r\n", False
        if word == "RETR":
            return b"+OK\r\nTo: alice@example.test\r\nSubject: pw half\r\n\r\nfirst line\r\nsec", True
        return b"+OK bye\r\n" if word == "QUIT" else b"+OK\r\n", word == "QUIT"

    def seen(self, word):
        with self.lock:
            return [c for c in self.commands if c.upper().startswith(word)]



def send(server_port, sender, recipient, subject, extra=(), host="127.0.0.1"):
    """A message by swaks; True when it was taken."""
    args = ["swaks", "--silent", "2", "--server", "%s:%d" % (host, server_port), "--from", sender,
            "--to", recipient, "--header", "Subject: " + subject]
    for header in extra:
        args += ["--header", header]
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode == 0


def box(user, password, port):
    try:
        return pelmora_env.mailbox(user, password, port)
    except Exception:  # not yet reachable, or the box is busy: nothing seen
        return []


def with_subject(messages, subject):
    return [m for m in messages if ("Subject: " + subject + "\r\n").encode() in m]


def encipher(build, password):
    tool = os.path.join(build, "core", "common", "pelmora-cipher")
    return subprocess.run([tool, "encipher", password], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def pullwick_dat(accounts):
    keys = ["Enabled", "UserID", "Password", "POP3Server", "DeliverTo", "POPPort", "LeaveCopy", "APOP",
            "UnknownTo", "UseDeleteAfterDays", "DeleteAfterDays", "UseLeaveOnList", "UseMapToList",
            "LeaveAllOnServer"]
    text = "[General]\r\nVersion=1\r\nEntries=%d\r\n" % len(accounts)
    for i, account in enumerate(accounts):
        text += "[Pullwick%d]\r\nPullwick=True\r\n" % i
        for key in keys:
            text += "%s=%s\r\n" % (key, account.get(key, 0 if key not in ("UserID", "Password", "POP3Server",
                                                                           "DeliverTo", "UnknownTo") else ""))
    return text


def main():
    build = os.path.abspath(sys.argv[1])
    pelmora_env.as_root_unshared(os.path.abspath(__file__), "Dovecot and Postfix need root", [
        "--net", "sh", "-c", 'ip link set lo up && ip addr add %s/8 dev lo && exec "$0" "$@"' % Postfix.HOST])

    root = tempfile.mkdtemp(prefix="pullwick_pickup_e2e_")
    os.chmod(root, 0o755)
    dovecot = Dovecot(root, "carol-pass")
    dropper = DroppingPop3()
    # The second instance: dave's box, and a relay box for relay.test that
    # the site may empty by ATRN.
    theirs = pelmora_env.Server(build, domain="remote.test", boxes=[("remote.test", "dave", "dave-pass")],
                                general={"RouteSchedule": 1000})
    theirs.store("add-domain", "relay.test")
    theirs.store("add-box", "relay.test", "relay.test", "1100")
    theirs.store("set-password", "relay.test", "relay.test", "node-secret")
    theirs.store("relay-pull", "relay.test", "relay.test", "0", "1")
    postfix = Postfix(root, "etrn.test", 25)
    ours = pelmora_env.Server(
        build, smtp_port=25,
        boxes=[("example.test", "alice", "alice-pass"), ("example.test", "bob", "bob-pass"),
               ("example.test", "postmaster", "pm-pass")],
        general={"RouteSchedule": 1000, "PullwickEnabled": 1},
        extra={"Schedule": {"UseAllways": 1},
               "Get\\Get0": {"HostName": Postfix.HOST, "HostPort": postfix.port, "OurAlias": "etrn.test",
                             "UseSMTPPickup": 1, "UseETRN": 1, "KickTimeout": 1},
               "Get\\Get1": {"HostName": "127.0.0.1", "HostPort": theirs.smtp, "OurAlias": "relay.test",
                             "UseSMTPPickup": 1, "UseTURN": 1, "UseATRN": 1, "KickTimeout": 1,
                             "ATRNName": "relay.test@relay.test",
                             "ATRNPassword": encipher(build, "node-secret")}})
    ours.store("add-domain", "etrn.test")
    ours.store("add-box", "etrn.test", "erin", "300")
    ours.store("set-password", "etrn.test", "erin", "erin-pass")
    ours.store("add-domain", "relay.test")
    ours.store("add-box", "relay.test", "relay.test", "300")
    ours.store("set-password", "relay.test", "relay.test", "rt-pass")
    with open(os.path.join(ours.spool, "Pullwick.dat"), "w", newline="") as f:
        f.write(pullwick_dat([
            {"Enabled": 1, "UserID": "carol", "Password": "carol-pass", "POP3Server": "127.0.0.1",
             "POPPort": dovecot.port, "APOP": 1, "UnknownTo": "postmaster@example.test", "LeaveAllOnServer": 1},
            {"Enabled": 1, "UserID": "dave@remote.test", "Password": "dave-pass", "POP3Server": "127.0.0.1",
             "POPPort": theirs.pop3, "UnknownTo": "postmaster@example.test"},
            {"Enabled": 1, "UserID": "eve", "Password": "x", "POP3Server": "127.0.0.1", "POPPort": dropper.port,
             "UnknownTo": "postmaster@example.test"},
        ]))
    dovecot.put("carol", [
        message(["From: Far <x@far.test>", "To: alice@example.test, y@far.test", "Message-Id: <m1@far.test>",
                 "Subject: pw to"]),
        message(["To: list@far.test", 'CC: "Alice, from A" <alice@example.test>', "Subject: pw cc"]),
        message(["To: list@far.test", "X-Envelope-To: alice@example.test", "Subject: pw envelope-to"]),
        message(["To: someone@far.test", "Subject: pw unknown"]),
        message(["To: alice@example.test", "Message-Id: <m1@far.test>", "Subject: pw duplicate"]),
        message(["To: alice@example.test", "X-Pullwick-To: alice@example.test", "Subject: pw loop"],
                "first body line\r\n"),
        # One message sent to alice and bob by Bcc: the account holds a copy
        # for each, told apart by the envelope recipient the server added.
        message(["From: Far <x@far.test>", "To: undisclosed-recipients:;", "Message-Id: <bcc@far.test>",
                 "X-Envelope-To: alice@example.test", "Subject: pw bcc"]),
        message(["From: Far <x@far.test>", "To: undisclosed-recipients:;", "Message-Id: <bcc@far.test>",
                 "X-Envelope-To: bob@example.test", "Subject: pw bcc"]),
    ])
    held = 8
    started = []
    try:
        check(dovecot.start(), "Dovecot serves POP3")
        started.append(dovecot.stop)
        check(postfix.start(), "Postfix listens")
        started.append(postfix.stop)
        check(theirs.start(), "the second instance listens")
        started.append(lambda: None)

        # Mail waiting on the other side before ours runs.
        check(send(postfix.port, "a@far.test", "erin@etrn.test", "pk etrn", host=Postfix.HOST), "Postfix takes mail for etrn.test")
        check(pelmora_env.wait_for(lambda: "status=deferred" in postfix.log(), 30),
              "Postfix cannot deliver it yet and keeps it")
        for i in (1, 2):
            check(send(theirs.smtp, "b@far.test", "dave@remote.test", "pw dave %d" % i,
                       ["To: alice@example.test"]), "the second instance takes dave's message %d" % i)
        check(send(theirs.smtp, "c@far.test", "relay.test@relay.test", "pk atrn"),
              "the second instance takes mail for relay.test")
        check(bool(pelmora_env.wait_for(lambda: len(box("dave@remote.test", "dave-pass", theirs.pop3)) == 2, 60)),
              "dave's box on the second instance holds both")

        check(ours.start(), "ours listens on 127.0.0.1:25")

        def alice():
            return box("alice@example.test", "alice-pass", ours.pop3)

        # Pullwick from Dovecot and from the second instance.
        want = ["pw to", "pw cc", "pw envelope-to", "pw dave 1", "pw dave 2", "pw bcc"]
        got = ours.wait_delivered(
            lambda: [m for m in [alice()] if all(with_subject(m, s) for s in want)], 150, step=1)
        got = got[0] if got else alice()
        for subject in want:
            count = len(with_subject(got or [], subject))
            check(count == 1, "alice has '%s' once (%d)" % (subject, count))
        check(not with_subject(got or [], "pw duplicate"), "the second message with the same Message-Id is dropped")
        check("is a second copy of <m1@far.test> for alice@example.test" in ours.log(), "the dropped copy is logged")
        check(len(with_subject(got or [], "pw bcc")) == 1, "alice has her Bcc copy once")
        bob = pelmora_env.wait_for(lambda: with_subject(box("bob@example.test", "bob-pass", ours.pop3), "pw bcc"), 60,
                                   step=0.5)
        check(len(bob or []) == 1 and b"X-Pullwick-To: bob@example.test" in bob[0],
              "bob has his Bcc copy of the same message too")
        pm = pelmora_env.wait_for(
            lambda: [m for m in [box("postmaster@example.test", "pm-pass", ours.pop3)]
                     if with_subject(m, "pw unknown") and with_subject(m, "pw loop")], 60, step=2)
        pm = pm[0] if pm else []
        check(len(with_subject(pm, "pw unknown")) == 1, "a message without a local recipient goes to UnknownTo")
        loop = with_subject(pm, "pw loop")
        check(len(loop) == 1 and b"\r\nX-Pullwick-To: alice@example.test\r\n" in loop[0],
              "a message already marked for the same recipients goes to the postmaster")
        if loop:
            body = loop[0].split(b"\r\n\r\n", 1)[1]
            check(body.endswith(b"first body line") and body != b"first body line",
                  "the loop notice comes before its first body line")
        fetched = with_subject(got or [], "pw to")
        check(bool(fetched) and b"via Pullwick" in fetched[0] and b"for <carol@127.0.0.1>" in fetched[0],
              "the fetched message carries our Received line")
        if fetched and failures:
            print(fetched[0].decode("latin-1"))
        check(pelmora_env.wait_for(lambda: box("dave@remote.test", "dave-pass", theirs.pop3) == [], 30),
              "dave's messages are deleted on the second instance once stored here")

        # A later cycle: Dovecot still holds them all, nothing comes twice.
        ended = "Fetch of carol at 127.0.0.1 ended"
        ours.wait_delivered(lambda: ours.log().count(ended) >= 2, 120, step=1)
        check(ours.log().count(ended) >= 2, "a second cycle fetched from Dovecot again")
        check(dovecot.held("carol") == held, "Dovecot still holds every message (left on the server)")
        again = alice()
        counts = [len(with_subject(again, s)) for s in want]
        check(counts == [1] * len(want), "no message is fetched twice (unique ids): %s" % counts)
        check(os.path.exists(os.path.join(ours.spool, "carol_127.0.0.1.idl")), "the id list is kept")

        # The connection dropped in the middle of a message.
        check(bool(dropper.seen("RETR")), "the dropping server was asked for its message")
        check(not dropper.seen("DELE"), "nothing is deleted on a server that dropped the connection")
        check(not with_subject(alice(), "pw half"), "nothing of the cut-off message is stored")

        # ETRN: Postfix answers 250 and delivers to us.
        erin = ours.wait_delivered(lambda: with_subject(box("erin@etrn.test", "erin-pass", ours.pop3), "pk etrn"),
                                   90, step=1)
        check("etrn=1" in postfix.log(), "Postfix took our ETRN")
        check(bool(erin), "after ETRN Postfix delivers the mail for etrn.test to us")

        # TURN refused by the second instance, then ATRN releases the relay box.
        released = ours.wait_delivered(
            lambda: with_subject(box("relay.test@relay.test", "rt-pass", ours.pop3), "pk atrn"), 120, step=1)
        check(bool(released), "ATRN with CRAM-MD5 releases the relay box of the second instance to us")
    finally:
        code = ours.proc.poll() if ours.proc else None
        log = ours.log()
        their_log = theirs.log()
        pf_log = postfix.log()
        stopped = ours.close()
        theirs.close()
        for stop in reversed(started):
            stop()
        dropper.close()
        shutil.rmtree(root, ignore_errors=True)
    check(code is None and stopped == 0, "ours ran throughout and stopped cleanly")
    if failures:
        print("--- our log ---\n" + log[-8000:])
        print("--- their log ---\n" + their_log[-4000:])
        print("--- postfix log ---\n" + pf_log[-3000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
