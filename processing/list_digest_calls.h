// processing/list_digest_calls.h - what the mailing-list engine asks of the
// list digests: one call after each posted copy, one at the end of the
// pass's walk of a list box that keeps digests.
// Contract: both run on the route thread with the router's store; neither
// throws. The digest code defines them (list_digest.cpp); until it does,
// list_digest_calls.cpp gives bodies that do nothing.
#pragma once
#include "store/store_hold.h"

class CListMessageBox;
class CMessage;
class CMessageStore;
class CMLMembers;

// A posted list message (closed, before it is added to the store) goes into
// the list's work folder. Called only for a list with `Digests` set.
void ListDigestAdd(CMessageStore& store, CListMessageBox& list, CMessage& message);
// Sends an issue when one is due (after the engine walked the box's
// envelopes). `members` is the member store the walk opened, or empty:
// the digest code may open it into the same holder; the engine releases it.
void ListDigestRun(CMessageStore& store, CListMessageBox& list, StoreHold<CMLMembers>& members);
