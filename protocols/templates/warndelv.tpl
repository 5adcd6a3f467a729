Delayed Mail (still being retried): $SUBJECT$
# Sent while a message waits for another delivery attempt.
This is the mail server, writing on $DATE$.

Your message to the recipients below has not been delivered yet:
$ENVELOPE_TO$
$COMMENT$
This is a warning only: the server will go on trying, and you need not
send the message again.
