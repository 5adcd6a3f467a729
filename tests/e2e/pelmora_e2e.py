#!/usr/bin/env python3
"""End-to-end runs of the server program pelmora.

Usage: pelmora_e2e.py PELMORA

Starts the real program on a settings file and a store folder of its own
in a temporary folder, with its listeners on 127.0.0.1 and free ports:
  - as a program: it reports every engine hook set, listens, a Remote monitor shows its status and mirrors
    its log, SIGTERM ends it cleanly within a bound, and so does Ctrl-C
    (SIGINT) on a second start, where a store report (a lost index) reaches
    the server's log;
  - the switches that install and remove the service unit;
  - as a service: it tells the notification socket it is ready and that it
    stops.
Every wait is bounded; only processes started here are signalled.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402
from pelmora_env import free_port  # noqa: E402

BOUND_START = 30.0  # seconds for a start (sanitizer builds are slow)
BOUND_STOP = 15.0   # seconds from SIGTERM to the end


def write_settings(path, spool, smtp, pop3, extra=""):
    key = "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\%s]\n"
    text = "REGEDIT4\n\n"
    text += key % "General" + '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n%s\n' % (spool, extra)
    for n, (kind, port) in enumerate([(1, pop3), (2, smtp)]):
        text += key % ("Services\\Service%d" % n)
        text += '"Type"=dword:%08x\n"Port"=dword:%08x\n"IP"=dword:0100007f\n\n' % (kind, port)
    with open(path, "w") as f:
        f.write(text)


def wait_listening(port, proc, bound):
    return pelmora_env.wait_listening(port, bound=bound, proc=proc)


def stop(proc, bound=BOUND_STOP, sig=signal.SIGTERM):
    """SIGTERM (or sig), then the exit code within the bound (None when it
    hung) and the seconds it took, both of pelmora_env's quiet clock (what
    a loaded machine keeps the run from a processor not counted)."""
    start = pelmora_env.quiet_seconds()
    proc.send_signal(sig)
    if not pelmora_env.wait_for(lambda: proc.poll() is not None, bound, 0.05):
        proc.kill()
        proc.wait()
        return None, bound
    return proc.returncode, pelmora_env.quiet_seconds() - start


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.items.append(what)


def run_foreground(pelmora, work, env, fail):
    smtp, pop3 = free_port(), free_port()
    spool = os.path.join(work, "store") + "/"
    write_settings(env["CORVANE_REGISTRY"], spool, smtp, pop3)
    out = open(os.path.join(work, "server.out"), "w")
    server = subprocess.Popen([pelmora], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        fail.check(wait_listening(smtp, server, BOUND_START), "SMTP listener on 127.0.0.1:%d" % smtp)
        fail.check(wait_listening(pop3, server, 5), "POP3 listener on 127.0.0.1:%d" % pop3)
        with socket.socket() as s:
            fail.check(s.connect_ex(("127.0.0.2", smtp)) != 0, "nothing listens beyond 127.0.0.1")
        fail.check(os.path.exists(os.path.join(spool, "Store4.dbf")), "a store was created in the settings' folder")
        second = subprocess.run([pelmora], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=BOUND_START)
        fail.check(second.returncode != 0 and "Another server runs" in second.stdout,
                   "a second server on the same settings ends at once")
        fail.check(wait_listening(smtp, server, 5), "the first server still listens")

        remote = subprocess.Popen([pelmora, "Remote"], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        lines = []

        def read_lines():
            for line in iter(remote.stdout.readline, ""):
                lines.append(line)
        reader = threading.Thread(target=read_lines, daemon=True)
        reader.start()

        def shown(text, bound):
            return pelmora_env.wait_for(lambda: any(text in line for line in list(lines)), bound, 0.1)

        fail.check(shown("Pullwick:", BOUND_START) and shown("Version:", 0) and shown("SMTP server: Listening", 0),
                   "Remote shows the server's status")
        # A POP3 session makes a new log line while Remote watches.
        with socket.create_connection(("127.0.0.1", pop3), timeout=10) as s:
            s.makefile("rb").readline()
            s.sendall(b"QUIT\r\n")
            s.recv(512)
        fail.check(shown("POP3 session started with 127.0.0.1", BOUND_START),
                   "Remote mirrored the server's new log line")
        code, took = stop(server)
        try:
            remote.wait(timeout=BOUND_STOP)
        except subprocess.TimeoutExpired:
            pass
        reader.join(timeout=BOUND_STOP)
        fail.check(code == 0, "SIGTERM ends the server with exit code 0 (got %r)" % (code,))
        fail.check(took < BOUND_STOP, "the server ended within %.0f s (took %.1f s)" % (BOUND_STOP, took))
        fail.check(remote.returncode is not None, "Remote ended when the server went")
        with open(os.path.join(spool, "pelmora.log"), errors="replace") as f:
            log = f.read()
        fail.check("SMTP server listening on 127.0.0.1 port %d" % smtp in log, "the log names the listener")
        hooks = [line for line in log.splitlines() if "Engine hooks set: " in line]
        wanted = ["store log function", "low disk notice", "flood notice", "dial-up logon prompt",
                  "store-changed pulse", "relay box connections", "rule files", "spam scan", "virus scan",
                  "postmaster forwarding", "digest issue numbers", "delivery clients"]
        fail.check(len(hooks) == 1 and all(name in hooks[0] for name in wanted) and "not set" not in log,
                   "start-up reports every engine hook set")
        fail.check(log.rstrip().endswith("The server has shut down"), "the log ends with the shutdown line")
        fail.check("did not end in time" not in log, "no thread was left behind")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        out.close()

    # Ctrl-C in the terminal: the same orderly end, on the store made above,
    # whose message table lost its index: the start makes it anew and the
    # store's report of it reaches the server's log.
    os.remove(os.path.join(spool, "Msgs4.cdx"))
    server = subprocess.Popen([pelmora], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        fail.check(wait_listening(smtp, server, BOUND_START), "a second start on the existing store listens")
        code, took = stop(server, sig=signal.SIGINT)
        fail.check(code == 0 and took < BOUND_STOP, "Ctrl-C ends the server with exit code 0 (got %r)" % (code,))
        with open(os.path.join(spool, "pelmora.log"), errors="replace") as f:
            log = f.read()
        fail.check(log.rstrip().endswith("The server has shut down") and "did not end in time" not in log,
                   "after Ctrl-C the log ends with the shutdown line")
        fail.check("Msgs4.cdx is missing; making its index anew" in log and
                   "The index " in log and "Msgs4.cdx was made anew from its table" in log,
                   "the store's report of the lost index and its rebuild reached the log")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def run_service(pelmora, work, env, fail):
    units = os.path.join(work, "units")
    os.mkdir(units)
    env = dict(env, CORVANE_UNIT_DIR=units)
    unit = os.path.join(units, "zQZCorvane.service")
    code = subprocess.run([pelmora, "-Service"], env=env, timeout=BOUND_START).returncode
    fail.check(code == 0 and os.path.exists(unit), "-Service writes the unit")
    with open(unit) as f:
        text = f.read()
    fail.check("ExecStart=%s\n" % os.path.realpath(pelmora) in text, "the unit starts the same program")

    notify_path = os.path.join(work, "notify")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(notify_path)
    notify.settimeout(BOUND_START)
    server = subprocess.Popen([pelmora], env=dict(env, NOTIFY_SOCKET=notify_path),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        got = []
        try:
            while not any("READY=1" in g for g in got):
                got.append(notify.recv(4096).decode())
        except socket.timeout:
            pass
        fail.check(any("READY=1" in g for g in got), "the service tells the manager it is ready")
        code, _ = stop(server)
        fail.check(code == 0, "the service stops cleanly on SIGTERM (got %r)" % (code,))
        notify.settimeout(1)
        try:
            while True:
                got.append(notify.recv(4096).decode())
        except socket.timeout:
            pass
        fail.check(any("STOPPING=1" in g for g in got), "the service tells the manager it stops")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        notify.close()

    code = subprocess.run([pelmora, "/noservice"], env=env, timeout=BOUND_START).returncode
    fail.check(code == 0 and not os.path.exists(unit), "/noservice removes the unit")


def main():
    pelmora = os.path.abspath(sys.argv[1])
    fail = Failures()
    with tempfile.TemporaryDirectory(prefix="pelmora_e2e_") as work:
        env = dict(os.environ, CORVANE_REGISTRY=os.path.join(work, "corvane.reg"))
        env.pop("NOTIFY_SOCKET", None)
        env.pop("CORVANE_CONTROL_SOCKET", None)
        run_foreground(pelmora, work, env, fail)
        run_service(pelmora, work, env, fail)
    if fail.items:
        print("%d check(s) failed" % len(fail.items))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
