"""A server of our own for end-to-end runs and benchmarks: a settings file
and a store folder in a temporary folder, the real pelmora on 127.0.0.1,
and the peers a run talks to. Only processes started here are signalled.
"""
import fcntl
import glob
import os
import poplib
import random
import re
import shutil
import signal
import smtplib
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

KEY = "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\%s]\n"


_handed_out = set()  # ports free_port gave this process
_claims = []  # open files whose locks hold this process's ports from other runs
_ports = random.Random()


def _outgoing_ports():
    """The system's range for the local ports of outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def _claim(port):
    """True when no other run holds port: a lock on a file named after it,
    in a folder every run shares, kept until this process ends. A run that
    stops and starts its servers again leaves their ports free for a while,
    and another run looking for a port then must not take them."""
    folder = os.path.join(tempfile.gettempdir(), "corvane-e2e-ports")
    os.makedirs(folder, exist_ok=True)
    claim = open(os.path.join(folder, str(port)), "a")
    try:
        fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        claim.close()
        return False
    _claims.append(claim)
    return True


def free_port(host="127.0.0.1"):
    """A port free on host now, outside the system's range for outgoing
    connections' own ports (a port the system hands out for a bind to 0
    lies inside it): a server started again on it later, after a kill,
    would otherwise find it taken by another program's connection made
    meanwhile, and refuse to start. Never the same port twice in one
    process, nor one another run of these tests holds."""
    low, high = _outgoing_ports()
    spans = [(span_low, span_high) for span_low, span_high in ((10000, low - 1), (high + 1, 65535))
             if span_high - span_low >= 1000]
    for _ in range(500 if spans else 0):
        port = _ports.randint(*_ports.choice(spans))
        if port in _handed_out:
            continue
        with socket.socket() as s:
            try:
                s.bind((host, port))
            except OSError:
                continue
        if not _claim(port):
            continue
        _handed_out.add(port)
        return port
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def accepts(port, host="127.0.0.1", timeout=1.0):
    """True when something accepts on host:port now."""
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return True
    except OSError:
        return False


def wait_listening(port, host="127.0.0.1", bound=30.0, proc=None):
    """True once something accepts on host:port within the bound (a wait's,
    see wait_for); false at once when proc ended first."""
    def listening():
        if proc is not None and proc.poll() is not None:
            return "ended"
        return accepts(port, host)
    return wait_for(listening, bound, 0.1) is True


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
    check(stopped == 0, "pelmora stopped cleanly (%s)" % ("no end within the bound" if stopped is None
                                                        else "exit code %d" % stopped))
    if check.failures:
        print("--- log ---\n" + log[-6000:])
        sys.exit(1)


def resident_kb(pid):
    """The process's resident memory (VmRSS) in KB, 0 when it cannot be read."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def processors():
    """The processors this run may use (its affinity: what taskset or a CI
    runner's pinning leaves it), for runs that size their work by them."""
    return len(os.sched_getaffinity(0))


# The first process of a run that imports this module is the root of the
# run's processes (programs started under xvfb-run or unshare included):
# its descendants are what a wait waits on.
_RUN_ROOT = "CORVANE_E2E_ROOT"
os.environ.setdefault(_RUN_ROOT, str(os.getpid()))


class _HeldBack:
    """How long a loaded machine kept the run's work from a processor: the
    time the run's threads waited on a run queue (/proc/PID/task/TID/
    schedstat), the most any one thread of the run waited in each look,
    added up over the looks. A quiet machine adds next to nothing, one
    whose processors other jobs share adds what they took."""

    def __init__(self):
        self.lock = threading.Lock()
        self.total = 0.0
        self.looked = None
        self.cost = 0.0
        self.waited = {}  # (pid, tid) -> nanoseconds on a run queue at the last look
        self.pids = []
        self.listed = None

    def _run_pids(self):
        """The run's root and its descendants, listed anew every few seconds."""
        now = time.monotonic()
        if self.listed is not None and now - self.listed < 3.0:
            return self.pids
        self.listed = now
        children = {}
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % name) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(name))
        root = int(os.environ.get(_RUN_ROOT, os.getpid()))
        if not os.path.exists("/proc/%d" % root):
            root = os.getpid()
        self.pids, todo = [], [root]
        while todo:
            pid = todo.pop()
            self.pids.append(pid)
            todo += children.get(pid, [])
        return self.pids

    def seconds(self):
        with self.lock:
            now = time.monotonic()
            # A look costs a read per thread (a server of a thousand
            # sessions has a thousand): at most a twentieth of the time.
            if self.looked is not None and now - self.looked < max(0.1, 20 * self.cost):
                return self.total
            self.looked = now
            waited, most = {}, 0
            for pid in self._run_pids():
                try:
                    tids = os.listdir("/proc/%d/task" % pid)
                except OSError:
                    continue
                for tid in tids:
                    try:
                        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                            ns = int(f.read().split()[1])
                    except (OSError, ValueError, IndexError):
                        continue
                    key = (pid, tid)
                    waited[key] = ns
                    before = self.waited.get(key, 0)
                    # A thread first seen (or a number used again) counts from its start.
                    most = max(most, ns - before if ns >= before else ns)
            self.waited = waited
            self.total += most / 1e9
            self.cost = time.monotonic() - now
            return self.total


