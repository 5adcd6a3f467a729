"""The delivery client's STARTTLS against a private Postfix: mail for a
host that offers STARTTLS leaves over TLS (Postfix's log shows the TLS
connection, our log says "(over TLS)"), with the certificate unchecked by
default; with Delivery\\TLSVerify = 1 the same self-signed certificate is
refused and the mail waits; a receiver without STARTTLS (smtp-sink) gets
the mail in plain text, logged "(without TLS)".

Needs root (Postfix drops to its own user); without it ends with 77.
Usage: tls_delivery_e2e.py BUILD_DIR
"""
import os
import re
import shutil
import smtplib
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench"))
import pelmora_env  # noqa: E402

check = pelmora_env.Checks()


def postfix_with_tls(work):
    import peers  # bench/peers.py: the private Postfix of the benchmarks
    cert, key = os.path.join(work, "pf.pem"), os.path.join(work, "pf.key")
    out = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=peer.test"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert out.returncode == 0, out.stderr
    os.chmod(work, 0o755)
    postfix = peers.Postfix(["alice"])
    with open(os.path.join(postfix.etc, "main.cf"), "a") as f:
        f.write("smtpd_tls_cert_file = %s\nsmtpd_tls_key_file = %s\nsmtpd_tls_security_level = may\n"
                "smtpd_tls_loglevel = 1\n" % (cert, key))
    return postfix


def send(server, rcpt, subject):
    s = smtplib.SMTP("127.0.0.1", server.smtp, timeout=20)
    s.login("demo@home.test", "demo")  # relaying needs AUTH
    s.sendmail("demo@home.test", [rcpt], "Subject: %s\r\n\r\nbody\r\n" % subject)
    s.quit()


def trail(server, rcpt):
    return [l for l in server.log().splitlines() if "<%s> " % rcpt in l and ("delivered" in l or "deferred" in l)]


def run_with(postfix_port, verify, rcpt, subject, build):
    delivery = {"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": postfix_port, "TLSVerify": verify}
    extra = {"Schedule": {"UseAllways": 1}}
    server = pelmora_env.Server(build, domain="home.test", boxes=[("home.test", "demo", "demo")],
                                delivery=delivery, extra=extra)
    try:
        if not check(server.start(), "pelmora starts (TLSVerify %d)" % verify):
            return server, ""
        send(server, rcpt, subject)
        server.wait_delivered(lambda: trail(server, rcpt), 30)
        return server, "\n".join(trail(server, rcpt))
    except Exception:
        server.close()
        raise


def main():
    build = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: Postfix needs root")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="tls_delivery_e2e_")
    postfix = postfix_with_tls(work)
    sink = None
    try:
        check(postfix.start(), "Postfix with STARTTLS listens")
        server, line = run_with(postfix.smtp, 0, "alice@example.test", "over tls", build)
        server.close()
        check(re.search(r"delivered to 127\.0\.0\.1 \[127\.0\.0\.1\]: 250 .* \(over TLS\)", line) is not None,
              "the delivery went over TLS and the log says so: " + line)
        maillog = open(os.path.join(postfix.root, "pf", "maillog"), errors="replace").read()
        check("TLS connection established from" in maillog, "Postfix saw the TLS connection")

        server, line = run_with(postfix.smtp, 1, "alice@example.test", "verified", build)
        log = server.log()
        server.close()
        check("delivered" not in line and "TLS with 127.0.0.1 failed" in log and "certificate" in log,
              "with TLSVerify the self-signed certificate is refused and the mail waits: " + line)

        sink_port = pelmora_env.free_port()
        sink, folder = pelmora_env.start_smtp_sink(shutil.which("smtp-sink") or "/usr/sbin/smtp-sink", "127.0.0.1",
                                                   sink_port, "tls_sink_")
        pelmora_env.wait_listening(sink_port)
        server, line = run_with(sink_port, 0, "bob@far.test", "plain", build)
        server.close()
        check(re.search(r"delivered to .*: 250.*\(without TLS\)", line) is not None,
              "a receiver without STARTTLS gets the mail in plain text, logged so: " + line)
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        if sink is not None:
            pelmora_env.stop(sink)
        postfix.close()
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(check.failures))
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()
