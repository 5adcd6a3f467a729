Undeliverable Mail: $SUBJECT$
# Sent when a message names a mailbox that this server does not have.
This is the mail server, writing on $DATE$.

There is no mailbox $ENVELOPE_TO$ here, so the message from $MAIL_FROM$
could not be delivered.

$COMMENT$
The message is attached below.
