Your message to $LIST_ADDRESS$ was not posted: $SUBJECT$
# Sent to the sender when a mailing list refuses a message: too large, from
# someone who may not post to the list, or with attachments the list does
# not take. $COMMENT$ holds the reason.
This is the mailing list $LIST_ADDRESS$, writing on $DATE$.

Your message with the subject "$SUBJECT$" was not sent on to the members
of the list:

$COMMENT$

Your message is attached below.
