# The preamble of a mailing list's digest. Its first line is the subject of
# each issue; the lines after it open the issue's text, above the numbered
# topics. A list whose "Digest templates" page was changed has a preamble
# of its own (P<box id>.tpl in the store folder), read in place of this
# file. Lines that start with "#" are left out of every issue.
#   $DIGEST_VOLUME$ - the year of the issue
#   $DIGEST_ISSUE$ - its number in that year
#   $DIGEST_DATE$ - when it was made
#   $BOX_NAME$, $BOX_ADDRESS$ - the list's name and address
Digest Volume: $DIGEST_VOLUME$ Issue: $DIGEST_ISSUE$ for the $BOX_NAME$ - $DIGEST_DATE$ 

Volume: $DIGEST_VOLUME$ Issue: $DIGEST_ISSUE$ for the $BOX_NAME$ ( $BOX_ADDRESS$ ) mailing list

Topics include:
