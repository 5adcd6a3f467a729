#!/usr/bin/env python3
"""The automation library Ardentix against a running server, through the
command-line client ardentix-call, as an administrator scripts it.

Usage: ardentix_e2e.py BUILD_FOLDER

pelmora runs on a store and settings file of its own; the library is
registered into the settings file's classes section; then:
  - the administrator logs in and reads the status the server publishes;
  - the log level is changed through Logging, and the server's log shows
    SMTP protocol lines, which it did not before;
  - ConnectNow leaves "connect.dat", which the server takes;
  - a domain and a user box are added to the running server's store and
    given a password; swaks sends to the box and poplib fetches it;
  - a mailing list the store's tool makes takes a member; a domain name
    with letters beyond ASCII is stored in its xn-- form, and one that
    can never receive mail, or that is another's once mapped, is refused.
Every wait is bounded; only processes started here are signalled.
"""
import hashlib
import os
import poplib
import smtplib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

ADMIN_PASSWORD = "admin-secret"


wait_for = pelmora_env.wait_for


def main():
    build = os.path.abspath(sys.argv[1])
    call = os.path.join(build, "automation", "ardentix-call")
    library = os.path.join(build, "automation", "libardentix.so")
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    server = pelmora_env.Server(build, general={
        "Administrator": hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest(), "EventLevel": 2,
        "RouteSchedule": 1000})

    def ardentix(*statements):
        result = subprocess.run([call] + list(statements), env=server.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60)
        return result.returncode, result.stdout

    def protocol_lines():
        return [line for line in server.log().splitlines() if " ID " in line and "EHLO" in line.upper()]

    def smtp_session():
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as s:
            s.ehlo("probe.test")

    try:
        check(server.start(), "the server listens on 127.0.0.1")
        code, out = ardentix("-RegServer", library)
        check(code == 0 and "DllRegisterServer: S_OK" in out, "the library registers itself: " + out.strip())

        # 1. The administrator logs in and reads the published status.
        login = ["s = new Ardentix.PelmoraSession", "s.Authorization Administrator " + ADMIN_PASSWORD]
        published = wait_for(lambda: '"Listening"' in ardentix(
            "p = new Ardentix.Pelmora", "p.SMTPServerStatus")[1], 15)
        check(published, "the server publishes its status")
        code, out = ardentix(*login, "p = new Ardentix.Pelmora", "p.VersionString", "p.Version",
                             "p.SMTPServerStatus", "p.POP3ServerStatus", "p.OutgoingMessages")
        check(code == 0 and "s.Authorization: S_OK 1" in out, "the administrator logs in")
        check('p.SMTPServerStatus: S_OK "Listening"' in out and 'p.POP3ServerStatus: S_OK "Listening"' in out,
              "the SMTP and POP3 status read as listening")
        check("p.Version: S_OK 65536" in out and "p.OutgoingMessages: S_OK 0" in out,
              "the version and the queue count read as published:\n" + out)
        code, out = ardentix("s = new Ardentix.PelmoraSession", "s.Authorization Administrator wrong")
        check(code == 1 and "s.Authorization: S_FALSE 0" in out, "a wrong password is refused")

        # 2. The log level changes in the running server.
        smtp_session()
        check(not protocol_lines(), "at level Normal the log has no protocol lines")
        code, out = ardentix("l = new Ardentix.Logging", "l.EventLevel = 1",
                             "l.EventLevel")
        check(code == 0 and "l.EventLevel: S_OK 1" in out, "Logging sets the level to Debug")

        def protocol_after_session():
            smtp_session()
            return protocol_lines()
        check(wait_for(protocol_after_session, 15, step=0.5), "the server logs protocol lines at the new level")

        # 3. Connect now.
        request = os.path.join(server.spool, "connect.dat")
        code, out = ardentix("p = new Ardentix.Pelmora", "p.ConnectNow")
        check(code == 0 and "p.ConnectNow: S_OK" in out, "ConnectNow answers S_OK")
        check(wait_for(lambda: not os.path.exists(request), 15), "the server takes the connect-now request")

        # 4. A domain and a box added to the running server's store.
        code, out = ardentix(*login, "v = s.GetAuthorizedVaultry", "d = v.AddDomain added.test",
                             'b = d.AddBox 300 "Carol"', "b.Password = carol-pw", "b.Update", "b.Name",
                             "v.NumberOfDomains")
        check(code == 0 and 'b.Name: S_OK "carol"' in out and "v.NumberOfDomains: S_OK 2" in out,
              "a domain and a user box are added:\n" + out)
        sent = subprocess.run(["swaks", "--silent", "2", "--server", "127.0.0.1:%d" % server.smtp,
                               "--from", "someone@far.test", "--to", "carol@added.test",
                               "--header", "Subject: through ardentix"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(sent.returncode == 0, "swaks sends to the new box: " + sent.stdout.strip())

        def fetched():
            try:
                pop = poplib.POP3("127.0.0.1", server.pop3, timeout=30)
                try:
                    pop.user("carol@added.test")
                    pop.pass_("carol-pw")
                    count, _ = pop.stat()
                    return [b"\r\n".join(pop.retr(i + 1)[1]) for i in range(count)]
                finally:
                    pop.quit()
            except (poplib.error_proto, OSError):
                return []
        messages = wait_for(fetched, 30, step=0.5)
        check(any(b"through ardentix" in m for m in messages), "poplib fetches the message from the new box")

        # 5. A mailing list the store's tool makes takes members; domain
        # names are taken as the console takes them.
        server.store("add-box", "added.test", "team", "500")
        code, out = ardentix(*login, "v = s.GetAuthorizedVaultry", "d = v.GetDomain added.test",
                             "b = d.GetBox team", "l = b.ListServer", "l.AddListMember pat@far.test",
                             "l.NumberOfListMembers")
        check(code == 0 and "l.AddListMember: S_OK" in out and "l.NumberOfListMembers: S_OK 1" in out,
              "a list made by the store's tool takes a member:\n" + out)
        code, out = ardentix(*login, "v = s.GetAuthorizedVaultry", "d = v.AddDomain \"M\u00dcNCHEN.test\"",
                             "d.Name")
        check(code == 0 and 'd.Name: S_OK "xn--mnchen-3ya.test"' in out,
              "a domain with letters beyond ASCII is stored in its xn-- form:\n" + out)
        for name in ("m\u00fcnchen.test", "\U0001f600.test", "a b.test"):
            code, out = ardentix(*login, "v = s.GetAuthorizedVaultry", 'd = v.AddDomain "%s"' % name)
            check(code == 1 and "v.AddDomain: S_FALSE" in out, "the domain %s is refused:\n%s" % (name, out))

        code, out = ardentix("-UnregServer", library)
        check(code == 0, "the library unregisters itself")
    finally:
        code = server.close()
        check(code == 0, "the server ends with exit code 0")
    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
