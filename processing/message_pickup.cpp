// processing/message_pickup.cpp - the pick-up folder import. A file is
// checked before anything is stored, so a refused one leaves neither a
// message nor an envelope behind.
#include "processing/message_pickup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxHeaderLines = 10000;
constexpr unsigned kCheckBlock = 16 * 1024;

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Why the file is not a message we can store, or "" when it looks like one:
// it is not empty, and its header (the lines the store keeps as header,
// store/message_text.h) holds no NUL and ends within kMaxHeaderLines lines.
std::string CheckMessageFile(const std::string& path) {
  CFileDataSource file(path);
  if (!file.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) return "it cannot be opened (" + file.LastErrorText() + ")";
  if (file.GetLength() == 0) return "it is empty";
  CMessageTextSplitter text;
  std::vector<char> block(kCheckBlock);
  while (text.InHeader()) {
    const unsigned got = file.Read(block.data(), kCheckBlock);
    if (got == kDataSourceError) return "it cannot be read (" + file.LastErrorText() + ")";
    if (got == 0) break;
    text.Add(std::string_view(block.data(), got));
    text.TakeBody();
    if (static_cast<std::size_t>(std::count(text.Header().begin(), text.Header().end(), '\n')) > kMaxHeaderLines) {
      return "its header does not end";
    }
  }
  text.Finish();
  if (text.Header().find('\0') != std::string::npos) return "its header holds a NUL byte";
  return std::string();
}

// The addresses of a To or Cc value: quoted parts removed (quotes
// included), the rest split at commas.
void AddHeaderAddresses(const std::string& value, std::vector<CAddress>& out) {
  std::string text;
  bool inQuotes = false;
  for (char c : value) {
    if (c == '"') {
      inQuotes = !inQuotes;
      continue;
    }
    // Decision: an unclosed quote swallows the rest of the value.
    if (!inQuotes) text += c;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    CAddress address;
    if (address.SetInternetEmailAddress(text.substr(start, comma - start), 1)) out.push_back(address);
    start = comma + 1;
  }
}

// The recipients of the ".env" file; each line that is not an address is
// logged and skipped.
std::vector<CAddress> EnvelopeFileRecipients(const std::string& path) {
  std::vector<CAddress> out;
  CFileDataSource file(path);
  if (!file.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) {
    LogWrite(kLogError, "Pick-up: cannot read the envelope file " + path + " (" + file.LastErrorText() + ")");
    return out;
  }
  std::string line;
  while (file.ReadString(line)) {
    if (line.empty()) continue;
    CAddress address;
    if (address.SetInternetEmailAddress(line, 1)) {
      out.push_back(address);
    } else {
      LogWrite(kLogError, "Pick-up: " + path + " names no address in the line \"" + line + "\"");
    }
  }
  return out;
}

// The ".env" file beside the message: the same name with ".env", exactly or,
// when missing, in any letter case. "" when there is none.
std::string FindEnvelopeFile(const std::string& folder, const std::string& emlName,
                             const std::vector<std::string>& names) {
  const std::string wanted = emlName.substr(0, emlName.size() - 4) + ".env";
  if (std::find(names.begin(), names.end(), wanted) != names.end()) return (fs::path(folder) / wanted).string();
  for (const std::string& name : names) {
    if (Lowered(name) == Lowered(wanted)) return (fs::path(folder) / name).string();
  }
  return std::string();
}

enum class Outcome { kImported, kLeft, kStop };

// Decision: a file is claimed before anything is stored: renamed to
// "<name>.claimed" (its ".env" file to "<name>.claimed-env") and read
// through a handle that denies all others, then renamed once more to carry
// the id of the message it becomes ("<name>.<id>.claimed"), a rename the
// disk has before the message is stored; its work names go once it is
// stored and queued. A file that cannot be renamed (a folder the server
// may not change, an immutable file) is left where it is and never
// stored, so it cannot come in again at every pass. A work file nobody
// holds was left by an import that stopped (the server killed): when its
// name carries an id that the store holds with an envelope, the message
// was stored and queued and only the file goes; else it is imported now.
// So a file is stored once whatever stops the server, and two servers
// sharing the folder (or a rule's import beside the router's) never both
// take one. A stop between storing a message and queuing all of its
// envelopes leaves those not queued out.
constexpr std::string_view kClaimMark = ".claimed";
constexpr std::string_view kClaimedEnvelopeMark = ".claimed-env";

