Members of the list $LIST_ADDRESS$
# Sent by the list server in answer to RECIPIENTS (or REVIEW). The members'
# addresses follow the text, one a line.
This is the list server, writing on $DATE$.

The members of the list $LIST_ADDRESS$, one a line:

