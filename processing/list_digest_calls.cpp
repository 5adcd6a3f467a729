// processing/list_digest_calls.cpp - the digests' calls as the list engine
// has them before the digest code exists: nothing is collected, no issue
// is sent. Replaced by list_digest.cpp.
#include "processing/list_digest_calls.h"

void ListDigestAdd(CMessageStore&, CListMessageBox&, CMessage&) {}
void ListDigestRun(CMessageStore&, CListMessageBox&, StoreHold<CMLMembers>&) {}