std::string IdText(double id) { return std::to_string(static_cast<long long>(id)); }

// A work name of the message file at `path`: ".claimed" or
// ".<id>.claimed" (id 0: none), or those of its envelope file.
std::string WorkName(const std::string& path, double id, std::string_view mark) {
  return path + (id > 0 ? "." + IdText(id) : std::string()) + std::string(mark);
}

// The message file's name and the message id (0: none yet) of a work name;
// false for any other name.
bool ParseWorkName(const std::string& name, std::string& emlName, double& id) {
  if (!name.ends_with(kClaimMark)) return false;
  emlName = name.substr(0, name.size() - kClaimMark.size());
  id = 0;
  const std::size_t dot = emlName.rfind('.');
  const std::string last = dot == std::string::npos ? std::string() : emlName.substr(dot + 1);
  if (!last.empty() && last.size() <= 15 &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    id = static_cast<double>(std::stoll(last));
    emlName.resize(dot);
  }
  return emlName.size() > 4 && Lowered(emlName.substr(emlName.size() - 4)) == ".eml";
}

// The process's notes of the files it left in pick-up folders, so that a
// file left at every pass is logged once, and again when it changed or is
// left for another reason.
class CLeftFiles {
 public:
  bool IsNew(const std::string& path, const std::string& why) {
    platform::FileIdentity identity;
    if (!platform::FileIdentityOf(path, identity)) identity = platform::FileIdentity{};
    // Its change time moves with every rename (a claim given back): only
    // its content and inode tell a file that changed.
    identity.changedNs = 0;
    std::scoped_lock lock(m_mutex);
    Note& note = m_notes[path];
    const bool isNew = note.why != why || !(note.identity == identity);
    note = Note{identity, why};
    return isNew;
  }
  // Forgets the files of the folder that are no longer there.
  void Prune(const std::string& folder, const std::vector<std::string>& names) {
    const fs::path listed = (fs::path(folder) / "x").parent_path();
    std::scoped_lock lock(m_mutex);
    for (auto it = m_notes.begin(); it != m_notes.end();) {
      const fs::path path(it->first);
      const bool gone = path.parent_path() == listed &&
                        std::find(names.begin(), names.end(), path.filename().string()) == names.end();
      it = gone ? m_notes.erase(it) : std::next(it);
    }
  }

 private:
  struct Note {
    platform::FileIdentity identity;
    std::string why;
  };
  std::mutex m_mutex;  // guards m_notes
  std::map<std::string, Note> m_notes;
};

CLeftFiles& LeftFiles() {
  static CLeftFiles files;
  return files;
}

// A file left in the folder, logged the first time.
Outcome Leave(const std::string& path, const std::string& why) {
  if (LeftFiles().IsNew(path, why)) LogWrite(kLogError, "Pick-up file " + path + " left in the folder: " + why);
  return Outcome::kLeft;
}

// A claimed file: its names as dropped, the work names the import owns and
// the handle that holds the message's work file for it.
struct Claim {
  std::string folder;
  std::string path;     // the message file as it was dropped
  std::string envPath;  // its ".env" file, "" without one
  std::string work;
  std::string workEnv;  // "" without an envelope file
  CFileDataSource file;
};

// Gives the files their names back after a failed import, so that the
// next pass tries them again; logged once as left.
Outcome GiveBack(Claim& claim, const std::string& why) {
  claim.file.Close();
  bool ok = platform::RenameFile(claim.work, claim.path);
  if (!claim.workEnv.empty()) ok = platform::RenameFile(claim.workEnv, claim.envPath) && ok;
  if (!ok) LogWrite(kLogError, "Pick-up: " + claim.work + " cannot be given back its name " + claim.path);
  return Leave(claim.path, why);
}

// Takes the work file's handle that denies all others: false when another
// import holds it or took it away, or (logged once) it cannot be opened.
bool HoldWorkFile(Claim& claim) {
  claim.file.SetPath(claim.work);
  if (claim.file.Open(kOpenRead | kShareExclusive | kOpenBinary)) return true;
  if (!claim.file.WasOpenRefusedByShare() && platform::FileExists(claim.work)) {
    Leave(claim.work, "it cannot be opened (" + claim.file.LastErrorText() + ")");
  }
  return false;
}

