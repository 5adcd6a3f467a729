"""The running server takes what the console's transport pages write: the
pages are worked without a display by console-transport-drive (the same
models the window shows) beside a running pelmora, whose name server is
dnsmasq and whose smart host is smtp-sink.
  - The In/Out sheet's delivery page sets the smart host (smtp-sink on
    127.0.0.3): the next delivery of a message for a remote domain, which
    has no mail exchanger at all, goes there.
  - The SMTP service's block-list page chooses a block list of the
    catalogue: the next client from a listed address (127.0.0.1, listed by
    dnsmasq) is refused at its greeting; before, the same client was served.
  - The spam-control sheet's sender page refuses every sender of a domain
    with the temporary code 451: the next MAIL FROM of that domain gets
    451; before, it was taken.
Every wait is bounded; only processes started here are signalled.

Usage: console_transport_e2e.py BUILD_DIR (exit 77: a peer is missing)
"""
import os
import shutil
import smtplib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "secret"
SINK = "127.0.0.3"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def greeting_reply(port):
    """The server's reply to EHLO from 127.0.0.1: (code, text)."""
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=30) as smtp:
            return smtp.ehlo("client.test")
    except smtplib.SMTPServerDisconnected:
        return (0, b"disconnected")


def mail_from_reply(port, sender):
    """The server's reply to MAIL FROM with the sender from 127.0.0.4 (an
    address no block list names): (code, text)."""
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=30, source_address=("127.0.0.4", 0)) as smtp:
            smtp.ehlo("client.test")
            return smtp.mail(sender)
    except smtplib.SMTPServerDisconnected:
        return (0, b"disconnected")


def main():
    build = sys.argv[1]
    drive = os.path.join(build, "console", "pages", "console-transport-drive")
    tools = [shutil.which("dnsmasq") or "/usr/sbin/dnsmasq", shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"]
    if not all(os.path.exists(t) for t in tools) or not os.path.exists(drive):
        print("skipped: dnsmasq, smtp-sink or the drive tool is missing")
        return 77
    dnsmasq, sink_tool = tools
    dns_port = pelmora_env.free_port()
    sink_port = pelmora_env.free_port(SINK)
    # 127.0.0.1 is listed on bl.test (the reversed address under the zone).
    dns = subprocess.Popen([dnsmasq, "--no-daemon", "--conf-file=/dev/null", "--port=%d" % dns_port,
                            "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                            "--local=/test/", "--host-record=1.0.0.127.bl.test,127.0.0.2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = pelmora_env.Server(build, boxes=[("example.test", "alice", PASSWORD)],
                                general={"RouteSchedule": 1000},
                                delivery={"DNS1": "127.0.0.1:%d" % dns_port, "Method": 2},
                                extra={"Schedule": {"UseAllways": 1}})
    sink, sink_dir = pelmora_env.start_smtp_sink(sink_tool, SINK, sink_port, "console_sink_")
    env = dict(server.env)
    try:
        check(server.start(), "the server listens on 127.0.0.1")
        check(pelmora_env.wait_listening(sink_port, SINK, bound=10), "smtp-sink listens on %s" % SINK)

        # The smart host, set on the delivery page.
        done = subprocess.run([drive, "smarthost", SINK, str(sink_port)], env=env, timeout=60)
        check(done.returncode == 0, "the In/Out sheet takes the smart host and closes with OK")
        message = os.path.join(server.work, "out.eml")
        with open(message, "wb") as f:
            f.write(b"From: alice@example.test\r\nTo: bob@far.test\r\nSubject: through the smart host\r\n\r\n"
                    b"Hello\r\n")
        sent = subprocess.run(["curl", "-s", "-S", "--url", "smtp://127.0.0.1:%d" % server.smtp,
                               "--mail-from", "alice@example.test", "--mail-rcpt", "bob@far.test",
                               "--user", "alice@example.test:" + PASSWORD, "-T", message], timeout=60)
        check(sent.returncode == 0, "curl hands the message for bob@far.test to the server")

        def sunk():
            for name in os.listdir(sink_dir):
                with open(os.path.join(sink_dir, name), "rb") as f:
                    if b"through the smart host" in f.read():
                        return name
            return None
        check(server.wait_delivered(sunk, 90), "the next delivery goes to the smart host set in the console")

        # The block list, chosen on the SMTP service's page.
        code, _ = greeting_reply(server.smtp)
        check(code == 250, "before: 127.0.0.1 is greeted (%d)" % code)
        catalogue = os.path.join(server.work, "antispam.dat")
        with open(catalogue, "w") as f:
            f.write("# name,description,link,zone,answers\n")
            f.write("TestList,Addresses of the test,http://bl.test/,bl.test,127.0.0.2\n")
        done = subprocess.run([drive, "blocklist", catalogue, "TestList"], env=env, timeout=60)
        check(done.returncode == 0, "the service's block-list page takes the list and the record is saved")
        code, text = greeting_reply(server.smtp)
        check(code == 501 and b"TestList" in text,
              "after: the next client from a listed address is refused (%d %s)" % (code, text))

        # The refused senders, on the spam-control sheet's sender page.
        code, _ = mail_from_reply(server.smtp, "joe@spam.test")
        check(code == 250, "before: a sender of spam.test is taken (%d)" % code)
        done = subprocess.run([drive, "refusesender", "spam.test", "451"], env=env, timeout=60)
        check(done.returncode == 0, "the spam-control sheet takes the refused domain and closes with OK")
        code, text = mail_from_reply(server.smtp, "joe@spam.test")
        check(code == 451, "after: the next sender of spam.test is refused for now (%d %s)" % (code, text))
        code, _ = mail_from_reply(server.smtp, "joe@fine.test")
        check(code == 250, "a sender of another domain is still taken (%d)" % code)
    finally:
        for proc in (sink, dns):
            pelmora_env.stop(proc, bound=10)
        if failures:
            print(server.log()[-4000:])
        server.close()
        shutil.rmtree(sink_dir, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