_held_back = _HeldBack()


def held_back():
    """Seconds the run's processes have been kept from a processor so far
    (a count that only grows; see _HeldBack): a wait adds what it grew by
    meanwhile to its bound, so that a bound set by the work a quiet
    machine does in it holds on one other jobs keep busy."""
    return _held_back.seconds()


def quiet_seconds():
    """A clock for checks of how soon something happens: time.monotonic()
    less held_back(). The difference of two readings is about the time a
    machine whose processors the run had to itself would have taken: on a
    quiet machine the monotonic clock's, on a loaded one less. For upper
    bounds only (a wait's bound, "within N seconds"); a check that the
    server waited at least its time-out reads the monotonic clock."""
    return time.monotonic() - held_back()


# A wait never takes longer than this many times its bound, however
# loaded the machine: a run stays within its test's time.
MOST_STRETCH = 10


def wait_for(what, bound, step=0.5):
    """The first true value of what() within the bound (what() once more at
    its end). The bound is seconds in which the run's processes were not
    kept from a processor: the time the load took from them meanwhile
    (held_back) is added to it, up to MOST_STRETCH times the bound."""
    began = time.monotonic()
    held = held_back()
    end = began + bound
    while True:
        value = what()
        if value:
            return value
        now = time.monotonic()
        if now >= end:
            end = min(began + bound + held_back() - held, began + bound * MOST_STRETCH)
            if now >= end:
                return what()
        time.sleep(max(0.0, min(step, end - now)))


def processor_seconds(pid):
    """The processor time (user and system) the process has used so far; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_bounded(args, processor_bound, wall_bound=600.0, **kwargs):
    """subprocess.run for a program that ends by itself, its output captured
    as text: bounded by the work it does, not by what a quiet machine takes.
    It is killed, and TimeoutError raised, once it has used `processor_bound`
    seconds of processor time (a loop), or when `wall_bound` has passed (a
    wait for something that never comes, far beyond any loaded machine)."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.STDOUT)
    proc = subprocess.Popen(args, text=True, **kwargs)
    started = time.monotonic()
    while True:
        try:
            # Output read meanwhile is kept by communicate until its last call.
            out, err = proc.communicate(timeout=0.1)
            return subprocess.CompletedProcess(args, proc.returncode, out, err)
        except subprocess.TimeoutExpired as expired:
            used = processor_seconds(proc.pid)
            waited = time.monotonic() - started
            if (used or 0) <= processor_bound and waited < wall_bound:
                continue
            proc.kill()
            proc.communicate()
            raise TimeoutError("%s used %.1f s of processor time in %.0f s without ending" %
                               (" ".join(str(a) for a in args), used or 0, waited)) from expired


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


def header_values(user, password, port, field):
    """The value of the header field `field` (bytes, e.g. b"X-Multi-Id") of
    every message of the box that has one, as text."""
    found = []
    for message in mailbox(user, password, port):
        m = re.search(rb"^" + re.escape(field) + rb": (\S+)", message, re.M | re.I)
        if m:
            found.append(m.group(1).decode())
    return found


def field_place(data, field):
    """(offset in a row, width) of a field of a table file's bytes."""
    _, length, _ = struct.unpack_from("<IHH", data, 4)
    offset, pos = 1, 32
    while pos < length and data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0]
        width = data[pos + 16] + (256 * data[pos + 17] if data[pos + 11:pos + 12] == b"C" else 0)
        if name == field.encode():
            return offset, width
        offset += width
        pos += 32
    raise KeyError(field)


