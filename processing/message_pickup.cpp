// processing/message_pickup.cpp - the pick-up folder import. A file is
// checked before anything is stored, so a refused one leaves neither a
// message nor an envelope behind.
#include "processing/message_pickup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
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

Outcome ImportOne(IComposerStore& store, const std::string& path, const std::string& envPath, CMessageBox* target,
                  bool isInBoxTarget) {
  auto leave = [&](const std::string& why) {
    LogWrite(kLogError, "Pick-up file " + path + " left in the folder: " + why);
    return Outcome::kLeft;
  };
  if (const std::string problem = CheckMessageFile(path); !problem.empty()) return leave(problem);

  ComposerMessagePtr message = NewComposerMessage(store);
  if (!message) {
    LogWrite(kLogError, "Pick-up: the store gives no new message; the import stops");
    return Outcome::kStop;
  }
  std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(target);
  if (!queue) {
    LogWrite(kLogError, "Pick-up: the target box or a new envelope cannot be had; the import stops");
    return Outcome::kStop;
  }
  CFileDataSource file(path);
  if (!message->ImportRFC822(file)) {
    message->Discard();
    return leave("it could not be read into the store");
  }

  std::vector<CAddress> recipients;
  if (!envPath.empty()) {
    recipients = EnvelopeFileRecipients(envPath);
  } else if (isInBoxTarget) {
    AddHeaderAddresses(message->GetFromInternetHeader("To:"), recipients);
    AddHeaderAddresses(message->GetFromInternetHeader("CC:"), recipients);
  } else {
    recipients.push_back(*target->GetAddress());
  }
  if (recipients.empty()) {
    message->Discard();
    return leave(envPath.empty() ? "its To and Cc fields name no address" : envPath + " names no address");
  }

  message->Close();
  if (!store.AddMessage(*message)) {
    message->Discard();
    return leave("the store refused the message");
  }
  int queued = 0;
  for (const CAddress& recipient : recipients) {
    platform::YieldProcessor();
    if (queue->Add(recipient, message->GetMessageID(), 0, std::string())) {
      ++queued;
    } else {
      LogWrite(kLogError, "Pick-up: no envelope for " + recipient.GetInternetEmailAddress() + " of " + path);
    }
  }
  LogWrite(kLogEvent, "Pick-up file " + path + " stored as " + message->GetMessageIDAsStr() + " for " +
                           std::to_string(queued) + " recipient(s)");
  if (!envPath.empty() && !platform::RemoveFile(envPath)) LogWrite(kLogError, "Pick-up: cannot delete " + envPath);
  if (!platform::RemoveFile(path)) {
    LogWrite(kLogError, "Pick-up: cannot delete " + path + "; it will be imported again");
    return Outcome::kLeft;
  }
  return Outcome::kImported;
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
    const bool isInBoxTarget = target == nullptr || store.IsInBox(target);
    for (const std::string& name : names) {
      if (IsServerStopping()) break;
      if (name.size() <= 4 || Lowered(name.substr(name.size() - 4)) != ".eml") continue;
      const std::string path = (fs::path(folder) / name).string();
      const std::string envPath = FindEnvelopeFile(folder, name, names);
      if (ImportOne(store, path, envPath, target, isInBoxTarget) == Outcome::kStop) break;
    }
    return 0;
  } catch (...) {
    LogWrite(kLogError, "Pick-up: the import of " + folder + " stopped on an internal error");
    return 0;
  }
}
