"""Cross-check of the IMAP parser's part tree against python's email
package: every message file here (and, when installed, the messages of
python's own email test suite) is read by `imap-mime` and by email; the
trees must agree on types, children and, for every leaf, on the exact
bytes of its data and its line count.

Usage: mime_crosscheck.py IMAP_MIME_TOOL
"""
import email
import email.policy
import glob
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Messages of python's suite built around python's own recovery from
# broken structure, where another reading is as good: a nested multipart
# that reuses its parent's boundary (15), and boundary lines of the outer
# multiparts standing inside a text part (38, 39).
KNOWN_OTHER_READINGS = {"msg_15.txt", "msg_38.txt", "msg_39.txt"}


def lines_of(data):
    if not data:
        return 0
    return data.count(b"\n") + (0 if data.endswith(b"\n") else 1)


def tool_parts(tool, path):
    out = subprocess.run([tool, path], stdout=subprocess.PIPE, check=False).stdout.decode("latin-1")
    parts = {}
    for line in out.splitlines():
        f = line.split(" ")
        if f[0] == "PART":
            p = "" if f[1] == "-" else f[1]
            parts[p] = {"type": f[2], "data": int(f[3]), "end": int(f[4]), "lines": int(f[5]), "children": int(f[6])}
    return parts


def check_file(tool, path, problems):
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    ours = tool_parts(tool, path)

    def walk(m, p, mime):
        mine = ours.get(p)
        if mine is None:
            problems.append("%s: part %r missing" % (path, p))
            return
        ctype = m.get_content_type() if (mime or m.get("Content-Type")) else "text/plain"
        if mine["type"] != ctype:
            problems.append("%s: part %r type %s, email says %s" % (path, p, mine["type"], ctype))
            return
        if mine["type"].startswith("multipart/") and mine["children"] == 0 and \
                (not m.is_multipart() or not m.get_payload()):
            return  # no part at all: described as one empty text part
        if ctype.startswith("message/") and ctype != "message/rfc822":
            return  # only message/rfc822 is opened (python opens every message/*)
        if m.is_multipart() and ctype != "message/rfc822":
            kids = m.get_payload()
            if mine["children"] != len(kids):
                problems.append("%s: part %r has %d children, email says %d" % (path, p, mine["children"], len(kids)))
                return
            for i, kid in enumerate(kids):
                walk(kid, (p + "." if p else "") + str(i + 1), True)
            return
        if ctype == "message/rfc822" and isinstance(m.get_payload(), list) and m.get_payload():
            walk(m.get_payload()[0], (p if p else "1") + ".M", False)
            return
        payload = m.get_payload()
        if isinstance(payload, list):
            return
        want = payload.encode("ascii", "surrogateescape")
        got = raw[mine["data"]:mine["end"]]
        if got != want:
            problems.append("%s: part %r data differs: ours %r..., email %r..." % (path, p, got[:40], want[:40]))
        elif mine["lines"] != lines_of(want):
            problems.append("%s: part %r has %d lines, email's data %d" % (path, p, mine["lines"], lines_of(want)))

    walk(msg, "", bool(msg.get("MIME-Version")))


def main():
    tool = sys.argv[1]
    files = sorted(glob.glob(os.path.join(HERE, "*.eml")))
    suite = sorted(glob.glob("/usr/lib/python3*/test/test_email/data/msg_*.txt"))
    problems = []
    suite = [s for s in suite if os.path.basename(s) not in KNOWN_OTHER_READINGS]
    for path in files + suite:
        check_file(tool, path, problems)
    for p in problems:
        print("FAIL " + p)
    total = len(files) + len(suite)
    print("checked %d files (%d of python's email test suite)" % (total, len(suite)))
    print("%d passed, %d failed" % (total - len({p.split(':')[0] for p in problems}), len({p.split(':')[0] for p in problems})))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
