#!/usr/bin/env python3
"""Big boxes: POP3 and the console's message list on one box of many messages.

Usage: bench/big_box_bench.py BUILD_FOLDER [SIZES] [CHANGED] [FOLDER]
       bench/big_box_bench.py BUILD_FOLDER --logins RUNS [SIZES] [FOLDER]

BUILD_FOLDER holds a build made with the benchmarks, e.g.
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF
  cmake --build build/bench --target pop3_bench_server message_view_bench

For each box size of SIZES (default 10000,100000) it fills one user box of
that many messages of about 500 bytes (bench/pop3_bench_server, without
syncs: the fill is not measured) and times, with poplib on 127.0.0.1:
  - the login (PASS: the box's listing is loaded and claimed);
  - QUIT after reading CHANGED messages (default 100; they are marked read);
  - QUIT after deleting CHANGED messages;
  - QUIT after deleting every message left.
Then bench/message_view_bench times the console's message list on a box
of the same size: listing it, deleting CHANGED rows, moving CHANGED rows
to another box, deleting every row left. The stores live under FOLDER
(default: the system's temporary folder). A QUIT or a command whose time
grows with the box and not with what changed shows in the figures.

With --logins, for each box size, our bench server and a private Dovecot
(bench/peers.py) serving a Maildir of as many messages of the same size
run side by side; after one untimed login on each (Dovecot builds its
index then), RUNS logins alternate between them, each timing PASS, the
first STAT (our listing is made there), LIST, UIDL and QUIT, and the
whole of login, STAT and QUIT (a new connection's USER, PASS, STAT and
QUIT); the medians and the ratios (Dovecot's time over ours: above 1,
ours is faster) are printed. Then, for each side, the sync calls of one
more such session (perf's syscall tracepoints, else strace: it changes
nothing, so it should make none), and our server's resident memory
before its first login, after it and after all the runs.
POP3_BENCH_STORE (see pop3_bench_server.cpp) serves a store kept from an
earlier run instead of filling one (a box of 100,000 takes minutes to
fill); it must hold the box of the size given.
Everything it starts ends with it.
"""
import os
import poplib
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def timed(action):
    start = time.monotonic()
    result = action()
    return time.monotonic() - start, result


