Mail for the list $LIST_ADDRESS$: $SUBJECT$
# Sent to the list's error address (without one, to its moderator, or to the
# postmaster for a list without moderator) when an automatic message, such
# as a report of a failed delivery, comes back to the list and is not acted
# on by itself. The message is attached.
This is the mailing list $LIST_ADDRESS$, writing on $DATE$.

An automatic message from $SENDER$ came to the list. It may tell of a
member whose address no longer works: please read it and change the
list's members where needed. It is attached below.
