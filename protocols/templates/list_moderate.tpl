Posting to $LIST_ADDRESS$ waits for your approval: $SUBJECT$
# Sent to the moderator of a mailing list when a message needs approval
# before the members receive it. The message is attached.
This is the mailing list $LIST_ADDRESS$, writing on $DATE$.

A message from $SENDER$ to the list waits for your approval; it is
attached below.

To post it, attach it to a message of your own and send that to
$LIST_ADDRESS$ from the address of the list's moderator: the members then
receive the attached message as it is. To refuse it, do nothing.