def pop3_figures(build, size, changed, folder):
    server, port = start_bench_server(build, size, folder)
    try:

        def login():
            pop = poplib.POP3("127.0.0.1", port, timeout=3600)
            pop.user("user0@example.test")
            seconds, _ = timed(lambda: pop.pass_("secret"))
            return pop, seconds

        figures = {}
        pop, figures["login"] = login()
        count = pop.stat()[0]
        step = max(1, count // changed)
        for n in range(1, count + 1, step)[:changed]:
            pop.retr(n)
        figures["quit after reading %d" % changed], _ = timed(pop.quit)

        pop, _ = login()
        count = pop.stat()[0]
        for n in range(1, count + 1, step)[:changed]:
            pop.dele(n)
        figures["quit after deleting %d" % changed], _ = timed(pop.quit)

        pop, figures["login after"] = login()
        left = pop.stat()[0]
        for n in range(1, left + 1):
            pop.dele(n)
        figures["quit after deleting all %d" % left], _ = timed(pop.quit)
        pop, _ = login()
        if pop.stat()[0] != 0:
            sys.exit("messages were left after deleting all")
        pop.quit()
        return figures
    finally:
        server.stdin.close()
        server.wait(timeout=600)


def start_bench_server(build, size, folder):
    command = [os.path.join(build, "bench", "pop3_bench_server"), "1", str(size), "500", "3600"]
    if folder:
        command.append(folder)
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().split()
    if len(line) != 2 or line[0] != "PORT":
        server.stdin.close()
        server.wait(timeout=600)
        sys.exit("the POP3 bench server did not start")
    return server, int(line[1])


def fill_maildir(home, size):
    """`size` messages of about 500 bytes in home/Maildir/cur, owned by the
    user Dovecot serves them as."""
    body = ".a line that begins with a dot\r\n" + ("x" * 70 + "\r\n") * 7
    maildir = os.path.join(home, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    now = int(time.time())
    for m in range(size):
        text = ("From: bench@example.org\r\nTo: user0@example.test\r\nSubject: message %d\r\n\r\n%s"
                % (m, body)).encode()
        name = "%d.M%dP1.bench,S=%d:2," % (now, m, len(text))
        with open(os.path.join(maildir, "cur", name), "wb") as f:
            f.write(text)
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            shutil.chown(os.path.join(root, name), "mail", "mail")
    shutil.chown(home, "mail", "mail")


def one_login(port, user, password):
    """Seconds of the login (connection, greeting, USER and PASS), of PASS,
    of the first STAT, LIST, UIDL and QUIT, and the STAT's count."""
    start = time.monotonic()
    pop = poplib.POP3("127.0.0.1", port, timeout=3600)
    pop.user(user)
    passed, _ = timed(lambda: pop.pass_(password))
    login = time.monotonic() - start
    stated, (count, _) = timed(pop.stat)
    listed, _ = timed(pop.list)
    uidls, _ = timed(pop.uidl)
    quitted, _ = timed(pop.quit)
    return {"PASS": passed, "first STAT": stated, "LIST": listed, "UIDL": uidls, "QUIT": quitted,
            "login+STAT+QUIT": login + stated + quitted}, count


def read_only_session(port, user, password):
    pop = poplib.POP3("127.0.0.1", port, timeout=3600)
    pop.user(user)
    pop.pass_(password)
    pop.stat()
    pop.list()
    pop.uidl()
    pop.quit()


def resident_mb(pid):
    import pelmora_env  # noqa: E402 (tests/e2e)
    return pelmora_env.resident_kb(pid) / 1024.0


def login_figures(build, size, runs, folder):
    import peers  # noqa: E402 (beside this file)
    server, port = start_bench_server(build, size, folder)
    dovecot = peers.Dovecot("pop3")
    try:
        fill_maildir(os.path.join(dovecot.root, "mail", "user0"), size)
        if not dovecot.start():
            sys.exit("Dovecot did not start")
        names = ("PASS", "first STAT", "LIST", "UIDL", "QUIT", "login+STAT+QUIT")
        ours = {name: [] for name in names}
        theirs = {name: [] for name in names}
        memory = [resident_mb(server.pid)]
        first = one_login(port, "user0@example.test", "secret"), one_login(dovecot.port, "user0", "pass")
        memory.append(resident_mb(server.pid))
        if first[0][1] != size or first[1][1] != size:
            sys.exit("the boxes hold %d and %d messages, not %d" % (first[0][1], first[1][1], size))
        for _ in range(runs):
            for figures, args in ((ours, (port, "user0@example.test", "secret")), (theirs, (dovecot.port, "user0", "pass"))):
                times, _ = one_login(*args)
                for name in names:
                    figures[name].append(times[name])
        memory.append(resident_mb(server.pid))
        syncs = []
        for pid, args in ((server.pid, (port, "user0@example.test", "secret")),
                          (dovecot.pid(), (dovecot.port, "user0", "pass"))):
            try:
                _, count, _ = peers.count_syncs(pid, lambda: read_only_session(*args))
            except Exception as e:  # noqa: BLE001 (a count that cannot be taken is said)
                count = "not counted (%s)" % e
            syncs.append(count)
        print("POP3 logins on a box of %d, %d runs (first, untimed: ours %.3f s, Dovecot %.3f s):"
              % (size, runs, first[0][0]["login+STAT+QUIT"], first[1][0]["login+STAT+QUIT"]))
        for name in names:
            a, b = statistics.median(ours[name]), statistics.median(theirs[name])
            print("  %-16s ours %.4f s, Dovecot %.4f s, ratio %.2f; runs %s | %s" % (
                name, a, b, b / a if a else float("inf"), ", ".join("%.4f" % v for v in ours[name]),
                ", ".join("%.4f" % v for v in theirs[name])))
        print("  sync calls of a session that lists the box and quits: ours %s, Dovecot %s" % tuple(syncs))
        print("  our server's memory: %.1f MB before the first login, %.1f MB after it, %.1f MB after the runs"
              % tuple(memory))
        sys.stdout.flush()
    finally:
        dovecot.close()
        server.stdin.close()
        server.wait(timeout=600)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "--logins":
        runs = int(sys.argv[3])
        sizes = [int(n) for n in sys.argv[4].split(",")] if len(sys.argv) > 4 else [10000, 100000]
        folder = sys.argv[5] if len(sys.argv) > 5 else ""
        for size in sizes:
            login_figures(build, size, runs, folder)
        return
    sizes = [int(n) for n in sys.argv[2].split(",")] if len(sys.argv) > 2 else [10000, 100000]
    changed = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    folder = sys.argv[4] if len(sys.argv) > 4 else ""
    for size in sizes:
        figures = pop3_figures(build, size, changed, folder)
        print("POP3, box of %d: %s" % (size, "; ".join("%s %.3f s" % (k, v) for k, v in figures.items())))
        sys.stdout.flush()
        command = [os.path.join(build, "bench", "message_view_bench"), str(size), str(changed)]
        if folder:
            command.append(folder)
        view = subprocess.run(command, stdout=subprocess.PIPE, text=True, timeout=7200)
        print("console: " + view.stdout.strip())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
