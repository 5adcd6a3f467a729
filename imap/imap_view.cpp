// imap/imap_view.cpp - loading, refreshing and reporting a session's view
// of its selected folder.
// Response names are written in upper case (EXISTS, RECENT, EXPUNGE), as
// RFC 3501 writes them and as clients match them.
#include "imap/imap_view.h"

#include <algorithm>

#include "core/common/ascii_case.h"
#include "imap/imap_args.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_folder_index.h"
#include "imap/imap_session.h"
#include "store/folder_keywords.h"

namespace {

std::string Number(size_t n) { return std::to_string(n); }

uint32_t Count(const ImapSession& s) { return static_cast<uint32_t>(s.messages.size() - 1); }

// The \Recent mark before this session's claim of the messages up to
// `highestUid`: read-only sessions look without claiming.
uint32_t RecentMarkFor(ImapSession& s, uint32_t highestUid) {
  const ImapFolderKey key = s.store->SelectedKey();
  if (s.status.readOnly != 0) return ImapRecentMark(key, s.userDirectory);
  return ImapClaimRecent(key, s.userDirectory, highestUid);
}

ImapMessageEntry EntryOf(const ImapSnapshotEntry& from, uint32_t recentMark) {
  ImapMessageEntry e;
  e.uid = from.uid;
  e.flags = from.flags;
  if (from.uid > recentMark) e.flags |= kImapRecent;
  e.keywords = from.keywords;
  e.internalDate = from.internalDate;
  e.messageId = from.messageId;
  return e;
}

}  // namespace

// The names only grow at their end, so moving the masks is needed only
// when the file was made anew.
void AdoptKeywordNames(ImapSession& s, const std::vector<std::string>& names) {
  const bool extends = names.size() >= s.keywordNames.size() &&
                       std::equal(s.keywordNames.begin(), s.keywordNames.end(), names.begin());
  if (!extends) {
    std::vector<int> moved(s.keywordNames.size(), -1);
    for (size_t bit = 0; bit < s.keywordNames.size(); ++bit) {
      for (size_t k = 0; k < names.size(); ++k)
        if (EqualsNoCase(names[k], s.keywordNames[bit])) moved[bit] = static_cast<int>(k);
    }
    for (size_t n = 1; n < s.messages.size(); ++n) {
      uint64_t mask = 0;
      for (size_t bit = 0; bit < moved.size(); ++bit)
        if (((s.messages[n].keywords >> bit) & 1) != 0 && moved[bit] >= 0) mask |= uint64_t{1} << moved[bit];
      s.messages[n].keywords = mask;
    }
    s.announcedKeywords = 0;  // the client is given the names again
  }
  s.keywordNames = names;
}

bool LoadView(ImapSession& s) {
  const std::shared_ptr<const ImapFolderSnapshot> snapshot = s.store->SelectedSnapshot();
  if (!snapshot) return false;
  const uint32_t highest = snapshot->entries.empty() ? 0 : snapshot->entries.back().uid;
  const uint32_t recentMark = RecentMarkFor(s, highest);
  // A fresh list: the room of a bigger folder's view goes.
  s.messages = ImapMessageList(1);
  s.messages.reserve(snapshot->entries.size() + 1);
  ImapFolderStatus& st = s.status;
  st.messages = st.unseen = st.recent = st.firstUnseen = 0;
  for (const ImapSnapshotEntry& from : snapshot->entries) {
    s.messages.push_back(EntryOf(from, recentMark));
    const ImapMessageEntry& e = s.messages.back();
    if ((e.flags & kImapSeen) == 0) {
      ++st.unseen;
      if (st.firstUnseen == 0) st.firstUnseen = Count(s);
    }
    if ((e.flags & kImapRecent) != 0) ++st.recent;
  }
  st.messages = Count(s);
  st.uidValidity = snapshot->uidValidity;
  st.uidNext = snapshot->uidNext;
  st.name = snapshot->name;
  s.keywordNames = snapshot->keywordNames;
  s.announcedKeywords = s.keywordNames.size();
  s.announcedCount = Count(s);
  s.viewStamp = snapshot->stamp;
  s.viewOwn = s.store->SelectedOwnChanges();
  s.viewMissesOwn = false;
  return true;
}

bool ViewIsCurrent(ImapSession& s) {
  if (!s.folderOpen || !s.store || !s.store->IsSelected()) return false;
  const uint64_t stamp = s.store->SelectedStamp();
  if (stamp <= s.viewStamp) return !s.viewMissesOwn;
  return !s.viewMissesOwn && stamp - s.viewStamp == s.store->SelectedOwnChanges() - s.viewOwn;
}

