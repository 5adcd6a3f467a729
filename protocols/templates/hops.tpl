Mail Loop Detected: $SUBJECT$
# Sent when a message has passed through too many mail servers.
This is the mail server, writing on $DATE$.

The message from $MAIL_FROM$ to $ENVELOPE_TO$ has passed through too many
mail servers and seems to be going round in a loop. It was not delivered.

$COMMENT$
The message is attached below.
