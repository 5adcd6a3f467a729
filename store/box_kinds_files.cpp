// store/box_kinds_files.cpp - the kinds' side files: a relay box's SMTP
// servers (".svrs") and allowed peer ranges (".iplst"), a group's member
// file (".grp"), a robot's reply settings ("R%sMSG.dat"), a list's
// templates ("P%s.tpl", "D%s.tpl") and its member store.
// Binding (all integers little-endian):
//   ".svrs"  int 1 (not checked on reading), int n, n records of 228 bytes:
//            host (128), user (64), enciphered password (32), int option.
//   ".iplst" int 1, int n, n pairs of IPv4 addresses in network byte order.
//   ".grp"   int n, n doubles (member box ids).
// A count that the file's size cannot hold marks the file corrupt: it reads
// as an empty list and is logged.
#include <cstring>
#include <memory>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "store/archive.h"
#include "store/box_kinds.h"
#include "store/box_kinds_internal.h"
#include "store/ml_members.h"
#include "store/storage_provider.h"
#include "store/store_log.h"

namespace {

// Reads and writes the files that box kinds keep beside their stored row. Lists and reply settings
// are loaded on first use: accessors call the loader, which sets a loaded flag before it reads, so
// a missing or refused file is tried once and then stands as empty until Reset. Edits stay in
// memory until SaveFiles, but the relay box's Clear calls delete their file at once and list
// templates are written directly. An object reused for another box needs Reset first, or it would
// show the former box's lists under the new id. Many methods turn exceptions into a logged 0.
constexpr int32_t kSideFileVersion = 1;
// Bounds the growth in AddSMTPServer: index 65535 makes at most 65536 records of 228 bytes, about
// 15 MB.
constexpr int kMaxServerIndex = 65535;

void LogCorrupt(const std::string& path, const std::string& why) {
  StoreLog(kLogDetail, "Side file " + path + " refused (" + why + "); its list reads as empty");
}

// Reads the version word and the count of a relay list file and checks
// that the rest holds that many items of `itemSize` bytes.
bool ReadCountedHeader(CArchiveReader& reader, std::size_t itemSize, const std::string& path, uint32_t* count) {
  int32_t version = 0;
  int32_t value = 0;
  if (!reader.ReadInt(version) || !reader.ReadInt(value)) {
    LogCorrupt(path, "shorter than its header");
    return false;
  }
  // Dividing the bytes left, rather than multiplying the count, keeps the test free of overflow
  // for a huge count. With 228 bytes left and a count of 2, 228 / 228 is 1, so the file is
  // refused. Bytes beyond the counted items are tolerated.
  if (value < 0 || static_cast<std::size_t>(value) > reader.Remaining() / itemSize) {
    LogCorrupt(path, "count " + std::to_string(value) + " beyond the file's size");
    return false;
  }
  *count = static_cast<uint32_t>(value);
  return true;
}

// Copies the text into the caller's buffer, cut and always terminated.
void CopyOut(const std::string& text, char* buffer, unsigned size) {
  // A size of 0 has to leave here: size - 1 would wrap to the largest unsigned value and the copy
  // would run past the buffer.
  if (buffer == nullptr || size == 0) return;
  // One byte is kept back for the terminator: the 16 characters of "smtp.example.org" in a buffer
  // of 5 are cut to min(16, 4) = 4, giving "smtp".
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// A strict dotted quad: four decimal parts of 0 to 255.
bool ParseDottedQuad(const std::string& text, uint8_t bytes[4]) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // At most three digits are taken, so the value stays below 1000 and cannot overflow. A fourth
    // digit is left in place and then fails the test for a dot or for the end of the text.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    bytes[part] = static_cast<uint8_t>(value);
  }
  // Anything left after the fourth part refuses the text, even one trailing space.
  return at == text.size();
}