void RefreshView(ImapSession& s, bool appendNew) {
  if (!s.folderOpen || !s.store || !s.store->IsSelected()) return;
  const uint64_t stamp = s.store->SelectedStamp();
  if (stamp <= s.viewStamp) return;
  // Changes this session made itself are in its view already (STORE,
  // EXPUNGE and FETCH change it as they go): when the stamp moved by them
  // alone, there is nothing to read.
  const uint64_t own = s.store->SelectedOwnChanges();
  if (!s.viewMissesOwn && stamp - s.viewStamp == own - s.viewOwn) {
    s.viewStamp = stamp;
    s.viewOwn = own;
    return;
  }
  const std::shared_ptr<const ImapFolderSnapshot> snapshot = s.store->SelectedSnapshot();
  if (!snapshot) return;
  AdoptKeywordNames(s, snapshot->keywordNames);
  const auto& now = snapshot->entries;
  size_t j = 0;
  uint32_t highest = 0;
  bool flawed = false;
  for (size_t n = 1; n < s.messages.size(); ++n) {
    ImapMessageEntry& e = s.messages[n];
    highest = std::max(highest, e.uid);
    if (e.gone) continue;
    while (j < now.size() && now[j].uid < e.uid) ++j;
    if (j < now.size() && now[j].uid == e.uid) {
      const ImapSnapshotEntry& there = now[j++];
      if ((e.flags & kImapStorableFlags) != there.flags || e.keywords != there.keywords) {
        e.flags = static_cast<uint16_t>((e.flags & kImapRecent) | there.flags);
        e.keywords = there.keywords;
        e.changed = true;
      }
    } else if (s.store->Holds(e.uid)) {
      // The listing passed over a row that a writer was changing at that
      // moment: the message is there. An EXPUNGE for it would shift every
      // later number the client knows, so it stays, and the folder is read
      // again at the next command.
      if (!flawed)
        ImapLogWrite(s.log, kImapLogWarning, "A listing of " + s.selectedPath + " passed over UID " + Number(e.uid) +
                                                 ", which is there; the folder is read again");
      flawed = true;
    } else {
      e.gone = true;
    }
  }
  if (appendNew) {
    auto first = std::upper_bound(now.begin(), now.end(), highest,
                                  [](uint32_t uid, const ImapSnapshotEntry& e) { return uid < e.uid; });
    if (first != now.end()) {
      const uint32_t recentMark = RecentMarkFor(s, now.back().uid);
      for (; first != now.end(); ++first) s.messages.push_back(EntryOf(*first, recentMark));
    }
    s.status.uidNext = std::max(s.status.uidNext, snapshot->uidNext);
    s.viewStamp = snapshot->stamp;
    s.viewOwn = own;
    s.viewMissesOwn = false;
  }
  if (flawed) {
    ImapForgetSnapshot(s.store->SelectedKey(), snapshot);
    s.viewStamp = std::min(s.viewStamp, snapshot->stamp - 1);
    s.viewMissesOwn = true;
  }
  // Without the new messages the view is not yet at the snapshot's stamp:
  // the refresh after the command takes them.
}

void DropGoneEntries(ImapSession& s) {
  s.messages.erase(std::remove_if(s.messages.begin() + 1, s.messages.end(), [](const auto& e) { return e.gone; }),
                   s.messages.end());
}

void ReportView(ImapSession& s, bool mayExpunge) {
  if (!s.folderOpen) return;
  if (s.keywordNames.size() != s.announcedKeywords) SendFolderFlags(s);
  if (mayExpunge) {
    // From the highest number down, so that every number is right when sent.
    uint32_t expunged = 0;
    for (size_t n = s.messages.size() - 1; n >= 1; --n) {
      if (!s.messages[n].gone) continue;
      SendBuffered(s, "* " + Number(n) + " EXPUNGE\r\n");
      ++expunged;
    }
    if (expunged != 0) DropGoneEntries(s);
    s.announcedCount -= std::min(expunged, s.announcedCount);
  }
  for (size_t n = 1; n < s.messages.size(); ++n) {
    ImapMessageEntry& e = s.messages[n];
    if (!e.changed || e.gone) continue;
    e.changed = false;
    SendBuffered(s, "* " + Number(n) + " FETCH (FLAGS " + EntryFlagsText(s, e) + ")\r\n");
  }
  if (Count(s) > s.announcedCount) {
    uint32_t recent = 0;
    for (size_t n = 1; n < s.messages.size(); ++n) recent += (s.messages[n].flags & kImapRecent) != 0 ? 1 : 0;
    SendBuffered(s, "* " + Number(Count(s)) + " EXISTS\r\n");
    SendBuffered(s, "* " + Number(recent) + " RECENT\r\n");
    s.announcedCount = Count(s);
    s.status.recent = recent;
  }
  s.status.messages = Count(s);
}

std::string EntryFlagsText(const ImapSession& s, const ImapMessageEntry& e) {
  return FlagListText(static_cast<uint16_t>(e.flags & kImapSystemFlags), e.keywords, &s.keywordNames);
}

void SendFolderFlags(ImapSession& s) {
  // Decision: FLAGS and PERMANENTFLAGS leave out \Recent, which no client
  // may set (RFC 3501 7.1); "\*" says new keywords may be made while the
  // folder has room for them.
  SendBuffered(s, "* FLAGS " + FlagListText(kImapStorableFlags, ~uint64_t{0}, &s.keywordNames) + "\r\n");
  if (s.status.readOnly == 0) {
    std::string permanent = FlagListText(kImapStorableFlags, ~uint64_t{0}, &s.keywordNames);
    if (s.keywordNames.size() < kMaxFolderKeywords) permanent.insert(permanent.size() - 1, " \\*");
    SendBuffered(s, "* OK [PERMANENTFLAGS " + permanent + "] Permanent flags\r\n");
  } else {
    SendBuffered(s, "* OK [PERMANENTFLAGS ()] No permanent flag changes permitted\r\n");
  }
  s.announcedKeywords = s.keywordNames.size();
}

int KeywordBit(const ImapSession& s, const std::string& name) {
  for (size_t i = 0; i < s.keywordNames.size(); ++i)
    if (EqualsNoCase(s.keywordNames[i], name)) return static_cast<int>(i);
  return -1;
}
