// imap/imap_folder_commands.cpp - LIST, LSUB, CREATE, DELETE, RENAME,
// SUBSCRIBE, UNSUBSCRIBE, STATUS and the user's subscription file.
#include <algorithm>

#include "imap/imap_args.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_file.h"
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "imap/imap_wire.h"
#include "platform/files_unique.h"

namespace {

std::string SubscriptionFile(const ImapSession& s) { return s.userDirectory + "/SUBSCRIBE"; }

void WriteSubscriptions(ImapSession& s) {
  if (platform::MakeOneFolder(s.userDirectory) != 0 && IsDirectory(s.userDirectory) != 0) {
    ImapLogWrite(s.log, kImapLogError, "WriteSubscribedFolders:  CreateDirectory(" + s.userDirectory + ") failed");
    return;
  }
  std::string text;
  for (const std::string& name : s.subscriptionOrder) text += name + "\r\n";
  UnloadFile(s.log, text, SubscriptionFile(s));
}

bool IsSubscribed(const ImapSession& s, const std::string& name) {
  return std::any_of(s.subscriptionOrder.begin(), s.subscriptionOrder.end(),
                     [&](const std::string& n) { return ImapEqualsNoCase(n, name); });
}

// The path without a leading and a trailing "/".
std::string Clean(std::string path) {
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string ListLine(const char* verb, bool marked, bool noSelect, const std::string& path) {
  std::string flags;
  if (marked) flags += "\\Marked";
  if (noSelect) flags += std::string(flags.empty() ? "" : " ") + "\\Noselect";
  return std::string("* ") + verb + " (" + flags + ") \"/\" " + WireFolderName(path);
}

// A name with a control character is refused (NO set).
bool RefusedName(ImapSession& s, const std::string& name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) {
      SetNo(s, "You may not give a folder a name containing any control characters");
      return true;
    }
  }
  return false;
}

}  // namespace

void LoadSubscriptions(ImapSession& s) {
  s.subscriptionOrder.clear();
  std::string text;
  if (!LoadFile(s.log, SubscriptionFile(s), 2, &text)) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    if (!name.empty() && !IsSubscribed(s, name)) s.subscriptionOrder.push_back(name);
    start = end + 2;
  }
}

int HandleList(ImapSession& s) {
  const std::string reference = s.args[0].value;
  const std::string pattern = s.args[1].kind == kArgList ? std::string() : s.args[1].value;
  if (pattern.empty()) {
    SendLine(s, "* LIST (\\Noselect) \"/\" \"\"");
    s.reply = "OK LIST completed";
    return 0;
  }
  std::string ref;
  if (!reference.empty() && !MapFolderName(s, reference, &ref)) return 0;
  // Decision: names are listed without a leading "/" and the Inbox as
  // "INBOX" (RFC 3501); patterns are matched against the names shown.
  std::string full = ref.empty() ? pattern : ref + (pattern[0] == '/' ? "" : "/") + pattern;
  if (full.size() + 3 >= 261) {
    SetNo(s, "Combined folder path is too long");
    return 0;
  }
  const bool wild = full.find_first_of("*%") != std::string::npos;
  std::vector<std::string> paths = s.store->FolderPaths();
  if (!wild) {
    std::string path;
    if (MapFolderName(s, full, &path) && s.store->FolderExists(Clean(path)))
      SendLine(s, ListLine("LIST", false, false, Clean(path)));
    s.error.clear();
    s.reply = "OK LIST completed";
    return 0;
  }
  std::string shownPattern = Clean(full);
  const std::string head = shownPattern.substr(0, shownPattern.find('/'));
  if (ImapEqualsNoCase(head, "INBOX")) shownPattern = "INBOX" + shownPattern.substr(head.size());
  for (const std::string& path : paths) {
    std::string shown = path;
    const std::string h = shown.substr(0, shown.find('/'));
    if (ImapEqualsNoCase(h, "Inbox")) shown = "INBOX" + shown.substr(h.size());
    if (WildcardMatches(shown, shownPattern)) SendLine(s, ListLine("LIST", false, false, path));
  }
  s.reply = "OK LIST completed";
  return 0;
}

