// processing/list_digest_calls.h - what the mailing-list engine asks of the
// list digests: ListDigestAdd for each posted copy of a list that keeps
// digests, ListDigestSendIssue at the end of the pass's walk of such a list.
// Contract: both run on the route thread with the router's store; neither
// throws. The digest code (list_digest.h) declares and defines them; until
// it is part of the tree, the declarations below stand in and
// list_digest_calls.cpp gives bodies that do nothing (no message is
// collected, no issue sent).
#pragma once
#if __has_include("processing/list_digest.h")
#include "processing/list_digest.h"
#else
#include <functional>

class CListMessageBox;
class CMessage;
class CMessageStore;

// Collects the posted copy into the list's work folder; 1 when collected.
int ListDigestAdd(CMessageStore& store, CListMessageBox& list, CMessage& message);

// What the engine does with a due issue.
struct ListIssuePost {
  // 1 when the list's member store is open (opened now when the walk has
  // not yet); 0: no issue in this pass.
  std::function<int()> openMembers;
  // Posts the built issue (still open) to the members receiving issues.
  std::function<void(CMessage& issue)> post;
};

// Sends an issue when one is due; 1 when one was posted.
int ListDigestSendIssue(CMessageStore& store, CListMessageBox& list, const ListIssuePost& post);
#endif
