#!/usr/bin/env python3
"""scripts/run installs only what the server needs to build and run.

Usage: setup_lists_test.py SOURCE_FOLDER

Reads the package lists of scripts/setup: the list scripts/run installs
holds no mail transport agent, no mail or IMAP server and no test tool or
peer (those are in the test list, which only scripts/test asks for).
"""
import os
import re
import sys

# Mail systems that would replace (and on Debian remove) the machine's own.
MAIL_SYSTEMS = re.compile(r"^(postfix|exim4.*|sendmail.*|opensmtpd|courier-.*|nullmailer|msmtp-mta|ssmtp|"
                          r"dma|dovecot-.*|cyrus-.*|citadel-.*)$")


def array(text, name):
    m = re.search(r"^%s=\((.*?)^\)" % name, text, re.S | re.M)
    if not m:
        raise SystemExit("scripts/setup has no list %s" % name)
    return [w for w in re.sub(r"#[^\n]*", "", m.group(1)).split()]


def main():
    source = sys.argv[1]
    with open(os.path.join(source, "scripts", "setup")) as f:
        setup = f.read()
    run_list = array(setup, "packages")
    test_list = array(setup, "test_packages")
    failures = []
    for p in run_list:
        if MAIL_SYSTEMS.match(p):
            failures.append("scripts/run would install the mail system %s" % p)
        if p in test_list:
            failures.append("%s is in both lists" % p)
    for p in ("postfix", "dovecot-core", "dnsmasq-base", "python3-dbf", "libdbd-xbase-perl", "swaks"):
        if p in run_list:
            failures.append("the test tool %s is in scripts/run's list" % p)
    with open(os.path.join(source, "scripts", "run")) as f:
        run = f.read()
    with open(os.path.join(source, "scripts", "test")) as f:
        test = f.read()
    if not re.search(r"^scripts/setup$", run, re.M):
        failures.append("scripts/run does not call scripts/setup without --test")
    if "scripts/setup --test" not in test:
        failures.append("scripts/test does not ask scripts/setup for the test packages")
    for f in failures:
        print("FAIL " + f)
    print("ok   %d packages for scripts/run, %d more for scripts/test" % (len(run_list), len(test_list)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
