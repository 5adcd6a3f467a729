"""Prints what python's email package reads in a stored digest issue.

Usage: digest_report.py FILE
One line per fact: "type", "from", "to", "subject", "auto-submitted",
"parts" (the content types of the top-level parts in order), "defects"
(how many the parser found), then "text" and the decoded text of the first
text/plain part, each of its lines prefixed with "| " (line ends dropped).
"""
import email
import email.policy
import email.utils
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.compat32)
print("type", msg.get_content_type())
print("from", email.utils.parseaddr(msg["From"])[1])
print("to", email.utils.parseaddr(msg["To"])[1])
print("subject", msg["Subject"])
print("auto-submitted", msg["Auto-Submitted"])
parts = msg.get_payload() if msg.is_multipart() else [msg]
print("parts", ",".join(p.get_content_type() for p in parts))
print("defects", sum(len(p.defects) for p in msg.walk()))
for part in msg.walk():
    if part.get_content_type() == "text/plain":
        print("text")
        text = part.get_payload(decode=True).decode("utf-8", "replace")
        for line in text.splitlines():
            print("|", line)
        break
