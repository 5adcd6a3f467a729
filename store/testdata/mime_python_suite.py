#!/usr/bin/env python3
"""Reads the test messages of python's own email test suite with both
parsers: the store's (`vaultry-mime parse`) and python's email package.

The messages (msg_*.txt of test_email/data, Debian package
libpython3.11-testsuite) are found at run time. Each is given CR LF line
ends, as it would arrive by SMTP. For each, the part trees are compared:
part count, content types, decoded lengths and file names. Multipart parts
are split, message/* parts are leaves (the store does not look inside an
attached message), as in mime_crosscheck.py.

A message whose trees differ must be listed in KNOWN with the reason the
store's reading stands; any other difference fails, and so does a listed
message that now agrees (the list must stay true).

Usage: mime_python_suite.py PATH-TO-vaultry-mime
Prints one line per message, then "N passed, N failed".
"""
import email
import email.policy
import glob
import os
import subprocess
import sys
import sysconfig
import tempfile

TOOL = sys.argv[1] if len(sys.argv) > 1 else "vaultry-mime"

# Messages where the store reads differently from python's email package,
# and why the store's reading stands.
DAMAGED = ("a multipart that cannot be split ({}) is one text/plain entity, so that its text is found as the "
           "body text and shown; python reads the same text but keeps the declared multipart type on it")
KNOWN = {
    "msg_17.txt": DAMAGED.format("its boundary never comes"),
    "msg_25.txt": DAMAGED.format("its boundary parameter is cut off"),
    "msg_31.txt": DAMAGED.format("its delimiters are not its boundary"),
    "msg_41.txt": DAMAGED.format("no boundary parameter"),
    "msg_37.txt": ("an empty part between two delimiters is a part (a body part may be empty and have no "
                   "header); python drops the four empty parts"),
}


def data_folder():
    candidates = [os.path.join(sysconfig.get_paths()["stdlib"], "test", "test_email", "data")]
    candidates += sorted(glob.glob("/usr/lib/python3*/test/test_email/data"), reverse=True)
    for folder in candidates:
        if glob.glob(os.path.join(folder, "msg_*.txt")):
            return folder
    return None


def python_tree(msg):
    """(type, decoded length or None, file name) per part, depth first."""
    def leaf(part):
        ctype = part.get_content_type()
        length = None
        if part.get_content_maintype() not in ("multipart", "message"):
            payload = part.get_payload(decode=True)
            length = len(payload) if payload is not None else 0
        return (ctype, length, part.get_filename())

    if not msg.is_multipart() or msg.get_content_maintype() != "multipart":
        return [leaf(msg)]
    out = []

    def walk(part):
        for sub in part.get_payload():
            out.append(leaf(sub))
            if sub.get_content_maintype() == "multipart" and sub.is_multipart():
                walk(sub)
    walk(msg)
    return out


def store_tree(folder, path):
    output = subprocess.run([TOOL, "parse", folder, path], check=True, capture_output=True).stdout.decode("latin-1")
    out = []
    for line in output.splitlines():
        if not line.startswith("ENTITY "):
            continue
        _, depth, ctype, code, filename, content = line.split(" ")
        if content == "-":
            length = None
        elif content.startswith("ERROR"):
            length = content
        else:
            length = 0 if content == "=" else len(bytes.fromhex(content))
        name = None if filename == "-" else bytes.fromhex(filename)
        out.append((ctype, length, name))
    return out


def same_name(ours, theirs):
    if ours is None or theirs is None:
        return ours is None and theirs is None
    for charset in ("utf-8", "latin-1"):
        try:
            if theirs.encode(charset) == ours:
                return True
        except UnicodeEncodeError:
            pass
    return False


def compare(ours, theirs):
    """The differences, as text; empty when the trees agree."""
    if len(ours) != len(theirs):
        return [f"{len(ours)} parts, python {len(theirs)}"]
    problems = []
    for i, ((otype, olen, oname), (ttype, tlen, tname)) in enumerate(zip(ours, theirs)):
        if otype != ttype:
            problems.append(f"part {i}: type {otype}, python {ttype}")
        if ttype.split("/")[0] not in ("multipart", "message") and olen != tlen:
            problems.append(f"part {i}: {olen} bytes, python {tlen}")
        if not same_name(oname, tname):
            problems.append(f"part {i}: file name {oname!r}, python {tname!r}")
    return problems


def main():
    folder = data_folder()
    if folder is None:
        print("python's email test messages are missing (Debian package libpython3.11-testsuite)")
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        for path in sorted(glob.glob(os.path.join(folder, "msg_*.txt"))):
            name = os.path.basename(path)
            with open(path, "rb") as f:
                raw = f.read()
            data = raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            copy = os.path.join(work, name)
            with open(copy, "wb") as f:
                f.write(data)
            theirs = python_tree(email.message_from_bytes(data, policy=email.policy.compat32))
            try:
                ours = store_tree(work, copy)
                problems = compare(ours, theirs)
            except subprocess.CalledProcessError as error:
                problems = [f"vaultry-mime failed: {error.returncode}"]
            if name in KNOWN:
                if problems:
                    passed += 1
                    print(f"KNOWN {name}: {'; '.join(problems)} -- {KNOWN[name]}")
                else:
                    failed += 1
                    print(f"FAIL {name}: listed as different, but both now agree")
            elif problems:
                failed += 1
                print(f"FAIL {name}: {'; '.join(problems)}")
            else:
                passed += 1
                print(f"same {name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
