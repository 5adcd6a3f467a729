// protocols/dos_detector.cpp - the connection flood detector: counting,
// blocking, the sweep thread, the notice and the "dosip.dat" file.
#include "protocols/dos_detector.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/common/le_bytes.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/string_resources.h"

namespace {

constexpr const char* kBlockedFile = "dosip.dat";
constexpr const char* kExemptFile = "allowdosip.dat";
constexpr const char* kNoticeTemplate = "DoSDetected.tpl";
constexpr uint32_t kFileVersion = 1;
constexpr int64_t kHeaderSize = 16;
constexpr int64_t kRecordSize = 28;
// Decision: a file above this size is taken as damaged rather than read;
// it would hold more than a million blocked addresses.
constexpr int64_t kMaxFileSize = kHeaderSize + kRecordSize * (int64_t(1) << 20);

unsigned NoticeTextId(uint32_t reason) {
  switch (reason) {
    case kDoSSmtpLongLine:
      return kIdsDoSSmtpLongLine;
    case kDoSPop3LongLine:
      return kIdsDoSPop3LongLine;
    case kDoSTooManyConnections:
      return kIdsDoSTooManyConnections;
    case kDoSFailure:
      return kIdsDoSFailures;
    default:
      return 0;
  }
}

// What "dosip.dat" holds once checked.
struct BlockedFile {
  uint32_t timeout = kDoSDefaultTimeout;
  int32_t connectionLimit = kDoSDefaultConnectionLimit;
  int32_t failureLimit = kDoSDefaultFailureLimit;
  std::vector<std::pair<uint32_t, CDoSRecord>> records;
};

// Checks the whole content before anything of it is used; "" when it is
// sound, else why it isn't.
std::string ParseBlockedFile(const std::string& data, BlockedFile& out) {
  if (int64_t(data.size()) < kHeaderSize) return "shorter than its header";
  if ((int64_t(data.size()) - kHeaderSize) % kRecordSize != 0) return "ends inside a record";
  const uint32_t connectionLimit = Le32At(data, 8), failureLimit = Le32At(data, 12);
  if (connectionLimit > uint32_t(std::numeric_limits<int32_t>::max()) ||
      failureLimit > uint32_t(std::numeric_limits<int32_t>::max())) {
    return "a limit is out of range";
  }
  out.timeout = Le32At(data, 4);  // the version word before it is not checked
  out.connectionLimit = int32_t(connectionLimit);
  out.failureLimit = int32_t(failureLimit);
  for (size_t at = size_t(kHeaderSize); at < data.size(); at += size_t(kRecordSize)) {
    const uint32_t address = Le32At(data, at);
    CDoSRecord record;
    record.reason = Le32At(data, at + 4);
    record.connections = int32_t(Le32At(data, at + 8));
    record.failures = int32_t(Le32At(data, at + 12));
    record.time = LeDoubleAt(data, at + 16);
    record.notified = Le32At(data, at + 24);
    const std::string where = "record " + std::to_string((at - size_t(kHeaderSize)) / size_t(kRecordSize));
    if (!IsDoSBlockingReason(record.reason)) return where + " is not a blocked address";
    if (record.connections < 0 || record.failures < 0) return where + " has a negative count";
    if (!std::isfinite(record.time)) return where + " has no valid time";
    if (record.notified > 1) return where + " has a bad notified flag";
    out.records.emplace_back(address, record);
  }
  return "";
}

}  // namespace

bool IsDoSBlockingReason(uint32_t reason) { return reason != kDoSConnection && reason != kDoSFailure; }

CDoSDetector::CDoSDetector(AbuseClock clock) : m_clock(std::move(clock)) {}

CDoSDetector::~CDoSDetector() { StopThread(); }

void CDoSDetector::SetFolder(const std::string& folder) {
  std::scoped_lock guard(m_folderMutex);
  m_folder = folder;
}

void CDoSDetector::SetNoticeSender(DoSNoticeSender sender) {
  std::scoped_lock guard(m_senderMutex);
  m_sender = std::move(sender);
}

