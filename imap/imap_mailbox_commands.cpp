// imap/imap_mailbox_commands.cpp - SELECT, EXAMINE, APPEND, COPY, STORE,
// EXPUNGE, CLOSE and the untagged updates of the selected folder.
// Response names are written in upper case (EXISTS, RECENT, EXPUNGE), as
// RFC 3501 writes them and as clients match them.
#include <algorithm>

#include "imap/imap_args.h"
#include "imap/imap_dates.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "platform/thread.h"

namespace {

std::string Number(uint32_t n) { return std::to_string(n); }

uint32_t Count(const ImapSession& s) { return static_cast<uint32_t>(s.messages.size() - 1); }

int Open(ImapSession& s, bool readOnly, const char* verb) {
  CloseSelectedFolder(s);
  s.state = kImapAuthenticated;
  std::string path;
  if (!MapFolderName(s, s.args[0].value, &path)) return 0;
  while (!path.empty() && path.back() == '/') path.pop_back();
  ImapFolderStatus st;
  if (!s.store->FolderExists(path) || !s.store->Select(path, &st, &s.messages)) {
    SetNo(s, "No such folder exists");
    s.messages.assign(1, {});
    return 0;
  }
  st.flags |= st.permanentFlags;
  if (readOnly) {
    st.readOnly = 1;
    st.permanentFlags = 0;
  }
  s.status = st;
  // Decision: FLAGS and PERMANENTFLAGS leave out \Recent, which no client
  // may set (RFC 3501 7.1).
  SendLine(s, "* FLAGS " + FlagListText(static_cast<uint16_t>(st.flags & kImapStorableFlags)));
  SendLine(s, "* " + Number(st.messages) + " EXISTS");
  SendLine(s, "* " + Number(st.recent) + " RECENT");
  if (st.firstUnseen != 0)
    SendLine(s, "* OK [UNSEEN " + Number(st.firstUnseen) + "] Message " + Number(st.firstUnseen) + " is first unread");
  SendLine(s, "* OK [UIDVALIDITY " + Number(st.uidValidity) + "] UID validity status");
  SendLine(s, "* OK [UIDNEXT " + Number(st.uidNext) + "] Predicted next UID");
  if (!readOnly && st.permanentFlags != 0)
    SendLine(s, "* OK [PERMANENTFLAGS " + FlagListText(static_cast<uint16_t>(st.permanentFlags & kImapStorableFlags)) +
                    "] Permanent flags");
  else
    SendLine(s, "* OK [PERMANENTFLAGS ()] No permanent flag changes permitted");
  s.selectedPath = path;
  s.folderOpen = true;
  s.state = kImapSelected;
  ImapLogWrite(s.log, kImapLogInfo, std::string(verb == std::string("EXAMINE") ? "Examined:  " : "Selected:  ") + path);
  s.reply = std::string("OK [") + (readOnly ? "READ-ONLY" : "READ-WRITE") + "] " + verb + " completed";
  return 0;
}

// One pass of expunging: the \Deleted entries (with `onlyMarked`, only
// those the UID set marked) from the last down. The number that failed.
uint32_t ExpungePass(ImapSession& s, bool onlyMarked, bool report) {
  uint32_t failed = 0;
  for (size_t n = s.messages.size() - 1; n >= 1; --n) {
    ImapMessageEntry& e = s.messages[n];
    if ((e.flags & kImapDeleted) == 0 || (onlyMarked && e.mark == 0) || e.gone) continue;
    if (!s.store->Expunge(e)) {
      ++failed;
      continue;
    }
    if (report) SendLine(s, "* " + Number(static_cast<uint32_t>(n)) + " EXPUNGE");
    s.messages.erase(s.messages.begin() + static_cast<long>(n));
  }
  return failed;
}

void ExpungeAll(ImapSession& s, bool onlyMarked, bool report) {
  uint32_t before = Count(s) + 1;
  for (int pass = 0; pass < 100; ++pass) {
    const uint32_t failed = ExpungePass(s, onlyMarked, report);
    if (failed == 0 || failed >= before) break;
    before = failed;
  }
  ImapFolderStatus st;
  if (s.store->Refresh(&st, &s.messages)) {
    // Our own expunges are reported; keep the counts in step.
    s.messages.erase(std::remove_if(s.messages.begin() + 1, s.messages.end(), [](const auto& e) { return e.gone; }),
                     s.messages.end());
    st.readOnly = s.status.readOnly;
    st.permanentFlags = s.status.permanentFlags;
    st.flags = s.status.flags;
    s.status = st;
  }
}

}  // namespace

void CloseSelectedFolder(ImapSession& s) {
  if (s.store) s.store->CloseFolder();
  s.messages.assign(1, {});
  s.selectedPath.clear();
  s.status = {};
  s.folderOpen = false;
}

