Your list commands were not carried out: $SUBJECT$
# Sent by the list server when a mail to it holds commands it cannot carry
# out, or none at all. $COMMENT$ holds the reasons, one a line. The mail it
# answers is attached.
This is the list server $BOX_ADDRESS$, writing on $DATE$.

Your mail could not be carried out as written:

$COMMENT$

Write each command on a line of its own: the word SUBSCRIBE (or JOIN)
and a list's address to join the list, the word UNSUBSCRIBE (or LEAVE)
and the address to leave it, the word RECIPIENTS (or REVIEW) and the
address for its members.

Your mail is attached below.
