"""A server of our own for end-to-end runs and benchmarks: a settings file
and a store folder in a temporary folder, the real pelmora on 127.0.0.1,
and the peers a run talks to. Only processes started here are signalled.
"""
import os
import poplib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

KEY = "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\%s]\n"


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_listening(port, host="127.0.0.1", bound=30.0, proc=None):
    """True once something accepts on host:port within the bound."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection((host, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


class Checks:
    """A run's checks: each printed as it is made, the failed ones kept in
    `failures`. Called as check(ok, what); returns ok."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok


def as_root_unshared(script, why, unshare_args):
    """For a run that needs root and namespaces of its own: without root it
    ends with 77 (skipped, saying why); in the first call it runs the script
    again under `unshare` with the arguments (the same command line after
    them) and ends with its exit code; in that second run it returns."""
    if os.geteuid() != 0:
        print("skipped: " + why)
        sys.exit(77)
    if os.environ.get("CORVANE_E2E_UNSHARED") == script:
        return
    env = dict(os.environ, CORVANE_E2E_UNSHARED=script)
    sys.exit(subprocess.call(["unshare"] + unshare_args + [sys.executable, script] + sys.argv[1:], env=env))


def in_namespaces(script, unshare_args, why):
    """For a run that makes namespaces of its own (`unshare` arguments such
    as --net or --mount) and needs no root otherwise: without root it adds a
    user namespace whose root it is. In the first call it runs the script
    again inside them (the same command line) and ends with its exit code;
    where they cannot be made here it ends with 77 (skipped), saying why
    the run needs them; in the second run it returns. With --net the new
    namespace's loopback interface is brought up first."""
    if os.environ.get("CORVANE_E2E_UNSHARED") == script:
        return
    unshare = ["unshare"] + ([] if os.geteuid() == 0 else ["--user", "--map-root-user"]) + unshare_args
    probe = subprocess.run(unshare + ["true"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if probe.returncode != 0:
        print("skipped: %s, and `%s` fails here: %s" % (why, " ".join(unshare), probe.stdout.strip()))
        sys.exit(77)
    command = [sys.executable, script] + sys.argv[1:]
    if "--net" in unshare_args:
        command = ["sh", "-c", 'ip link set lo up && exec "$0" "$@"'] + command
    env = dict(os.environ, CORVANE_E2E_UNSHARED=script)
    sys.exit(subprocess.call(unshare + command, env=env))


def finish(check, stopped, log):
    """The last check of a run with one server (it stopped cleanly), then its
    end: exit code 1 and the log's tail when any check failed."""
    check(stopped == 0, "pelmora stopped cleanly")
    if check.failures:
        print("--- log ---\n" + log[-6000:])
        sys.exit(1)


def wait_for(what, bound, step=0.5):
    """The first true value of what() within the bound (what() once more at its end)."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return what()


def mailbox(user, password, port):
    """Every message of the box, as bytes (nothing is deleted)."""
    pop = poplib.POP3("127.0.0.1", port, timeout=30)
    try:
        pop.user(user)
        pop.pass_(password)
        count, _ = pop.stat()
        return [b"\r\n".join(pop.retr(i + 1)[1]) for i in range(count)]
    finally:
        pop.quit()


class ScriptedServer:
    """A TCP server on host:port (0: a free one, then in self.port) that runs
    self.session(conn) on a thread of its own for each connection until
    close(). Subclasses write session; self.lock guards what they record."""

    def __init__(self, host="127.0.0.1", port=0):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(16)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        self.session(conn)

    def session(self, conn):
        conn.close()

    def close(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


def registry_text(sections):
    """REGEDIT4 text of {section: {name: str, int or bytes}}."""
    text = "REGEDIT4\n\n"
    for section, values in sections.items():
        text += KEY % section
        for name, value in values.items():
            if isinstance(value, bytes):
                text += '"%s"=hex:%s\n' % (name, ",".join("%02x" % b for b in value))
            elif isinstance(value, int):
                text += '"%s"=dword:%08x\n' % (name, value)
            else:
                text += '"%s"="%s"\n' % (name, value.replace("\\", "\\\\").replace('"', '\\"'))
        text += "\n"
    return text


def stop(proc, bound=15.0, sig=signal.SIGTERM):
    """Signals the process, then its exit code within the bound (None when it hung)."""
    if proc.poll() is not None:
        return proc.returncode
    proc.send_signal(sig)
    try:
        return proc.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


class ScriptedPeer(ScriptedServer):
    """A ScriptedServer whose session needs no clean-up of its own: each
    connection waits at most 30 s for data, a broken one ends its session,
    and it is closed after it."""

    def serve(self, conn):
        conn.settimeout(30)
        try:
            self.session(conn)
        except OSError:
            pass
        finally:
            conn.close()


def start_smtp_sink(tool, host, port, prefix):
    """smtp-sink on host:port writing each message into a new folder of
    its own (smtp-sink writes as the user postfix, so the folder is open to
    it); (process, folder)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o777)
    args = [tool, "-d", os.path.join(folder, "%M."), "%s:%d" % (host, port), "10"]
    if os.geteuid() == 0:
        args[1:1] = ["-u", "postfix"]
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), folder


