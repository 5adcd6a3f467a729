#!/usr/bin/env python3
"""The main road of a message through the real server program.

Usage: main_road_e2e.py BUILD_FOLDER

pelmora runs on a store of its own with the domain example.test (boxes
alice and postmaster), its name server is dnsmasq on 127.0.0.1 (far.test
and slow.test have their MX on 127.0.0.2), and a scripted SMTP server on
127.0.0.2:25 stands for the remote hosts: it takes mail for far.test and
answers 451 to recipients of slow.test. Then, as a new user would:
  - swaks sends to alice: the router delivers it, poplib fetches it;
  - curl, authenticated, sends to bob@far.test: it reaches the remote host;
  - a message to an unknown user of example.test follows the domain's
    undeliverable setting (the postmaster's box);
  - a message to carl@slow.test is tried again after the temporary failure
    and, once its tries are spent, returned to alice with a notification.
Every wait is bounded; only processes started here are signalled.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

REMOTE = "127.0.0.2"
PASSWORD = "alice-secret"
POSTMASTER_PASSWORD = "pm-secret"


class RemoteHost(pelmora_env.SmtpHost):
    """A scripted SMTP server: keeps what far.test is sent, refuses slow.test
    for now (451), counts every attempt per recipient."""

    name = "mx.remote.test"

    def __init__(self, host, port):
        self.attempts = {}   # recipient -> RCPT commands seen
        super().__init__(host, port)

    def rcpt_reply(self, rcpt):
        with self.lock:
            self.attempts[rcpt] = self.attempts.get(rcpt, 0) + 1
        return "451 4.3.0 Try again later" if rcpt.endswith("@slow.test") else None


wait_for = pelmora_env.wait_for


def with_text(text, user, password, port):
    return [m for m in pelmora_env.mailbox(user, password, port) if text.encode() in m]


def send(args, what):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("%s failed: %s" % (what, result.stdout))


def main():
    build = os.path.abspath(sys.argv[1])
    if "CORVANE_E2E_NAMESPACE" not in os.environ:
        # Port 25 of 127.0.0.2 is shared by every run on the machine and needs
        # root: run in a network namespace of our own (and, without root, a
        # user namespace whose root we are), with only the loopback interface.
        env = dict(os.environ, CORVANE_E2E_NAMESPACE="1")
        userns = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
        sys.exit(subprocess.call(["unshare"] + userns + ["--net", "sh", "-c",
                                  'ip link set lo up && exec "$0" "$@"', sys.executable,
                                  os.path.abspath(__file__), build], env=env))
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    dns_port = pelmora_env.free_port()
    dnsmasq = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
    dns = subprocess.Popen([dnsmasq, "--no-daemon", "--conf-file=/dev/null", "--port=%d" % dns_port,
                            "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                            "--local=/test/", "--mx-host=far.test,mx.far.test,10",
                            "--mx-host=slow.test,mx.slow.test,10", "--host-record=mx.far.test,%s" % REMOTE,
                            "--host-record=mx.slow.test,%s" % REMOTE],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    remote = RemoteHost(REMOTE, 25)
    server = pelmora_env.Server(
        build,
        boxes=[("example.test", "alice", PASSWORD), ("example.test", "postmaster", POSTMASTER_PASSWORD)],
        general={"RouteSchedule": 1000},
        delivery={"DNS1": "127.0.0.1:%d" % dns_port, "ReturnToSender": 1, "ReturnToSenderMethod": 1,
                  "ReturnToSenderDays": 1, "ReturnToSenderWarnDays": 5},
        extra={"Schedule": {"UseAllways": 1}})
    try:
        check(server.start(), "the server listens on 127.0.0.1")
        smtp = "127.0.0.1:%d" % server.smtp

        # 1. A local user, by swaks; fetched by poplib.
        send(["swaks", "--silent", "2", "--server", smtp, "--from", "sender@far.test",
              "--to", "alice@example.test", "--header", "Subject: road local"], "swaks")
        got = wait_for(lambda: with_text("Subject: road local", "alice@example.test", PASSWORD, server.pop3), 60)
        check(len(got) == 1, "swaks to alice: the router delivers it and poplib fetches it")

        # 2. A remote domain, by curl with AUTH; found through the name server.
        message = os.path.join(server.work, "remote.eml")
        with open(message, "wb") as f:
            f.write(b"From: alice@example.test\r\nTo: bob@far.test\r\nSubject: road remote\r\n\r\nHello far\r\n")
        send(["curl", "-s", "-S", "--url", "smtp://" + smtp, "--mail-from", "alice@example.test",
              "--mail-rcpt", "bob@far.test", "--user", "alice@example.test:" + PASSWORD, "-T", message], "curl")

        def remote_got():
            with remote.lock:
                return [m for m in remote.messages if b"Subject: road remote" in m[2]]
        got = wait_for(remote_got, 120)
        check(len(got) == 1 and got[0][1] == ["bob@far.test"] and b"Hello far" in got[0][2],
              "curl to bob@far.test: delivered to the MX host on 127.0.0.2")

        # 3. An unknown local user: the domain's undeliverable setting (the
        # postmaster) takes it.
        send(["swaks", "--silent", "2", "--server", smtp, "--from", "sender@far.test",
              "--to", "nobody@example.test", "--header", "Subject: road unknown"], "swaks")
        got = wait_for(lambda: with_text("road unknown", "postmaster@example.test", POSTMASTER_PASSWORD,
                                         server.pop3), 60)
        check(len(got) >= 1, "nobody@example.test ends with the postmaster")

        # 4. A temporary failure: tried again, then returned to alice with a
        # delivery status notification.
        send(["swaks", "--silent", "2", "--server", smtp, "--from", "alice@example.test",
              "--to", "carl@slow.test", "--auth", "LOGIN", "--auth-user", "alice@example.test",
              "--auth-password", PASSWORD, "--header", "Subject: road slow"], "swaks")

        def returned():
            return [m for m in pelmora_env.mailbox("alice@example.test", PASSWORD, server.pop3)
                    if b"carl@slow.test" in m and b"Action: failed" in m]
        # The first remote delivery above came on the schedule's own round;
        # the retries are asked for, as an administrator's "connect now" would.
        got = server.wait_delivered(returned, 330, step=2)
        with remote.lock:
            tries = remote.attempts.get("carl@slow.test", 0)
        check(tries >= 2, "carl@slow.test was tried again after the 451 (%d attempts)" % tries)
        check(len(got) == 1, "after its tries the message returns to alice with a failure notification")
        if got:
            ok = b"multipart/report" in got[0].lower() and b"Subject: road slow" in got[0]
            check(ok, "the notification is a report carrying the message")
            if not ok:
                print(got[0].decode("latin-1")[:4000])
    finally:
        code = server.proc.poll() if server.proc else None
        log = server.log()
        stopped = server.close()
        remote.close()
        pelmora_env.stop(dns)
    check(code is None and stopped == 0, "the server ran throughout and stopped cleanly")
    if failures:
        print("--- server log ---\n" + log[-6000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
