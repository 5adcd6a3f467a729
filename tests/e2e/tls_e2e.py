"""TLS for every protocol: pelmora with a self-signed certificate (made
here with openssl req), SMTP, POP3 and IMAP in plain text with STARTTLS /
STLS, and the same three on ports of their own that speak TLS from the
first byte. Real clients: openssl s_client (-starttls smtp, pop3, imap and
the TLS ports; TLS 1.1 refused), swaks --tls with AUTH, curl --ssl-reqd,
python's smtplib, poplib and imaplib with an SSL context, mutt and mbsync.
Passwords in plain text from a "remote" address (127.0.0.5, named remote
by the test-only setting QA\\TreatAsRemote) are refused by each protocol
while CRAM-MD5 still works; a command pipelined behind STARTTLS in the same
write is never run; SIGHUP reads a renewed certificate.

Usage: tls_e2e.py BUILD_DIR
"""
import imaplib
import os
import poplib
import shutil
import signal
import smtplib
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

USER, PASSWORD = "demo", "demo"
REMOTE = "127.0.0.5"
check = pelmora_env.Checks()


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60, **kw)


def make_certificate(folder, name, cn):
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    out = run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=" + cn,
               "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"])
    assert out.returncode == 0, out.stderr
    return cert, key


def client_context(cafile):
    ctx = ssl.create_default_context(cafile=cafile)
    ctx.check_hostname = False
    return ctx


