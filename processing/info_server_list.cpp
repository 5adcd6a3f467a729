// processing/info_server_list.cpp - the ".arp" file in its two layouts, the
// keyword search and the response texts.
#include "processing/info_server_list.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "core/server_log.h"
#include "core/settings.h"
#include "processing/template_vars.h"
#include "store/archive.h"
#include "store/box_kinds.h"
#include "store/box_types.h"

namespace {

constexpr uint32_t kLayoutRecords = 1;
constexpr uint32_t kLayoutArchive = 2;
constexpr std::size_t kRecordSize = 854;
constexpr std::size_t kKeywordCompared = 20;
constexpr std::size_t kResponsePiece = 255;

// Guards every load and save of any list in the process.
std::mutex g_listLock;

std::string ListPath(const std::string& fileName, bool isRelative) {
  return isRelative ? SpoolPath(fileName.c_str()) : fileName;
}

uint32_t Word(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// One record of layout 1.
CInfoServerItem RecordItem(const uint8_t* record) {
  CInfoServerItem item;
  item.m_keyword = FixedText(record, 21);
  item.m_subject = FixedText(record + 21, 41);
  item.m_version = static_cast<int>(Word(record + 62));
  item.m_replyAsText = static_cast<int>(Word(record + 66));
  item.m_attachFiles = static_cast<int>(Word(record + 70));
  item.m_responseFile = FixedText(record + 74, 260);
  item.m_secondFile = FixedText(record + 334, 260);
  item.m_files.push_back(FixedText(record + 594, 260));
  return item;
}

// The items of the file's bytes; false when layout 2 is damaged.
bool ParseList(const std::vector<uint8_t>& bytes, std::vector<CInfoServerItem>& items) {
  items.clear();
  if (bytes.size() < 4) return true;
  const uint32_t layout = Word(bytes.data());
  if (layout == kLayoutRecords) {
    // Decision: a short record at the end (a file cut while written) is
    // left out rather than read with the bytes it lacks.
    for (std::size_t at = 4; at + kRecordSize <= bytes.size(); at += kRecordSize) {
      items.push_back(RecordItem(bytes.data() + at));
    }
    return true;
  }
  if (layout != kLayoutArchive) return true;
  CArchiveReader reader(bytes);
  uint32_t word = 0;
  uint32_t count = 0;
  if (!reader.ReadDword(word) || !reader.ReadDword(count)) return false;
  // Items are read one by one: a count the file cannot hold fails at its
  // end instead of sizing the list to it first.
  for (uint32_t i = 0; i < count; ++i) {
    CInfoServerItem item;
    if (!item.Load(reader)) return false;
    items.push_back(std::move(item));
  }
  return true;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

int CInfoServerList::Load(const std::string& fileName, bool isRelative) {
  try {
    const std::string path = ListPath(fileName, isRelative);
    std::scoped_lock lock(g_listLock);
    std::vector<uint8_t> bytes;
    if (!ReadSideFile(path, bytes)) return 0;
    std::vector<CInfoServerItem> items;
    if (!ParseList(bytes, items)) {
      LogWrite(kLogError, "The item list " + path + " is damaged; it is read as empty");
      items.clear();
    }
    m_items = std::move(items);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CInfoServerList::Save(const std::string& fileName, bool isRelative) const {
  try {
    const std::string path = ListPath(fileName, isRelative);
    CArchiveWriter writer;
    writer.WriteDword(kLayoutArchive);
    writer.WriteDword(static_cast<uint32_t>(m_items.size()));
    for (const CInfoServerItem& item : m_items) item.Serialize(writer);
    std::scoped_lock lock(g_listLock);
    // Decision: the result tells whether the list was written (the
    // callers that care can tell a lost archive entry).
    return WriteSideFile(path, writer.Bytes()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

const CInfoServerItem* CInfoServerList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_items[static_cast<std::size_t>(index)];
}

CInfoServerItem* CInfoServerList::GetAt(int index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_items[static_cast<std::size_t>(index)];
}

int CInfoServerList::InfoServerFind(const std::string& word) const {
  const std::string wanted = Lower(word.substr(0, kKeywordCompared));
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (Lower(m_items[i].m_keyword.substr(0, kKeywordCompared)) == wanted) return static_cast<int>(i);
  }
  return -1;
}

int CInfoServerList::InfoServerReadResponse(int index, std::string& text) const {
  text.clear();
  const CInfoServerItem* item = GetAt(index);
  if (item == nullptr || item->m_responseFile.empty()) return 0;
  std::vector<uint8_t> bytes;
  if (!ReadSideFile(SpoolPath(item->m_responseFile.c_str()), bytes)) return 0;
  for (std::size_t at = 0; at < bytes.size(); at += kResponsePiece) {
    const std::size_t size = std::min(kResponsePiece, bytes.size() - at);
    const auto* piece = reinterpret_cast<const char*>(bytes.data() + at);
    text.append(piece, strnlen(piece, size));
  }
  return 1;
}

std::string InfoServerListFileName(CMessageBox& box) {
  const auto* info = dynamic_cast<CInfoServerMessageBox*>(&box);
  std::string name = info != nullptr ? info->GetItemListFileName() : std::string();
  return name.empty() ? box.GetBoxIDAsStr() + ".arp" : name;
}

bool InfoServerCatalogItems(CMessageBox& box, std::vector<TemplateCatalogItem>& items) {
  const auto* info = dynamic_cast<CInfoServerMessageBox*>(&box);
  if (info == nullptr || box.GetType() != kBoxTypeInfoServer || info->GetHasItemsStatus() == 0) return false;
  CInfoServerList list;
  if (!list.Load(InfoServerListFileName(box), true)) return false;
  items.clear();
  for (int i = 0; i < list.GetCount(); ++i) items.push_back({list.GetAt(i)->m_keyword, list.GetAt(i)->m_subject});
  return true;
}
