#!/usr/bin/env python3
"""Three server instances on one store, one killed under load.

Usage: multi_instance_e2e.py BUILD_FOLDER

Three pelmora processes ("a", "b" and "c": General\\InstanceName) serve one
store folder, each with a settings file and ports of its own, delivering
to a python smart host on 127.0.0.1 that counts what arrives. Python
clients send numbered messages spread over the three SMTP ports, each to
the local box, to a remote address or to both; half-way "b" is killed
with SIGKILL. Checked:
  - each instance has its own control channel: `pelmora RouteNow` with
    each settings file reaches it, and after the kill b's says no server
    answers; a fourth start under a name in use is refused;
  - every log line of an instance carries its name; one instance runs the
    store's jobs, and when b (which held them) is killed another takes
    them over;
  - every acknowledged message is in the local box exactly once and at
    the smart host exactly once for each remote recipient (a copy the
    killed instance handed over just before the kill, its envelope not
    yet removed, is delivered again, as SMTP allows; only such copies
    are let pass);
  - no envelope was routed twice (the shared log); no walk over a table
    said its index disagrees with it before the kill (walks beside the
    other instances' changes go on at the right row), and one that met an
    index the kill left disagreeing (b cut short between a row and its
    keys) had it mended and went on: none stopped there;
  - every index of the store passes vaultry-cdxcheck.
The load is bounded in count and time; only processes started here are
signalled.
"""
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

PASSWORD = "multi-secret"
LOCAL = "multi@example.test"
REMOTE = "far@far.test"
CLIENTS = 6
PER_CONNECTION = 4
LOAD_SECONDS = (1.5, 1.5)  # load before the kill, and after it
NAMES = ("a", "b", "c")


def compose(number):
    """Message `number` of the load: to the local box, a remote address or both."""
    mid = "m%d" % number
    rcpts = [[LOCAL], [REMOTE], [LOCAL, REMOTE]][number % 3]
    text = ("From: %s\r\nTo: %s\r\nSubject: multi %s\r\nX-Multi-Id: %s\r\n\r\n%s\r\n" %
            (LOCAL, ", ".join(rcpts), mid, mid, "line of text\r\n" * 10))
    return mid, LOCAL, rcpts, text


def arrivals(host):
    """(X-Multi-Id, recipient, time) of each message and recipient the
    smart host accepted so far."""
    found = []
    with host.lock:
        for _, rcpts, data, when in host.messages:
            m = re.search(rb"^X-Multi-Id: (\S+)", data, re.M)
            for r in rcpts:
                found.append((m.group(1).decode() if m else None, r, when))
    return found


ROUTED = re.compile(r"Message (M[0-9A-F]+): <([^>]+)> routed to (box \S+|the out-box)(.*)$", re.M)


def routed_twice(log):
    """(message, recipient) pairs the log shows routed more than once as new
    mail (a retry's "(try n)" is a later route of its own)."""
    seen = {}
    for message, rcpt, where, rest in ROUTED.findall(log):
        if "(try" in rest:
            continue
        key = (message, rcpt.lower())
        seen[key] = seen.get(key, 0) + 1
    return sorted(k for k, n in seen.items() if n > 1)


def shared_store(build):
    """The smart host, the store with its box and the three instances, each
    a settings file of its own on it (not started): (host, first, instances)."""
    host = pelmora_env.SmtpHost()
    general = {"RouteSchedule": 500}
    extra = {"Delivery": {"Method": 1, "SMTPServer": "127.0.0.1", "SMTPPort": host.port},
             "Schedule": {"UseAllways": 1}}
    first = pelmora_env.Server(build, boxes=[("example.test", "multi", PASSWORD)])
    return host, first, {name: pelmora_env.Instance(first, name, general, extra) for name in NAMES}