int HandleLsub(ImapSession& s) {
  std::string ref;
  const std::string reference = s.args[0].value;
  const std::string pattern = s.args[1].kind == kArgList ? std::string() : s.args[1].value;
  if (!reference.empty() && !MapFolderName(s, reference, &ref)) return 0;
  const std::string full = Clean(ref.empty() ? pattern : ref + "/" + pattern);
  for (const std::string& name : s.subscriptionOrder) {
    std::string path;
    if (!MapFolderName(s, name, &path)) {
      s.error.clear();
      continue;
    }
    std::string shown = path;
    const std::string h = shown.substr(0, shown.find('/'));
    std::string pat = full;
    const std::string ph = pat.substr(0, pat.find('/'));
    if (ImapEqualsNoCase(h, "Inbox")) shown = "INBOX" + shown.substr(h.size());
    if (ImapEqualsNoCase(ph, "INBOX")) pat = "INBOX" + pat.substr(ph.size());
    if (!WildcardMatches(shown, pat)) continue;
    SendLine(s, ListLine("LSUB", false, !s.store->FolderExists(path), path));
  }
  s.reply = "OK LSUB completed";
  return 0;
}

int HandleCreate(ImapSession& s) {
  if (s.readOnlyAccount) {
    SetNo(s, "Your account is marked read-only.  You may not create anything.");
    return 0;
  }
  std::string path;
  if (!MapFolderName(s, s.args[0].value, &path)) return 0;
  path = Clean(path);
  if (ImapEqualsNoCase(path, s.inboxName)) {
    SetNo(s, "You may not create \"Inbox\".  This is an IMAP restriction.");
    return 0;
  }
  if (s.store->FolderExists(path)) {
    SetNo(s, "This folder already exists");
    return 0;
  }
  if (!path.empty() && path[0] == '#') {
    SetNo(s, "You may not create a top-level folder with a name starting with '#'");
    return 0;
  }
  if (RefusedName(s, path)) return 0;
  if (!s.store->CreateFolder(path)) {
    SetNo(s, "The folder could not be created");
    return 0;
  }
  ImapLogWrite(s.log, kImapLogInfo, "Created folder:  " + path);
  s.reply = "OK CREATE completed";
  return 0;
}

int HandleDelete(ImapSession& s) {
  if (s.readOnlyAccount) {
    SetNo(s, "Your account is marked read-only.  You may not delete anything.");
    return 0;
  }
  if (s.state == kImapSelected && s.status.readOnly) {
    SetNo(s, "The selected folder is marked read-only.  You may not delete anything in it.");
    return 0;
  }
  if (ImapEqualsNoCase(Clean(s.args[0].value), "INBOX")) {
    SetNo(s, "You may not delete \"Inbox\".  This is an IMAP restriction.");
    return 0;
  }
  std::string path;
  if (!MapFolderName(s, s.args[0].value, &path)) return 0;
  path = Clean(path);
  if (!s.store->FolderExists(path)) {
    SetNo(s, "No such folder exists");
    return 0;
  }
  if (s.state == kImapSelected && ImapEqualsNoCase(path, s.selectedPath)) {
    SetNo(s, "You may not delete the currently selected folder");
    return 0;
  }
  if (ImapEqualsNoCase(path, s.inboxName)) {
    SetNo(s, "You may not delete your primary incoming folder");
    return 0;
  }
  if (!s.store->DeleteFolder(path)) {
    SetNo(s, "The folder could not be deleted (it is a system folder or has subfolders)");
    return 0;
  }
  ImapLogWrite(s.log, kImapLogInfo, "Deleted folder:  " + path);
  s.reply = "OK DELETE completed";
  return 0;
}

