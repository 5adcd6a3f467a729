#!/usr/bin/env python3
"""The README's first examples, run as they are written.

Usage: readme_e2e.py BUILD_FOLDER [README]

The README tells a new user to send with swaks and fetch with curl by POP3
and IMAP, on the ports and the demo box scripts/run sets up (SMTP
127.0.0.1:2525, POP3 2110, IMAP 2143, demo@example.test with password
demo). This run sets pelmora up the same way, in a network namespace of
its own so that those fixed ports are its alone (without root, in a user
namespace whose root it is), takes the example command lines out of the
README and runs each as written: swaks sends, curl fetches the message by
POP3 within a couple of seconds, and the IMAP example prints it too.
Every wait is bounded; only processes started here are signalled.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmora_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def examples(readme):
    """The indented command lines of the README's first section: swaks and
    curl, in order."""
    with open(readme) as f:
        text = f.read()
    first = text.split("\n## ", 1)[0]
    return [line.strip() for line in first.splitlines()
            if re.match(r"^    (swaks|curl) ", line)]


def run(command):
    return subprocess.run(["sh", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=60)


def main():
    build = os.path.abspath(sys.argv[1])
    readme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "..", "README.md")
    pelmora_env.in_namespaces(os.path.abspath(__file__), ["--net"],
                              "the README's examples use the fixed ports 25, 110 and 143")
    check = pelmora_env.Checks()
    lines = examples(readme)
    swaks = [line for line in lines if line.startswith("swaks")]
    pop3 = [line for line in lines if "pop3://" in line]
    imap = [line for line in lines if "imap://" in line]
    check(len(swaks) == 1 and len(pop3) == 1 and len(imap) == 1, "the README shows one example of each: %s" % lines)
    if check.failures:
        return 1

    # The setup of scripts/run: its ports, domain and demo box.
    server = pelmora_env.Server(build, boxes=[("example.test", "demo", "demo")], imap=True, smtp_port=2525,
                                extra={"Schedule": {"UseAllways": 1}})
    with open(server.registry) as f:
        text = f.read()
    text = text.replace('"Port"=dword:%08x' % server.pop3, '"Port"=dword:%08x' % 2110)
    text = text.replace('"Port"=dword:%08x' % server.imap, '"Port"=dword:%08x' % 2143)
    with open(server.registry, "w") as f:
        f.write(text)
    server.pop3, server.imap = 2110, 2143
    try:
        check(server.start(), "pelmora serves 2525, 2110 and 2143 as scripts/run sets it up")
        sent = run(swaks[0])
        check(sent.returncode == 0, "%s: sends (%s)" % (swaks[0], sent.stdout.strip()[-200:]))
        subject = re.search(r"Subject: (.*)", sent.stdout)
        subject = subject.group(1).strip() if subject else "test"
        began = pelmora_env.quiet_seconds()
        def fetch():
            out = run(pop3[0]).stdout
            return out if subject in out else None
        fetched = pelmora_env.wait_for(fetch, 10, 0.2)
        took = pelmora_env.quiet_seconds() - began
        check(bool(fetched), "%s: prints the message swaks sent" % pop3[0])
        check(took < 3, "the message is in the box within about a second (%.1f s)" % took)
        shown = run(imap[0])
        check(shown.returncode == 0 and subject in shown.stdout,
              "%s: prints the message too (%r)" % (imap[0], shown.stdout[:200]))
    finally:
        log = server.log()
        code = server.close()
    pelmora_env.finish(check, code, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
