// imap/imap_mailbox_commands.cpp - SELECT, EXAMINE, APPEND, COPY, STORE,
// EXPUNGE and CLOSE.
// Response names are written in upper case (EXISTS, RECENT, EXPUNGE), as
// RFC 3501 writes them and as clients match them. A message another
// session removed stays in this session's view until its EXPUNGE is sent
// (RFC 2180 4.1): STORE and COPY of it answer NO, never BYE.
#include <algorithm>
#include <map>

#include "imap/imap_args.h"
#include "imap/imap_dates.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "imap/imap_view.h"
#include "platform/thread.h"
#include "store/folder_keywords.h"
#include "store/store_commit.h"

namespace {

std::string Number(uint32_t n) { return std::to_string(n); }

int Open(ImapSession& s, bool readOnly, const char* verb) {
  CloseSelectedFolder(s);
  s.state = kImapAuthenticated;
  std::string path;
  if (!MapFolderName(s, s.args[0].value, &path)) return 0;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (IsNoSelectFolder(s, path) || !s.store->Select(path)) {
    SetNo(s, "No such folder exists");
    return 0;
  }
  s.status = {};
  s.status.readOnly = readOnly ? 1 : 0;
  s.folderOpen = true;
  if (!LoadView(s)) {
    CloseSelectedFolder(s);
    SetNo(s, "The folder cannot be read");
    return 0;
  }
  const ImapFolderStatus& st = s.status;
  SendFolderFlags(s);
  SendBuffered(s, "* " + Number(st.messages) + " EXISTS\r\n");
  SendBuffered(s, "* " + Number(st.recent) + " RECENT\r\n");
  if (st.firstUnseen != 0)
    SendBuffered(s, "* OK [UNSEEN " + Number(st.firstUnseen) + "] Message " + Number(st.firstUnseen) + " is first unread\r\n");
  SendBuffered(s, "* OK [UIDVALIDITY " + Number(st.uidValidity) + "] UID validity status\r\n");
  SendBuffered(s, "* OK [UIDNEXT " + Number(st.uidNext) + "] Predicted next UID\r\n");
  s.selectedPath = path;
  s.state = kImapSelected;
  ImapLogWrite(s.log, kImapLogInfo, std::string(verb == std::string("EXAMINE") ? "Examined:  " : "Selected:  ") + path);
  s.reply = std::string("OK [") + (readOnly ? "READ-ONLY" : "READ-WRITE") + "] " + verb + " completed";
  return 0;
}

// One pass of expunging: the \Deleted entries (with `onlyMarked`, only
// those the UID set marked) from the last down, each told to the client
// (when `report`) as it goes; the entries are dropped together at the end.
// The number that failed.
uint32_t ExpungePass(ImapSession& s, bool onlyMarked, bool report, std::map<uint32_t, uint64_t>* keywordsGone) {
  uint32_t failed = 0;
  uint32_t dropped = 0;
  for (size_t n = s.messages.size() - 1; n >= 1; --n) {
    ImapMessageEntry& e = s.messages[n];
    // Messages another session removed are told here too.
    if (!e.gone) {
      if ((e.flags & kImapDeleted) == 0 || (onlyMarked && e.mark == 0)) continue;
      if (!s.store->Expunge(e.uid)) {
        ++failed;
        continue;
      }
    }
    if (e.keywords != 0) (*keywordsGone)[e.uid] = 0;
    if (report) SendBuffered(s, "* " + Number(static_cast<uint32_t>(n)) + " EXPUNGE\r\n");
    e.gone = true;
    ++dropped;
  }
  if (dropped != 0 && report) {
    DropGoneEntries(s);
    s.announcedCount -= std::min(dropped, s.announcedCount);
  }
  return failed;
}

void ExpungeAll(ImapSession& s, bool onlyMarked, bool report) {
  // One sync of the store for the whole command, not one per message.
  CStoreCommit commit(s.store->Store());
  std::map<uint32_t, uint64_t> keywordsGone;
  uint32_t before = static_cast<uint32_t>(s.messages.size());
  uint32_t failed = 0;
  for (int pass = 0; pass < 100; ++pass) {
    failed = ExpungePass(s, onlyMarked, report, &keywordsGone);
    if (failed != 0) s.viewMissesOwn = true;
    if (failed == 0 || failed >= before) break;
    before = failed;
  }
  // A \Deleted message left in place is no success: the client is told, and
  // keeps the number of every message still there.
  if (failed != 0) {
    SetNo(s, "Some of the deleted messages could not be removed");
    s.keepSession = true;
  }
  if (commit.Sync() != 1) SetNo(s, "The removal of the messages could not be made durable");
  if (!keywordsGone.empty()) static_cast<void>(s.store->SetKeywords("", keywordsGone));
}

// The keywords of a STORE item: their bits in the session's names (new
// names defined in the folder first, and given to the client). false with
// an error set.
bool KeywordMask(ImapSession& s, const std::vector<std::string>& names, uint64_t* mask) {
  *mask = 0;
  if (names.empty()) return true;
  std::vector<int> bits;
  std::vector<std::string> all;
  if (!s.store->DefineKeywords("", names, &bits, &all)) {
    SetNo(s, "[LIMIT] This folder cannot hold more keywords");
    return false;
  }
  // The session takes the new names and tells the client before any
  // message shows them.
  AdoptKeywordNames(s, all);
  if (s.announcedKeywords != s.keywordNames.size()) SendFolderFlags(s);
  for (const std::string& name : names) {
    const int bit = KeywordBit(s, name);
    if (bit >= 0) *mask |= uint64_t{1} << bit;
  }
  return true;
}

}  // namespace