bool CDoSDetector::HasNoticeSender() const {
  std::scoped_lock guard(m_senderMutex);
  return static_cast<bool>(m_sender);
}

std::string CDoSDetector::FilePath(const char* name) const {
  std::scoped_lock guard(m_folderMutex);
  return JoinPath(m_folder.empty() ? GetSpoolDir() : m_folder, name);
}

int CDoSDetector::LoadLists() {
  try {
    const std::string blockedPath = FilePath(kBlockedFile);
    CIpRangeList exempt;
    exempt.SetFileName(FilePath(kExemptFile));
    exempt.Load();

    BlockedFile loaded;
    std::string data, error;
    const platform::WholeFileRead read = platform::ReadWholeFile(blockedPath, kMaxFileSize, data, error);
    if (read == platform::WholeFileRead::kRead || read == platform::WholeFileRead::kTooLarge) {
      // Decision: an empty file is a file without settings: the defaults hold.
      if (read == platform::WholeFileRead::kTooLarge) {
        error = "larger than any list it could hold";
      } else if (!data.empty()) {
        error = ParseBlockedFile(data, loaded);
      }
      if (!error.empty()) {
        // Decision: a damaged file is not trusted in part: the defaults and an
        // empty table hold, and the file is set aside so that the next save
        // doesn't overwrite what an administrator may want to look at.
        loaded = BlockedFile();
        const std::string keptAs = blockedPath + ".damaged";
        const bool isKept = platform::RenameFile(blockedPath, keptAs);
        LogWrite(kLogError, "Flood list " + blockedPath + " is damaged (" + error + "); ignored" +
                                   (isKept ? ", kept as " + keptAs : ""));
      }
    } else if (read == platform::WholeFileRead::kFailed) {
      LogWrite(kLogError, "Cannot read the flood list " + blockedPath + ": " + error);
    }

    const uint64_t nowMs = m_clock().monotonicMs;
    std::scoped_lock guard(m_lock);
    m_table.clear();
    m_exempt = std::move(exempt);
    m_timeout = loaded.timeout;
    m_connectionLimit = loaded.connectionLimit;
    m_failureLimit = loaded.failureLimit;
    for (const auto& [address, record] : loaded.records) m_table[address] = Slot{record, nowMs};
  } catch (...) {
    LogWrite(kLogError, "Cannot load the flood lists: out of memory");
  }
  return 1;
}

int CDoSDetector::SaveBlocked() {
  try {
    const std::string path = FilePath(kBlockedFile);
    std::string data;
    {
      std::scoped_lock guard(m_lock);
      AppendLe32(data, kFileVersion);
      AppendLe32(data, m_timeout);
      AppendLe32(data, uint32_t(m_connectionLimit));
      AppendLe32(data, uint32_t(m_failureLimit));
      for (const auto& [address, slot] : m_table) {
        const CDoSRecord& record = slot.record;
        if (!IsDoSBlockingReason(record.reason)) continue;
        AppendLe32(data, address);
        AppendLe32(data, record.reason);
        AppendLe32(data, uint32_t(record.connections));
        AppendLe32(data, uint32_t(record.failures));
        AppendLeDouble(data, record.time);
        AppendLe32(data, record.notified);
      }
    }
    // Decision: written beside the old file and renamed over it, so a write
    // that fails half-way leaves the old list whole.
    std::string error;
    if (!platform::ReplaceFileContents(path, data, error)) {
      LogWrite(kLogError, "Cannot save the flood list " + path + ": " + error);
      return 0;
    }
    return 1;
  } catch (...) {
    LogWrite(kLogError, "Cannot save the flood list: out of memory");
    return 0;
  }
}

int CDoSDetector::StartThread() {
  m_sweeper.Start([this] { Sweep(); });
  return 1;
}

int CDoSDetector::StopThread() {
  m_sweeper.Stop();
  return 1;
}

bool CDoSDetector::IsThreadRunning() const { return m_sweeper.IsRunning(); }

