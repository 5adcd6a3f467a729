"""Prints what python's email package reads in a delivery status notification.

Usage: dsn_report.py FILE
One line per fact: "type", "report-type", "to", "parts" (the content types
of the top-level parts in order), "per-message Reporting-MTA",
then one "recipient" line per block (Final-Recipient|Action|Status|
Diagnostic-Code|Remote-MTA) and "returned" with the Subject of an attached
message, or "returned header" with the Subject of a returned header, when
there is one.
"""
import email
import email.policy
import email.utils
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.compat32)
print("type", msg.get_content_type())
print("report-type", msg.get_param("report-type"))
print("to", email.utils.parseaddr(msg["To"])[1])
print("parts", ",".join(p.get_content_type() for p in msg.get_payload()))
for part in msg.walk():
    ctype = part.get_content_type()
    if ctype == "message/delivery-status":
        blocks = part.get_payload()
        print("per-message", blocks[0]["Reporting-MTA"])
        for block in blocks[1:]:
            print("recipient", "|".join(str(block[name]) for name in
                  ("Final-Recipient", "Action", "Status", "Diagnostic-Code", "Remote-MTA")))
    elif ctype == "message/rfc822":
        inner = part.get_payload()[0]
        print("returned", inner["Subject"])
    elif ctype == "text/rfc822-headers":
        print("returned header", email.message_from_string(part.get_payload())["Subject"])
