Your list commands were carried out: $SUBJECT$
# Sent by the list server to the sender of list commands it carried out.
# $COMMENT$ holds the commands, one a line.
This is the list server $FROM_ADDRESS$, writing on $DATE$.

These commands of your mail were carried out:

$COMMENT$
