// imap/imap_folder_commands.cpp - LIST, LSUB, CREATE, DELETE, RENAME,
// SUBSCRIBE, UNSUBSCRIBE, STATUS and the user's files beside them.
// The user's folder (the working directory joined with the user name)
// holds "SUBSCRIBE" (the subscribed names, one a line, CR LF) and
// "NOSELECT" (the folders deleted while they had subfolders, which stay as
// their parents without messages, one a line). Both are read when used and
// changed by a read, change and write under a lock, so that every session
// of the user sees the others' changes and none is lost.
#include <algorithm>
#include <set>

#include "imap/imap_args.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_file.h"
#include "imap/imap_folder_index.h"
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "imap/imap_wire.h"
#include "platform/files_unique.h"
#include "store/folder_keywords.h"

namespace {

std::string SubscriptionFile(const ImapSession& s) { return s.userDirectory + "/SUBSCRIBE"; }
std::string NoSelectFile(const ImapSession& s) { return s.userDirectory + "/NOSELECT"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The names of one of the user's files as they stand now.
std::vector<std::string> ReadNames(ImapSession& s, const std::string& path) {
  std::string text;
  if (!LoadFile(s.log, path, 2, &text)) return {};
  return Lines(text);
}

// Changes the names of one of the user's files: `change` edits them and
// says whether to write. false (logged) when the file could not be written.
bool ChangeNames(ImapSession& s, const std::string& path, const std::function<bool(std::vector<std::string>&)>& change) {
  if (platform::MakeOneFolder(s.userDirectory) != 0 && IsDirectory(s.userDirectory) != 0) {
    ImapLogWrite(s.log, kImapLogError, "CreateDirectory(" + s.userDirectory + ") failed");
    return false;
  }
  return ChangeTextFile(path, [&](std::string& text) {
           std::vector<std::string> names = Lines(text);
           if (!change(names)) return false;
           text = Text(names);
           return true;
         }) == 1;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return ImapEqualsNoCase(n, name); });
}

bool Remove(std::vector<std::string>& names, const std::string& name) {
  const auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return ImapEqualsNoCase(n, name); });
  if (it == names.end()) return false;
  names.erase(it);
  return true;
}