bool CDoSDetector::Sweep() {
  auto guard = LockTableWithin(m_lock);
  if (!guard.owns_lock()) return false;
  // Decision: ages are measured on the monotonic clock, so a change of the
  // local clock neither shortens nor stretches a failure record's life.
  const uint64_t nowMs = m_clock().monotonicMs;
  std::erase_if(m_table, [&](const auto& item) {
    return item.second.record.reason == kDoSFailure &&
           AbuseAgeSeconds(item.second.eventMs, nowMs) >= m_timeout;
  });
  return true;
}

bool CDoSDetector::RecordLocked(uint32_t address, uint32_t kind, bool& mustNotify, CDoSRecord& notice) {
  mustNotify = false;
  if (m_exempt.Contains(address)) return false;
  Slot& slot = m_table[address];
  CDoSRecord& record = slot.record;
  record.connections += 1;
  bool isFlagged = false;
  if (record.connections > m_connectionLimit && kind == kDoSConnection) {
    kind = kDoSTooManyConnections;
    isFlagged = true;
  } else if (kind == kDoSFailure) {
    record.failures += 1;
    isFlagged = record.failures > m_failureLimit;
  } else if (kind != kDoSConnection) {
    isFlagged = true;
  }
  // A block stays until an administrator lifts it: a later connection or
  // failure event (which would let the record expire or be released) must
  // not replace a blocking reason.
  if (!IsDoSBlockingReason(record.reason) || IsDoSBlockingReason(kind)) record.reason = kind;
  const AbuseClockReading now = m_clock();
  record.time = now.localDate;
  slot.eventMs = now.monotonicMs;
  if (isFlagged && record.notified == 0) {
    record.notified = 1;
    mustNotify = true;
    notice = record;
  }
  return kind != kDoSConnection;
}

bool CDoSDetector::RecordEvent(uint32_t networkAddress, uint32_t kind) {
  try {
    bool mustNotify = false, result = false;
    CDoSRecord notice;
    {
      std::scoped_lock guard(m_lock);
      result = RecordLocked(networkAddress, kind, mustNotify, notice);
    }
    // The notice is composed and queued after the lock is released: sending
    // it reaches the store and the composer, and no accept may wait for that.
    if (mustNotify) Notify(networkAddress, notice);
    return result;
  } catch (...) {
    LogWrite(kLogError,
             "Flood detector: cannot record an event of " + platform::FormatDottedAddress(networkAddress));
    return false;
  }
}

bool CDoSDetector::RecordEvent(const platform::SocketAddressV4& client, uint32_t kind) {
  return RecordEvent(client.address, kind);
}

bool CDoSDetector::CheckConnection(const platform::SocketAddressV4& client) {
  try {
    bool mustNotify = false, isAllowed = false;
    CDoSRecord notice;
    {
      std::scoped_lock guard(m_lock);
      auto found = m_table.find(client.address);
      if (found != m_table.end() && found->second.record.reason == kDoSFailure) {
        Slot& slot = found->second;
        if (slot.record.failures >= m_failureLimit) return false;
        // An address with a few failures must not escape the connection
        // limit: its open connections are counted apart from the failure
        // record, and the one past the limit blocks it as a flood.
        if (slot.openConnections < m_connectionLimit) {
          ++slot.openConnections;
          return true;
        }
        isAllowed = !RecordLocked(client.address, kDoSTooManyConnections, mustNotify, notice);
      } else if (found != m_table.end() && IsDoSBlockingReason(found->second.record.reason)) {
        return false;
      } else {
        isAllowed = !RecordLocked(client.address, kDoSConnection, mustNotify, notice);
        if (auto counted = m_table.find(client.address); isAllowed && counted != m_table.end()) {
          ++counted->second.openConnections;
        }
      }
    }
    if (mustNotify) Notify(client.address, notice);
    return isAllowed;
  } catch (...) {
    LogWrite(kLogError, "Flood detector: cannot check " + platform::FormatDottedAddress(client.address));
    return false;
  }
}

