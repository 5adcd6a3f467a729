Request to join the list $LIST_ADDRESS$
# Sent to the moderator of a list when someone asks to join a list that
# needs the moderator's approval. $COMMENT$ holds the command that lets
# them in.
This is the list server, writing on $DATE$.

Someone asks to join the list $LIST_ADDRESS$, which needs your approval.

To let them in, send a mail to the list server of the list's domain with
your MODERATOR line (the list's address and its password) and, on the
line after it, this command:

$COMMENT$

To refuse, do nothing.