def end_of_instances(build, check, first, host, codes):
    """The end of a run of server instances on the store of `first`, their
    processes ended (`codes`: each one's exit code of its stop): the smart
    host and the store closed, each stop checked clean and every index of
    the store checked; the shared log's end shown and exit 1 when a check
    failed."""
    log = first.log()
    indexes, bad = index_faults(build, first.spool)
    host.close()
    first.proc = None
    first.close()
    for name, code in codes.items():
        check(code == 0, "instance %s stopped cleanly" % name)
    check(indexes and not bad, "every index of the store passes the check (%s)" % bad)
    if check.failures:
        print("--- shared log ---\n" + log[-8000:])
        sys.exit(1)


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


class ScriptedPop3(ScriptedServer):
    """A POP3 server whose answers a subclass gives: after the greeting,
    answer(state, command) for each command line (without its CR LF), with
    state what begin() made for the session, returns the bytes to send and
    whether the session ends after them."""

    def begin(self):
        return None

    def answer(self, state, command):
        return b"+OK\r\n", command.upper().startswith("QUIT")

    def session(self, conn):
        conn.settimeout(30)
        f = conn.makefile("rb")
        state = self.begin()
        try:
            conn.sendall(b"+OK ready\r\n")
            while True:
                line = f.readline()
                if not line:
                    return
                reply, done = self.answer(state, line.decode("latin-1").rstrip("\r\n"))
                conn.sendall(reply)
                if done:
                    return
        except OSError:
            pass
        finally:
            conn.close()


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


def stop(proc, bound=60.0, sig=signal.SIGTERM):
    """Signals the process, then its exit code within the bound (a wait's,
    see wait_for; None when it hung). A server's clean stop syncs every
    table, which on a machine whose disk is busy with other runs' writes
    may itself take seconds."""
    if proc.poll() is not None:
        return proc.returncode
    proc.send_signal(sig)
    if wait_for(lambda: proc.poll() is not None, bound, 0.05):
        return proc.returncode
    proc.kill()
    proc.wait()
    return None


def stop_timed(proc, bound=15.0, sig=signal.SIGTERM):
    """Signals the process and waits for its end within the bound (a
    wait's, see wait_for): (exit code, seconds from the signal to the end,
    processor seconds the process used after the signal); the code and the
    processor seconds are None when it hung (it is killed then). A time in
    the processor's terms is what a loaded machine does not stretch."""
    if proc.poll() is not None:
        return proc.returncode, 0.0, 0.0
    before = processor_seconds(proc.pid) or 0.0
    signalled = time.monotonic()
    proc.send_signal(sig)
    ended = {}

    def reaped():
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            ended["took"] = time.monotonic() - signalled
            ended["used"] = usage.ru_utime + usage.ru_stime - before
        return pid == proc.pid
    if wait_for(reaped, bound, 0.01):
        return proc.returncode, ended["took"], ended["used"]
    proc.kill()
    proc.wait()
    return None, time.monotonic() - signalled, None


def run_within(args, bound, **kwargs):
    """subprocess.run (output captured as its arguments say) whose timeout
    is a wait's bound (see wait_for): for a program that waits on others,
    whose time a loaded machine stretches. Raises subprocess.TimeoutExpired
    as subprocess.run does, the program killed."""
    proc = subprocess.Popen(args, **kwargs)
    output = []

    def ended():
        try:
            output.append(proc.communicate(timeout=0.05))
            return True
        except subprocess.TimeoutExpired:
            return False
    if not wait_for(ended, bound, 0):
        proc.kill()
        proc.communicate()
        raise subprocess.TimeoutExpired(args, bound)
    return subprocess.CompletedProcess(args, proc.returncode, *output[0])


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


