Undelivered Mail Returned to Sender: $SUBJECT$
# Sent when a message could not be delivered in the time the server allows.
# $COMMENT$ holds the reason, and the last reply of the remote host when
# there was one.
This is the mail server, writing on $DATE$.

Your message to the recipients below could not be delivered:
$ENVELOPE_TO$
$COMMENT$
The server has given up and will not try again. The message is attached
below.