void CloseSelectedFolder(ImapSession& s) {
  if (s.store) s.store->CloseFolder();
  // The view's room goes with it (it counts in the header cache's budget).
  s.messages = ImapMessageList(1);
  s.selectedPath.clear();
  s.status = {};
  s.folderOpen = false;
  s.keywordNames.clear();
  s.announcedKeywords = 0;
  s.announcedCount = 0;
  s.viewStamp = 0;
  s.textBytes.reset();
  s.text.reset();
  s.textMessageId = 0;
}

int HandleSelect(ImapSession& s) { return Open(s, s.readOnlyAccount, "SELECT"); }
int HandleExamine(ImapSession& s) { return Open(s, true, "EXAMINE"); }

int HandleClose(ImapSession& s) {
  if (!s.status.readOnly) ExpungeAll(s, false, false);
  s.error.clear();
  CloseSelectedFolder(s);
  s.state = kImapAuthenticated;
  s.reply = "OK Folder closed";
  return 0;
}

int HandleExpunge(ImapSession& s) {
  if (s.status.readOnly) {
    SetNo(s, "EXPUNGE command invalid since current folder is read-only");
    return 0;
  }
  ExpungeAll(s, s.uidPrefix, true);
  if (s.error.empty()) s.reply = "OK EXPUNGE completed";
  return 0;
}