uint32_t FromBytes(const uint8_t bytes[4]) {
  uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

// Inverse of FromBytes: takes the bytes back in memory order, so the first byte is the first part
// of the address on any host.
std::string FormatDottedQuad(uint32_t stored) {
  uint8_t bytes[4];
  std::memcpy(bytes, &stored, 4);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// The id names both the folder and the file: an id text of "12" with ".svrs" gives "12/12.svrs"
// below the store's folder.
std::string BoxFilePath(CMessageBox& box, const std::string& suffix) {
  const std::string id = box.GetBoxIDAsStr();
  return box.GetProvider()->MakeStoreFilePath(id + "/" + id + suffix);
}

// Deletes a side file; a file that is not there is no failure.
bool DeleteSideFile(const std::string& path) {
  return !platform::FileExists(path) || platform::RemoveFile(path);
}

}  // namespace

// --- relay box ---

CRelayMessageBox::~CRelayMessageBox() = default;

std::string CRelayMessageBox::GetServersPath() { return BoxFilePath(*this, ".svrs"); }
std::string CRelayMessageBox::GetPeerListPath() { return BoxFilePath(*this, ".iplst"); }

// Clearing the loaded flags as well as the lists makes the next access read the files of whatever
// box the object then stands for. Unsaved additions are lost.
int CRelayMessageBox::Reset() try {
  m_servers.clear();
  m_peerRanges.clear();
  m_areServersLoaded = false;
  m_arePeerRangesLoaded = false;
  return 1;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::Reset");
  return 0;
}

void CRelayMessageBox::LoadServers() {
  if (m_areServersLoaded) return;
  // Set before the file is read, so a box without a file, or with a refused one, does not read and
  // log again at every access.
  m_areServersLoaded = true;
  m_servers.clear();
  const std::string path = GetServersPath();
  std::vector<uint8_t> bytes;
  if (!ReadSideFile(path, bytes)) return;
  CArchiveReader reader(bytes);
  uint32_t count = 0;
  if (!ReadCountedHeader(reader, ServerRecord::kSize, path, &count)) return;
  // The header check has bounded the count by the bytes at hand, so the resize asks for no more
  // than the file holds and each read finds a whole record.
  m_servers.resize(count);
  for (ServerRecord& record : m_servers) reader.ReadBytes(record.bytes, ServerRecord::kSize);
}

void CRelayMessageBox::LoadPeerRanges() {
  if (m_arePeerRangesLoaded) return;
  m_arePeerRangesLoaded = true;
  m_peerRanges.clear();
  const std::string path = GetPeerListPath();
  std::vector<uint8_t> bytes;
  if (!ReadSideFile(path, bytes)) return;
  CArchiveReader reader(bytes);
  uint32_t count = 0;
  // An item is two addresses of 4 bytes: a file of 24 bytes has 16 after its header and can hold a
  // count of up to 2.
  if (!ReadCountedHeader(reader, 2 * sizeof(uint32_t), path, &count)) return;
  m_peerRanges.resize(count);
  for (PeerRange& range : m_peerRanges) {
    // The address bytes are copied as they lie, with no integer conversion, since a little-endian
    // read would lose the network order on some hosts.
    reader.ReadBytes(&range.low, sizeof range.low);
    reader.ReadBytes(&range.high, sizeof range.high);
  }
}

int CRelayMessageBox::SaveFiles() try {
  // Lists never loaded are read first, so saving a box whose settings only
  // changed in its row keeps its lists.
  LoadServers();
  LoadPeerRanges();
  const std::string folder = MakeBoxDirPath();
  const std::string id = GetBoxIDAsStr();
  CArchiveWriter servers;
  servers.WriteInt(kSideFileVersion);
  servers.WriteInt(static_cast<int32_t>(m_servers.size()));
  for (const ServerRecord& record : m_servers) servers.WriteBytes(record.bytes, ServerRecord::kSize);
  CArchiveWriter ranges;
  ranges.WriteInt(kSideFileVersion);
  ranges.WriteInt(static_cast<int32_t>(m_peerRanges.size()));
  for (const PeerRange& range : m_peerRanges) {
    ranges.WriteBytes(&range.low, sizeof range.low);
    ranges.WriteBytes(&range.high, sizeof range.high);
  }
  // Both writes are made before the result is formed, so a failure of the first does not keep the
  // second list from being written.
  const bool areServersWritten = WriteSideFile(folder + id + ".svrs", servers.Bytes());
  const bool areRangesWritten = WriteSideFile(folder + id + ".iplst", ranges.Bytes());
  return areServersWritten && areRangesWritten ? 1 : 0;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::SaveFiles");
  return 0;
}

int CRelayMessageBox::RemoveFiles() try {
  const bool areDeleted = DeleteSideFile(GetServersPath()) && DeleteSideFile(GetPeerListPath());
  Reset();
  // RemoveBoxFolder stands first in the condition, so it runs even when a deletion above failed;
  // that failure still makes the result 0.
  return RemoveBoxFolder(*this) != 0 && areDeleted ? 1 : 0;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::RemoveFiles");
  return 0;
}

int CRelayMessageBox::GetNumberSMTPServers() {
  LoadServers();
  return static_cast<int>(m_servers.size());
}

int CRelayMessageBox::GetSMTPServer(int index, std::string& host, std::string& user, std::string& password,
                                    int* option) try {
  LoadServers();
  // The texts are emptied before the index is checked, so a refused index leaves no values of an
  // earlier call in them. The option is left as it was in that case.
  host.clear();
  user.clear();
  password.clear();
  if (index < 0 || static_cast<std::size_t>(index) >= m_servers.size()) return 0;
  const uint8_t* bytes = m_servers[static_cast<std::size_t>(index)].bytes;
  // A host of exactly 128 characters has no terminator in its field; the read then ends at the
  // field's end.
  host = FixedText(bytes, ServerRecord::kHostSize);
  user = FixedText(bytes + ServerRecord::kHostSize, ServerRecord::kUserSize);
  // The password block starts at 128 + 64 = 192 and the option follows it at 192 + 32 = 224, the
  // last 4 of the 228 bytes.
  const uint8_t* block = bytes + ServerRecord::kHostSize + ServerRecord::kUserSize;
  // Without a user the password reads as empty. This also keeps records that were merely made by
  // growing the list, and so hold no enciphered block, from being deciphered.
  if (!user.empty()) {
    uint8_t plain[ServerRecord::kPasswordSize];
    DecipherPasswordBlock(block, plain);
    password = FixedText(plain, ServerRecord::kPasswordSize);
  }
  if (option != nullptr) *option = static_cast<int32_t>(GetLe32(block + ServerRecord::kPasswordSize));
  return 1;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::GetSMTPServer");
  return 0;
}

int CRelayMessageBox::GetSMTPServer(int index, char* host, unsigned hostSize, char* user, unsigned userSize,
                                    char* password, unsigned passwordSize, int* option) try {
  std::string hostText;
  std::string userText;
  std::string passwordText;
  const int rc = GetSMTPServer(index, hostText, userText, passwordText, option);
  // Copied whatever the result is, so after a refused index the caller's buffers hold empty
  // strings and not old contents.
  CopyOut(hostText, host, hostSize);
  CopyOut(userText, user, userSize);
  CopyOut(passwordText, password, passwordSize);
  return rc;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::GetSMTPServer");
  return 0;
}

// Sets the record at the index, replacing one that is there. The change is in memory until
// SaveFiles writes the list.
int CRelayMessageBox::AddSMTPServer(int index, const std::string& host, const std::string& user,
                                    const std::string& password, int option) {
  // Decision: an index beyond 65535 is refused rather than growing the
  // list by that many empty records.
  if (index < 0 || index > kMaxServerIndex) return 0;
  LoadServers();
  try {
    // Grows the list just far enough: index 3 on an empty list makes four records, of which 0 to 2
    // stay zeroed and count as servers too.
    if (static_cast<std::size_t>(index) >= m_servers.size()) m_servers.resize(static_cast<std::size_t>(index) + 1);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint8_t* bytes = m_servers[static_cast<std::size_t>(index)].bytes;
  // The limit equals the field's size, so a host may fill all 128 bytes and then has no
  // terminator; longer text is cut.
  SetFixedText(bytes, ServerRecord::kHostSize, host, ServerRecord::kHostSize);
  SetFixedText(bytes + ServerRecord::kHostSize, ServerRecord::kUserSize, user, ServerRecord::kUserSize);
  uint8_t plain[ServerRecord::kPasswordSize];
  // The password is first laid out in a full, zero-filled block of 32 bytes, because the cipher
  // works on the whole block and not on the text's length.
  SetFixedText(plain, ServerRecord::kPasswordSize, password, ServerRecord::kPasswordSize);
  uint8_t* block = bytes + ServerRecord::kHostSize + ServerRecord::kUserSize;
  EncipherPasswordBlock(plain, block);
  PutLe32(block + ServerRecord::kPasswordSize, static_cast<uint32_t>(option));
  return 1;
}

void CRelayMessageBox::ClearSMTPServerList() {
  m_servers.clear();
  // Marked as loaded although nothing was read: the empty list is now the valid state, and a later
  // SaveFiles writes a file with count 0.
  m_areServersLoaded = true;
  if (!DeleteSideFile(GetServersPath())) StoreLog(kLogError, "Cannot delete " + GetServersPath());
}

int CRelayMessageBox::GetNumberOkPeerIP() {
  LoadPeerRanges();
  return static_cast<int>(m_peerRanges.size());
}

int CRelayMessageBox::GetOkPeerIPRange(int index, std::string& low, std::string& high) try {
  LoadPeerRanges();
  low.clear();
  high.clear();
  if (index < 0 || static_cast<std::size_t>(index) >= m_peerRanges.size()) return 0;
  low = FormatDottedQuad(m_peerRanges[static_cast<std::size_t>(index)].low);
  high = FormatDottedQuad(m_peerRanges[static_cast<std::size_t>(index)].high);
  return 1;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::GetOkPeerIPRange");
  return 0;
}

int CRelayMessageBox::GetOkPeerIPRange(int index, char* low, unsigned lowSize, char* high, unsigned highSize) try {
  std::string lowText;
  std::string highText;
  const int rc = GetOkPeerIPRange(index, lowText, highText);
  CopyOut(lowText, low, lowSize);
  CopyOut(highText, high, highSize);
  return rc;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::GetOkPeerIPRange");
  return 0;
}

int CRelayMessageBox::AddOkPeerIPRange(const std::string& low, const std::string& high) try {
  uint8_t lowBytes[4];
  uint8_t highBytes[4];
  if (!ParseDottedQuad(low, lowBytes)) return 0;
  if (high.empty()) {
    std::memcpy(highBytes, lowBytes, 4);
  } else if (!ParseDottedQuad(high, highBytes)) {
    return 0;
  }
  LoadPeerRanges();
  m_peerRanges.push_back(PeerRange{FromBytes(lowBytes), FromBytes(highBytes)});
  return 1;
} catch (...) {
  StoreLogCaught("CRelayMessageBox::AddOkPeerIPRange");
  return 0;
}

void CRelayMessageBox::ClearOkPeerIPList() {
  m_peerRanges.clear();
  // As with the servers, the emptied list counts as loaded, so the next access does not go back to
  // the file.
  m_arePeerRangesLoaded = true;
  if (!DeleteSideFile(GetPeerListPath())) StoreLog(kLogError, "Cannot delete " + GetPeerListPath());
}

int CRelayMessageBox::IsPeerIPOkay(const std::string&) const { return 1; }

// --- group ---

CGroupMessageBox::~CGroupMessageBox() = default;

int CGroupMessageBox::Reset() try {
  m_members.clear();
  m_isLoaded = false;
  m_isChanged = false;
  return 1;
} catch (...) {
  StoreLogCaught("CGroupMessageBox::Reset");
  return 0;
}

void CGroupMessageBox::LoadMembers() {
  if (m_isLoaded) return;
  m_isLoaded = true;
  m_members.clear();
  const std::string name = GetMemberFileName();
  // The name comes from the kind data and is empty until SaveFiles has once written a changed
  // list, so such a group has no members to read.
  if (name.empty()) return;
  // Decision: the name is taken as a file in the box folder only; a name
  // with a folder in it is not followed out of it.
  if (name.find_first_of("/\\") != std::string::npos) {
    LogCorrupt(name, "member file name with a folder");
    return;
  }
  const std::string path = GetProvider()->MakeStoreFilePath(GetBoxIDAsStr() + "/" + name);
  std::vector<uint8_t> bytes;
  if (!ReadSideFile(path, bytes)) return;
  CArchiveReader reader(bytes);
  int32_t count = 0;
  // This file has no version word, so it cannot share ReadCountedHeader. A count of 1000 with 8
  // bytes left is refused, since 8 / 8 is 1.
  if (!reader.ReadInt(count) || count < 0 || static_cast<std::size_t>(count) > reader.Remaining() / sizeof(double)) {
    LogCorrupt(path, "count beyond the file's size");
    return;
  }
  m_members.resize(static_cast<std::size_t>(count));
  for (double& id : m_members) reader.ReadDouble(id);
}

int CGroupMessageBox::SaveFiles() try {
  // An unchanged list needs no writing; a group that never had a member edited gets no file at
  // all.
  if (!m_isChanged) return 1;
  const std::string name = GetBoxIDAsStr() + ".grp";
  CArchiveWriter writer;
  writer.WriteInt(static_cast<int32_t>(m_members.size()));
  for (double id : m_members) writer.WriteDouble(id);
  if (!WriteSideFile(MakeBoxDirPath() + name, writer.Bytes())) return 0;
  // Recorded after the file is written, so the kind data does not name a file whose write failed.
  // The row has to be stored after this call, or the name does not reach it.
  SetKindTextValue(*this, kGroupMemberFile, name);
  // Cleared last: after a failed write the list still counts as changed and the next save tries
  // again.
  m_isChanged = false;
  return 1;
} catch (...) {
  StoreLogCaught("CGroupMessageBox::SaveFiles");
  return 0;
}

int CGroupMessageBox::RemoveFiles() try {
  const std::string name = GetMemberFileName();
  bool isDeleted = true;
  // The rule of LoadMembers holds for deletion too: a name with a folder in it is not followed, so
  // no file outside the box folder is removed.
  if (!name.empty() && name.find_first_of("/\\") == std::string::npos) {
    isDeleted = DeleteSideFile(GetProvider()->MakeStoreFilePath(GetBoxIDAsStr() + "/" + name));
  }
  Reset();
  return RemoveBoxFolder(*this) != 0 && isDeleted ? 1 : 0;
} catch (...) {
  StoreLogCaught("CGroupMessageBox::RemoveFiles");
  return 0;
}

// Returns the new number of members, so 0 can only mean failure. An id already present is added
// again.
int CGroupMessageBox::AddGroupMember(double id) try {
  LoadMembers();
  m_members.push_back(id);
  m_isChanged = true;
  return static_cast<int>(m_members.size());
} catch (...) {
  StoreLogCaught("CGroupMessageBox::AddGroupMember");
  return 0;
}

int CGroupMessageBox::RemoveGroupMember(double id) try {
  LoadMembers();
  // Drops each entry equal to the id: from 7, 9, 7 removing 7 leaves one member. The result is the
  // number left, so 0 may also mean that the last one went.
  std::erase(m_members, id);
  m_isChanged = true;
  return static_cast<int>(m_members.size());
} catch (...) {
  StoreLogCaught("CGroupMessageBox::RemoveGroupMember");
  return 0;
}

int CGroupMessageBox::GetCountMembers() {
  LoadMembers();
  return static_cast<int>(m_members.size());
}

double CGroupMessageBox::GetMemberID(int index) {
  LoadMembers();
  if (index < 0 || static_cast<std::size_t>(index) >= m_members.size()) return 0;
  return m_members[static_cast<std::size_t>(index)];
}

void CGroupMessageBox::RemoveAllMembers() {
  // Loading first sets the loaded flag; otherwise the next access would read the old file and
  // bring the members back.
  LoadMembers();
  m_members.clear();
  m_isChanged = true;
}

// --- robot ---

CRobotMessageBox::~CRobotMessageBox() = default;

// Unlike the other kinds' files this one lies in the store's folder itself and not in the box
// folder, for example "R12MSG.dat".
std::string CRobotMessageBox::GetReplySettingsPath() {
  return GetProvider()->MakeStoreFilePath("R" + GetBoxIDAsStr() + "MSG.dat");
}

int CRobotMessageBox::Reset() try {
  m_reply = CInfoServerItem();
  m_isLoaded = false;
  return 1;
} catch (...) {
  StoreLogCaught("CRobotMessageBox::Reset");
  return 0;
}

void CRobotMessageBox::LoadFiles() {
  if (m_isLoaded) return;
  m_isLoaded = true;
  const std::string path = GetReplySettingsPath();
  std::vector<uint8_t> bytes;
  if (!ReadSideFile(path, bytes)) return;
  // Decision: the item is stored by its own serialisation, without the
  // class library's object header, as the information servers' lists
  // store their items.
  CArchiveReader reader(bytes);
  // Read into a separate item and moved over when complete, so a file that breaks off halfway
  // leaves the defaults and no mixture.
  CInfoServerItem item;
  if (!item.Load(reader)) {
    LogCorrupt(path, "short or damaged reply settings");
    return;
  }
  m_reply = std::move(item);
}

int CRobotMessageBox::SaveFiles() try {
  // Settings not yet read are loaded before writing; without this a save that changed nothing here
  // would replace the file with defaults.
  LoadFiles();
  CArchiveWriter writer;
  m_reply.Serialize(writer);
  return WriteSideFile(GetReplySettingsPath(), writer.Bytes()) ? 1 : 0;
} catch (...) {
  StoreLogCaught("CRobotMessageBox::SaveFiles");
  return 0;
}

int CRobotMessageBox::RemoveFiles() try {
  if (!DeleteSideFile(GetReplySettingsPath())) {
    // A failed deletion is logged but does not fail the call, which still returns 1.
    StoreLog(kLogError, "Cannot delete " + GetReplySettingsPath());
  }
  Reset();
  return 1;
} catch (...) {
  StoreLogCaught("CRobotMessageBox::RemoveFiles");
  return 0;
}

int CRobotMessageBox::GetSendFiles() {
  LoadFiles();
  return m_reply.m_attachFiles;
}
void CRobotMessageBox::SetSendFiles(int value) {
  // The setters load first as well: a load after the assignment would overwrite the new value with
  // the one in the file.
  LoadFiles();
  m_reply.m_attachFiles = value;
}
int CRobotMessageBox::GetSendMessage() {
  LoadFiles();
  return m_reply.m_replyAsText;
}
void CRobotMessageBox::SetSendMessage(int value) {
  LoadFiles();
  m_reply.m_replyAsText = value;
}
std::string CRobotMessageBox::GetMessageBody() {
  LoadFiles();
  return m_reply.m_responseFile;
}
void CRobotMessageBox::SetMessageBody(const std::string& text) {
  LoadFiles();
  m_reply.m_responseFile = text;
}
std::string CRobotMessageBox::GetMessageFrom() {
  LoadFiles();
  // The item has no fields named for sender and recipient; they are kept in m_further1 and
  // m_further2, and the setters must use the same pair.
  return m_reply.m_further1;
}
void CRobotMessageBox::SetMessageFrom(const std::string& text) {
  LoadFiles();
  m_reply.m_further1 = text;
}
std::string CRobotMessageBox::GetMessageTo() {
  LoadFiles();
  return m_reply.m_further2;
}
void CRobotMessageBox::SetMessageTo(const std::string& text) {
  LoadFiles();
  m_reply.m_further2 = text;
}
std::string CRobotMessageBox::GetMessageSubject() {
  LoadFiles();
  return m_reply.m_subject;
}
void CRobotMessageBox::SetMessageSubject(const std::string& text) {
  LoadFiles();
  m_reply.m_subject = text;
}
void CRobotMessageBox::AddPath(const std::string& path) {
  LoadFiles();
  m_reply.m_files.push_back(path);
}
void CRobotMessageBox::RemovePath(int index) {
  LoadFiles();
  if (index < 0 || static_cast<std::size_t>(index) >= m_reply.m_files.size()) return;
  // Later paths move down by one: after removing index 1 from "/a", "/b", "/c", index 1 is "/c".
  // An index outside the list is ignored.
  m_reply.m_files.erase(m_reply.m_files.begin() + index);
}
const char* CRobotMessageBox::GetPath(int index) {
  LoadFiles();
  if (index < 0 || static_cast<std::size_t>(index) >= m_reply.m_files.size()) return nullptr;
  // The pointer belongs to the stored string and is good only until the path list changes or the
  // box is reset.
  return m_reply.m_files[static_cast<std::size_t>(index)].c_str();
}
int CRobotMessageBox::NumberAttachments() {
  LoadFiles();
  return static_cast<int>(m_reply.m_files.size());
}
void CRobotMessageBox::RemoveAttachments() {
  LoadFiles();
  m_reply.m_files.clear();
}

// --- list templates and member store ---

bool CListMessageBox::ReadTemplate(const char* prefix, const char* defaultName, std::string& text) {
  // Emptied first, so the caller has no old text in hand when neither template can be read.
  text.clear();
  std::vector<uint8_t> bytes;
  // Decision: an empty file of the list's own is no template of its own.
  // Consoles of earlier versions wrote one whenever the list's template
  // page was closed with OK, the server's layout shown empty; taken as it
  // is, every digest of the list lost its preamble and its entries.
  const bool own = ReadSideFile(GetProvider()->MakeStoreFilePath(prefix + GetBoxIDAsStr() + ".tpl"), bytes) &&
                   !bytes.empty();
  // Reads the default into the same buffer, which at this point holds nothing of use.
  if (!own && !ReadSideFile(MakeServerFilePath(defaultName), bytes)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

bool CListMessageBox::WriteTemplate(const char* prefix, const std::string& text) {
  // Written at once and not held for SaveFiles. Writing an empty text brings the server's default
  // back into force, since ReadTemplate passes over an empty file.
  return WriteSideFile(GetProvider()->MakeStoreFilePath(prefix + GetBoxIDAsStr() + ".tpl"),
                       std::vector<uint8_t>(text.begin(), text.end()));
}

bool CListMessageBox::GetPreamble(std::string& text) { return ReadTemplate("P", "PDIGEST.tpl", text); }
bool CListMessageBox::GetBody(std::string& text) { return ReadTemplate("D", "DDIGEST.tpl", text); }
bool CListMessageBox::SetPreamble(const std::string& text) { return WriteTemplate("P", text); }
bool CListMessageBox::SetBody(const std::string& text) { return WriteTemplate("D", text); }

std::string CListMessageBox::GetMemberStorePath() {
  const std::string id = GetBoxIDAsStr();
  return GetProvider()->MakeStoreFilePath(id + "/" + id);
}

int CListMessageBox::SetMemberProvider(int kind, const char*, int) {
  try {
    const int stored = GetMemberStoreKind();
    // A store of another kind is removed before a new one is made. Asking for the kind already
    // recorded skips this and so keeps the members.
    if (kind != stored && stored != kMemberStoreNone) {
      CMLcbDBMembers old(GetMemberStorePath());
      if (old.Open() != 0) old.Remove();
    }
    // For -1 the work ends here: an old store has been removed and no new one is made.
    if (kind == -1) return 1;
    MakeBoxDirPath();
    CMLcbDBMembers members(GetMemberStorePath());
    // An existing member store is kept: making it again would fail (or,
    // forced, lose every member).
    if (members.Open() == 0 && members.Create() == 0) {
      StoreLog(kLogError, "Cannot make the member store of list " + GetInternetEmailAddress());
      return 0;
    }
    if (!members.Close()) return 0;  // logged by Close
    // Recorded only after the store was opened or made and closed again. The table kind is written
    // whatever kind was asked for, as it is the one made here.
    SetKindInt(*this, kListMemberStoreKind, kMemberStoreTable);
    return 1;
  } catch (...) {
    StoreLogCaught("CListMessageBox::SetMemberProvider");
    return 0;
  }
}

CMLMembers* CListMessageBox::GetMemberProvider() {
  try {
    auto members = std::make_unique<CMLcbDBMembers>(GetMemberStorePath());
    if (members->Open() == 0) return nullptr;
    // Ownership passes to the caller. When Open fails above, the unique_ptr still owns the object
    // and frees it.
    return members.release();
  } catch (...) {
    StoreLogCaught("CListMessageBox::GetMemberProvider");
    return nullptr;
  }
}
