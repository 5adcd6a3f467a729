"""SIGTERM while a modal sheet of the console is open: pelmora runs with its
console window under a virtual display (Xvfb); real clicks and keys
(xdotool) log the administrator in and open File, New, Domain; SIGTERM to
that pelmora (by its pid) shows the shutdown notice while the engines
stop, ends the sheet's loop, the sheet closes in its own scope, and
pelmora ends with exit code 0 and no sanitizer report in
its output.

Usage: console_quit_e2e.py BUILD_DIR ARTIFACTS (exit 77: a tool is missing)
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_e2e  # noqa: E402
import pelmora_env  # noqa: E402
from console_e2e import check, click_file_menu  # noqa: E402

PASSWORD = "secret"
REPORTS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


def inside(build, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    digest = hashlib.md5(PASSWORD.encode()).hexdigest()
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")],
                                general={"Administrator": digest})
    console = console_e2e.start(build, server)
    out_path = console.out_path
    try:
        origin = console_e2e.frame_origin(console, server)
        if origin is None or not console_e2e.log_in(console, origin, PASSWORD):
            return
        check(click_file_menu(console, origin), "a click opens the administrator's File menu")
        console_e2e.xdotool("key", "Down", "Right", "Return")  # New, then its first item: Domain
        if not check(console.wait_line(lambda l: l == "sheet=New domain") is not None,
                     "File, New, Domain opens its sheet"):
            return
        code = console.stop()
        check(code == 0, "SIGTERM with the sheet open ends pelmora with 0 (got %r)" % (code,))
        lines = console.lines()
        check("sheet closed=New domain" in lines, "the sheet's loop ends and the sheet closes in its own scope")
        check("dialog shown=Stopping" in lines, "the shutdown notice shows while the engines stop")
        text = open(out_path, errors="replace").read()
        found = [r for r in REPORTS if r in text]
        check(not found, "no sanitizer report in pelmora's output" + (" (found: %s)" % ", ".join(found) if found else ""))
    finally:
        code = console.stop()
        if console_e2e.failures:
            text = open(out_path, errors="replace").read() if os.path.exists(out_path) else ""
            print("\n".join(l for l in text.splitlines() if l.startswith("console: "))[-4000:])
            print(text[-6000:])
        server.close()


def main():
    return console_e2e.run(__file__, inside)


if __name__ == "__main__":
    sys.exit(main())
