// console/removal_text.cpp - the removal questions and what they count.
#include "console/removal_text.h"

#include <vector>

#include "platform/string_resources.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

namespace {

// Folders are never deeper than this below a box; a longer chain of
// parents (a damaged table) ends the walk.
constexpr int kMaxDepth = 64;

}  // namespace

// The count is used twice: it picks the singular or plural string and then fills it in.
std::string MessagesText(long count) {
  return platform::FormatStringResource(platform::CountResource(count, kStrCountMessage, kStrCountMessages), {count});
}

// Walks the tree with a list of ids still to visit instead of recursion. A folder's messages are
// added when its parent lists it, the starting folder's before the loop: 2 in the start, 3 in its
// child and 1 in the grandchild give 2, 5, then 6.
long CountMessagesBelow(CMessageStore& store, CMessageFolder& folder) {
  long count = folder.CountMessages();
  std::vector<std::pair<double, int>> pending{{folder.GetID(), 0}};
  while (!pending.empty()) {
    // Only ids wait in the list, so no more than one parent and one child are held at a time.
    const auto [id, depth] = pending.back();
    pending.pop_back();
    StoreHold<CMessageFolder> parent(&store, store.FindFolder(id));
    // A folder skipped here has had its own messages counted already; only what lies below it is
    // left out.
    if (!parent || depth >= kMaxDepth) continue;
    StoreHold<CMessageFolder> child(&store, parent->GetFirstFolder());
    while (child) {
      count += child->CountMessages();
      pending.emplace_back(child->GetID(), depth + 1);
      // Moves the same child object on to the next sibling, so its id must be stored before this
      // call.
      if (!parent->GetNextFolder(child.get())) break;
    }
  }
  return count;
}

std::string BoxAddressText(CMessageStore& store, double boxId) {
  StoreHold<CMessageBox> box(&store, store.FindBox(boxId));
  if (!box) return std::string();
  if (IsInBox(box.get())) return platform::LoadStringResource(kStrInBoxItem);
  if (IsOutBox(box.get())) return platform::LoadStringResource(kStrOutBoxItem);
  StoreHold<CMessageDomain> domain(&store, box->GetDomain());
  return domain ? box->GetBox() + "@" + domain->GetName() : box->GetBox();
}

// Climbs from the folder itself towards the box. With folder 12 under box 5, the first pass finds
// no box 12 and steps to parent 5, whose address goes into the text beside the folder's name.
std::string FolderOwnerText(CMessageStore& store, double folderId) {
  StoreHold<CMessageFolder> folder(&store, store.FindFolder(folderId));
  if (!folder) return std::string();
  // The box is the first folder up the chain whose id is a box's.
  double id = folderId;
  for (int depth = 0; depth < kMaxDepth && id != 0; ++depth) {
    StoreHold<CMessageBox> box(&store, store.FindBox(id));
    if (box) {
      const std::string owner = BoxAddressText(store, id);
      // A box found at the starting id means the folder is the box's root, which is named by the
      // address alone.
      return id == folderId ? owner : platform::FormatStringResource(kStrFolderOfBox, {folder->GetName(), owner});
    }
    StoreHold<CMessageFolder> step(&store, store.FindFolder(id));
    if (!step) break;
    id = step->GetParentID();
  }
  // No box was found up the chain, so the folder's bare name has to do.
  return folder->GetName();
}

// A box that is not found still yields a question, with an empty address and a count of 0.
std::string BoxRemovalQuestion(CMessageStore& store, double boxId) {
  long count = 0;
  {
    StoreHold<CMessageBox> box(&store, store.FindBox(boxId));
    if (box) {
      StoreHold<CMessageFolder> root(&store, box->GetRootFolder());
      if (root) count = CountMessagesBelow(store, *root);
    }
  }
  return platform::FormatStringResource(kStrConfirmBoxDelete, {BoxAddressText(store, boxId), MessagesText(count)});
}

std::string FolderRemovalQuestion(CMessageStore& store, double folderId) {
  long count = 0;
  {
    StoreHold<CMessageFolder> folder(&store, store.FindFolder(folderId));
    if (folder) count = CountMessagesBelow(store, *folder);
  }
  return platform::FormatStringResource(kStrConfirmFolderDelete, {FolderOwnerText(store, folderId), MessagesText(count)});
}

// One pass over the boxes gathers names, box count and message total. With 10 boxes, the first 8
// are named and the remaining 2 are given as a number.
std::string DomainRemovalQuestion(CMessageStore& store, CMessageDomain& domain) {
  std::string names;
  long boxes = 0, messages = 0;
  StoreHold<CMessageBox> box(&store, domain.GetFirstBox());
  while (box) {
    if (boxes < kNamedBoxes) names += (names.empty() ? "" : ", ") + box->GetBox();
    ++boxes;
    StoreHold<CMessageFolder> root(&store, box->GetRootFolder());
    if (root) messages += CountMessagesBelow(store, *root);
    if (!domain.GetNextBox(box.get())) break;
  }
  if (boxes > kNamedBoxes) names += platform::FormatStringResource(kStrMoreNames, {boxes - kNamedBoxes});
  // A domain without boxes gets its own wording, as there are no names or messages to list.
  if (boxes == 0) return platform::FormatStringResource(kStrConfirmEmptyDomainDelete, {domain.GetName()});
  const std::string boxesText =
      platform::FormatStringResource(platform::CountResource(boxes, kStrCountBox, kStrCountBoxes), {boxes});
  return platform::FormatStringResource(kStrConfirmDomainDeleteNamed,
                                        {domain.GetName(), boxesText, names, MessagesText(messages)});
}

}  // namespace console