class SmtpHost(ScriptedPeer):
    """A scripted SMTP host (smart host or MX) that accepts what its
    subclass does not refuse: rcpt_reply(recipient) and data_reply(recipients)
    give a refusal's reply line, or None to accept. Each message is kept in
    `messages` as (sender, recipients, data bytes), every command line read
    outside DATA in `commands`; a "." line ends the data with or without its
    CR, and a connection cut during the data keeps nothing."""

    name = "smtp.host.test"

    def __init__(self, host="127.0.0.1", port=0):
        self.messages = []
        self.commands = []
        super().__init__(host, port)

    def rcpt_reply(self, rcpt):
        return None

    def data_reply(self, rcpts):
        return None

    def session(self, conn):
        f = conn.makefile("rb")

        def reply(text):
            conn.sendall((text + "\r\n").encode())

        reply("220 %s ESMTP" % self.name)
        sender, rcpts = None, []
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.decode("latin-1").rstrip("\r\n")
            with self.lock:
                self.commands.append(cmd)
            word = cmd[:4].upper()
            if word in ("HELO", "EHLO"):
                reply("250 " + self.name)
            elif word == "MAIL":
                sender, rcpts = cmd[10:].strip(), []
                reply("250 OK")
            elif word == "RCPT":
                rcpt = cmd[8:].strip().strip("<>").lower()
                refusal = self.rcpt_reply(rcpt)
                if refusal is None:
                    rcpts.append(rcpt)
                reply(refusal or "250 OK")
            elif word == "DATA":
                refusal = self.data_reply(rcpts)
                if refusal is not None:
                    reply(refusal)
                    continue
                reply("354 go on")
                data = b""
                while True:
                    chunk = f.readline()
                    if not chunk:
                        return  # cut off: nothing was received
                    if chunk.rstrip(b"\r\n") == b".":
                        break
                    data += chunk
                with self.lock:
                    self.messages.append((sender, rcpts, data, time.monotonic()))
                reply("250 OK queued")
            elif word in ("RSET", "NOOP"):
                reply("250 OK")
            elif word == "QUIT":
                reply("221 bye")
                return
            else:
                reply("500 unknown command")


class SmtpLoad:
    """`clients` threads sending messages over SMTP until stop(), each
    connection to the next of `ports` in turn (so a load spreads over
    several servers) with `per_connection` messages, logged in with
    `login` (user, password) when given. compose(number) gives a message's
    (id, sender, recipients, text) for the load's running number; `acked`
    maps the id of each message answered 250 to its recipients. A client
    whose connection fails tries the next port; none runs longer than 30 s."""

    def __init__(self, ports, compose, clients=6, per_connection=5, login=None, first_number=0):
        self.ports = list(ports)
        self.compose = compose
        self.per_connection = per_connection
        self.login = login
        self.acked = {}
        self.number = first_number
        self.lock = threading.Lock()
        self.stopping = False
        self.threads = [threading.Thread(target=self.client, args=(n,), daemon=True) for n in range(clients)]
        for t in self.threads:
            t.start()

    def next_number(self):
        with self.lock:
            self.number += 1
            return self.number

    def client(self, turn):
        end = time.monotonic() + 30  # never longer than this, whatever happens
        while not self.stopping and time.monotonic() < end:
            port = self.ports[turn % len(self.ports)]
            turn += 1
            try:
                smtp = smtplib.SMTP("127.0.0.1", port, timeout=10)
                if self.login:
                    smtp.login(*self.login)
                for _ in range(self.per_connection):
                    if self.stopping:
                        break
                    mid, sender, rcpts, text = self.compose(self.next_number())
                    smtp.sendmail(sender, rcpts, text.encode())
                    with self.lock:
                        self.acked[mid] = rcpts
                smtp.quit()
            except (OSError, smtplib.SMTPException):
                time.sleep(0.05)

    def stop(self):
        self.stopping = True
        for t in self.threads:
            t.join(40)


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


def index_faults(build, spool):
    """The store's index files, and vaultry-cdxcheck's complaint about each
    one that fails its check."""
    indexes = sorted(glob.glob(os.path.join(spool, "*.cdx")))
    checker = os.path.join(build, "tables", "vaultry-cdxcheck")
    bad = []
    # The checks run side by side, each bounded; none outlives the call.
    checks = [(index, subprocess.Popen([checker, index], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
              for index in indexes]
    outputs = {}

    def done():
        for index, proc in checks:
            if index not in outputs:
                try:
                    outputs[index] = proc.communicate(timeout=0.01)[0]
                except subprocess.TimeoutExpired:
                    return False
        return True
    try:
        if not wait_for(done, 60, 0.05):
            bad.append("vaultry-cdxcheck did not end within its bound")
        for index, proc in checks:
            if index in outputs and proc.returncode != 0:
                bad.append("%s: %s" % (os.path.basename(index), outputs[index].strip()[:300]))
    finally:
        for _, proc in checks:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    return indexes, bad


# The six store tables, as the store names their files.
STORE_TABLES = ("Store4", "Msgs4", "MsgsEnv4", "MsgBoxes4", "Folders4", "Domains")
# The names a store copied from a file system blind to letter case may give
# a table's files, from the stem as the store names it and the extension.
TABLE_NAMINGS = {
    "lower case": lambda stem, ext: (stem + ext).lower(),
    "upper case": lambda stem, ext: (stem + ext).upper(),
    "upper-case extensions": lambda stem, ext: stem + ext.upper(),
    # Each file of a table its own case: Msgsenv4.dbf, msgsenv4.CDX, mSGSeNV4.FPT.
    "each file its own case": lambda stem, ext: (stem[0] + stem[1:].lower() + ext if ext == ".dbf" else
                                                  stem.lower() + ext.upper() if ext == ".cdx" else
                                                  (stem + ext).swapcase()),
}


def store_table_files(folder):
    """The files of `folder` named as a store table's .dbf, .fpt or .cdx, whatever their letter case."""
    stems = {t.lower() for t in STORE_TABLES}
    return sorted(n for n in os.listdir(folder)
                  if os.path.splitext(n)[0].lower() in stems and os.path.splitext(n)[1].lower() in (".dbf", ".fpt", ".cdx"))


def name_store_tables(folder, naming):
    """Renames every table file of the store in `folder` as TABLE_NAMINGS[naming] names it."""
    by_lower = {t.lower(): t for t in STORE_TABLES}
    for name in store_table_files(folder):
        stem, ext = os.path.splitext(name)
        os.rename(os.path.join(folder, name),
                  os.path.join(folder, TABLE_NAMINGS[naming](by_lower[stem.lower()], ext.lower())))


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
            # Record 0 is POP3, record 1 SMTP (each record is what its Type names).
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
        env = self.env
        if stderr_path:
            err = open(stderr_path, "wb")
            st = os.fstat(err.fileno())
            env = dict(self.env, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        else:
            # Kept for close(), which shows it when the server's end was not
            # clean (a sanitizer's report goes there).
            self.stderr_path = os.path.join(self.work, "pelmora.stderr")
            err = open(self.stderr_path, "ab")
        try:
            self.proc = subprocess.Popen([self.pelmora], env=env, stdout=subprocess.DEVNULL, stderr=err)
        finally:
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
        if code != 0 and getattr(self, "stderr_path", None):
            try:
                with open(self.stderr_path, errors="replace") as f:
                    said = f.read()
            except OSError:
                said = ""
            print("pelmora %s; its standard error ends:\n%s" % (
                "did not end within the bound" if code is None else "ended with %d" % code, said[-4000:]))
        shutil.rmtree(self.work, ignore_errors=True)
        return code


def run_pelmora(server, registry, *args, bound=60):
    """pelmora of the server's build run with the settings file and the
    arguments (ConnectNow, RouteNow, or none for a start that should be
    refused); (exit code, standard output and error)."""
    env = dict(server.env, CORVANE_REGISTRY=registry)
    r = run_within([server.pelmora] + list(args), bound, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                   text=True)
    return r.returncode, r.stdout


class Instance:
    """One more server instance on the store of a Server: a settings file of
    its own in the server's work folder naming the same store folder, the
    instance name `name` (General\\InstanceName), SMTP and POP3 on free
    ports, and `general` and `extra` settings as Server takes them. The
    file is "corvane-NAME.reg", or "corvane-FILE.reg" for a second file of
    one name."""

    def __init__(self, server, name, general=None, extra=None, file=None):
        self.server = server
        self.name = name
        self.smtp, self.pop3 = free_port(), free_port()
        self.registry = os.path.join(server.work, "corvane-%s.reg" % (file or name))
        self.proc = None
        sections = {
            "General": dict({"SpoolDir": server.spool, "PrimaryDomain": server.domain, "LogToFile": 1,
                             "InstanceName": name}, **(general or {})),
            "Services\\Service0": {"Type": 1, "Port": self.pop3, "IP": 0x0100007F},
            "Services\\Service1": {"Type": 2, "Port": self.smtp, "IP": 0x0100007F},
        }
        sections.update(extra or {})
        with open(self.registry, "w") as f:
            f.write(registry_text(sections))

    def start(self, bound=30.0):
        env = dict(self.server.env, CORVANE_REGISTRY=self.registry)
        self.proc = subprocess.Popen([self.server.pelmora], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        return wait_listening(self.smtp, bound=bound, proc=self.proc) and \
            wait_listening(self.pop3, bound=bound, proc=self.proc)

    def run(self, *args):
        return run_pelmora(self.server, self.registry, *args)

    def stop(self):
        """The exit code of a clean stop (None when it hung); 0 when not running."""
        code = stop(self.proc) if self.proc is not None else 0
        self.proc = None
        return code

