# How a mailing list's digest shows each message it collected, one after
# the other below the topics. A list whose "Digest templates" page was
# changed has a layout of its own (D<box id>.tpl in the store folder),
# read in place of this file. Lines that start with "#" are left out.
#   $SENDER_DATE$ - the message's date
#   $SENDER$ - who sent it
#   $SUBJECT$ - its subject
#   $BODY$ - its text

Date: $SENDER_DATE$
From: $SENDER$
Subject: $SUBJECT$

$BODY$


------------------------------

