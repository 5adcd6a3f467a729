// processing/message_pickup.cpp - the pick-up folder import. A file is
// checked before anything is stored, so a refused one leaves neither a
// message nor an envelope behind.
#include "processing/message_pickup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "processing/pickup_notes_internal.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_hdr.h"
#include "store/message_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxHeaderLines = 10000;
constexpr unsigned kCheckBlock = 16 * 1024;

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What the check of a message file found: why it is not a message we can
// store ("" when it looks like one), and its header as the store keeps it.
struct MessageCheck {
  std::string why;
  std::string header;
};

// Reads the open file from its start: it is not empty, and its header (the
// lines the store keeps as header, store/message_text.h) holds no NUL and
// ends within kMaxHeaderLines lines.
MessageCheck CheckMessageFile(CFileDataSource& file) {
  if (file.GetLength() == 0) return {"it is empty", {}};
  CMessageTextSplitter text;
  std::vector<char> block(kCheckBlock);
  while (text.InHeader()) {
    const unsigned got = file.Read(block.data(), kCheckBlock);
    if (got == kDataSourceError) return {"it cannot be read (" + file.LastErrorText() + ")", {}};
    if (got == 0) break;
    text.Add(std::string_view(block.data(), got));
    text.TakeBody();
    if (static_cast<std::size_t>(std::count(text.Header().begin(), text.Header().end(), '\n')) > kMaxHeaderLines) {
      return {"its header does not end", {}};
    }
  }
  text.Finish();
  if (text.Header().find('\0') != std::string::npos) return {"its header holds a NUL byte", {}};
  return {std::string(), text.Header()};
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

// What a file brings to the store: its recipients, or why it cannot be
// imported.
struct Intake {
  std::string why;  // "" when it may be imported
  std::vector<CAddress> recipients;
  std::vector<std::string> badLines;  // lines of its ".env" file that are no address
};

// Reads the recipients of the ".env" file at `path` into the intake; the
// envelope file is named `shownName` in the reasons.
void ReadEnvelopeFile(const std::string& path, const std::string& shownName, Intake& intake) {
  CFileDataSource file(path);
  if (!file.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) {
    intake.why = "its envelope file " + shownName + " cannot be read (" + file.LastErrorText() + ")";
    return;
  }
  std::string line;
  while (file.ReadString(line)) {
    if (line.empty()) continue;
    CAddress address;
    if (address.SetInternetEmailAddress(line, 1)) {
      intake.recipients.push_back(address);
    } else {
      intake.badLines.push_back(line);
    }
  }
  if (intake.recipients.empty()) {
    intake.why = shownName + " names no address" +
                 (intake.badLines.empty() ? std::string() : " (its line \"" + intake.badLines.front() + "\")");
  }
}

// The recipients of the open message file and its ".env" file (`envPath`,
// "" without one; named `shownEnvName` in the reasons): the envelope
// file's addresses, else into the in-box the To and Cc fields, else the
// target box. Reads the message file from its start.
Intake ReadIntake(CFileDataSource& message, const std::string& envPath, const std::string& shownEnvName,
                  CMessageBox* target, bool isInBoxTarget) {
  Intake intake;
  const MessageCheck check = CheckMessageFile(message);
  if (!check.why.empty()) {
    intake.why = check.why;
  } else if (!envPath.empty()) {
    ReadEnvelopeFile(envPath, shownEnvName, intake);
  } else if (isInBoxTarget) {
    AddHeaderAddresses(HeaderFieldValue(check.header, "To:"), intake.recipients);
    AddHeaderAddresses(HeaderFieldValue(check.header, "CC:"), intake.recipients);
    if (intake.recipients.empty()) intake.why = "its To and Cc fields name no address";
  } else {
    intake.recipients.push_back(*target->GetAddress());
  }
  return intake;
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
// stored and queued. No rename here replaces a file: a name that is taken
// (a program dropped a new file under the name a claim freed) is left for
// a later pass, so nothing another program wrote is lost. A file that
// cannot be renamed (a folder the server may not change, an immutable
// file) is left where it is and never stored, so it cannot come in again
// at every pass. A work file nobody holds was left by an import that
// stopped (the server killed): when its name carries an id that the store
// holds with an envelope, the message was stored, and the recipients its
// files name that have no envelope of it are queued (a kill can come
// between two envelopes) before the files go; else it is imported now. So
// a file is stored once whatever stops the server, and two servers
// sharing the folder (or a rule's import beside the router's) never both
// take one.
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

// The ".env" name of the message file at `path`.
std::string EnvelopeNameOf(const std::string& path) { return path.substr(0, path.size() - 4) + ".env"; }

// A file left in the folder, logged the first time it is left for that
// reason as it is; `remark` adds to the line what the note leaves out.
Outcome Leave(const std::string& path, const std::string& why, const std::string& remark = std::string()) {
  if (IsPickupFileNewlyLeft(path, why)) {
    LogWrite(kLogError, "Pick-up file " + path + " left in the folder: " + why + remark);
  }
  return Outcome::kLeft;
}

// A claimed file: its names as dropped, the work names the import owns and
// the handle that holds the message's work file for it.
struct Claim {
  std::string folder;
  std::string path;     // the message file as it was dropped
  std::string envPath;  // its ".env" file as dropped, "" without one
  std::string work;
  std::string workEnv;  // "" without an envelope file
  double id = 0;        // the message its work names carry, 0: none yet
  CFileDataSource file;
  platform::FileIdentity held;  // the work file when its handle was taken
};

// Renames a claimed file's work names to carry the message's id and puts
// that on the disk: false (logged) when it cannot be.
bool NameForMessage(Claim& claim, double id) {
  const std::string work = WorkName(claim.path, id, kClaimMark);
  const std::string workEnv = claim.workEnv.empty() ? std::string() : WorkName(claim.path, id, kClaimedEnvelopeMark);
  std::string error;
  if (platform::RenameFileNoReplace(claim.work, work, &error) != platform::RenameResult::kRenamed) {
    LogWrite(kLogError, "Pick-up: cannot rename " + claim.work + " to " + work + (error.empty() ? "" : ": " + error));
    return false;
  }
  claim.work = work;
  claim.id = id;
  if (!workEnv.empty()) {
    if (platform::RenameFileNoReplace(claim.workEnv, workEnv, &error) != platform::RenameResult::kRenamed) {
      LogWrite(kLogError,
               "Pick-up: cannot rename " + claim.workEnv + " to " + workEnv + (error.empty() ? "" : ": " + error));
      return false;
    }
    claim.workEnv = workEnv;
  }
  if (platform::SyncPath(claim.folder, &error)) return true;
  LogWrite(kLogError, "Pick-up: the folder " + claim.folder + " cannot be written to the disk: " + error);
  return false;
}

enum class NamesBack { kGiven, kTaken, kFailed };

// Gives the work files their names back, without replacing any: kTaken
// when a name is taken, kFailed (logged) when a rename failed; both leave
// the work names as they were.
NamesBack TakeBackNames(Claim& claim) {
  const std::string envPath = claim.envPath.empty() ? EnvelopeNameOf(claim.path) : claim.envPath;
  // A ".env" file under the message's name would be read as its
  // recipients: the names are given back together or not at all. One
  // never claimed is the message's own.
  const bool isEnvelopeItsOwn = claim.workEnv.empty() && !claim.envPath.empty();
  if (platform::FileExists(claim.path) || (!isEnvelopeItsOwn && platform::FileExists(envPath))) {
    return NamesBack::kTaken;
  }
  std::string error;
  if (!claim.workEnv.empty()) {
    const platform::RenameResult env = platform::RenameFileNoReplace(claim.workEnv, envPath, &error);
    if (env == platform::RenameResult::kTargetExists) return NamesBack::kTaken;
    if (env == platform::RenameResult::kFailed) {
      LogWrite(kLogError, "Pick-up: " + claim.workEnv + " cannot be given back its name " + envPath + ": " + error);
      return NamesBack::kFailed;
    }
  }
  const platform::RenameResult message = platform::RenameFileNoReplace(claim.work, claim.path, &error);
  if (message == platform::RenameResult::kRenamed) return NamesBack::kGiven;
  if (message == platform::RenameResult::kFailed) {
    LogWrite(kLogError, "Pick-up: " + claim.work + " cannot be given back its name " + claim.path + ": " + error);
  }
  if (!claim.workEnv.empty() &&
      platform::RenameFileNoReplace(envPath, claim.workEnv, &error) != platform::RenameResult::kRenamed) {
    LogWrite(kLogError, "Pick-up: " + envPath + " cannot be given its work name " + claim.workEnv + " back");
  }
  return message == platform::RenameResult::kTargetExists ? NamesBack::kTaken : NamesBack::kFailed;
}

// Gives the files their names back after a failed import, so that the
// next pass tries them again; logged once as left. A file whose names
// cannot be given back keeps its work names, and the next pass tries
// again; a work name without an id first gets a message id of its own, so
// that it never keeps a new file of its name from being claimed.
Outcome GiveBack(IComposerStore& store, Claim& claim, const std::string& why) {
  claim.file.Close();
  const NamesBack back = TakeBackNames(claim);
  if (back == NamesBack::kGiven) return Leave(claim.path, why);
  if (claim.id == 0) {
    ComposerMessagePtr spare = NewComposerMessage(store);
    if (spare) static_cast<void>(NameForMessage(claim, spare->GetMessageID()));
  }
  const std::string name = fs::path(claim.path).filename().string();
  const std::string remark = back == NamesBack::kTaken
                                 ? "; its name " + name + " or its envelope file's is taken by another file"
                                 : "; it cannot be given back its name " + name + " now";
  return Leave(claim.work, why, remark + ": it gets it back at a later pass");
}

// Takes the work file's handle that denies all others: false when another
// import holds it or took it away, or (logged once) it cannot be opened.
bool HoldWorkFile(Claim& claim) {
  claim.file.SetPath(claim.work);
  if (claim.file.Open(kOpenRead | kShareExclusive | kOpenBinary)) {
    if (!platform::FileIdentityOf(claim.work, claim.held)) claim.held = platform::FileIdentity{};
    return true;
  }
  if (!claim.file.WasOpenRefusedByShare() && platform::FileExists(claim.work)) {
    Leave(claim.work, "it cannot be opened (" + claim.file.LastErrorText() + ")");
  }
  return false;
}

// True when the work file changed since its handle was taken: a program
// still writes it.
bool WasWrittenMeanwhile(const Claim& claim) {
  platform::FileIdentity now;
  if (!platform::FileIdentityOf(claim.work, now)) return true;
  return now.size != claim.held.size || now.modifiedNs != claim.held.modifiedNs;
}

// Removes the work files of a claim whose message is stored and queued:
// the message's first, so that the next pass never reads a work file
// without the envelope file it had (it would take its recipients from its
// header). One that stays is known stored by the next pass, never stored
// again.
void RemoveWorkFiles(Claim& claim) {
  claim.file.Close();
  if (!platform::RemoveFile(claim.work)) {
    Leave(claim.work, "its message " + IdText(claim.id) + " is stored; it cannot be deleted");
  } else if (!claim.workEnv.empty() && !platform::RemoveFile(claim.workEnv)) {
    Leave(claim.workEnv, "its message " + IdText(claim.id) + " is stored; it cannot be deleted");
  }
}

// Stores the claimed file as a new message with an envelope for each of
// its recipients, then removes its work names.
Outcome ImportClaimed(IComposerStore& store, Claim& claim, const Intake& intake, CMessageBox* target) {
  ComposerMessagePtr message = NewComposerMessage(store);
  if (!message) {
    LogWrite(kLogError, "Pick-up: a new message cannot be had; the import stops");
    GiveBack(store, claim, "the import stopped before it");
    return Outcome::kStop;
  }
  if (!NameForMessage(claim, message->GetMessageID())) return GiveBack(store, claim, "its work name cannot be kept");
  if (claim.file.Seek(0, kSeekBegin) != 0 || !message->ImportRFC822(claim.file)) {
    message->Discard();
    return GiveBack(store, claim, "it could not be read into the store");
  }
  message->Close();
  if (WasWrittenMeanwhile(claim)) {
    message->Discard();
    return GiveBack(store, claim, "a program wrote to it while it was read; it is taken once it stays as it is");
  }
  if (!store.StoreAndQueue(*message, target, intake.recipients)) {
    message->Discard();
    return GiveBack(store, claim, "the store refused the message or an envelope of it");
  }
  LogWrite(kLogEvent, "Pick-up file " + claim.path + " stored as " + message->GetMessageIDAsStr() + " for " +
                           std::to_string(intake.recipients.size()) + " recipient(s)");
  for (const std::string& line : intake.badLines) {
    LogWrite(kLogError, "Pick-up: " + claim.envPath + " names no address in the line \"" + line + "\"");
  }
  RemoveWorkFiles(claim);
  return Outcome::kImported;
}

Outcome ImportOne(IComposerStore& store, const std::string& folder, const std::string& name,
                  const std::vector<std::string>& names, CMessageBox* target, bool isInBoxTarget) {
  Claim claim;
  claim.folder = folder;
  claim.path = (fs::path(folder) / name).string();
  claim.envPath = FindEnvelopeFile(folder, name, names);
  // Both are looked at, so that each pass notes both.
  const bool isMessageReady = IsPickupFileReady(claim.path);
  const bool isEnvelopeReady = claim.envPath.empty() || IsPickupFileReady(claim.envPath);
  if (!isMessageReady || !isEnvelopeReady) return Outcome::kLeft;
  Intake intake;
  {
    CFileDataSource file(claim.path);
    if (!file.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) {
      // Gone meanwhile: another import took it.
      if (!platform::FileExists(claim.path)) return Outcome::kLeft;
      return Leave(claim.path, "it cannot be opened (" + file.LastErrorText() + ")");
    }
    intake = ReadIntake(file, claim.envPath, claim.envPath, target, isInBoxTarget);
  }
  if (!intake.why.empty()) return Leave(claim.path, intake.why);
  claim.work = WorkName(claim.path, 0, kClaimMark);
  switch (platform::RenameFileNoReplace(claim.path, claim.work)) {
    case platform::RenameResult::kRenamed:
      break;
    case platform::RenameResult::kTargetExists:
      return Leave(claim.path, "its work name " + fs::path(claim.work).filename().string() +
                                   " is taken; it is claimed once that name is free");
    case platform::RenameResult::kFailed:
      // Gone meanwhile: another import took it.
      if (!platform::FileExists(claim.path)) return Outcome::kLeft;
      return Leave(claim.path, "it cannot be renamed to claim it; it is imported once the server may rename it");
  }
  ForgetPickupFile(claim.path);
  // Another import that took the work file at once (a recovery of what
  // looked left behind) goes on with it.
  if (!HoldWorkFile(claim)) return Outcome::kLeft;
  if (!claim.envPath.empty()) {
    const std::string workEnv = WorkName(claim.path, 0, kClaimedEnvelopeMark);
    if (platform::RenameFileNoReplace(claim.envPath, workEnv) != platform::RenameResult::kRenamed) {
      return GiveBack(store, claim, "its envelope file " + claim.envPath + " cannot be renamed to claim it");
    }
    ForgetPickupFile(claim.envPath);
    claim.workEnv = workEnv;
  }
  return ImportClaimed(store, claim, intake, target);
}

// Queues, for a claimed file whose message the store holds, each recipient
// its files name that has no envelope of the message (`queued`: the
// addresses of those it has; a recipient named twice wants two), then
// removes its work names.
Outcome CompleteStored(IComposerStore& store, Claim& claim, const std::vector<std::string>& queued,
                       CMessageBox* target, bool isInBoxTarget) {
  const Intake intake = ReadIntake(claim.file, claim.workEnv, claim.envPath, target, isInBoxTarget);
  if (!intake.why.empty()) {
    return Leave(claim.work, "its message " + IdText(claim.id) + " is stored, but its recipients cannot be told: " +
                                 intake.why);
  }
  std::map<std::string, int> held;
  for (const std::string& address : queued) ++held[Lowered(address)];
  std::vector<CAddress> missing;
  for (const CAddress& recipient : intake.recipients) {
    int& count = held[Lowered(recipient.GetInternetEmailAddress())];
    if (count > 0) {
      --count;
    } else {
      missing.push_back(recipient);
    }
  }
  if (!missing.empty()) {
    std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(target);
    for (const CAddress& recipient : missing) {
      // What is queued stays; the next pass queues the rest.
      if (!queue || !queue->Add(recipient, claim.id, 0, std::string())) {
        return Leave(claim.work, "its message " + IdText(claim.id) + " is stored, but its envelope for " +
                                     recipient.GetInternetEmailAddress() + " cannot be queued now");
      }
    }
  }
  LogWrite(kLogEvent, "Pick-up file " + claim.path + " was stored as message " + IdText(claim.id) +
                           " before its import stopped: " + std::to_string(missing.size()) + " of its " +
                           std::to_string(intake.recipients.size()) +
                           " recipient(s) had no envelope and are queued now; its work files are removed");
  RemoveWorkFiles(claim);
  return Outcome::kImported;
}

// An envelope work file whose message work file is gone: a stop came
// between their removals. Removed when the store holds its message
// queued; else left, logged.
void RemoveStrayEnvelopeWork(IComposerStore& store, const std::string& folder, const std::string& name,
                             const std::vector<std::string>& names) {
  const std::string messageWork = name.substr(0, name.size() - 4);  // "-env" off
  std::string emlName;
  double id = 0;
  if (!ParseWorkName(messageWork, emlName, id)) return;
  const bool hasMessageWork = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
    std::string otherEml;
    double otherId = 0;
    // One without an id is taken by the recovery of any work file of its message file.
    return ParseWorkName(other, otherEml, otherId) && otherEml == emlName && (id == 0 || otherId == id);
  });
  const std::string path = (fs::path(folder) / name).string();
  // The recovery of its message file takes it (or took it just now).
  if (hasMessageWork || !platform::FileExists(path)) return;
  std::vector<std::string> queued;
  if (id == 0 || !store.FindQueuedAddresses(id, queued) || queued.empty()) {
    Leave(path, "its message file is gone and no message of the store is known to hold it");
    return;
  }
  LogWrite(kLogEvent, "Pick-up: " + path + " was left by an import that stopped after message " + IdText(id) +
                           " was stored and queued; it is removed");
  if (!platform::RemoveFile(path)) Leave(path, "its message " + IdText(id) + " is stored; it cannot be deleted");
}

