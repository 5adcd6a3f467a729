Undelivered Mail Returned to Sender: $SUBJECT$
# Sent when a remote host refuses a message for good. The first line is the
# subject; lines that begin with "#" never reach the message. $COMMENT$
# holds each refused recipient's command and the remote host's reply.
This is the mail server, writing on $DATE$.

Your message could not be delivered to one or more of its recipients:
the receiving mail server refused it. This is a permanent failure: the
server will not try again.

The recipients that refused it:
$ENVELOPE_TO$
What the receiving server answered:
$COMMENT$
The message is attached below.