class Server:
    """pelmora on a store of its own, with SMTP and POP3 on free ports of
    127.0.0.1 (SMTP on `smtp_port` when given). `general`, `delivery` and
    `extra` add settings; `boxes` are (domain, box, password) user boxes
    made before the start; with `imap` the IMAP plug-in of the build serves
    a free port (`self.imap`). With `bin`, the programs are taken from that
    folder (an installation) instead of the build's."""

    def __init__(self, build, domain="example.test", boxes=(), general=None, delivery=None, extra=None,
                 imap=False, smtp_port=None, bin=None):
        self.build = build
        self.pelmora = os.path.join(bin, "pelmora") if bin else os.path.join(build, "app", "pelmora")
        self.store_tool = os.path.join(bin, "vaultry-store") if bin else os.path.join(build, "store", "vaultry-store")
        self.domain = domain
        self.work = tempfile.mkdtemp(prefix="pelmora_e2e_")
        self.spool = os.path.join(self.work, "store") + "/"
        self.registry = os.path.join(self.work, "corvane.reg")
        self.smtp = smtp_port or free_port()
        self.pop3 = free_port()
        self.env = dict(os.environ, CORVANE_REGISTRY=self.registry)
        self.proc = None
        sections = {
            "General": dict({"SpoolDir": self.spool, "PrimaryDomain": domain, "LogToFile": 1}, **(general or {})),
            # Record 0 is always POP3, record 1 always SMTP.
            "Services\\Service0": {"Type": 1, "Port": self.pop3, "IP": 0x0100007F},
            "Services\\Service1": {"Type": 2, "Port": self.smtp, "IP": 0x0100007F},
        }
        # The console's menus show every command: the guest's and the
        # administrator's saved sets of rarely used commands are empty (a
        # run about the hidden commands gives its own with `extra`).
        for menus in ("MLogout", "MLogin"):
            sections[menus] = {"RUContents": b"\0\0\0\0", "RUItemsDataSize": 4}
        self.imap = None
        if imap:
            # The IMAP plug-in of the build, on a free port.
            self.imap = free_port()
            sections["Providers\\IMAP"] = {"Name": "IMAP Server", "Type": 1, "ServiceType": 5,
                                            "DefaultServicePort": 143,
                                            "DLL": os.path.join(build, "imap", "libimap.so")}
            sections["Services\\Service2"] = {"Type": 5, "Port": self.imap, "IP": 0x0100007F,
                                               "PrimaryDomain": domain}
        if delivery:
            sections["Delivery"] = delivery
        sections.update(extra or {})
        with open(self.registry, "w") as f:
            f.write(registry_text(sections))
        self.store("create")
        self.store("add-domain", domain)
        for box_domain, box, password in boxes:
            if box != "postmaster":  # every domain has its postmaster box
                self.store("add-box", box_domain, box, "300")
            self.store("set-password", box_domain, box, password)

    def store(self, *args):
        return subprocess.run([self.store_tool, self.spool] + list(args), check=True, env=self.env,
                              stdout=subprocess.PIPE, text=True).stdout

    def start(self, bound=30.0, stderr_path=None):
        """Starts pelmora; with stderr_path its standard error goes to that
        file, handed over as the journal's stream (so the server copies its
        log lines there, as under systemd)."""
        env, err = self.env, subprocess.DEVNULL
        if stderr_path:
            err = open(stderr_path, "wb")
            st = os.fstat(err.fileno())
            env = dict(self.env, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        try:
            self.proc = subprocess.Popen([self.pelmora], env=env, stdout=subprocess.DEVNULL, stderr=err)
        finally:
            if stderr_path:
                err.close()
        return wait_listening(self.smtp, bound=bound, proc=self.proc) and \
            wait_listening(self.pop3, bound=bound, proc=self.proc) and \
            (self.imap is None or wait_listening(self.imap, bound=bound, proc=self.proc))

    def connect_now(self):
        """Asks the running server to connect now, as the automation library
        does: "connect.dat" in the store folder, taken within two seconds."""
        with open(os.path.join(self.spool, "connect.dat"), "w"):
            pass

    def wait_delivered(self, what, bound, step=0.5):
        """wait_for(what, bound), asking the server to connect now whenever
        no request is waiting, so that a run waits for the delivery itself
        and not for the next 30-second round of the delivery schedule."""
        request = os.path.join(self.spool, "connect.dat")

        def asked():
            if not os.path.exists(request):
                self.connect_now()
            return what()
        return wait_for(asked, bound, step)

    def log(self):
        try:
            with open(os.path.join(self.spool, "pelmora.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        code = stop(self.proc) if self.proc is not None else 0
        shutil.rmtree(self.work, ignore_errors=True)
        return code
