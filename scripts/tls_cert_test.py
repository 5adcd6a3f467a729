#!/usr/bin/env python3
"""scripts/tls_cert makes the certificate scripts/run serves TLS with, and
makes it again whenever it cannot be read.

Usage: tls_cert_test.py SOURCE_FOLDER

In a temporary folder: the first run makes a pair that reads and matches;
a second run keeps it byte for byte; a certificate emptied (what a power
cut during its first making left), cut short or replaced by another key's,
and a key removed, are each made anew into a readable pair; no file under
a new name is left behind.
"""
import os
import subprocess
import sys
import tempfile


def main():
    script = os.path.join(sys.argv[1], "scripts", "tls_cert")
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    def run(folder):
        return subprocess.run([script, folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=120)

    def pair_reads(folder):
        cert = subprocess.run(["openssl", "x509", "-in", os.path.join(folder, "cert.pem"), "-noout", "-pubkey"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        key = subprocess.run(["openssl", "pkey", "-in", os.path.join(folder, "key.pem"), "-pubout"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return cert.returncode == 0 and key.returncode == 0 and cert.stdout and cert.stdout == key.stdout

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    with tempfile.TemporaryDirectory() as top:
        tls = os.path.join(top, "tls")
        made = run(tls)
        check(made.returncode == 0 and "Made" in made.stdout and pair_reads(tls),
              "the first run makes a pair that reads (%r)" % made.stdout.strip())
        before = read(os.path.join(tls, "cert.pem"))
        again = run(tls)
        check(again.returncode == 0 and again.stdout == "" and read(os.path.join(tls, "cert.pem")) == before,
              "a readable pair is kept as it is")
        other = os.path.join(top, "other")
        run(other)

        def emptied():
            open(os.path.join(tls, "cert.pem"), "wb").close()

        def cut():
            with open(os.path.join(tls, "cert.pem"), "r+b") as f:
                f.truncate(len(before) // 2)

        def foreign():
            with open(os.path.join(tls, "cert.pem"), "wb") as f:
                f.write(read(os.path.join(other, "cert.pem")))

        def keyless():
            os.remove(os.path.join(tls, "key.pem"))

        for name, damage in [("an empty certificate", emptied), ("a certificate cut short", cut),
                             ("another key's certificate", foreign), ("a missing key", keyless)]:
            damage()
            remade = run(tls)
            check(remade.returncode == 0 and "Made" in remade.stdout and pair_reads(tls),
                  "%s is made anew into a readable pair" % name)
        left = sorted(n for n in os.listdir(tls) if n not in ("cert.pem", "key.pem"))
        check(not left, "nothing left under another name (%s)" % left)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