int HandleRename(ImapSession& s) {
  if (s.readOnlyAccount) {
    SetNo(s, "Your account is marked read-only.  You may not rename anything.");
    return 0;
  }
  std::string from, to;
  if (!MapFolderName(s, s.args[0].value, &from) || !MapFolderName(s, s.args[1].value, &to)) return 0;
  from = Clean(from);
  to = Clean(to);
  if (s.state == kImapSelected && ImapEqualsNoCase(from, s.selectedPath)) {
    SetNo(s, "You may not rename the currently selected folder");
    return 0;
  }
  if (ImapEqualsNoCase(from, s.inboxName)) {
    if (s.store->FolderExists(to)) {
      SetNo(s, "This folder already exists");
      return 0;
    }
    if (!s.store->CreateFolder(to) || !s.store->MoveContents(from, to)) {
      SetNo(s, "The Inbox could not be moved");
      return 0;
    }
    s.reply = "OK Inbox contents moved to new folder";
    return 0;
  }
  if (to.empty()) {
    SetBad(s, "You may not give a folder an empty name");
    return 0;
  }
  if (RefusedName(s, to)) return 0;
  if (!s.store->FolderExists(from)) {
    SetNo(s, "No such folder exists");
    return 0;
  }
  if (s.store->FolderExists(to)) {
    SetNo(s, "This folder already exists");
    return 0;
  }
  const size_t a = from.rfind('/'), b = to.rfind('/');
  const bool sameParent = (a == std::string::npos && b == std::string::npos) ||
                          (a != std::string::npos && a == b && ImapEqualsNoCase(from.substr(0, a), to.substr(0, b)));
  if (!sameParent) {
    SetNo(s, "This server does not support the moving of mailboxes in the mailbox hierarchy.  You may rename "
             "mailboxes in place.");
    return 0;
  }
  if (!s.store->RenameFolder(from, b == std::string::npos ? to : to.substr(b + 1))) {
    SetNo(s, "The folder could not be renamed");
    return 0;
  }
  s.reply = "OK Folder renamed";
  return 0;
}

int HandleSubscribe(ImapSession& s) {
  std::string name;
  if (!MapFolderName(s, s.args[0].value, &name, false)) return 0;
  name = Clean(name);
  if (IsSubscribed(s, name)) {
    s.reply = "NO SUBSCRIBE Mailbox is already subscribed to";
    return 0;
  }
  s.subscriptionOrder.push_back(name);
  WriteSubscriptions(s);
  s.reply = "OK SUBSCRIBE completed";
  return 0;
}

int HandleUnsubscribe(ImapSession& s) {
  std::string name;
  if (!MapFolderName(s, s.args[0].value, &name, false)) return 0;
  name = Clean(name);
  auto it = std::find_if(s.subscriptionOrder.begin(), s.subscriptionOrder.end(),
                         [&](const std::string& n) { return ImapEqualsNoCase(n, name); });
  if (it == s.subscriptionOrder.end()) {
    SetNo(s, "Mailbox not subscribed to");
    return 0;
  }
  s.subscriptionOrder.erase(it);
  WriteSubscriptions(s);
  s.reply = "OK UNSUBSCRIBE completed";
  return 0;
}

int HandleStatus(ImapSession& s) {
  std::string path;
  if (!MapFolderName(s, s.args[0].value, &path)) return 0;
  path = Clean(path);
  ImapFolderStatus st;
  if (!s.store->Status(path, &st)) {
    SetNo(s, "No such mailbox");
    return 0;
  }
  std::vector<std::string> items;
  if (s.args.size() < 2) {
    SetBad(s, "STATUS items missing");
    return 0;
  }
  if (s.args[1].kind == kArgList) {
    for (const ImapArg& a : s.args[1].list) items.push_back(a.value);
  } else {
    for (size_t i = 1; i < s.args.size(); ++i) items.push_back(s.args[i].value);
  }
  std::string out;
  for (const std::string& item : items) {
    uint32_t value = 0;
    std::string name = item;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "MESSAGES") value = st.messages;
    else if (name == "RECENT") value = st.recent;
    else if (name == "UIDNEXT") value = st.uidNext;
    else if (name == "UIDVALIDITY") value = st.uidValidity;
    else if (name == "UNSEEN") value = st.unseen;
    else {
      SetBad(s, "Invalid STATUS item:  " + ClientText(item, 40));
      return 0;
    }
    out += (out.empty() ? "" : " ") + name + " " + std::to_string(value);
  }
  SendLine(s, "* STATUS " + WireFolderName(path) + " (" + out + ")");
  s.reply = "OK STATUS completed";
  return 0;
}
