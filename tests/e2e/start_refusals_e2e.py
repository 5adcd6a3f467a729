#!/usr/bin/env python3
"""Settings that name no store folder start nothing; default services are
announced.

Usage: start_refusals_e2e.py BUILD_FOLDER

The run lives in a network namespace of its own with only its loopback
interface (and, without root, a user namespace whose root it is): a start
that fails this test listens on nobody's interfaces but its own. Without a
display:
  - a settings file that is empty, blank, only the "REGEDIT4" header, only
    a comment, or only values of other sections ends the start with exit
    code 1 and a message naming the file and General\\SpoolDir; nothing is
    written into the current folder or the settings file, and nothing
    listens on ports 25 and 110;
  - settings that name the store folder but no service start the server on
    its defaults, and standard error and the log say where it listens
    (0.0.0.0:25 and 0.0.0.0:110), where SMTP then greets;
  - a store folder that cannot be made (a file in its path or in its place)
    ends the start with exit code 1, naming the folder and the file;
  - each service record is the service its Type names: a record 0 of
    Type 2 is SMTP on its own port, and nothing else listens (no POP3, no
    SMTP on every interface's port 25); a record whose Type names no
    service ends the start with exit code 1, naming the record;
  - a record whose IP is the text "127.0.0.1" listens on 127.0.0.1 alone;
    one whose IP is the text "everywhere", or an empty text, ends the start
    with exit code 1, naming the record and its text (never "0.0.0.0"),
    and listens nowhere;
  - a record numbered past a gap (Service0 and Service2, no Service1) ends
    the start with exit code 1, naming it and the gap.
Every wait is bounded; only processes started here are signalled.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

KEY = pelmora_env.KEY

EMPTY_SETTINGS = [
    ("an empty file", ""),
    ("blank lines", "\n\n   \n"),
    ("only the header", "REGEDIT4\n"),
    ("only a comment", "REGEDIT4\n\n; nothing set yet\n"),
    ("only other sections", "REGEDIT4\n\n" + KEY % "Delivery" + '"Method"=dword:00000001\n\n' +
     KEY % "General" + '"PrimaryDomain"="example.test"\n'),
]


def main():
    build = os.path.abspath(sys.argv[1])
    pelmora_env.in_namespaces(os.path.abspath(__file__), ["--net"],
                              "a start that fails this run must listen on no interface of the machine")
    check = pelmora_env.Checks()
    pelmora = os.path.join(build, "app", "pelmora")
    work = tempfile.mkdtemp(prefix="pelmora_e2e_empty_")
    base_env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        for index, (name, text) in enumerate(EMPTY_SETTINGS):
            folder = tempfile.mkdtemp(dir=work)
            registry = os.path.join(work, "settings-%d.reg" % index)
            with open(registry, "w") as f:
                f.write(text)
            env = dict(base_env, CORVANE_REGISTRY=registry)
            proc = subprocess.Popen([pelmora], env=env, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            try:
                out, err = proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                # The old road: a server on the defaults; seen, then stopped.
                smtp, pop3 = pelmora_env.accepts(25), pelmora_env.accepts(110)
                pelmora_env.stop(proc)
                out, err = proc.communicate()
                check(False, "%s: the start does not end (SMTP on 25: %s, POP3 on 110: %s)" % (name, smtp, pop3))
                continue
            check(proc.returncode == 1, "%s: the start ends with exit code 1 (%d)" % (name, proc.returncode))
            check(registry in err and "General\\SpoolDir" in err,
                  "%s: the message names the settings file and General\\SpoolDir: %r" % (name, err.strip()[-300:]))
            check(os.listdir(folder) == [], "%s: nothing is written into the current folder: %s" %
                  (name, os.listdir(folder)))
            with open(registry) as f:
                check(f.read() == text, "%s: the settings file is left as it was" % name)
            check(not pelmora_env.accepts(25) and not pelmora_env.accepts(110),
                  "%s: nothing listens on 25 or 110" % name)

        # A store folder that cannot be made: the start ends, naming the
        # folder and what stands in the way (a file where a folder of its
        # path should be), not a lock file the store would have held.
        blocker = os.path.join(work, "a-file")
        with open(blocker, "w") as f:
            f.write("not a folder\n")
        for name, folder in (("a file in its path", os.path.join(blocker, "store") + "/"),
                             ("a file in its place", blocker + "/")):
            registry = os.path.join(work, "unmakable.reg")
            with open(registry, "w") as f:
                f.write("REGEDIT4\n\n" + KEY % "General" + '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n' % folder)
            env = dict(base_env, CORVANE_REGISTRY=registry)
            try:
                done = subprocess.run([pelmora], env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, timeout=30)
                code, err = done.returncode, done.stderr
            except subprocess.TimeoutExpired:
                code, err = None, "(still running after 30 s)"
            check(code == 1 and ("The store folder %s (General\\SpoolDir) cannot be made: %s is a file, not a folder"
                                 % (folder, blocker)) in err and "instances.lck" not in err,
                  "%s: the start ends naming the store folder and why: %r" % (name, err.strip()[-400:]))

        # Each record is the service its Type names, and only what the
        # records name listens.
        registry = os.path.join(work, "record0-smtp.reg")
        store = os.path.join(work, "store-smtp") + "/"
        with open(registry, "w") as f:
            f.write("REGEDIT4\n\n" + KEY % "General" + '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n\n' % store +
                    KEY % "Services\\Service0" + '"Type"=dword:00000002\n"Port"=dword:000009dd\n')
        proc = subprocess.Popen([pelmora], env=dict(base_env, CORVANE_REGISTRY=registry), cwd=work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            up = pelmora_env.wait_listening(2525, bound=30, proc=proc)
            check(up and first_line(2525).startswith("220"), "a record 0 of Type 2 is SMTP on its port 2525")
            listening = listening_ports()
            check(listening == [2525], "nothing else listens, on any interface (no POP3 on 110, no SMTP on 25): %s"
                  % listening)
        finally:
            code = pelmora_env.stop(proc)
        check(code == 0, "that server stops cleanly")
        registry = os.path.join(work, "record0-type3.reg")
        with open(registry, "w") as f:
            f.write("REGEDIT4\n\n" + KEY % "General" + '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n\n' % store +
                    KEY % "Services\\Service0" + '"Type"=dword:00000002\n"Port"=dword:000009dd\n\n' +
                    KEY % "Services\\Service1" + '"Type"=dword:00000003\n"Port"=dword:00000019\n')
        try:
            done = subprocess.run([pelmora], env=dict(base_env, CORVANE_REGISTRY=registry), cwd=work,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
            code, err = done.returncode, done.stderr
        except subprocess.TimeoutExpired:
            code, err = None, "(still running after 60 s)"
        check(code == 1 and "Services\\Service1 has the Type 3" in err,
              "a record whose Type names no service ends the start, naming it: %r" % err.strip()[-400:])
        check(not pelmora_env.accepts(2525) and not pelmora_env.accepts(25), "and nothing is left listening")

        # An IP written as a text, as by hand or as the settings tool shows
        # it: the address it names, and only that one; a text that is no
        # address ends the start, naming the record, and never opens the
        # service on every address.
        def ip_record(name, ip):
            registry = os.path.join(work, name + ".reg")
            with open(registry, "w") as f:
                f.write("REGEDIT4\n\n" + KEY % "General" + '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n\n' % store +
                        KEY % "Services\\Service0" + '"Type"=dword:00000002\n"Port"=dword:000009dd\n"IP"="%s"\n' % ip)
            return dict(base_env, CORVANE_REGISTRY=registry)
        proc = subprocess.Popen([pelmora], env=ip_record("ip-text", "127.0.0.1"), cwd=work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            up = pelmora_env.wait_listening(2525, bound=30, proc=proc)
            check(up and first_line(2525).startswith("220"), "the IP as the text \"127.0.0.1\": SMTP greets there")
            check(listening_sockets() == [("127.0.0.1", 2525)],
                  "it listens on 127.0.0.1 alone, not on every address: %s" % listening_sockets())
            check(not accepts_at("127.0.0.2", 2525), "another loopback address is not served")
        finally:
            code = pelmora_env.stop(proc)
        check(code == 0, "that server stops cleanly")
        try:
            done = subprocess.run([pelmora], env=ip_record("ip-word", "everywhere"), cwd=work, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
            code, err = done.returncode, done.stderr
        except subprocess.TimeoutExpired:
            code, err = None, "(still running after 60 s; listening: %s)" % listening_sockets()
        check(code == 1 and 'Services\\Service0 has the IP "everywhere", which is no address' in err,
              "the IP as the text \"everywhere\" ends the start, naming the record: %r" % err.strip()[-400:])
        check(listening_sockets() == [], "and nothing is left listening: %s" % listening_sockets())
        # An empty IP text is said as it is written, never as "0.0.0.0"
        # (which would read as every address).
        code, err = run_to_end(pelmora, ip_record("ip-empty", ""), work)
        check(code == 1 and 'on "": Services\\Service0 has the IP "", which is no address' in err
              and "0.0.0.0:" not in err and "on 0.0.0.0" not in err,
              "an empty IP ends the start, said as the record's text: %r" % err.strip()[-400:])

        # A record numbered past a gap (Service0 and Service2, no Service1)
        # is never read: the start ends, naming it and the gap.
        registry = os.path.join(work, "record-gap.reg")
        with open(registry, "w") as f:
            f.write("REGEDIT4\n\n" + KEY % "General" + '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n\n' % store +
                    KEY % "Services\\Service0" + '"Type"=dword:00000002\n"Port"=dword:000009dd\n\n' +
                    KEY % "Services\\Service2" + '"Type"=dword:00000001\n"Port"=dword:0000083e\n')
        code, err = run_to_end(pelmora, dict(base_env, CORVANE_REGISTRY=registry), work)
        check(code == 1 and "Cannot open port 2110 for the service of type 1 on 0.0.0.0: Services\\Service2 is not "
              "read" in err and "first number without a Type (Services\\Service1)" in err,
              "a record after a gap ends the start, naming it and the gap: %r" % err.strip()[-400:])
        check(listening_sockets() == [], "and nothing is left listening: %s" % listening_sockets())

        # The store folder but no service: the defaults, announced.
        store = os.path.join(work, "store") + "/"
        registry = os.path.join(work, "store-only.reg")
        with open(registry, "w") as f:
            f.write("REGEDIT4\n\n" + KEY % "General" + '"SpoolDir"="%s"\n"LogToFile"=dword:00000001\n' % store)
        stderr_path = os.path.join(work, "stderr.txt")
        with open(stderr_path, "wb") as err_file:
            st = os.fstat(err_file.fileno())
            env = dict(base_env, CORVANE_REGISTRY=registry, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
            proc = subprocess.Popen([pelmora], env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=err_file)
        try:
            up = pelmora_env.wait_listening(25, bound=30, proc=proc) and pelmora_env.wait_listening(110, proc=proc)
            check(up, "settings without services start SMTP and POP3 on their default ports")

            def told(text):
                return "no service records" in text and "0.0.0.0:25" in text and "0.0.0.0:110" in text
            with open(stderr_path, errors="replace") as f:
                check(pelmora_env.wait_for(lambda: told(open(stderr_path, errors="replace").read()), 10, 0.2),
                      "standard error says where the server listens: %r" % f.read()[-400:])
            log = os.path.join(store, "pelmora.log")
            check(os.path.exists(log) and told(open(log, errors="replace").read()), "so does the log")
            if up:
                check(first_line(25).startswith("220"), "SMTP greets on 0.0.0.0:25")
        finally:
            code = pelmora_env.stop(proc)
        check(code == 0, "that server stops cleanly")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if check.failures else 0


def run_to_end(pelmora, env, work):
    """A start expected to end by itself: its exit code and standard error."""
    try:
        done = subprocess.run([pelmora], env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)
        return done.returncode, done.stderr
    except subprocess.TimeoutExpired:
        return None, "(still running after 60 s; listening: %s)" % listening_sockets()


def listening_ports():
    """The TCP ports something listens on in this network namespace."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A":  # LISTEN
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return sorted(ports)


def listening_sockets():
    """The (address, port) pairs of the IPv4 TCP sockets that listen in this
    network namespace."""
    found = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A":  # LISTEN
                address, port = fields[1].split(":")
                quad = ".".join(str(b) for b in reversed(bytes.fromhex(address)))
                found.append((quad, int(port, 16)))
    return sorted(found)


def accepts_at(address, port):
    try:
        with socket.create_connection((address, port), timeout=5):
            return True
    except OSError:
        return False


def first_line(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.settimeout(10)
        return s.makefile("rb").readline().decode("latin-1")


if __name__ == "__main__":
    sys.exit(main())
