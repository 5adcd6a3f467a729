#!/usr/bin/env python3
"""Cross-checks the store's MIME code against python's email package.

1. Messages shaped like real-world mail (multipart/alternative, nested
   message/rfc822, non-ASCII headers and parts, single-part base64) are
   built with email, written to files, and parsed by `vaultry-mime parse`;
   its entity tree and decoded contents must match what email finds.
2. `vaultry-mime build` writes a multipart message with attachments in each
   encoding and a signature; email must parse it without defects and decode
   every part to the data that went in.

Usage: mime_crosscheck.py PATH-TO-vaultry-mime
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import email
import email.policy
import os
import re
import subprocess
import sys
import tempfile
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

TOOL = sys.argv[1] if len(sys.argv) > 1 else "vaultry-mime"
RESULTS = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    if condition:
        RESULTS["passed"] += 1
    else:
        RESULTS["failed"] += 1
        print(f"FAIL {name}: {detail}")


def binary_data():
    return bytes(((i * 37 + 11) & 0xFF) for i in range(1000))


# ---------------------------------------------------------------- messages


def alternative_message():
    msg = EmailMessage()
    msg["From"] = "Jörg Müller <joerg@example.test>"
    msg["To"] = "team@example.test"
    msg["Subject"] = "Grüße aus Köln – ein längerer Betreff, der gefaltet werden muss"
    msg.set_content("Hallo Welt,\nGrüße aus Köln.\n" * 3, cte="quoted-printable")
    msg.add_alternative("<p>Hallo <b>Welt</b></p>\n", subtype="html")
    return msg


def nested_rfc822_message():
    inner = EmailMessage()
    inner["From"] = "inner@example.test"
    inner["Subject"] = "the forwarded one"
    inner.set_content("inner body\n")
    outer = MIMEMultipart("mixed", boundary="=_outer:(odd) 'chars'?")
    outer["From"] = "outer@example.test"
    outer["Subject"] = "=?utf-8?q?Weitergeleitet=3A_Gr=C3=BC=C3=9Fe?="
    outer.attach(MIMEText("see the forwarded message\n", "plain", "us-ascii"))
    outer.attach(MIMEMessage(inner))
    attachment = MIMEApplication(binary_data(), "octet-stream")
    attachment.add_header("Content-Disposition", "attachment", filename="data.bin")
    outer.attach(attachment)
    return outer


def mixed_with_alternative_message():
    msg = EmailMessage()
    msg["From"] = "a@example.test"
    msg["Subject"] = "mixed"
    msg.set_content("plain part\n")
    msg.add_alternative("<i>html part</i>\n", subtype="html")
    msg.add_attachment(binary_data()[:300], maintype="image", subtype="png", filename="pic.png")
    msg.add_attachment("notes with ünïcödé\n", subtype="plain", filename="notes.txt")
    return msg


def single_part_base64_message():
    msg = EmailMessage()
    msg["From"] = "b@example.test"
    msg["Subject"] = "single"
    msg.set_content("ein einziger Teil – base64\n" * 10, cte="base64")
    return msg


MESSAGES = {
    "alternative": alternative_message,
    "nested-rfc822": nested_rfc822_message,
    "mixed-alternative": mixed_with_alternative_message,
    "single-base64": single_part_base64_message,
}

ENCODINGS = {"7bit": 1, "base64": 2, "quoted-printable": 3, "8bit": 4, "binary": 5}


def expected_tree(part, depth, out):
    """Entities as the store sees them: multipart parts are split, message
    parts are leaves whose content is the embedded message."""
    if part.get_content_maintype() == "multipart":
        for sub in part.get_payload():
            out.append((depth, sub))
            expected_tree(sub, depth + 1, out)
    return out


def run_parse(folder, path, fields=()):
    args = [TOOL, "parse", folder, path]
    for field in fields:
        args += ["--field", field]
    output = subprocess.run(args, check=True, capture_output=True).stdout.decode("latin-1")
    entities, found_fields, result = [], {}, None
    for line in output.splitlines():
        if line.startswith("RESULT "):
            result = int(line.split()[1])
        elif line.startswith("ENTITY "):
            _, depth, ctype, code, filename, content = line.split(" ")
            entities.append((int(depth), ctype, int(code),
                             None if filename == "-" else bytes.fromhex(filename).decode("latin-1"),
                             None if content == "-" else (b"" if content == "=" else bytes.fromhex(content))))
        elif line.startswith("FIELD "):
            name, _, value = line[6:].partition(" ")
            found_fields[name] = value
    return result, entities, found_fields


def unfolded(raw):
    return re.sub(r"\r?\n", "", raw).strip()


def check_parsed(name, msg, folder):
    data = msg.as_bytes(policy=email.policy.SMTP)
    path = os.path.join(folder, name + ".eml")
    with open(path, "wb") as f:
        f.write(data)
    reparsed = email.message_from_bytes(data, policy=email.policy.compat32)
    result, entities, fields = run_parse(folder, path, ["Subject:", "From:"])
    check(name + " result", result == 0, f"got {result}")
    for field in ("Subject", "From"):
        want = unfolded(reparsed[field])
        check(f"{name} field {field}", fields.get(field + ":") == want,
              f"got {fields.get(field + ':')!r}, want {want!r}")
    if reparsed.get_content_maintype() != "multipart":
        want = reparsed.get_payload(decode=True)
        check(name + " single entity", len(entities) == 1 and entities[0][4] == want,
              f"got {entities!r}, want {want!r}")
        return
    expected = expected_tree(reparsed, 0, [])
    check(name + " entity count", len(entities) == len(expected),
          f"got {len(entities)}, want {len(expected)}")
    for (depth, ctype, code, filename, content), (want_depth, part) in zip(entities, expected):
        label = f"{name} {part.get_content_type()} at depth {want_depth}"
        check(label + " depth", depth == want_depth, f"got {depth}")
        check(label + " type", ctype == part.get_content_type(), f"got {ctype}")
        cte = (part.get("Content-Transfer-Encoding") or "7bit").lower()
        check(label + " encoding", code == ENCODINGS.get(cte, 1), f"got {code} for {cte}")
        check(label + " filename", filename == part.get_filename(), f"got {filename!r}, want {part.get_filename()!r}")
        if part.get_content_maintype() == "multipart":
            continue
        if part.get_content_maintype() == "message":
            inner_want = part.get_payload(0)
            inner_got = email.message_from_bytes(content, policy=email.policy.compat32)
            check(label + " embedded subject", inner_got["Subject"] == inner_want["Subject"],
                  f"got {inner_got['Subject']!r}")
            check(label + " embedded body", inner_got.get_payload(decode=True) == inner_want.get_payload(decode=True),
                  f"got {inner_got.get_payload(decode=True)!r}")
            continue
        want = part.get_payload(decode=True)
        check(label + " content", content == want, f"got {content!r}, want {want!r}")


# ---------------------------------------------------------------- built by us


def check_built(folder):
    path = os.path.join(folder, "built.eml")
    subprocess.run([TOOL, "build", folder, path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    check("built: CR LF line ends only", b"\n" not in data.replace(b"\r\n", b""), "bare LF found")
    msg = email.message_from_bytes(data, policy=email.policy.default)
    check("built: MIME-Version", msg["MIME-Version"] == "1.0", f"got {msg['MIME-Version']!r}")
    check("built: multipart/mixed", msg.get_content_type() == "multipart/mixed", msg.get_content_type())
    defects = list(msg.defects) + [d for part in msg.walk() for d in part.defects]
    check("built: no defects", not defects, repr(defects))
    parts = msg.get_payload()
    latin = ("Grüße aus Köln = schön\r\n" * 40).encode("latin-1")
    want = [
        ("text/plain", None, b"Main text line one.\r\nLine two.\r\n"),
        ("application/octet-stream", 'my "data".bin', binary_data()),
        ("text/plain", "latin.txt", latin),
        ("application/octet-stream", "notes.txt", b"uuencoded content\r\nsecond line\r\n"),
        ("text/plain", None, "acht Bit: äöü\r\n".encode("latin-1")),
        ("text/plain", None, b"-- \r\nsigned\r\n"),
    ]
    check("built: part count", len(parts) == len(want), f"got {len(parts)}")
    for i, (part, (ctype, filename, content)) in enumerate(zip(parts, want)):
        label = f"built part {i} {ctype}"
        check(label + " type", part.get_content_type() == ctype, part.get_content_type())
        check(label + " filename", part.get_filename() == filename, f"got {part.get_filename()!r}")
        got = part.get_payload(decode=True)
        check(label + " content", got == content, f"got {got!r}")
    check("built: description kept", parts[2]["Content-Description"] == "latin text",
          repr(parts[2]["Content-Description"]))
    check("built: display name with quotes", msg["From"].addresses[0].display_name == 'Cross "Check"',
          repr(msg["From"].addresses[0].display_name))


def main():
    with tempfile.TemporaryDirectory() as folder:
        for name, make in MESSAGES.items():
            try:
                check_parsed(name, make(), folder)
            except Exception as error:  # a crash of the tool is a failure too
                check(name, False, repr(error))
        try:
            check_built(folder)
        except Exception as error:
            check("built", False, repr(error))
    print(f"{RESULTS['passed']} passed, {RESULTS['failed']} failed")
    return 1 if RESULTS["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