def main():
    build = os.path.abspath(sys.argv[1])
    check = pelmora_env.Checks()
    host, first, instances = shared_store(build)

    load = None
    codes = {}
    try:
        # b first, so that it holds the store's jobs when it is killed.
        for name in ("b", "a", "c"):
            check(instances[name].start(), "instance %s starts on the shared store" % name)
        log = first.log()
        check("Another instance runs the store's jobs" in log and
              re.search(r"\[b\] This instance runs the store's jobs", log) is not None,
              "b runs the store's jobs; a and c say another instance runs them")
        check(re.search(r"\[[ac]\] Other server instances run on this store: the start-up sweep", log) is not None,
              "a and c leave the start-up sweep and compression alone while b runs")
        for name in NAMES:
            code, out = instances[name].run("RouteNow")
            check(code == 0, "RouteNow with %s's settings reaches it over its own channel (%d: %s)" %
                  (name, code, out.strip()[:200]))
            check(os.path.exists(os.path.join(first.spool, "pelmora-%s.ctl" % name)),
                  "%s's control channel is pelmora-%s.ctl in the store folder" % (name, name))
        # A fourth start under a name in use (its own settings file and ports).
        code, out = pelmora_env.Instance(first, "c", file="twin").run()
        check(code != 0 and 'another instance named "c" runs on this store' in out,
              "a second instance named c is refused at start (%s: %s)" % (code, out.strip()[-200:]))

        load = pelmora_env.SmtpLoad([instances[n].smtp for n in NAMES], compose, clients=CLIENTS,
                                    per_connection=PER_CONNECTION, login=(LOCAL, PASSWORD))
        time.sleep(LOAD_SECONDS[0])
        mark = len(first.log())
        instances["b"].proc.send_signal(signal.SIGKILL)
        instances["b"].proc.wait(30)
        killed_at = time.monotonic()
        time.sleep(LOAD_SECONDS[1])
        load.stop()
        acked = load.acked
        print("%d messages acknowledged by the three instances" % len(acked), flush=True)
        check(len(acked) >= 20, "the load got messages through (%d)" % len(acked))
        code, out = instances["b"].run("ConnectNow")
        check(code != 0, "ConnectNow with b's settings finds no server after the kill (%d: %s)" %
              (code, out.strip()[:200]))
        took = pelmora_env.wait_for(
            lambda: re.search(r"\[[ac]\] This instance runs the store's jobs", first.log()[mark:]), 20,
            step=0.2)
        check(took is not None, "a or c takes the store's jobs over from the killed b")

        local = {m for m, r in acked.items() if LOCAL in r}
        remote = {m for m, r in acked.items() if REMOTE in r}

        def settled():
            arrived = {m for m, r, _ in arrivals(host) if r == REMOTE}
            box = pelmora_env.header_values(LOCAL, PASSWORD, instances["a"].pop3, b"X-Multi-Id")
            return (box, arrived) if local <= set(box) and remote <= arrived else None
        got = first.wait_delivered(settled, 60, step=0.5)
        box = pelmora_env.header_values(LOCAL, PASSWORD, instances["a"].pop3, b"X-Multi-Id")
        accepted = arrivals(host)
        missing_local = sorted(local - set(box))
        missing_remote = sorted(remote - {m for m, r, _ in accepted if r == REMOTE})
        check(got is not None and not missing_local and not missing_remote,
              "every acknowledged message arrived: %d in the box, %d at the smart host (missing %s, %s)" %
              (len(local), len(remote), missing_local[:5], missing_remote[:5]))
        doubled_local = sorted({m for m in box if box.count(m) > 1})
        check(not doubled_local, "no message is in the box twice (%s)" % doubled_local[:5])
        copies = {}
        for m, r, when in accepted:
            copies.setdefault((m, r), []).append(when)
        doubled = {k: sorted(v) for k, v in copies.items() if len(v) > 1}
        # A copy is let pass only when the first came before the kill: the
        # killed instance may have had the host's 250 and not yet removed
        # the envelope.
        unexplained = sorted(k for k, v in doubled.items() if v[0] > killed_at)
        if doubled:
            print("note: %d message(s) delivered again after the kill cut their delivery short: %s" %
                  (len(doubled) - len(unexplained), sorted(doubled)[:5]), flush=True)
        check(not unexplained and len(doubled) <= 5,
              "no remote recipient got a message twice but for a delivery the kill cut short (%s)" % unexplained[:5])
        log = first.log()
        twice = routed_twice(log)
        check(not twice, "no envelope was routed twice (%s)" % twice[:5])
        disagree = [line for line in log[:mark].splitlines() if "disagrees with the table" in line]
        check(not disagree, "no walk said an index disagrees with its table before the kill (%d: %s)" %
              (len(disagree), disagree[:2]))
        after = log[mark:].splitlines()
        stopped = [line for line in after if "the walk stops there" in line]
        mended = [line for line in after if "; mending it" in line]
        if mended:
            print("note: %d walk(s) met an index the kill left disagreeing and had it mended" % len(mended), flush=True)
        check(not stopped, "no walk stopped at an index the kill left disagreeing (%d: %s)" %
              (len(stopped), stopped[:2]))
        lines = [line for line in log.splitlines() if line.strip()]
        untagged = [line for line in lines if not re.match(r"\S+ \[[abc]\] ", line)]
        check(not untagged, "every log line names its instance (%s)" % untagged[:3])
        for name in NAMES:
            check(re.search(r"\[%s\] Message M[0-9A-F]+: accepted from" % name, log) is not None,
                  "instance %s accepted mail of the load" % name)
    finally:
        if load is not None:
            load.stop()
        for name in NAMES:
            if name == "b" and instances[name].proc is not None and instances[name].proc.poll() is None:
                instances[name].proc.kill()  # the kill did not come: not a clean stop to count
                instances[name].proc.wait()
            elif name != "b":
                codes[name] = instances[name].stop()
    pelmora_env.end_of_instances(build, check, first, host, codes)


if __name__ == "__main__":
    main()