class Lines:
    """A plain line client from a chosen source address; TLS on demand."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15, source_address=(source, 0))
        self.buf = b""

    def send(self, text):
        self.sock.sendall(text.encode())

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise EOFError("closed")
            self.buf += data
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode(errors="replace")

    def reply(self, smtp=False, tag=None):
        """One reply: an SMTP multi-line reply, or IMAP lines up to the tag."""
        lines = [self.line()]
        while smtp and len(lines[-1]) > 3 and lines[-1][3] == "-":
            lines.append(self.line())
        while tag is not None and not lines[-1].startswith(tag + " "):
            lines.append(self.line())
        return lines

    def starttls(self, ctx):
        self.sock = ctx.wrap_socket(self.sock)
        self.buf = b""

    def close(self):
        self.sock.close()


def s_client(port, starttls, payload, extra=()):
    args = ["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief", "-ign_eof"] + list(extra)
    if starttls:
        args += ["-starttls", starttls]
    return subprocess.run(args, input=payload, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=30)


def openssl_checks(server, ports):
    cases = [("SMTP STARTTLS", server.smtp, "smtp", "EHLO c.test\r\nQUIT\r\n", "250 ATRN"),
             ("POP3 STLS", server.pop3, "pop3", "CAPA\r\nQUIT\r\n", "UIDL"),
             ("IMAP STARTTLS", server.imap, "imap", "a CAPABILITY\r\nb LOGOUT\r\n", "a OK CAPABILITY"),
             ("SMTP on its TLS port", ports["smtps"], None, "EHLO c.test\r\nQUIT\r\n", "250 ATRN"),
             ("POP3 on its TLS port", ports["pop3s"], None, "CAPA\r\nQUIT\r\n", "UIDL"),
             ("IMAP on its TLS port", ports["imaps"], None, "a CAPABILITY\r\nb LOGOUT\r\n", "a OK CAPABILITY")]
    for name, port, starttls, payload, want in cases:
        out = s_client(port, starttls, payload)
        check("Protocol version: TLSv1.3" in out.stdout and want in out.stdout,
              "openssl s_client: %s speaks TLS 1.3 and answers (%s)" % (name, out.stdout.strip()[-160:]))
    out = s_client(ports["imaps"], None, "a LOGOUT\r\n", ["-tls1_1"])
    check("Protocol version" not in out.stdout, "TLS 1.1 is refused: " + out.stdout.strip()[-120:])
    # After STARTTLS the SMTP client must greet again; the capabilities
    # then lose STARTTLS.
    out = s_client(server.smtp, "smtp", "MAIL FROM:<a@far.test>\r\nEHLO again.test\r\nQUIT\r\n")
    check("503" in out.stdout and "250-STARTTLS" not in out.stdout.split("503", 1)[1],
          "after STARTTLS a fresh EHLO is needed and STARTTLS is no longer offered")


def swaks_checks(server):
    base = ["swaks", "--server", "127.0.0.1:%d" % server.smtp, "--from", "you@far.test",
            "--to", "demo@example.test", "--timeout", "20"]
    out = run(base + ["--tls", "--auth", "PLAIN", "--auth-user", "demo@example.test", "--auth-password", PASSWORD,
                      "--local-interface", REMOTE, "--header", "Subject: swaks over tls"])
    check(out.returncode == 0 and "250-STARTTLS" in out.stdout and "235 " in out.stdout,
          "swaks --tls with AUTH PLAIN from a remote address: " + out.stdout.strip()[-200:])
    out = run(base + ["--auth", "PLAIN", "--auth-user", "demo@example.test", "--auth-password", PASSWORD,
                      "--local-interface", REMOTE])
    check(out.returncode != 0 and "250-AUTH CRAM-MD5\n" in out.stdout and "235 " not in out.stdout,
          "swaks finds no AUTH PLAIN offered in plain text to a remote address: " + out.stdout.strip()[-200:])
    out = run(base + ["--auth", "CRAM-MD5", "--auth-user", "demo@example.test", "--auth-password", PASSWORD,
                      "--local-interface", REMOTE])
    check(out.returncode == 0 and "250-AUTH CRAM-MD5\r" not in out.stdout and "235 " in out.stdout,
          "CRAM-MD5 stays offered and works without TLS: " + out.stdout.strip()[-200:])


def remote_refusals(server, ctx):
    smtp = Lines(server.smtp, REMOTE)
    smtp.reply(smtp=True)
    smtp.send("EHLO far.test\r\n")
    ehlo = smtp.reply(smtp=True)
    check("250-AUTH CRAM-MD5" in ehlo and "250-STARTTLS" in ehlo, "SMTP offers STARTTLS and only CRAM-MD5: %r" % ehlo)
    for command in ("AUTH LOGIN", "AUTH PLAIN AGRlbW9AZXhhbXBsZS50ZXN0AGRlbW8="):
        smtp.send(command + "\r\n")
        check(smtp.reply(smtp=True) == ["530 5.7.0 Must issue a STARTTLS command first"],
              "SMTP %s refused in plain text" % command[:10])
    smtp.close()

    pop = Lines(server.pop3, REMOTE)
    pop.line()
    pop.send("CAPA\r\n")
    capa = [pop.line()]
    while capa[-1] != ".":
        capa.append(pop.line())
    check("STLS" in capa and "USER" not in capa, "POP3 CAPA lists STLS, not USER: %r" % capa)
    for command in ("USER demo", "PASS demo", "APOP demo 0123456789abcdef0123456789abcdef"):
        pop.send(command + "\r\n")
        answer = pop.line()
        check(answer.startswith("-ERR") and "TLS" in answer, "POP3 %s refused: %s" % (command.split()[0], answer))
    pop.send("STLS\r\n")
    check(pop.line().startswith("+OK"), "POP3 STLS accepted")
    pop.starttls(ctx)
    pop.send("USER demo\r\n")
    pop.line()
    pop.send("PASS demo\r\n")
    check(pop.line().startswith("+OK"), "POP3 login over TLS from the remote address")
    pop.send("QUIT\r\n")
    pop.close()

    imap = Lines(server.imap, REMOTE)
    imap.line()
    imap.send("a CAPABILITY\r\n")
    caps = imap.reply(tag="a")[0]
    check("LOGINDISABLED" in caps and "STARTTLS" in caps and "AUTH=PLAIN" not in caps,
          "IMAP CAPABILITY shows STARTTLS and LOGINDISABLED: " + caps)
    imap.send("b LOGIN demo demo\r\n")
    check(imap.reply(tag="b")[-1].startswith("b NO"), "IMAP LOGIN refused")
    imap.send("c AUTHENTICATE PLAIN AGRlbW8AZGVtbw==\r\n")
    check(imap.reply(tag="c")[-1].startswith("c NO"), "IMAP AUTHENTICATE PLAIN refused")
    imap.send("d STARTTLS\r\n")
    check(imap.reply(tag="d")[-1].startswith("d OK"), "IMAP STARTTLS accepted")
    imap.starttls(ctx)
    imap.send("e CAPABILITY\r\n")
    caps = imap.reply(tag="e")[0]
    check("LOGINDISABLED" not in caps and "STARTTLS" not in caps and "AUTH=PLAIN" in caps,
          "after STARTTLS a new CAPABILITY: " + caps)
    imap.send("f LOGIN demo demo\r\n")
    check(imap.reply(tag="f")[-1].startswith("f OK"), "IMAP LOGIN over TLS from the remote address")
    imap.send("g LOGOUT\r\n")
    imap.close()


def pipelining_checks(server, ctx):
    """The plaintext-injection fault: what follows STARTTLS in the same
    write must be dropped, never run once TLS is up."""
    smtp = Lines(server.smtp)
    smtp.reply(smtp=True)
    smtp.send("EHLO c.test\r\n")
    smtp.reply(smtp=True)
    smtp.send("STARTTLS\r\nEHLO injected.test\r\nMAIL FROM:<evil@far.test>\r\n")
    check(smtp.reply(smtp=True)[0].startswith("220"), "SMTP STARTTLS ready")
    smtp.starttls(ctx)
    smtp.send("MAIL FROM:<you@far.test>\r\n")
    check(smtp.reply(smtp=True)[0].startswith("503"),
          "SMTP: the EHLO pipelined behind STARTTLS was not run (MAIL still needs a greeting)")
    smtp.send("QUIT\r\n")
    smtp.close()

    pop = Lines(server.pop3)
    pop.line()
    pop.send("STLS\r\nUSER demo\r\n")
    check(pop.line().startswith("+OK"), "POP3 STLS ready")
    pop.starttls(ctx)
    pop.send("PASS demo\r\n")
    check(pop.line().startswith("-ERR"), "POP3: the USER pipelined behind STLS was not run")
    pop.close()

    imap = Lines(server.imap)
    imap.line()
    imap.send("a STARTTLS\r\nb LOGIN demo demo\r\n")
    check(imap.reply(tag="a")[-1].startswith("a OK"), "IMAP STARTTLS ready")
    imap.starttls(ctx)
    imap.send("c SELECT INBOX\r\n")
    lines = imap.reply(tag="c")
    check(not any(l.startswith("b ") for l in lines) and lines[-1].startswith("c BAD"),
          "IMAP: the LOGIN pipelined behind STARTTLS was not run: %r" % lines)
    imap.close()


def python_clients(server, ports, ctx):
    s = smtplib.SMTP("127.0.0.1", server.smtp, timeout=20)
    s.starttls(context=ctx)
    s.login("demo@example.test", PASSWORD)
    s.sendmail("you@far.test", ["demo@example.test"], "Subject: smtplib starttls\r\n\r\nbody\r\n")
    s.quit()
    s = smtplib.SMTP_SSL("127.0.0.1", ports["smtps"], timeout=20, context=ctx)
    s.login("demo@example.test", PASSWORD)
    s.sendmail("you@far.test", ["demo@example.test"], "Subject: smtplib tls port\r\n\r\nbody\r\n")
    s.quit()
    check(True, "smtplib sends with STARTTLS and on the TLS port, with AUTH")

    def subjects_pop(p):
        p.user(USER)
        p.pass_(PASSWORD)
        count = p.stat()[0]
        subjects = [l.decode() for i in range(1, count + 1) for l in p.top(i, 0)[1] if l.startswith(b"Subject:")]
        p.quit()
        return subjects

    want = ["Subject: smtplib starttls", "Subject: smtplib tls port"]
    ok = pelmora_env.wait_for(lambda: all(w in subjects_pop(poplib.POP3_SSL("127.0.0.1", ports["pop3s"],
                                                                              context=ctx, timeout=20))
                                          for w in want), 20)
    check(ok, "poplib on the TLS port reads the two messages")
    p = poplib.POP3("127.0.0.1", server.pop3, timeout=20)
    p.stls(context=ctx)
    check("Subject: swaks over tls" in subjects_pop(p), "poplib with STLS reads swaks's message")

    m = imaplib.IMAP4_SSL("127.0.0.1", ports["imaps"], ssl_context=ctx, timeout=20)
    m.login(USER, PASSWORD)
    m.select("INBOX")
    found = m.search(None, "SUBJECT", "smtplib")[1][0].split()
    m.logout()
    check(len(found) == 2, "imaplib on the TLS port finds the messages: %r" % found)
    m = imaplib.IMAP4("127.0.0.1", server.imap, timeout=20)
    m.starttls(ssl_context=ctx)
    m.login(USER, PASSWORD)
    typ, _ = m.select("INBOX")
    m.logout()
    check(typ == "OK", "imaplib with STARTTLS logs in and selects")


def curl_checks(server, ports, cert):
    auth = ["--user", "%s:%s" % (USER, PASSWORD), "--cacert", cert, "-s", "-S", "--max-time", "20"]
    cases = [("POP3 STLS", ["--ssl-reqd", "pop3://localhost:%d/" % server.pop3], "1 "),
             ("POP3 TLS port", ["pop3s://localhost:%d/" % ports["pop3s"]], "1 "),
             ("IMAP STARTTLS", ["--ssl-reqd", "imap://localhost:%d/INBOX?ALL" % server.imap], "* SEARCH"),
             ("IMAP TLS port", ["imaps://localhost:%d/INBOX?ALL" % ports["imaps"]], "* SEARCH"),
             ("POP3 STLS from a remote address", ["--interface", REMOTE, "--ssl-reqd",
                                                 "pop3://localhost:%d/" % server.pop3], "1 "),
             ("IMAP STARTTLS from a remote address", ["--interface", REMOTE, "--ssl-reqd",
                                                     "imap://localhost:%d/INBOX?ALL" % server.imap], "* SEARCH")]
    for name, args, want in cases:
        out = run(["curl"] + auth + args)
        check(out.returncode == 0 and want in out.stdout, "curl %s: %s %s" % (name, out.stdout[:60], out.stderr.strip()))
    out = run(["curl", "--user", "%s:%s" % (USER, PASSWORD), "-s", "--max-time", "20", "--interface", REMOTE,
               "pop3://localhost:%d/" % server.pop3])
    check(out.returncode != 0, "curl without TLS from a remote address is refused (exit %d)" % out.returncode)


def mutt_check(server, ports, cert, work):
    m = imaplib.IMAP4_SSL("127.0.0.1", ports["imaps"], ssl_context=client_context(cert), timeout=20)
    m.login(USER, PASSWORD)
    m.append("INBOX", None, None, b"From: mutt@example.org\r\nSubject: mutt over tls\r\n\r\nmutt deletes this\r\n")
    m.logout()
    rc = os.path.join(work, "muttrc")
    with open(rc, "w") as f:
        f.write('set imap_user="%s"\nset imap_pass="%s"\nset folder="imaps://localhost:%d/"\n'
                'set spoolfile="+INBOX"\nset certificate_file="%s"\nset ssl_verify_host=no\n'
                'set mail_check=0\nset timeout=1\nset delete=yes\nset quit=yes\nset header_cache=""\n'
                'set message_cachedir=""\n' % (USER, PASSWORD, ports["imaps"], cert))
    keys = "<limit>~s mutt<enter><delete-message><sync-mailbox><quit>"
    cmd = "mutt -n -F %s -e 'push \"%s\"'" % (rc, keys)
    out = subprocess.run(["script", "-qec", cmd, "/dev/null"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=60, env=dict(os.environ, TERM="vt100", COLUMNS="100", LINES="30"))
    m = imaplib.IMAP4_SSL("127.0.0.1", ports["imaps"], ssl_context=client_context(cert), timeout=20)
    m.login(USER, PASSWORD)
    m.select("INBOX")
    left = m.search(None, "SUBJECT", "mutt")[1][0]
    m.logout()
    check(out.returncode == 0 and left == b"", "mutt over TLS deletes its message (left %r)" % left)


def mbsync_check(server, ports, cert, work):
    maildir = os.path.join(work, "Maildir") + "/"
    os.makedirs(maildir, exist_ok=True)
    results = []
    for name, port, ssl_type in (("starttls", server.imap, "STARTTLS"), ("imaps", ports["imaps"], "IMAPS")):
        os.makedirs(os.path.join(maildir, name), exist_ok=True)
        cfg = os.path.join(work, "mbsyncrc-" + name)
        with open(cfg, "w") as f:
            f.write("IMAPAccount demo\nHost localhost\nPort %d\nUser %s\nPass %s\nSSLType %s\n"
                    "CertificateFile %s\nAuthMechs LOGIN\n\n"
                    "IMAPStore remote\nAccount demo\n\nMaildirStore local\nPath %s%s/\nInbox %s%s/INBOX\n\n"
                    "Channel sync\nFar :remote:\nNear :local:\nPatterns INBOX\nCreate Near\nSyncState *\n"
                    % (port, USER, PASSWORD, ssl_type, cert, maildir, name, maildir, name))
        out = run(["mbsync", "-c", cfg, "-a"])
        files = sum(len(os.listdir(os.path.join(maildir, name, "INBOX", sub)))
                    for sub in ("cur", "new") if os.path.isdir(os.path.join(maildir, name, "INBOX", sub)))
        check(out.returncode == 0 and files >= 3, "mbsync over %s pulls the box (%d messages) %s"
              % (ssl_type, files, out.stderr.strip()[-200:]))
        results.append(files)


def reload_check(server, cert, key, work):
    new_cert, new_key = make_certificate(work, "renewed", "renewed.example.test")
    shutil.copyfile(new_cert, cert + ".new")
    shutil.copyfile(new_key, key + ".new")
    os.replace(key + ".new", key)
    os.replace(cert + ".new", cert)
    server.proc.send_signal(signal.SIGHUP)
    ok = pelmora_env.wait_for(lambda: "TLS certificate loaded from" in server.log().split("SIGHUP")[-1], 10)
    out = s_client(server.smtp, "smtp", "QUIT\r\n", ["-showcerts"])
    check(ok and "renewed.example.test" in out.stdout and server.proc.poll() is None,
          "SIGHUP reads the renewed certificate, the server goes on")


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tls_e2e_")
    cert, key = make_certificate(work, "server", "mail.example.test")
    ports = {"smtps": pelmora_env.free_port(), "pop3s": pelmora_env.free_port(), "imaps": pelmora_env.free_port()}
    loopback = 0x0100007F
    extra = {"QA": {"TreatAsRemote": REMOTE}}
    # Records 3 to 9 stand for plug-ins that are not there; the TLS ports
    # are records of their own after them, marked "TLS" = 1.
    for n in range(3, 10):
        extra["Services\\Service%d" % n] = {"Type": 0}
    extra["Services\\Service10"] = {"Type": 2, "Port": ports["smtps"], "IP": loopback, "TLS": 1}
    extra["Services\\Service11"] = {"Type": 1, "Port": ports["pop3s"], "IP": loopback, "TLS": 1}
    extra["Services\\Service12"] = {"Type": 5, "Port": ports["imaps"], "IP": loopback, "TLS": 1,
                                    "PrimaryDomain": "example.test"}
    extra["Services\\Service12\\Extention"] = {"Index": 0}
    server = pelmora_env.Server(build, boxes=[("example.test", USER, PASSWORD)], imap=True, extra=extra,
                                general={"TLSCertificate": cert, "TLSKey": key})
    try:
        started = server.start() and all(pelmora_env.wait_listening(p, proc=server.proc) for p in ports.values())
        check(started, "pelmora listens on its plain and TLS ports")
        if started:
            ctx = client_context(cert)
            for step in (lambda: openssl_checks(server, ports), lambda: swaks_checks(server),
                         lambda: remote_refusals(server, ctx), lambda: pipelining_checks(server, ctx),
                         lambda: python_clients(server, ports, ctx), lambda: curl_checks(server, ports, cert),
                         lambda: mutt_check(server, ports, cert, work), lambda: mbsync_check(server, ports, cert, work),
                         lambda: reload_check(server, cert, key, work)):
                try:
                    step()
                except Exception as e:  # one broken step fails, the others still run
                    check(False, "step ended on %r" % e)
            log = server.log()
            check("TLS with 127.0.0.1: TLSv1.3" in log, "the log names each TLS session")
    finally:
        code = server.close()
        shutil.rmtree(work, ignore_errors=True)
    check(code == 0, "pelmora ends cleanly (exit %r)" % code)
    print("%d failed" % len(check.failures))
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()