// A work file an import left behind (the server stopped while it ran):
// completed and removed when its message was stored, else imported now.
Outcome Recover(IComposerStore& store, const std::string& folder, const std::string& workName,
                const std::vector<std::string>& names, CMessageBox* target, bool isInBoxTarget) {
  std::string emlName;
  double id = 0;
  if (!ParseWorkName(workName, emlName, id)) return Outcome::kLeft;
  Claim claim;
  claim.folder = folder;
  claim.path = (fs::path(folder) / emlName).string();
  claim.work = (fs::path(folder) / workName).string();
  claim.id = id;
  // Held: an import runs on it now.
  if (!HoldWorkFile(claim)) return Outcome::kLeft;
  // Its envelope file under the work name it got last, or (the stop came
  // before its renaming) under the one before.
  claim.workEnv = WorkName(claim.path, id, kClaimedEnvelopeMark);
  if (!platform::FileExists(claim.workEnv)) claim.workEnv = WorkName(claim.path, 0, kClaimedEnvelopeMark);
  if (!platform::FileExists(claim.workEnv)) claim.workEnv.clear();
  if (!claim.workEnv.empty()) claim.envPath = EnvelopeNameOf(claim.path);
  std::vector<std::string> queued;
  if (id > 0 && store.FindQueuedAddresses(id, queued) && !queued.empty()) {
    return CompleteStored(store, claim, queued, target, isInBoxTarget);
  }
  // The stop came before its ".env" file was claimed: that file is still
  // under its own name, and no message file of that name is there to own it.
  const bool isMessageNameFree =
      std::none_of(names.begin(), names.end(), [&](const std::string& n) { return Lowered(n) == Lowered(emlName); });
  if (claim.workEnv.empty() && isMessageNameFree) {
    if (const std::string envPath = FindEnvelopeFile(folder, emlName, names); !envPath.empty()) {
      const std::string claimed = WorkName(claim.path, 0, kClaimedEnvelopeMark);
      claim.envPath = envPath;
      if (platform::RenameFileNoReplace(envPath, claimed) != platform::RenameResult::kRenamed) {
        return GiveBack(store, claim, "its envelope file " + envPath + " cannot be renamed to claim it");
      }
      claim.workEnv = claimed;
    }
  }
  const Intake intake = ReadIntake(claim.file, claim.workEnv, claim.envPath, target, isInBoxTarget);
  if (!intake.why.empty()) return GiveBack(store, claim, intake.why);
  LogWrite(kLogEvent, "Pick-up file " + claim.path + " was claimed by an import that stopped; it is imported now");
  return ImportClaimed(store, claim, intake, target);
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
    PrunePickupNotes(folder, names);
    const bool isInBoxTarget = target == nullptr || store.IsInBox(target);
    for (const std::string& name : names) {
      if (IsServerStopping()) return 0;
      if (name.ends_with(kClaimedEnvelopeMark)) RemoveStrayEnvelopeWork(store, folder, name, names);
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
