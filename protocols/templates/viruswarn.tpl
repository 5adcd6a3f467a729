Virus Warning: $SUBJECT$
# Sent when the virus scanner finds a message infected.
This is the mail server, writing on $DATE$.

The message from $MAIL_FROM$ with the subject "$SUBJECT$" was found to be
infected and was not delivered.

$COMMENT$