int CDoSDetector::ReleaseAddress(uint32_t networkAddress, int remove) {
  std::scoped_lock guard(m_lock);
  auto found = m_table.find(networkAddress);
  if (found == m_table.end()) return 0;
  if (found->second.openConnections > 0) --found->second.openConnections;
  if (found->second.record.reason == kDoSConnection) {
    if (--found->second.record.connections < 1) {
      m_table.erase(found);
      return 1;
    }
  }
  if (remove != 0) m_table.erase(found);
  return 0;
}

void CDoSDetector::Notify(uint32_t networkAddress, const CDoSRecord& record) {
  try {
    DoSNotice notice;
    GetProgramPath(notice.templateFile, kNoticeTemplate);
    notice.sender = GetMailDaemonCAddress().Address();
    notice.recipient = GetPostmasterCAddress().Address();
    notice.text = platform::FormatDottedAddress(networkAddress) + " - ";
    if (unsigned id = NoticeTextId(record.reason); id != 0) notice.text += platform::LoadStringResource(id);
    DoSNoticeSender sender;
    {
      std::scoped_lock guard(m_senderMutex);
      sender = m_sender;
    }
    if (!sender) {
      LogWrite(kLogError, "Flood notice not sent (no composer): " + notice.text);
    } else if (!sender(notice)) {
      LogWrite(kLogError, "Flood notice could not be queued: " + notice.text);
    }
  } catch (...) {
    LogWrite(kLogError, "Flood notice about " + platform::FormatDottedAddress(networkAddress) + " failed");
  }
}

uint32_t CDoSDetector::GetTimeout() {
  std::scoped_lock guard(m_lock);
  return m_timeout;
}

int32_t CDoSDetector::GetConnectionLimit() {
  std::scoped_lock guard(m_lock);
  return m_connectionLimit;
}

int32_t CDoSDetector::GetFailureLimit() {
  std::scoped_lock guard(m_lock);
  return m_failureLimit;
}

void CDoSDetector::SetTimeout(uint32_t seconds) {
  std::scoped_lock guard(m_lock);
  m_timeout = seconds;
}

void CDoSDetector::SetConnectionLimit(int32_t limit) {
  std::scoped_lock guard(m_lock);
  m_connectionLimit = limit;
}

void CDoSDetector::SetFailureLimit(int32_t limit) {
  std::scoped_lock guard(m_lock);
  m_failureLimit = limit;
}

bool CDoSDetector::FindRecord(uint32_t networkAddress, CDoSRecord& record) {
  std::scoped_lock guard(m_lock);
  auto found = m_table.find(networkAddress);
  if (found == m_table.end()) return false;
  record = found->second.record;
  return true;
}

std::vector<std::pair<uint32_t, CDoSRecord>> CDoSDetector::GetRecords() {
  std::vector<std::pair<uint32_t, CDoSRecord>> records;
  std::scoped_lock guard(m_lock);
  for (const auto& [address, slot] : m_table) records.emplace_back(address, slot.record);
  return records;
}

std::vector<std::pair<std::string, std::string>> CDoSDetector::GetExemptRanges() {
  std::vector<std::pair<std::string, std::string>> ranges;
  std::scoped_lock guard(m_lock);
  for (int i = 0; i < m_exempt.GetCount(); ++i) ranges.emplace_back(m_exempt.GetStartText(i), m_exempt.GetEndText(i));
  return ranges;
}

int CDoSDetector::SetExemptRanges(const std::vector<std::pair<std::string, std::string>>& ranges) {
  CIpRangeList exempt;
  exempt.SetFileName(FilePath(kExemptFile));
  for (const auto& [start, end] : ranges)
    if (!exempt.Add(start, end)) return 0;
  // Decision: the list is swapped under the table's lock and written from
  // the copy afterwards, so no accept waits for the disk.
  {
    std::scoped_lock guard(m_lock);
    m_exempt = exempt;
  }
  if (exempt.Save() == 0) {
    LogWrite(kLogError, "Cannot save the flood detector's exempt list " + exempt.GetFileName());
    return 0;
  }
  return 1;
}

CDoSDetector& GetDoSDetector() {
  static CDoSDetector detector;
  return detector;
}