void SendFolderUpdates(ImapSession& s) {
  if (!s.store || !s.store->Changed()) return;
  const uint32_t oldCount = Count(s);
  const uint32_t oldRecent = s.status.recent;
  ImapFolderStatus st;
  if (!s.store->Refresh(&st, &s.messages)) return;
  bool expunged = false;
  for (size_t n = s.messages.size() - 1; n >= 1; --n) {
    ImapMessageEntry& e = s.messages[n];
    if (e.gone) {
      SendLine(s, "* " + Number(static_cast<uint32_t>(n)) + " EXPUNGE");
      s.messages.erase(s.messages.begin() + static_cast<long>(n));
      expunged = true;
    } else if ((e.flags & kImapChanged) != 0) {
      e.flags &= static_cast<uint16_t>(~kImapChanged);
      SendLine(s, "* " + Number(static_cast<uint32_t>(n)) + " FETCH (FLAGS " + FlagListText(e.flags) + ")");
    }
  }
  st.readOnly = s.status.readOnly;
  st.permanentFlags = s.status.permanentFlags;
  st.flags = s.status.flags;
  s.status = st;
  if (expunged || Count(s) != oldCount) SendLine(s, "* " + Number(Count(s)) + " EXISTS");
  if (expunged || st.recent != oldRecent) SendLine(s, "* " + Number(st.recent) + " RECENT");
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
  if (!ParseFlagList(s, flags, &mask)) return 0;
  if ((mask & kImapRecent) != 0) {
    SetBad(s, "STORE command may not be used to change the \\Recent flag");
    return 0;
  }
  for (size_t n = 1; n < s.messages.size(); ++n) {
    ImapMessageEntry& e = s.messages[n];
    if (e.mark == 0 || e.gone) continue;
    uint16_t next = mode > 0 ? (e.flags | mask) : mode < 0 ? (e.flags & ~mask) : ((e.flags & kImapRecent) | mask);
    next &= kImapSystemFlags;
    if (!s.status.readOnly && (next & kImapStorableFlags) != (e.flags & kImapStorableFlags)) {
      if (!s.store->SetFlags(e, next)) {
        SetNo(s, "The flags could not be stored");
        return 0;
      }
    } else {
      e.flags = static_cast<uint16_t>((e.flags & kImapMime) | next);
    }
    if (!silent) {
      SendLine(s, "* " + Number(static_cast<uint32_t>(n)) + " FETCH (" +
                      (s.uidPrefix ? "UID " + Number(e.uid) + " " : std::string()) + "FLAGS " +
                      FlagListText(static_cast<uint16_t>(e.flags & kImapSystemFlags)) + ")");
    }
  }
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
  if (ImapEqualsNoCase(target, s.selectedPath)) {
    SetNo(s, "COPY to currently selected folder not permitted");
    return 0;
  }
  if (!s.store->FolderExists(target)) {
    SetNo(s, "[TRYCREATE] No such folder");
    return 0;
  }
  std::vector<uint32_t> from, to;
  bool failed = false;
  uint64_t lastNote = platform::TickCountMs();
  for (size_t n = 1; n < s.messages.size(); ++n) {
    ImapMessageEntry& e = s.messages[n];
    if (e.mark == 0 || e.gone) continue;
    e.numberOrCopyUid = 0;
    if (!s.store->Copy(e, target)) {
      failed = true;
      break;
    }
    from.push_back(e.uid);
    to.push_back(e.numberOrCopyUid);
    if (platform::TickCountMs() - lastNote > 30000) {
      SendLine(s, "* " + Number(Count(s)) + " EXISTS");
      lastNote = platform::TickCountMs();
    }
  }
  if (failed) {
    // Leave the target as it was.
    for (size_t n = 1; n < s.messages.size(); ++n)
      if (s.messages[n].mark != 0 && s.messages[n].numberOrCopyUid != 0) s.store->DeleteCopy(s.messages[n], target);
    SetNo(s, "The messages could not be copied");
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
  if (i < s.args.size() && s.args[i].kind == kArgList) {
    if (!ParseFlagList(s, s.args[i], &flags)) return 0;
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
  if (!s.store->FolderExists(path)) {
    SetNo(s, "[TRYCREATE] No such folder");
    return 0;
  }
  uint32_t uid = 0;
  if (!s.store->Import(path, s.args[i].value, flags, date, &uid)) {
    ImapLogWrite(s.log, kImapLogError, "Error importing message into:  " + path);
    SetNo(s, "The message could not be added");
    return 0;
  }
  if (ImapEqualsNoCase(path, s.selectedPath)) s.newMessages = true;
  const uint32_t validity = uid != 0 ? s.store->UidValidity(path) : 0;
  if (validity != 0)
    s.reply = "OK [APPENDUID " + Number(validity) + " " + Number(uid) + "] APPEND completed";
  else
    s.reply = "OK APPEND completed";
  return 0;
}