int HandleStore(ImapSession& s) {
  if (s.args.size() < 3) {
    SetBad(s, "STORE command missing arguments");
    return 0;
  }
  std::string item = s.args[1].value;
  int mode = 0;
  if (!item.empty() && (item[0] == '+' || item[0] == '-')) {
    mode = item[0] == '+' ? 1 : -1;
    item.erase(0, 1);
  }
  for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (item != "FLAGS" && item != "FLAGS.SILENT") {
    SetBad(s, "STORE command has illegal second argument (data item):  " + ClientText(s.args[1].value, 20));
    return 0;
  }
  const bool silent = item == "FLAGS.SILENT";
  ImapArg flags;
  if (s.args[2].kind == kArgList) {
    flags = s.args[2];
  } else {
    flags.kind = kArgList;
    flags.list.assign(s.args.begin() + 2, s.args.end());
  }
  uint16_t mask = 0;
  std::vector<std::string> names;
  if (!ParseFlagList(s, flags, &mask, &names)) return 0;
  if ((mask & kImapRecent) != 0) {
    SetBad(s, "STORE command may not be used to change the \\Recent flag");
    return 0;
  }
  // RFC 3501 6.4.6: STORE changes the message; a folder selected read-only
  // cannot be changed, and a client shown flags that were never stored
  // would be misled.
  if (s.status.readOnly) {
    SetNo(s, "STORE command invalid since current folder is read-only");
    return 0;
  }
  uint64_t keywordMask = 0;
  if (!KeywordMask(s, names, &keywordMask)) return 0;

  // The new flags of every message first, the keywords written in one go,
  // then the flags message by message, each reported as it is stored.
  struct Change {
    size_t n;
    uint16_t flags;
    uint64_t keywords;
  };
  std::vector<Change> changes;
  std::map<uint32_t, uint64_t> keywordChanges;
  // A message whose flags the view shows as they would be after the change
  // is left alone only while the view is what is stored: after another
  // session's change the view may be behind, and +FLAGS/-FLAGS must still
  // add or take away (RFC 3501 6.4.6).
  const bool viewCurrent = ViewIsCurrent(s);
  for (size_t n = 1; n < s.messages.size(); ++n) {
    const ImapMessageEntry& e = s.messages[n];
    if (e.mark == 0) continue;
    if (e.gone) continue;  // left out (see the reply below)
    const uint16_t now = e.flags & kImapStorableFlags;
    Change c{n, now, e.keywords};
    if (mode > 0) {
      c.flags = now | mask;
      c.keywords = e.keywords | keywordMask;
    } else if (mode < 0) {
      c.flags = now & ~mask;
      c.keywords = e.keywords & ~keywordMask;
    } else {
      c.flags = mask;
      c.keywords = keywordMask;
    }
    c.flags &= kImapStorableFlags;
    if (c.keywords != e.keywords || (!viewCurrent && (keywordMask != 0 || mode == 0)))
      keywordChanges[e.uid] = c.keywords;
    changes.push_back(c);
  }
  // Like the flags below, the keywords added or taken away are applied to
  // what the folder's keyword file holds when it is written.
  const uint64_t addKeywords = mode < 0 ? 0 : keywordMask;
  const uint64_t removeKeywords = mode > 0 ? 0 : mode < 0 ? keywordMask : ~keywordMask;
  if (!s.store->ChangeKeywords(&keywordChanges, addKeywords, removeKeywords)) {
    SetNo(s, "The keywords could not be stored");
    return 0;
  }
  CStoreCommit commit(s.store->Store());
  // +FLAGS and -FLAGS change the flags the message holds when they are
  // stored, not the ones this session last saw: another session's change
  // meanwhile stays (RFC 3501 6.4.6), and the reply shows the flags stored.
  const uint16_t add = mode < 0 ? 0 : mask;
  const uint16_t remove = mode > 0 ? 0 : mode < 0 ? mask : static_cast<uint16_t>(~mask);
  for (const Change& c : changes) {
    ImapMessageEntry& e = s.messages[c.n];
    uint16_t now = c.flags;
    if (c.flags != (e.flags & kImapStorableFlags) || (!viewCurrent && (mask != 0 || mode == 0))) {
      const int stored = s.store->ChangeFlags(e.uid, add, remove, &now);
      if (stored < 0) {
        e.gone = true;
        continue;
      }
      if (stored == 0) {
        SetNo(s, "The flags could not be stored");
        break;
      }
    }
    e.flags = static_cast<uint16_t>((e.flags & kImapRecent) | now);
    const auto keywords = keywordChanges.find(e.uid);
    e.keywords = keywords != keywordChanges.end() ? keywords->second : c.keywords;
    if (!silent) {
      e.changed = false;
      SendBuffered(s, "* " + Number(static_cast<uint32_t>(c.n)) + " FETCH (" +
                          (s.uidPrefix ? "UID " + Number(e.uid) + " " : std::string()) + "FLAGS " +
                          EntryFlagsText(s, e) + ")\r\n");
    }
  }
  if (commit.Sync() != 1) SetNo(s, "The flags could not be made durable");
  if (!s.error.empty()) {
    s.viewMissesOwn = true;  // what was stored and what the view shows may differ: read it again
    return 0;
  }
  // A message of the set that another session expunged is left out and the
  // others are stored: the answer is OK (RFC 2180 4.2.1), and the client
  // learns of the gone ones by their EXPUNGE. A NO here told a client that
  // its STORE failed when every message still there was changed: clients
  // took it for a fault (and stress runs counted it as one), while the
  // flags of a message that is gone matter to nobody.
  s.reply = "OK STORE completed";
  return 0;
}

