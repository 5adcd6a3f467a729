// processing/auto_reply.cpp - the guard of automatic answers and the
// once-per-sender record of a box's auto-replies.
#include "processing/auto_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "store/address.h"
#include "store/archive.h"
#include "store/message.h"
#include "store/message_box.h"

namespace {

// The colon is part of each name, as in the other header lookups here. One field with a value is
// enough to refuse an answer.
constexpr const char* kListFields[] = {"List-Id:",          "List-Post:",  "List-Help:",   "List-Subscribe:",
                                       "List-Unsubscribe:", "List-Owner:", "List-Archive:"};

// Guards every read and write of a record file.
std::mutex g_recordLock;

// The parameter is unsigned because std::tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

// An exception counts as a refusal, so a message that cannot be examined gets no answer.
bool MayAnswerAutomatically(CMessage& message) {
  try {
    CAddress sender;
    if (!sender.SetInternetEmailAddress(message.GetWhoFrom(), 0) || sender.GetBox().empty()) return false;
    if (message.IsAutoSubmitted()) return false;
    for (const char* field : kListFields) {
      if (!message.GetFromInternetHeader(field).empty()) return false;
    }
    // Lower case and trimming make " Bulk" equal "bulk"; an empty or different value does not stop
    // the answer.
    std::string precedence = Lower(message.GetFromInternetHeader("Precedence:"));
    TrimText(precedence);
    return precedence != "bulk" && precedence != "list" && precedence != "junk";
  } catch (...) {
    return false;
  }
}

CAutoReplyRecord::CAutoReplyRecord(CMessageBox& box) : m_path(box.MakeBoxDirPath() + "replied.dat") {}

// Callers hold g_recordLock; taking it here again would deadlock, since std::mutex is not
// recursive. An unreadable file gives an empty list.
std::vector<CAutoReplyRecord::Entry> CAutoReplyRecord::Read() {
  std::vector<Entry> entries;
  std::vector<uint8_t> bytes;
  if (!ReadSideFile(m_path, bytes)) return entries;
  const std::string text(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    // A last line without CR LF runs to the end of the text; the step of 2 then passes the end and
    // stops the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    char* stop = nullptr;
    const double when = std::strtod(line.c_str(), &stop);
    // A line that does not read is left out (it is dropped at the next write).
    if (stop != line.c_str() + blank || blank + 1 >= line.size()) continue;
    entries.push_back({when, line.substr(blank + 1)});
  }
  return entries;
}

// With a reply noted at day 10, day 16.9 still counts as replied and day 17 does not, as the
// difference must be below 7.
bool CAutoReplyRecord::WasRepliedTo(const std::string& address, double now) {
  try {
    const std::string wanted = Lower(address);
    std::scoped_lock lock(g_recordLock);
    for (const Entry& entry : Read()) {
      // A reply dated after now (a clock set back) counts as recent.
      if (entry.address == wanted && now - entry.when < kAutoReplyIntervalDays) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

// Rewrites the whole file: the address's earlier entry and expired ones are left out, and the new
// entry goes last. The lock spans reading and writing, so two replies at once cannot lose each
// other's entry.
int CAutoReplyRecord::NoteReply(const std::string& address, double now) {
  try {
    const std::string noted = Lower(address);
    std::scoped_lock lock(g_recordLock);
    std::string text;
    for (const Entry& entry : Read()) {
      if (entry.address == noted || now - entry.when >= kAutoReplyIntervalDays) continue;
      // The format ends in the blank that Read looks for; six decimals of a day are steps of about
      // 0.09 seconds.
      char when[64];
      std::snprintf(when, sizeof when, "%.6f ", entry.when);
      text += when + entry.address + "\r\n";
    }
    char when[64];
    std::snprintf(when, sizeof when, "%.6f ", now);
    text += when + noted + "\r\n";
    if (WriteSideFile(m_path, std::vector<uint8_t>(text.begin(), text.end()))) return 1;
    LogWrite(kLogError, "The auto-reply record " + m_path + " cannot be written");
    return 0;
  } catch (...) {
    return 0;
  }
}
