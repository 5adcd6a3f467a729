Mailbox Full: $SUBJECT$
# Sent when a message does not fit into the mailbox it is for.
This is the mail server, writing on $DATE$.

The mailbox $ENVELOPE_TO$ is full, so the message from $MAIL_FROM$ could
not be delivered to it.

$COMMENT$
The message is attached below.