int HandleCopy(ImapSession& s) {
  if (s.readOnlyAccount) {
    SetNo(s, "Your account is marked read-only.  You may not copy messages.");
    return 0;
  }
  std::string target;
  if (!MapFolderName(s, s.args[1].value, &target)) return 0;
  while (!target.empty() && target.back() == '/') target.pop_back();
  // RFC 3501 6.4.7: the copy may go into the selected folder itself; its
  // new messages reach this session as any new mail does.
  if (IsNoSelectFolder(s, target) || !s.store->FolderExists(target)) {
    SetNo(s, "[TRYCREATE] No such folder");
    return 0;
  }
  // Copies into the selected folder are new messages its view lacks.
  if (ImapEqualsNoCase(target, s.selectedPath)) s.viewMissesOwn = true;
  std::vector<size_t> chosen;
  for (size_t n = 1; n < s.messages.size(); ++n) {
    if (s.messages[n].mark == 0) continue;
    if (s.messages[n].gone) {
      // RFC 2180 4.4.1: nothing is copied when a message is gone.
      SetNo(s, kImapSomeGone);
      s.keepSession = true;
      return 0;
    }
    chosen.push_back(n);
  }
  std::vector<uint32_t> from, to;
  std::map<uint32_t, uint64_t> keywordsOfCopies;
  std::vector<std::string> targetNames;
  bool failed = false, gone = false;
  uint64_t lastNote = platform::TickCountMs();
  {
    CStoreCommit commit(s.store->Store());
    for (size_t n : chosen) {
      ImapMessageEntry& e = s.messages[n];
      uint32_t copy = 0;
      const int copied = s.store->Copy(e.uid, target, &copy);
      if (copied != 1) {
        failed = true;
        gone = copied < 0;
        break;
      }
      from.push_back(e.uid);
      to.push_back(copy);
      if (e.keywords != 0) keywordsOfCopies[copy] = e.keywords;
      if (platform::TickCountMs() - lastNote > 30000) {
        SendLine(s, "* " + Number(s.announcedCount) + " EXISTS");
        FlushOutput(s);  // the client waiting on a long COPY sees it now
        lastNote = platform::TickCountMs();
      }
    }
    failed = failed || commit.Sync() != 1;
  }
  if (!failed && !keywordsOfCopies.empty()) {
    // The copies' keywords by name, in the target's own names.
    uint64_t used = 0;
    for (const auto& [uid, mask] : keywordsOfCopies) used |= mask;
    std::vector<std::string> names;
    std::vector<size_t> sourceBits;
    for (size_t bit = 0; bit < s.keywordNames.size(); ++bit) {
      if (((used >> bit) & 1) == 0) continue;
      names.push_back(s.keywordNames[bit]);
      sourceBits.push_back(bit);
    }
    std::vector<int> bits;
    failed = !s.store->DefineKeywords(target, names, &bits, &targetNames);
    std::map<uint32_t, uint64_t> masks;
    for (const auto& [uid, mask] : keywordsOfCopies) {
      uint64_t there = 0;
      for (size_t k = 0; k < bits.size() && !failed; ++k)
        if (((mask >> sourceBits[k]) & 1) != 0 && bits[k] >= 0) there |= uint64_t{1} << bits[k];
      masks[uid] = there;
    }
    failed = failed || !s.store->SetKeywords(target, masks);
  }
  if (failed) {
    // Leave the target as it was.
    for (uint32_t copy : to) s.store->DeleteCopy(copy, target);
    if (gone) {
      SetNo(s, kImapSomeGone);
      s.keepSession = true;
    } else {
      SetNo(s, "The messages could not be copied");
    }
    return 0;
  }
  const uint32_t validity = from.empty() || (s.capability & 8) == 0 ? 0 : s.store->UidValidity(target);
  if (validity != 0) {
    s.reply = "OK [COPYUID " + Number(validity) + " " + UidSetText(from) + " " + UidSetText(to) + "] COPY completed";
  } else {
    s.reply = "OK COPY completed";
  }
  return 0;
}

int HandleAppend(ImapSession& s) {
  if (s.readOnlyAccount) {
    SetNo(s, "Your account is marked read-only.  You may not create messages.");
    return 0;
  }
  std::string path;
  if (!MapFolderName(s, s.args[0].value, &path)) return 0;
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t i = 1;
  uint16_t flags = 0;
  std::vector<std::string> keywords;
  if (i < s.args.size() && s.args[i].kind == kArgList) {
    if (!ParseFlagList(s, s.args[i], &flags, &keywords)) return 0;
    flags &= kImapStorableFlags;
    ++i;
  }
  int64_t date = 0;
  if (i + 1 < s.args.size()) {
    if (s.args[i].kind != kArgQuoted) {
      SetBad(s, "Invalid argument to APPEND where date-time expected");
      return 0;
    }
    if (!ParseImapDateTime(s.args[i].value, &date)) {
      SetBad(s, "Invalid date-time argument to APPEND");
      return 0;
    }
    ++i;
  }
  if (i >= s.args.size()) {
    SetBad(s, "APPEND missing message argument");
    return 0;
  }
  if (s.args[i].kind != kArgLiteral) {
    SetBad(s, "Invalid argument to APPEND where message expected");
    return 0;
  }
  if (i + 1 != s.args.size()) {
    SetBad(s, "Too many arguments to APPEND");
    return 0;
  }
  if (IsNoSelectFolder(s, path) || !s.store->FolderExists(path)) {
    SetNo(s, "[TRYCREATE] No such folder");
    return 0;
  }
  uint32_t uid = 0;
  if (s.folderOpen && ImapEqualsNoCase(path, s.selectedPath)) s.viewMissesOwn = true;
  if (!s.store->Import(path, s.args[i].value, flags, keywords, date, &uid)) {
    ImapLogWrite(s.log, kImapLogError, "Error importing message into:  " + path);
    SetNo(s, "The message could not be added");
    return 0;
  }
  const uint32_t validity = uid != 0 ? s.store->UidValidity(path) : 0;
  if (validity != 0)
    s.reply = "OK [APPENDUID " + Number(validity) + " " + Number(uid) + "] APPEND completed";
  else
    s.reply = "OK APPEND completed";
  return 0;
}