// Renames a claimed file's work names to carry the message's id and puts
// that on the disk: false (logged) when it cannot be.
bool NameForMessage(Claim& claim, double id) {
  const std::string work = WorkName(claim.path, id, kClaimMark);
  const std::string workEnv = claim.workEnv.empty() ? std::string() : WorkName(claim.path, id, kClaimedEnvelopeMark);
  if (!platform::RenameFile(claim.work, work)) {
    LogWrite(kLogError, "Pick-up: cannot rename " + claim.work + " to " + work);
    return false;
  }
  claim.work = work;
  if (!workEnv.empty()) {
    if (!platform::RenameFile(claim.workEnv, workEnv)) {
      LogWrite(kLogError, "Pick-up: cannot rename " + claim.workEnv + " to " + workEnv);
      return false;
    }
    claim.workEnv = workEnv;
  }
  std::string error;
  if (platform::SyncPath(claim.folder, &error)) return true;
  LogWrite(kLogError, "Pick-up: the folder " + claim.folder + " cannot be written to the disk: " + error);
  return false;
}

// Stores the claimed file as a new message with envelopes for its
// recipients, then removes its work names.
Outcome ImportClaimed(IComposerStore& store, Claim& claim, CMessageBox* target, bool isInBoxTarget) {
  ComposerMessagePtr message = NewComposerMessage(store);
  std::unique_ptr<IEnvelopeQueue> queue = message ? store.OpenQueue(target) : nullptr;
  if (!message || !queue) {
    LogWrite(kLogError, std::string("Pick-up: ") +
                            (message ? "the target box or a new envelope" : "a new message") +
                            " cannot be had; the import stops");
    GiveBack(claim, "the import stopped before it");
    return Outcome::kStop;
  }
  if (!NameForMessage(claim, message->GetMessageID())) return GiveBack(claim, "its work name cannot be kept");
  if (!message->ImportRFC822(claim.file)) {
    message->Discard();
    return GiveBack(claim, "it could not be read into the store");
  }
  std::vector<CAddress> recipients;
  if (!claim.workEnv.empty()) {
    recipients = EnvelopeFileRecipients(claim.workEnv);
  } else if (isInBoxTarget) {
    AddHeaderAddresses(message->GetFromInternetHeader("To:"), recipients);
    AddHeaderAddresses(message->GetFromInternetHeader("CC:"), recipients);
  } else {
    recipients.push_back(*target->GetAddress());
  }
  if (recipients.empty()) {
    message->Discard();
    return GiveBack(claim, claim.envPath.empty() ? "its To and Cc fields name no address"
                                                 : claim.envPath + " names no address");
  }
  message->Close();
  if (!store.AddMessage(*message)) {
    message->Discard();
    return GiveBack(claim, "the store refused the message");
  }
  int queued = 0;
  for (const CAddress& recipient : recipients) {
    platform::YieldProcessor();
    if (queue->Add(recipient, message->GetMessageID(), 0, std::string())) {
      ++queued;
    } else {
      LogWrite(kLogError, "Pick-up: no envelope for " + recipient.GetInternetEmailAddress() + " of " + claim.path);
    }
  }
  // A message without an envelope is the store's to sweep; the file is
  // tried again.
  if (queued == 0) return GiveBack(claim, "no envelope of it could be queued");
  LogWrite(kLogEvent, "Pick-up file " + claim.path + " stored as " + message->GetMessageIDAsStr() + " for " +
                           std::to_string(queued) + " recipient(s)");
  if (!claim.workEnv.empty() && !platform::RemoveFile(claim.workEnv)) {
    LogWrite(kLogError, "Pick-up: cannot delete " + claim.workEnv);
  }
  // One that stays is known stored by the next pass, never stored again.
  if (!platform::RemoveFile(claim.work)) LogWrite(kLogError, "Pick-up: cannot delete " + claim.work);
  return Outcome::kImported;
}

Outcome ImportOne(IComposerStore& store, const std::string& folder, const std::string& name,
                  const std::vector<std::string>& names, CMessageBox* target, bool isInBoxTarget) {
  Claim claim;
  claim.folder = folder;
  claim.path = (fs::path(folder) / name).string();
  if (const std::string problem = CheckMessageFile(claim.path); !problem.empty()) return Leave(claim.path, problem);
  claim.work = WorkName(claim.path, 0, kClaimMark);
  if (!platform::RenameFile(claim.path, claim.work)) {
    // Gone meanwhile: another import took it.
    if (!platform::FileExists(claim.path)) return Outcome::kLeft;
    return Leave(claim.path, "it cannot be renamed to claim it; it is imported once the server may rename it");
  }
  // Another import that took the work file at once (a recovery of what
  // looked left behind) goes on with it.
  if (!HoldWorkFile(claim)) return Outcome::kLeft;
  claim.envPath = FindEnvelopeFile(folder, name, names);
  if (!claim.envPath.empty()) {
    const std::string workEnv = WorkName(claim.path, 0, kClaimedEnvelopeMark);
    if (!platform::RenameFile(claim.envPath, workEnv)) {
      return GiveBack(claim, "its envelope file " + claim.envPath + " cannot be renamed to claim it");
    }
    claim.workEnv = workEnv;
  }
  return ImportClaimed(store, claim, target, isInBoxTarget);
}

