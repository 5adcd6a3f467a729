#!/usr/bin/env python3
"""Messages accepted per second by the SMTP server, beside Postfix's smtp-sink.

Usage: bench/smtp_accept_bench.py BUILD_FOLDER [RUNS] [MESSAGES] [SESSIONS]

BUILD_FOLDER holds an optimised build of pelmora and vaultry-store, e.g.
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
  cmake --build build/release --target pelmora vaultry-store

Each run sends MESSAGES messages of 2 KB over SESSIONS parallel sessions with
smtp-source (Debian package postfix), once to our server on 127.0.0.1 and
once to smtp-sink on 127.0.0.2, which accepts and discards. It prints the
median rate of each and their ratio. Everything it starts ends with it.
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SMTP_SOURCE = shutil.which("smtp-source") or "/usr/sbin/smtp-source"
SMTP_SINK = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_listening(host, port, bound=20):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        try:
            with socket.create_connection((host, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def timed_source(target, messages, sessions):
    start = time.monotonic()
    subprocess.run([SMTP_SOURCE, "-s", str(sessions), "-m", str(messages), "-l", "2048",
                    "-f", "bench@example.test", "-t", "user@example.test", target],
                   check=True, timeout=600)
    return messages / (time.monotonic() - start)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    messages = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    sessions = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    pelmora = os.path.join(build, "core", "pelmora")
    store_tool = os.path.join(build, "store", "vaultry-store")

    work = tempfile.mkdtemp(prefix="smtp_bench_")
    procs = []
    try:
        spool = os.path.join(work, "store") + "/"
        port = free_port("127.0.0.1")
        registry = os.path.join(work, "corvane.reg")
        key = "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\%s]\n"
        with open(registry, "w") as f:
            f.write("REGEDIT4\n\n" + key % "General" +
                    '"SpoolDir"="%s"\n"PrimaryDomain"="example.test"\n"NoRoute"=dword:00000001\n\n' % spool +
                    # Record 0 is always POP3 (off here), record 1 always SMTP.
                    key % "Services\\Service0" +
                    '"Type"=dword:00000001\n"Disabled"=dword:00000001\n"IP"=dword:0100007f\n\n' +
                    key % "Services\\Service1" +
                    '"Type"=dword:00000002\n"Port"=dword:%08x\n"IP"=dword:0100007f\n' % port)
        env = dict(os.environ, CORVANE_REGISTRY=registry)
        subprocess.run([store_tool, spool, "create"], check=True, env=env, stdout=subprocess.DEVNULL)
        subprocess.run([store_tool, spool, "add-domain", "example.test"], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        subprocess.run([store_tool, spool, "add-box", "example.test", "user", "300"], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        server = subprocess.Popen([pelmora], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(server)
        if not wait_listening("127.0.0.1", port):
            sys.exit("the server did not listen")

        sink_port = free_port("127.0.0.2")
        # As root, smtp-sink wants an account to run as.
        as_user = ["-u", "postfix"] if os.geteuid() == 0 else []
        sink = subprocess.Popen([SMTP_SINK] + as_user + ["127.0.0.2:%d" % sink_port, "100"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(sink)
        if not wait_listening("127.0.0.2", sink_port):
            sys.exit("smtp-sink did not listen")

        ours, peer = [], []
        for _ in range(runs):
            ours.append(timed_source("127.0.0.1:%d" % port, messages, sessions))
            peer.append(timed_source("127.0.0.2:%d" % sink_port, messages, sessions))
        o, p = statistics.median(ours), statistics.median(peer)
        print("cores %d, %d runs of %d messages of 2 KB over %d sessions (shared machine)" %
              (os.cpu_count(), runs, messages, sessions))
        print("pelmora   median %.0f messages/s  (runs: %s)" % (o, ", ".join("%.0f" % r for r in ours)))
        print("smtp-sink median %.0f messages/s  (runs: %s)" % (p, ", ".join("%.0f" % r for r in peer)))
        print("ratio pelmora/smtp-sink %.3f" % (o / p))
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
