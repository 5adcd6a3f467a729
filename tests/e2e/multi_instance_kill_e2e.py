#!/usr/bin/env python3
"""Server instances on one store killed with kill -9 at random moments
under load, twenty times: every acknowledged message is delivered and no
walk over a table stops for good.

Usage: multi_instance_kill_e2e.py BUILD_FOLDER [ROUNDS] [SEED]

Three pelmora processes ("a", "b" and "c": General\\InstanceName) serve one
store folder, each with a settings file and ports of its own, delivering
to a python smart host on 127.0.0.1 (Schedule\\UseAllways 1, the routing
pass every half second). Python clients send numbered messages spread over
the three SMTP ports, each to the local box, to a remote address or to
both (the load of multi_instance_e2e.py). In each of ROUNDS rounds (default 20) the load runs for a random
0.3 to 1.2 s, one instance picked at random is killed with SIGKILL (a
writer cut short between a row and its keys, a commit half done), the load
goes on a moment, and the instance starts again. The load is sized by the
processors the run may use (pelmora_env.processors()). Checked at the end:
  - every acknowledged message is in the local box and at the smart host
    for each remote recipient (copies a kill made the others send again
    are said, not counted as faults), none twice in the box;
  - every walk that met an index disagreeing with its table had it mended
    and went on ("mending it", the index rebuilt), none stopped there for
    good: no "the walk stops there" once the load ended and the mail
    settled;
  - the instances left stop cleanly, and every index of the store passes
    vaultry-cdxcheck.
Every wait is bounded; only processes started here are signalled.
"""
import os
import random
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

from multi_instance_e2e import LOCAL, NAMES, PASSWORD, REMOTE, arrivals, compose, shared_store  # noqa: E402

LOAD_SPAN = (0.3, 1.2)  # seconds of load before the kill
AFTER_KILL = 0.2        # seconds of load after it, on the instances left
STOPPED = "the walk stops there"
MENDING = "disagrees with the table (a writer cut short between a row and its keys, or damage); mending it"


def arrived_remote(host):
    """The X-Multi-Id of each copy the smart host accepted for the remote address."""
    return [m for m, r, _ in arrivals(host) if r == REMOTE]


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 9114)
    clients = max(2, min(6, 2 * pelmora_env.processors()))
    check = pelmora_env.Checks()
    host, first, instances = shared_store(build)
    acked = {}
    number = 0
    codes = {}
    load = None
    try:
        for name in NAMES:
            check(instances[name].start(), "instance %s starts on the shared store" % name)
        for turn in range(rounds):
            load = pelmora_env.SmtpLoad([instances[n].smtp for n in NAMES], compose, clients=clients,
                                        per_connection=3, login=(LOCAL, PASSWORD), first_number=number)
            time.sleep(rng.uniform(*LOAD_SPAN))
            victim = instances[rng.choice(NAMES)]
            victim.proc.send_signal(signal.SIGKILL)
            victim.proc.wait(30)
            time.sleep(AFTER_KILL)
            load.stop()
            number = load.number
            acked.update(load.acked)
            load = None
            check(victim.start(bound=60), "round %d: instance %s starts again after its kill" % (turn + 1, victim.name))
        print("%d rounds, %d messages acknowledged" % (rounds, len(acked)), flush=True)
        check(len(acked) >= rounds, "the load got messages through (%d)" % len(acked))
        local = {m for m, r in acked.items() if LOCAL in r}
        remote = {m for m, r in acked.items() if REMOTE in r}

        def settled():
            box = pelmora_env.header_values(LOCAL, PASSWORD, instances["a"].pop3, b"X-Multi-Id")
            return local <= set(box) and remote <= set(arrived_remote(host))
        got = first.wait_delivered(settled, 120, step=1.0)
        box = pelmora_env.header_values(LOCAL, PASSWORD, instances["a"].pop3, b"X-Multi-Id")
        remote_got = arrived_remote(host)
        missing_local = sorted(local - set(box))
        missing_remote = sorted(remote - set(remote_got))
        check(got and not missing_local and not missing_remote,
              "every acknowledged message arrived: %d in the box, %d at the smart host (missing %d: %s, %d: %s)" %
              (len(local), len(remote), len(missing_local), missing_local[:5], len(missing_remote),
               missing_remote[:5]))
        doubled = sorted({m for m in box if box.count(m) > 1})
        check(not doubled, "no message is in the box twice (%s)" % doubled[:5])
        again = sorted({m for m in remote_got if remote_got.count(m) > 1})
        if again:
            print("note: %d message(s) sent to the smart host again after a kill cut their delivery short" %
                  len(again), flush=True)
        # The mail settled: a pass of each instance walked the queues since.
        mark = len(first.log())
        for name in NAMES:
            instances[name].run("RouteNow")
        time.sleep(1.5)
        log = first.log()
        mended = [line for line in log.splitlines() if MENDING in line]
        stopped = [line for line in log.splitlines() if STOPPED in line]
        print("%d walk(s) met an index a kill left disagreeing and had it mended; %d stopped there" %
              (len(mended), len(stopped)), flush=True)
        check(STOPPED not in log[mark:], "no walk stops at a disagreeing index once the mail settled (%s)" %
              [line for line in log[mark:].splitlines() if STOPPED in line][:2])
        check(len(stopped) <= len(mended), "every walk that stopped at a disagreement had it mended too (%d, %d)" %
              (len(stopped), len(mended)))
    finally:
        if load is not None:
            load.stop()
        for name in NAMES:
            codes[name] = instances[name].stop()
    pelmora_env.end_of_instances(build, check, first, host, codes)


if __name__ == "__main__":
    main()