// A work file an import left behind (the server stopped while it ran):
// removed when its message was stored and queued, else imported now.
Outcome Recover(IComposerStore& store, const std::string& folder, const std::string& workName,
                const std::vector<std::string>& names, CMessageBox* target, bool isInBoxTarget) {
  std::string emlName;
  double id = 0;
  if (!ParseWorkName(workName, emlName, id)) return Outcome::kLeft;
  Claim claim;
  claim.folder = folder;
  claim.path = (fs::path(folder) / emlName).string();
  claim.work = (fs::path(folder) / workName).string();
  // Held: an import runs on it now.
  if (!HoldWorkFile(claim)) return Outcome::kLeft;
  // Its envelope file under the work name it got last, or (the stop came
  // before its claim) under its own.
  std::string workEnv = WorkName(claim.path, id, kClaimedEnvelopeMark);
  if (!platform::FileExists(workEnv)) workEnv = WorkName(claim.path, 0, kClaimedEnvelopeMark);
  if (!platform::FileExists(workEnv)) workEnv.clear();
  if (id > 0 && store.HoldsQueuedMessage(id)) {
    LogWrite(kLogEvent, "Pick-up file " + claim.path + " was stored as message " + IdText(id) +
                             " before its import stopped; its work file is removed");
    claim.file.Close();
    if (!workEnv.empty() && !platform::RemoveFile(workEnv)) Leave(workEnv, "it cannot be deleted");
    if (!platform::RemoveFile(claim.work)) return Leave(claim.work, "its message is stored; it cannot be deleted");
    return Outcome::kImported;
  }
  if (!workEnv.empty()) {
    claim.workEnv = workEnv;
    claim.envPath = claim.path.substr(0, claim.path.size() - 4) + ".env";
  } else if (const std::string envPath = FindEnvelopeFile(folder, emlName, names); !envPath.empty()) {
    const std::string claimed = WorkName(claim.path, 0, kClaimedEnvelopeMark);
    if (!platform::RenameFile(envPath, claimed)) {
      return GiveBack(claim, "its envelope file " + envPath + " cannot be renamed to claim it");
    }
    claim.envPath = envPath;
    claim.workEnv = claimed;
  }
  LogWrite(kLogEvent, "Pick-up file " + claim.path + " was claimed by an import that stopped; it is imported now");
  return ImportClaimed(store, claim, target, isInBoxTarget);
}

}  // namespace

int ImportMessageFiles(IComposerStore& store, const std::string& folder, CMessageBox* target) {
  try {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
      LogWrite(kLogError, "Pick-up: cannot list " + folder + ": " + error.message());
      return error.value() != 0 ? error.value() : 1;
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      std::error_code typeError;
      if (!it->is_directory(typeError)) names.push_back(it->path().filename().string());
    }
    // Decision: one pass over the folder as listed, oldest name first; files
    // that arrive meanwhile wait for the next run.
    std::sort(names.begin(), names.end());
    LeftFiles().Prune(folder, names);
    const bool isInBoxTarget = target == nullptr || store.IsInBox(target);
    for (const std::string& name : names) {
      if (IsServerStopping()) return 0;
      if (!name.ends_with(kClaimMark)) continue;
      if (Recover(store, folder, name, names, target, isInBoxTarget) == Outcome::kStop) return 0;
    }
    for (const std::string& name : names) {
      if (IsServerStopping()) break;
      if (name.size() <= 4 || Lowered(name.substr(name.size() - 4)) != ".eml") continue;
      if (ImportOne(store, folder, name, names, target, isInBoxTarget) == Outcome::kStop) break;
    }
    return 0;
  } catch (...) {
    LogWrite(kLogError, "Pick-up: the import of " + folder + " stopped on an internal error");
    return 0;
  }
}
