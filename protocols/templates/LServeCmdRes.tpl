List commands carried out for your list
# Sent by the list server to the moderator of a list who asked to hear of
# the commands it carries out for the list. $COMMENT$ holds one line per
# command.
This is the list server $FROM_ADDRESS$, writing on $DATE$.

These commands were carried out for a list you moderate:

$COMMENT$
