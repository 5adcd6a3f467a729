#!/usr/bin/env python3
"""Big boxes: POP3 and the console's message list on one box of many messages.

Usage: bench/big_box_bench.py BUILD_FOLDER [SIZES] [CHANGED] [FOLDER]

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
Everything it starts ends with it.
"""
import os
import poplib
import subprocess
import sys
import time


def timed(action):
    start = time.monotonic()
    result = action()
    return time.monotonic() - start, result


def pop3_figures(build, size, changed, folder):
    command = [os.path.join(build, "bench", "pop3_bench_server"), "1", str(size), "500", "3600"]
    if folder:
        command.append(folder)
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            sys.exit("the POP3 bench server did not start")
        port = int(line[1])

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


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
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
