// processing/list_digest_calls.cpp - the digests' calls as the list engine
// has them while the digest code is not part of the tree: nothing is
// collected and no issue is sent. Empty once list_digest.h exists.
#include "processing/list_digest_calls.h"

#if !__has_include("processing/list_digest.h")
int ListDigestAdd(CMessageStore&, CListMessageBox&, CMessage&) { return 0; }
int ListDigestSendIssue(CMessageStore&, CListMessageBox&, const ListIssuePost&) { return 0; }
#endif
