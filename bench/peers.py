"""Private Postfix and Dovecot instances on loopback, beside our server, for
the benchmarks that compare with them (PEERS.md of the team's guides).

Both run as root on free ports of 127.0.0.1 from a temporary folder of
their own: Postfix accepts mail for example.test and delivers it into
Maildirs by its virtual agent; Dovecot serves Maildirs (those, or its own)
by POP3 or IMAP with any user's password "pass". Only the processes started here are stopped.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pelmora_env

POSTFIX = shutil.which("postfix") or "/usr/sbin/postfix"
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"


def _master_cf(port):
    """Debian's master.cf with the SMTP service on our port, nothing chrooted."""
    lines = []
    with open("/etc/postfix/master.cf") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 8 and not line.startswith((" ", "\t", "#")):
                if fields[0] == "smtp" and fields[1] == "inet":
                    line = "127.0.0.1:%d inet n - n - - smtpd\n" % port
                elif fields[4] == "y":
                    fields[4] = "n"
                    line = " ".join(fields) + "\n"
            lines.append(line)
    return "".join(lines)


class Postfix:
    """A private Postfix: `smtp` is its port; mail for USER@example.test
    goes to the Maildir `mail/USER/Maildir/` under `self.root`."""

    def __init__(self, users):
        self.root = tempfile.mkdtemp(prefix="bench_postfix_")
        os.chmod(self.root, 0o755)
        self.smtp = pelmora_env.free_port()
        self.etc = os.path.join(self.root, "pf", "etc")
        self.mail = os.path.join(self.root, "mail")
        for d in (self.etc, os.path.join(self.root, "pf", "spool"), os.path.join(self.root, "pf", "data"), self.mail):
            os.makedirs(d)
        shutil.chown(os.path.join(self.root, "pf", "data"), "postfix")
        shutil.chown(self.mail, "mail", "mail")
        r = self.root
        main = """compatibility_level = 3.6
queue_directory = {r}/pf/spool
data_directory = {r}/pf/data
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = peer.test
mydestination =
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
virtual_mailbox_domains = example.test
virtual_mailbox_base = {r}/mail
virtual_mailbox_maps = texthash:{r}/pf/etc/vmailbox
virtual_uid_maps = static:8
virtual_gid_maps = static:8
virtual_minimum_uid = 8
maillog_file = {r}/pf/maillog
maillog_file_prefixes = {r}
smtpd_client_connection_count_limit = 0
smtpd_client_connection_rate_limit = 0
default_process_limit = 200
""".format(r=r)
        with open(os.path.join(self.etc, "main.cf"), "w") as f:
            f.write(main)
        with open(os.path.join(self.etc, "master.cf"), "w") as f:
            f.write(_master_cf(self.smtp))
        with open(os.path.join(self.etc, "vmailbox"), "w") as f:
            for u in users:
                f.write("%s@example.test %s/Maildir/\n" % (u, u))
        self.started = False

    def start(self):
        subprocess.run([POSTFIX, "-c", self.etc, "check"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([POSTFIX, "-c", self.etc, "start"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.started = True
        return pelmora_env.wait_listening(self.smtp)

    def master_pid(self):
        with open(os.path.join(self.root, "pf", "spool", "pid", "master.pid")) as f:
            return int(f.read().split()[0])

    def close(self):
        if self.started:
            subprocess.run([POSTFIX, "-c", self.etc, "stop"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            # The master ends its children; wait for it, bounded.
            for _ in range(100):
                try:
                    os.kill(self.master_pid(), 0)
                except (OSError, ValueError):
                    break
                time.sleep(0.1)
        shutil.rmtree(self.root, ignore_errors=True)


class Dovecot:
    """A private Dovecot serving by `protocol` ("pop3" or "imap") on
    `self.port` the Maildirs `~/Maildir` of users whose homes lie under
    `mail_root` (a folder of its own under `self.root` when not given),
    every user's password "pass"."""

    def __init__(self, protocol="pop3", mail_root=None):
        if protocol not in ("pop3", "imap"):
            raise ValueError("protocol is pop3 or imap")
        self.root = tempfile.mkdtemp(prefix="bench_dovecot_")
        os.chmod(self.root, 0o755)
        self.port = pelmora_env.free_port()
        if mail_root is None:
            mail_root = os.path.join(self.root, "mail")
            os.makedirs(mail_root)
            shutil.chown(mail_root, "mail", "mail")
        ports = {"imap": 0, "pop3": 0}
        ports[protocol] = self.port
        r = self.root
        self.conf = os.path.join(r, "dovecot.conf")
        with open(self.conf, "w") as f:
            f.write("""base_dir = {r}/run
state_dir = {r}/state
log_path = {r}/dovecot.log
protocols = {protocol}
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:~/Maildir
mail_uid = mail
mail_gid = mail
first_valid_uid = 8
mail_max_userip_connections = 1000
auth_failure_delay = 0
passdb {{
  driver = static
  args = password=pass
}}
userdb {{
  driver = static
  args = uid=mail gid=mail home={m}/%n
}}
service imap-login {{
  inet_listener imap {{
    port = {imap}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {pop3}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
""".format(r=r, m=mail_root, protocol=protocol, imap=ports["imap"], pop3=ports["pop3"]))
        self.started = False

    def start(self):
        subprocess.run([DOVECOT, "-c", self.conf], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.started = True
        return pelmora_env.wait_listening(self.port)

    def pid(self):
        """The master process's id (its children are below it)."""
        with open(os.path.join(self.root, "run", "master.pid")) as f:
            return int(f.read().split()[0])

    def close(self):
        if self.started:
            try:
                pid = self.pid()
                os.kill(pid, signal.SIGTERM)
                for _ in range(100):
                    os.kill(pid, 0)
                    time.sleep(0.1)
            except (OSError, ValueError):
                pass
        shutil.rmtree(self.root, ignore_errors=True)


def _descendants(pid):
    """pid and every process below it now."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


# Every call that asks the system to put written data on the disk for
# good: one syncfs (a whole file system) counts as one call, as one fsync
# does.
SYNC_CALLS = ("fsync", "fdatasync", "syncfs", "sync", "msync")
# Calls that start the writing of a file's data or wait for it without
# making it durable (sync_file_range writes no metadata, commits no
# journal and flushes no disk cache): counted too, apart from the syncs.
WRITE_BACK_CALLS = ("sync_file_range",)


def _while_watched(command, settle, action, out):
    """Runs action() while the watcher `command` (writing to the file out)
    runs, stopped with SIGINT afterwards; returns (action's result, the
    watcher's output lines)."""
    watcher = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(settle)  # the watcher attaches to every thread
    try:
        result = action()
    finally:
        watcher.send_signal(signal.SIGINT)
        watcher.wait(timeout=60)
    lines = []
    try:
        with open(out) as f:
            lines = f.read().splitlines()
        os.remove(out)
    except OSError:
        pass
    return result, lines


def count_syncs(pid, action):
    """Runs action() while perf counts the sync calls (SYNC_CALLS) and the
    write-back calls (WRITE_BACK_CALLS) of the process pid, its threads
    and every process below it (those it starts meanwhile too) by the
    kernel's syscall tracepoints, which cost the traced processes nothing
    measurable (strace stops each call); returns (action's result, the
    count of sync calls, the count of each call of either kind). Falls
    back to strace (count_fsyncs) where perf cannot count them."""
    perf = shutil.which("perf")
    if perf is None:
        result, count = count_fsyncs(pid, action)
        return result, count, {}
    out = tempfile.mktemp(prefix="bench_perf_")
    events = ",".join("syscalls:sys_enter_" + call for call in SYNC_CALLS + WRITE_BACK_CALLS)
    pids = ",".join(str(p) for p in _descendants(pid))
    result, lines = _while_watched([perf, "stat", "-x", ",", "-o", out, "-e", events, "-p", pids], 0.5, action, out)
    counts = {}
    for line in lines:
        fields = line.strip().split(",")
        if len(fields) >= 3 and fields[2].startswith("syscalls:sys_enter_"):
            counts[fields[2][len("syscalls:sys_enter_"):]] = int(fields[0]) if fields[0].isdigit() else 0
    if not counts:
        raise RuntimeError("perf counted nothing (perf_event_paranoid, or no tracepoints)")
    return result, sum(n for call, n in counts.items() if call in SYNC_CALLS), counts


def count_fsyncs(pid, action):
    """Runs action() while strace counts the sync calls (SYNC_CALLS) of the
    process pid, its threads and every process below it (those it starts
    meanwhile too); returns (action's result, the count). strace stops
    every traced call, which slows the server and lets fewer sessions share
    a sync: count_syncs is the measure to take."""
    out = tempfile.mktemp(prefix="bench_strace_")
    command = ["strace", "-f", "-qq", "-c", "-o", out, "-e", "trace=" + ",".join(SYNC_CALLS)]
    for p in _descendants(pid):
        command += ["-p", str(p)]
    result, lines = _while_watched(command, 1.0, action, out)
    count = 0
    for line in lines:
        fields = line.split()
        if len(fields) >= 5 and fields[-1] in SYNC_CALLS:
            count += int(fields[3])
    return result, count
