Re: $SUBJECT$
# Sent by an information server when a request names nothing it holds.
This is the information server $BOX_ADDRESS$, writing on $DATE$.

$COMMENT$
Send a message with the word INDEX in its text to receive the list of
everything this server can send you.
