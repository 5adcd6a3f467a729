Connection Flood Detected
# Sent to the postmaster when an address is refused for flooding the server.
This is the mail server, writing on $DATE$.

$COMMENT$
Connections from that address are refused until the block expires.
