Low Disk Space on the Mail Server
# Sent to the postmaster when the free space of the store's disk runs low.
This is the mail server, writing on $DATE$.

$COMMENT$
The server pauses when the free space falls under the limit and goes on
by itself once there is room again.
