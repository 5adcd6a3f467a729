"""Virus scanning end to end: pelmora with ClamAV's clamscan as its scanner
command, on a signature database of the run's own made by sigtool from the
EICAR test string. A message carrying the test string and a clean one are
sent by smtplib; the first is kept in the quarantine folder, left out of
the mailbox and reported to the postmaster, the second is delivered and
fetched by poplib.

Then a scanner that cannot scan: clamscan pointed at a folder without a
signature database ends with exit code 2. The server finds that at its
first pass and tells it once, in the log, on standard error and by a
notice to the postmaster, and delivers mail unscanned; once the settings
name the database, the next pass finds the scanner working.

Usage: virus_e2e.py BUILD_DIR (exits 77, skipped, without clamscan and sigtool)
"""
import email
import email.message
import glob
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

# The anti-virus makers' test string, in two pieces so that no file of the
# tree holds it whole.
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
failures = []
passes = []
# The exit code by which ctest counts the run as skipped.
SKIPPED = 77


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)


def message(subject, attachment=None):
    msg = email.message.EmailMessage()
    msg["From"] = "sender@far.test"
    msg["To"] = "demo@example.test"
    msg["Subject"] = subject
    msg.set_content("Please find the file attached.\n")
    if attachment is not None:
        msg.add_attachment(attachment, maintype="application", subtype="octet-stream", filename="invoice.com")
    return msg


def main():
    build = sys.argv[1]
    clamscan, sigtool = shutil.which("clamscan"), shutil.which("sigtool")
    if not clamscan or not sigtool:
        print("SKIP clamscan and sigtool are not installed (clamav)")
        return SKIPPED
    signatures = tempfile.mkdtemp(prefix="virus_e2e_db_")
    try:
        sample = os.path.join(signatures, "eicar.txt")
        with open(sample, "wb") as f:
            f.write(EICAR)
        database = os.path.join(signatures, "test.hdb")
        made = subprocess.run([sigtool, "--md5", sample], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if made.returncode != 0 or b":" not in made.stdout:
            print("SKIP sigtool made no signature database: %r" % (made.stdout + made.stderr))
            return SKIPPED
        with open(database, "wb") as f:
            f.write(made.stdout)
        code = run(build, clamscan, database, os.path.join(signatures, "quarantine"))
        return run_without_database(build, clamscan, database, os.path.join(signatures, "empty")) or code
    finally:
        shutil.rmtree(signatures, ignore_errors=True)


def run(build, clamscan, database, quarantine):
    server = None
    try:
        server = pelmora_env.Server(
            build, boxes=[("example.test", "demo", "demo"), ("example.test", "postmaster", "pm")],
            general={"RouteSchedule": 500},
            extra={"VirusScanner": {"EnableScan": 1, "ID": 1, "Action": 2, "ScanTimeout": 30000,
                                    "ScanCommand": '%s --no-summary -d "%s"' % (clamscan, database),
                                    "QuaranteenPath": quarantine,
                                    "WarnPostmaster": 1, "PostmasterMailTo": "postmaster@example.test"}})
        check(server.start(), "pelmora starts with clamscan as its virus scanner")
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
            smtp.send_message(message("Infected invoice", EICAR))
            smtp.send_message(message("Clean invoice", b"MZ just bytes"))

        def demo_mail():
            return pelmora_env.mailbox("demo", "demo", server.pop3)

        delivered = pelmora_env.wait_for(lambda: [m for m in demo_mail() if b"Clean invoice" in m], 60)
        check(len(delivered) == 1, "the clean message is delivered and fetched by POP3")
        kept = pelmora_env.wait_for(lambda: glob.glob(os.path.join(quarantine, "*.eml")), 60)
        check(len(kept) == 1, "the infected message is in the quarantine folder")
        if kept:
            with open(kept[0], "rb") as f:
                stored = email.message_from_bytes(f.read())
            parts = [p.get_payload(decode=True) for p in stored.walk() if p.get_filename() == "invoice.com"]
            check(parts == [EICAR], "the quarantined copy is the message as it came")
        check(not [m for m in demo_mail() if b"Infected invoice" in m], "the infected message never reaches the mailbox")
        warnings = pelmora_env.wait_for(
            lambda: [m for m in pelmora_env.mailbox("postmaster", "pm", server.pop3) if b"FOUND" in m], 60)
        check(len(warnings) == 1, "the postmaster gets one warning naming what clamscan found")
        check("infected and left the in-box" in server.log(), "the log says what happened")
    finally:
        if server is not None:
            code = server.close()
            check(code == 0, "pelmora stops cleanly")
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


def run_without_database(build, clamscan, database, empty):
    os.makedirs(empty, exist_ok=True)
    server = None
    warning = "Mail is not being scanned for viruses"
    try:
        server = pelmora_env.Server(
            build, boxes=[("example.test", "demo", "demo"), ("example.test", "postmaster", "pm")],
            general={"RouteSchedule": 500, "EventLevel": 3},
            extra={"VirusScanner": {"EnableScan": 1, "ID": 1, "Action": 2, "ScanTimeout": 30000,
                                    "ScanCommand": '%s --no-summary -d "%s"' % (clamscan, empty)}})
        stderr_path = os.path.join(server.work, "stderr.txt")
        check(server.start(stderr_path=stderr_path), "pelmora starts with a scanner that has no signatures")
        with smtplib.SMTP("127.0.0.1", server.smtp, timeout=30) as smtp:
            smtp.send_message(message("Unscanned invoice", b"MZ just bytes"))
        delivered = pelmora_env.wait_for(
            lambda: [m for m in pelmora_env.mailbox("demo", "demo", server.pop3) if b"Unscanned invoice" in m], 60)
        check(len(delivered) == 1, "mail is still delivered")
        told = pelmora_env.wait_for(lambda: warning in server.log(), 30)
        check(told and "exit code 2" in server.log(), "the log says mail is not scanned, and why")
        with open(stderr_path, errors="replace") as f:
            check(warning in f.read(), "so does standard error")
        notices = pelmora_env.wait_for(
            lambda: [m for m in pelmora_env.mailbox("postmaster", "pm", server.pop3) if warning.encode() in m], 60)
        check(len(notices) == 1, "the postmaster gets one notice")
        rounds = server.log().count("Routing pass ends")
        pelmora_env.wait_for(lambda: server.log().count("Routing pass ends") >= rounds + 3, 30, 0.2)
        check(server.log().count(warning) == 1, "the warning is given once, not at every pass")
        settings = os.path.join(build, "core", "pelmora-settings")
        changed = subprocess.run([settings, "set", "VirusScanner", "ScanCommand", "--string",
                                  '%s --no-summary -d "%s"' % (clamscan, database)], env=server.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        check(changed.returncode == 0, "the settings name the database: " + changed.stdout.strip())
        check(pelmora_env.wait_for(lambda: "The virus scanner scans" in server.log(), 60),
              "after the change the next pass finds the scanner working")
    finally:
        if server is not None:
            code = server.close()
            check(code == 0, "pelmora stops cleanly")
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
