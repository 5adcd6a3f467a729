// processing/list_digest_calls.h - what the mailing-list engine asks of the
// list digests: ListDigestAdd for each posted copy of a list that keeps
// digests, ListDigestSendIssue at the end of the pass's walk of such a list
// (both declared and defined by the digest code, list_digest.h).
#pragma once
#include "processing/list_digest.h"