// The path without a leading and a trailing "/".
std::string Clean(std::string path) {
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// A store path as the client sees it: the Inbox as "INBOX".
std::string Shown(const std::string& path) {
  const std::string head = path.substr(0, path.find('/'));
  return ImapEqualsNoCase(head, "INBOX") ? "INBOX" + path.substr(head.size()) : path;
}

std::string ListLine(const char* verb, bool noSelect, const std::string& path) {
  return std::string("* ") + verb + " (" + (noSelect ? "\\Noselect" : "") + ") \"/\" " + WireFolderName(path);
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

bool IsUnder(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() && path[parent.size()] == '/' && ImapEqualsNoCase(path.substr(0, parent.size()), parent);
}

// The pattern a LIST or LSUB matches: the reference, a "/" unless one of
// them brings it, and the mailbox argument.
std::string Joined(const std::string& reference, const std::string& pattern) {
  if (reference.empty()) return pattern;
  if (reference.back() == '/' || (!pattern.empty() && pattern[0] == '/')) return reference + pattern;
  return reference + "/" + pattern;
}

}  // namespace

bool IsNoSelectFolder(ImapSession& s, const std::string& path) {
  return !s.userDirectory.empty() && Holds(ReadNames(s, NoSelectFile(s)), path);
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
  const std::string full = Joined(ref, pattern);
  if (full.size() + 3 >= 261) {
    SetNo(s, "Combined folder path is too long");
    return 0;
  }
  const std::vector<std::string> noSelect = ReadNames(s, NoSelectFile(s));
  if (full.find_first_of("*%") == std::string::npos) {
    std::string path;
    if (MapFolderName(s, full, &path) && s.store->FolderExists(Clean(path)))
      SendLine(s, ListLine("LIST", Holds(noSelect, Clean(path)), Clean(path)));
    s.error.clear();
    s.reply = "OK LIST completed";
    return 0;
  }
  const std::string shownPattern = Shown(Clean(full));
  for (const std::string& path : s.store->FolderPaths())
    if (WildcardMatches(Shown(path), shownPattern)) SendBuffered(s, ListLine("LIST", Holds(noSelect, path), path) + "\r\n");
  s.reply = "OK LIST completed";
  return 0;
}

int HandleLsub(ImapSession& s) {
  std::string ref;
  const std::string reference = s.args[0].value;
  const std::string pattern = s.args[1].kind == kArgList ? std::string() : s.args[1].value;
  if (!reference.empty() && !MapFolderName(s, reference, &ref)) return 0;
  const std::string shownPattern = Shown(Clean(Joined(ref, pattern)));
  const std::vector<std::string> names = ReadNames(s, SubscriptionFile(s));
  std::set<std::string> sent;
  const auto send = [&](const std::string& path, bool noSelect) {
    if (!sent.insert(Shown(path)).second) return;
    SendBuffered(s, ListLine("LSUB", noSelect, path) + "\r\n");
  };
  for (const std::string& name : names) {
    std::string path;
    if (!MapFolderName(s, name, &path)) {
      s.error.clear();
      continue;
    }
    if (WildcardMatches(Shown(path), shownPattern)) {
      send(path, !ImapEqualsNoCase(path, s.inboxName) && (!s.store->FolderExists(path) || IsNoSelectFolder(s, path)));
      continue;
    }
    // RFC 3501 6.3.9: a subscribed name below the level a "%" stops at
    // shows its parent there, \Noselect, when the parent is not itself
    // subscribed.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string parent = path.substr(0, slash);
      if (!Holds(names, parent) && WildcardMatches(Shown(parent), shownPattern)) send(parent, true);
    }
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
    // A folder kept only as its subfolders' parent becomes selectable again.
    if (IsNoSelectFolder(s, path) &&
        ChangeNames(s, NoSelectFile(s), [&](std::vector<std::string>& names) { return Remove(names, path); })) {
      s.reply = "OK CREATE completed";
      return 0;
    }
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
  const bool noSelect = IsNoSelectFolder(s, path);
  if (s.store->HasChildren(path)) {
    // RFC 3501 6.3.4: a folder with subfolders loses its messages and stays
    // as their parent, \Noselect; one that is that already is refused.
    if (noSelect) {
      SetNo(s, "Name \"" + ClientText(path, 200) + "\" has inferior hierarchical names");
      return 0;
    }
    if (!s.store->EmptyFolder(path) ||
        !ChangeNames(s, NoSelectFile(s), [&](std::vector<std::string>& names) {
          names.push_back(path);
          return true;
        })) {
      SetNo(s, "The folder could not be deleted");
      return 0;
    }
  } else {
    if (!s.store->DeleteFolder(path)) {
      SetNo(s, "The folder could not be deleted (it is a system folder)");
      return 0;
    }
    if (noSelect) ChangeNames(s, NoSelectFile(s), [&](std::vector<std::string>& names) { return Remove(names, path); });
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
  if (IsUnder(to, from)) {
    SetNo(s, "You may not move a folder below itself");
    return 0;
  }
  // RFC 3501 6.3.5: the folder may go to another level; its subfolders go
  // with it and missing parents of the new name are made.
  const size_t slash = to.rfind('/');
  if (slash != std::string::npos && !s.store->FolderExists(to.substr(0, slash)) &&
      !s.store->CreateFolder(to.substr(0, slash))) {
    SetNo(s, "The folder could not be renamed");
    return 0;
  }
  if (!s.store->RenameFolder(from, to)) {
    SetNo(s, "The folder could not be renamed");
    return 0;
  }
  ChangeNames(s, NoSelectFile(s), [&](std::vector<std::string>& names) {
    bool changed = false;
    for (std::string& name : names) {
      if (ImapEqualsNoCase(name, from) || IsUnder(name, from)) {
        name = to + name.substr(from.size());
        changed = true;
      }
    }
    return changed;
  });
  s.reply = "OK Folder renamed";
  return 0;
}

int HandleSubscribe(ImapSession& s) {
  std::string name;
  if (!MapFolderName(s, s.args[0].value, &name, false)) return 0;
  name = Clean(name);
  // Decision: a name subscribed already is OK, as RFC 3501 6.3.6 allows
  // and clients expect (the list keeps it once).
  if (!ChangeNames(s, SubscriptionFile(s), [&](std::vector<std::string>& names) {
        if (Holds(names, name)) return false;
        names.push_back(name);
        return true;
      })) {
    SetNo(s, "The subscription could not be stored");
    return 0;
  }
  s.reply = "OK SUBSCRIBE completed";
  return 0;
}

int HandleUnsubscribe(ImapSession& s) {
  std::string name;
  if (!MapFolderName(s, s.args[0].value, &name, false)) return 0;
  name = Clean(name);
  bool found = false;
  if (!ChangeNames(s, SubscriptionFile(s), [&](std::vector<std::string>& names) { return found = Remove(names, name); })) {
    SetNo(s, "The subscription could not be stored");
    return 0;
  }
  if (!found) {
    SetNo(s, "Mailbox not subscribed to");
    return 0;
  }
  s.reply = "OK UNSUBSCRIBE completed";
  return 0;
}

int HandleStatus(ImapSession& s) {
  std::string path;
  if (!MapFolderName(s, s.args[0].value, &path)) return 0;
  path = Clean(path);
  if (s.args.size() < 2) {
    SetBad(s, "STATUS items missing");
    return 0;
  }
  std::vector<std::string> items;
  if (s.args[1].kind == kArgList) {
    for (const ImapArg& a : s.args[1].list) items.push_back(a.value);
  } else {
    for (size_t i = 1; i < s.args.size(); ++i) items.push_back(s.args[i].value);
  }
  const std::shared_ptr<const ImapFolderSnapshot> snapshot =
      IsNoSelectFolder(s, path) ? nullptr : s.store->Snapshot(path);
  if (!snapshot) {
    SetNo(s, "No such mailbox");
    return 0;
  }
  for (const std::string& item : items) {
    std::string name = item;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != "MESSAGES" && name != "RECENT" && name != "UIDNEXT" && name != "UIDVALIDITY" && name != "UNSEEN") {
      SetBad(s, "Invalid STATUS item:  " + ClientText(item, 40));
      return 0;
    }
  }
  // Recent: the messages no session has announced yet (STATUS announces
  // nothing).
  const uint32_t mark = ImapRecentMark(s.store->KeyOf(path), s.userDirectory);
  uint32_t unseen = 0, recent = 0;
  for (const ImapSnapshotEntry& e : snapshot->entries) {
    unseen += (e.flags & kImapSeen) == 0 ? 1 : 0;
    recent += e.uid > mark ? 1 : 0;
  }
  std::string out;
  for (const std::string& item : items) {
    std::string name = item;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uint32_t value = 0;
    if (name == "MESSAGES") value = static_cast<uint32_t>(snapshot->entries.size());
    else if (name == "RECENT") value = recent;
    else if (name == "UIDNEXT") value = snapshot->uidNext;
    else if (name == "UIDVALIDITY") value = snapshot->uidValidity;
    else value = unseen;
    out += (out.empty() ? "" : " ") + name + " " + std::to_string(value);
  }
  SendLine(s, "* STATUS " + WireFolderName(path) + " (" + out + ")");
  s.reply = "OK STATUS completed";
  return 0;
}
