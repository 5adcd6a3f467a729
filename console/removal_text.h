// console/removal_text.h - the questions the console asks before it removes
// something from the store: each names what goes (the box by its address,
// the folder with its box, the domain with its boxes) and how many messages
// go with it, counted in the store when the question is asked.
// Contract: user-interface thread only; the store given is the caller's and
// every object taken from it is released before a function returns. A
// question whose Yes removes data is asked with kRemovalQuestion: the
// question's picture, Yes and No, and No as the default, so Return keeps
// the data.
#pragma once
#include <string>

#include "console/console_resources.h"

class CMessageDomain;
class CMessageFolder;
class CMessageStore;

namespace console {

inline constexpr unsigned kRemovalQuestion = kIconQuestion | kButtonsYesNo | kDefaultButton2;

// "1 message", "2 messages".
std::string MessagesText(long count);
// The envelopes of the folder and of every folder below it.
long CountMessagesBelow(CMessageStore& store, CMessageFolder& folder);
// "box@domain" of the box with the id ("" when the store has no such box;
// the queue boxes by their tree names).
std::string BoxAddressText(CMessageStore& store, double boxId);
// "Inbox of box@domain" for a folder of a box (its root folder: the box's
// address alone); "" when the store has no such folder.
std::string FolderOwnerText(CMessageStore& store, double folderId);

// "Delete the box ann@alpha.test and its 2 messages?"
std::string BoxRemovalQuestion(CMessageStore& store, double boxId);
// "Delete the folder Work of ann@alpha.test and the 3 messages in it and
// below it?"
std::string FolderRemovalQuestion(CMessageStore& store, double folderId);
// "Delete the domain alpha.test with its 3 boxes (postmaster, ann, ...) and
// their 5 messages?"; at most kNamedBoxes boxes are named, the rest counted.
inline constexpr int kNamedBoxes = 8;
std::string DomainRemovalQuestion(CMessageStore& store, CMessageDomain& domain);

}  // namespace console
