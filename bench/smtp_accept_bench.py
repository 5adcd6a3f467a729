#!/usr/bin/env python3
"""Messages accepted per second by the SMTP server, beside a private Postfix.

Usage: bench/smtp_accept_bench.py [--starttls] BUILD_FOLDER [RUNS] [MESSAGES] [SESSIONS,...]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store, e.g.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
  cmake --build build/release --target pelmora vaultry-store

Runs as root (Postfix starts only so). For each number of parallel sessions
(default 1, 20 and 50) it sends MESSAGES messages of 2 KB with smtp-source
(Debian package postfix), RUNS times, alternating between our server and a
private Postfix that queues and delivers them into Maildirs (both with
their default durability: a 250 means the message is on the disk), and
prints the medians and their ratio. Then one more run of each at 1 and at
20 sessions counts the sync calls per message of each server (fsync,
fdatasync, syncfs, sync and msync, one each) by the kernel's syscall
tracepoints (perf stat; strace where perf cannot), which do not slow the
servers, and apart from them the write-back calls (sync_file_range, which
starts or waits for the writing of a file's data without making it
durable). Run it pinned, both stacks on the same cores:
  taskset -c 2-7 bench/smtp_accept_bench.py build/release
Both stacks keep their mail in temporary folders: TMPDIR chooses the file
system (e.g. one with a journal).
With --starttls both servers get one self-signed certificate (RSA 2048,
made with openssl req) and every message comes over a connection of its
own that greets, says STARTTLS and greets again before the mail (python's
smtplib in SESSIONS processes, as a submission client or a sending server
does); the sync counts are left out.
Everything it starts ends with it.
"""
import multiprocessing
import os
import shutil
import smtplib
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import pelmora_env  # noqa: E402
import peers  # noqa: E402

SMTP_SOURCE = shutil.which("smtp-source") or "/usr/sbin/smtp-source"


def timed_source(port, messages, sessions, timeout=600):
    """Sends `messages` messages of 2 KB over `sessions` sessions; their rate."""
    start = time.monotonic()
    subprocess.run([SMTP_SOURCE, "-s", str(sessions), "-m", str(messages), "-l", "2048",
                    "-f", "bench@example.test", "-t", "user@example.test", "127.0.0.1:%d" % port],
                   check=True, timeout=timeout)
    return messages / (time.monotonic() - start)


BODY = "From: bench@example.test\r\nSubject: bench\r\n\r\n" + ("x" * 76 + "\r\n") * 26


def tls_messages(port, count):
    """count messages, each over a connection of its own with STARTTLS."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    for _ in range(count):
        s = smtplib.SMTP("127.0.0.1", port, timeout=60)
        s.starttls(context=ctx)
        s.sendmail("bench@example.test", ["user@example.test"], BODY)
        s.quit()


class TlsSource:
    """The STARTTLS load: SESSIONS processes made before the clock starts."""

    def __init__(self, sessions):
        self.sessions = sessions
        self.pool = multiprocessing.Pool(sessions)

    def __call__(self, port, messages, sessions):
        shares = [messages // sessions + (1 if i < messages % sessions else 0) for i in range(sessions)]
        start = time.monotonic()
        self.pool.starmap(tls_messages, [(port, n) for n in shares if n])
        return messages / (time.monotonic() - start)

    def close(self):
        self.pool.terminate()
        self.pool.join()


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "30", "-subj", "/CN=localhost"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    os.chmod(folder, 0o755)
    os.chmod(key, 0o644)  # Postfix's smtpd reads it as its own user
    return cert, key


def main():
    args = [a for a in sys.argv[1:] if a != "--starttls"]
    starttls = len(args) != len(sys.argv) - 1
    if len(args) < 1:
        sys.exit(__doc__)
    build = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 5
    messages = int(args[2]) if len(args) > 2 else 2000
    session_counts = [int(n) for n in args[3].split(",")] if len(args) > 3 else [1, 20, 50]
    # No routing: the in-box only fills, as Postfix's queue does with its
    # delivery running beside it.
    general = {"NoRoute": 1}
    certs = tempfile.mkdtemp(prefix="bench_tls_")
    if starttls:
        cert, key = make_certificate(certs)
        general.update({"TLSCertificate": cert, "TLSKey": key})
    server = pelmora_env.Server(build, boxes=[("example.test", "user", "pw")], general=general)
    postfix = peers.Postfix(["user"])
    if starttls:
        with open(os.path.join(postfix.etc, "main.cf"), "a") as f:
            f.write("smtpd_tls_cert_file = %s\nsmtpd_tls_key_file = %s\nsmtpd_tls_security_level = may\n" % (cert, key))
    try:
        if not server.start():
            sys.exit("the server did not listen")
        if not postfix.start():
            sys.exit("postfix did not listen")
        print("cores %d, %d interleaved runs of %d messages of 2 KB%s (shared machine)" %
              (os.cpu_count(), runs, messages, ", each over STARTTLS" if starttls else ""))
        for sessions in session_counts:
            ours, peer = [], []
            source = TlsSource(sessions) if starttls else timed_source
            try:
                for _ in range(runs):
                    ours.append(source(server.smtp, messages, sessions))
                    peer.append(source(postfix.smtp, messages, sessions))
            finally:
                if starttls:
                    source.close()
            o, p = statistics.median(ours), statistics.median(peer)
            print("%2d sessions: pelmora %.0f msg/s, postfix %.0f msg/s, ratio %.2f  (runs: %s | %s)" %
                  (sessions, o, p, o / p, ", ".join("%.0f" % r for r in ours), ", ".join("%.0f" % r for r in peer)))
        counted = min(messages, 1000)
        for sessions in () if starttls else (1, 20):
            _, ours, each = peers.count_syncs(server.proc.pid, lambda: timed_source(server.smtp, counted, sessions))
            _, theirs, their_each = peers.count_syncs(postfix.master_pid(),
                                                      lambda: timed_source(postfix.smtp, counted, sessions))
            print("sync calls per message at %d sessions (%s; %d messages): pelmora %.2f (%s), postfix %.2f (%s)" %
                  (sessions, ", ".join(peers.SYNC_CALLS), counted, ours / counted,
                   ", ".join("%s %d" % kv for kv in each.items() if kv[1] and kv[0] in peers.SYNC_CALLS),
                   theirs / counted, ", ".join("%s %d" % kv for kv in their_each.items()
                                               if kv[1] and kv[0] in peers.SYNC_CALLS)))
            print("  write-back calls per message (%s, no sync): pelmora %.2f, postfix %.2f" %
                  (", ".join(peers.WRITE_BACK_CALLS),
                   sum(each.get(c, 0) for c in peers.WRITE_BACK_CALLS) / counted,
                   sum(their_each.get(c, 0) for c in peers.WRITE_BACK_CALLS) / counted))
    finally:
        server.close()
        postfix.close()
        shutil.rmtree(certs, ignore_errors=True)


if __name__ == "__main__":
    main()
