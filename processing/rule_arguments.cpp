// processing/rule_arguments.cpp - packing and unpacking the rule items'
// arguments, every count and text checked against the block.
#include "processing/rule_arguments.h"

#include <cstring>
#include <new>

#include "platform/string_resources.h"
#include "processing/mail_rule.h"
#include "store/archive.h"

namespace {

constexpr std::size_t kListHeader = 3;    // the kind word's low three bytes
constexpr std::size_t kMaxShown = 3;      // entries a display text shows

// Reads the block's words and zero-ended texts; a read past the end fails
// the reader for good.
class CBlockReader {
 public:
  // Both members look at the caller's block without a copy of it here, so the block must outlive
  // the reader.
  explicit CBlockReader(const std::vector<uint8_t>& block) : m_block(block), m_reader(block) {}
  // The count is compared with what is left before the throwaway buffer is made, so a huge count
  // from a damaged block costs no memory.
  bool Skip(std::size_t count) {
    if (count > m_reader.Remaining()) m_isOk = false;
    std::vector<uint8_t> ignored(m_isOk ? count : 0);
    return m_isOk && m_reader.ReadBytes(ignored.data(), count);
  }
  bool Dword(uint32_t& value) { return m_isOk && m_reader.ReadDword(value); }
  bool Text(std::string& text) {
    text.clear();
    if (!m_isOk || !m_reader.IsOk()) return false;
    // The archive reader tells how much is left, not where it stands, so the position is worked
    // out backwards: 9 bytes left of 20 put the text at offset 11.
    const uint8_t* at = m_block.data() + (m_block.size() - m_reader.Remaining());
    // The search is bounded by the bytes left, so a text without its zero byte fails the reader
    // instead of running past the block.
    const void* end = std::memchr(at, 0, m_reader.Remaining());
    if (end == nullptr) return m_isOk = false;
    const std::size_t length = static_cast<std::size_t>(static_cast<const uint8_t*>(end) - at);
    text.assign(reinterpret_cast<const char*>(at), length);
    // One more than the length takes the ending zero along, so the next read starts at the
    // following field.
    return Skip(length + 1);
  }
  std::size_t Remaining() const { return m_reader.Remaining(); }

 private:
  const std::vector<uint8_t>& m_block;
  CArchiveReader m_reader;
  // Holds the failures found by Skip and Text themselves; the archive reader keeps its own state,
  // which is why Text asks both.
  bool m_isOk = true;
};

// The zero byte is the sole mark of the end, so the text must not hold one itself: the rest would
// be read as the next field.
void WriteText(CArchiveWriter& writer, const std::string& text) {
  writer.WriteBytes(text.data(), text.size());
  writer.WriteByte(0);
}

void WriteListHeader(CArchiveWriter& writer, uint32_t kind) {
  // Low byte first, and the top byte is dropped: kind 1 becomes 01 00 00.
  for (std::size_t i = 0; i < kListHeader; ++i) writer.WriteByte(static_cast<uint8_t>(kind >> (8 * i)));
}

// A count that the rest of the block could not hold (each item at least
// `minItem` bytes) is damage.
bool CountFits(uint32_t count, std::size_t remaining, std::size_t minItem) {
  // Widened before multiplying, because a product in 32 bits can wrap: 252645136 items of 17 bytes
  // make 4294967312, which would come out as 16 and seem to fit.
  return static_cast<uint64_t>(count) * minItem <= remaining;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string RuleTextOf(const std::vector<uint8_t>& block) {
  return FixedText(block.data(), block.size());
}

std::vector<uint8_t> PackRuleText(const std::string& text) {
  CArchiveWriter writer;
  WriteText(writer, text);
  return writer.Bytes();
}

// Bytes after the first four are ignored, so a longer block reads as well.
bool RuleSizeOf(const std::vector<uint8_t>& block, uint32_t& kilobytes) {
  CBlockReader reader(block);
  return reader.Dword(kilobytes);
}

std::vector<uint8_t> PackRuleSize(uint32_t kilobytes) {
  CArchiveWriter writer;
  writer.WriteDword(kilobytes);
  return writer.Bytes();
}

bool RuleBoxIdOf(const std::vector<uint8_t>& block, double& boxId) {
  CArchiveReader reader(block);
  // The first eight bytes are passed over whatever they hold; PackRuleBoxId fills them with zeros
  // to keep the id at offset 8.
  std::vector<uint8_t> skipped(8);
  return reader.ReadBytes(skipped.data(), skipped.size()) && reader.ReadDouble(boxId);
}

std::vector<uint8_t> PackRuleBoxId(double boxId) {
  CArchiveWriter writer;
  for (int i = 0; i < 8; ++i) writer.WriteByte(0);
  writer.WriteDouble(boxId);
  return writer.Bytes();
}

// ---- text list

CRuleTextArgument::CRuleTextArgument(const std::vector<uint8_t>& block) : m_block(block) {
  // An empty block keeps the member defaults: valid, kind 1, no any flag and no entries.
  if (block.empty()) return;
  // Taken before the checks below, so the kind stays set even when the rest of the block turns out
  // unreadable. A block under three bytes gives 0, not the default 1.
  m_kind = block.size() >= kListHeader ? block[0] | (block[1] << 8) | (block[2] << 16) : 0;
  CBlockReader reader(block);
  uint32_t count = 0;
  // The reads follow the stored order and stop at the first failure. An entry takes at least 17
  // bytes, four words and the zero of an empty text, so a count of 3 needs 51 bytes after the
  // count.
  m_isValid = reader.Skip(kListHeader) && reader.Dword(m_any) && reader.Dword(count) &&
              CountFits(count, reader.Remaining(), 17);
  for (uint32_t i = 0; m_isValid && i < count; ++i) {
    CRuleValue value;
    m_isValid = reader.Skip(4) && reader.Dword(value.caseSensitive) && reader.Dword(value.wholeWord) &&
                reader.Dword(value.unused) && reader.Text(value.text);
    if (m_isValid) m_entries.push_back(std::move(value));
  }
  // All or nothing: one bad entry drops those already read. The block keeps its original bytes, so
  // GetBlock still hands back what came in.
  if (!m_isValid) m_entries.clear();
}

int CRuleTextArgument::SetValues(uint32_t kind, uint32_t any, const std::vector<CRuleValue>& entries) {
  try {
    CArchiveWriter writer;
    WriteListHeader(writer, kind);
    writer.WriteDword(any);
    writer.WriteDword(static_cast<uint32_t>(entries.size()));
    for (const CRuleValue& value : entries) {
      // The constructor skips this word, but it must be written to keep the flags and the text in
      // their places.
      writer.WriteDword(0);
      writer.WriteDword(value.caseSensitive);
      writer.WriteDword(value.wholeWord);
      writer.WriteDword(value.unused);
      WriteText(writer, value.text);
    }
    // Copied before a member changes, since the copy can run out of memory. Once the block is
    // assigned, only plain numbers and a vector move remain, which cannot throw. The copy also
    // lets a caller pass this object's own Entries().
    std::vector<CRuleValue> copy = entries;
    m_block = writer.Bytes();
    m_kind = kind;
    m_any = any;
    m_entries = std::move(copy);
    m_isValid = true;
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// With the any flag set and the English texts, entries a, b, c and d give 'a' or 'b' or 'c'...
// with the dots directly after the third.
std::string CRuleTextArgument::GetDescription() const {
  const std::string connective = " " + platform::LoadStringResource(m_any != 0 ? kIdsRuleOr : kIdsRuleAnd) + " ";
  std::string out;
  for (std::size_t i = 0; i < m_entries.size() && i < kMaxShown; ++i) {
    if (i > 0) out += connective;
    out += Quoted(m_entries[i].text);
  }
  if (m_entries.size() > kMaxShown) out += "...";
  return out;
}

// ---- string list

CRuleStringListArgument::CRuleStringListArgument(const std::vector<uint8_t>& block) : m_block(block) {
  if (block.empty()) return;
  CBlockReader reader(block);
  uint32_t count = 0;
  // There is no any flag here, so the count follows the three header bytes at once. The smallest
  // entry is an empty text, its zero byte alone, hence 1.
  m_isValid = reader.Skip(kListHeader) && reader.Dword(count) && CountFits(count, reader.Remaining(), 1);
  for (uint32_t i = 0; m_isValid && i < count; ++i) {
    std::string entry;
    m_isValid = reader.Text(entry);
    if (m_isValid) m_entries.push_back(std::move(entry));
  }
  if (!m_isValid) m_entries.clear();
}

// Builds the whole block anew from the entries, so nothing of the former block is carried over.
int CRuleStringListArgument::Pack(const std::vector<std::string>& entries) {
  try {
    CArchiveWriter writer;
    // Decision: the first three bytes hold the kind word 1, as in a text
    // list; nothing reads them.
    WriteListHeader(writer, 1);
    writer.WriteDword(static_cast<uint32_t>(entries.size()));
    for (const std::string& entry : entries) WriteText(writer, entry);
    std::vector<std::string> copy = entries;
    m_block = writer.Bytes();
    m_entries = std::move(copy);
    m_isValid = true;
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int CRuleStringListArgument::Add(const std::string& entry) {
  try {
    // Works on a copy, so the list stays unchanged if memory runs out. After an unreadable block
    // the entries are empty, and the new list holds just this entry.
    std::vector<std::string> entries = m_entries;
    entries.push_back(entry);
    return Pack(entries);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::string CRuleStringListArgument::GetDescription() const {
  std::string out;
  for (std::size_t i = 0; i < m_entries.size() && i < kMaxShown; ++i) {
    if (i > 0) out += ", ";
    out += Quoted(m_entries[i]);
  }
  if (m_entries.size() > kMaxShown) out += "...";
  return out;
}

// ---- pair list

CRulePairListArgument::CRulePairListArgument(const std::vector<uint8_t>& block) : m_block(block) {
  if (block.empty()) return;
  CBlockReader reader(block);
  uint32_t count = 0;
  // A pair takes at least 2 bytes, the zero bytes of two empty texts.
  m_isValid = reader.Dword(count) && CountFits(count, reader.Remaining(), 2);
  for (uint32_t i = 0; m_isValid && i < count; ++i) {
    std::string box, domain;
    m_isValid = reader.Text(box) && reader.Text(domain);
    if (m_isValid) m_pairs.emplace_back(std::move(box), std::move(domain));
  }
  if (!m_isValid) m_pairs.clear();
}

int CRulePairListArgument::Add(const std::string& box, const std::string& domain) {
  try {
    // Extends the stored block instead of rebuilding it. An empty or unreadable block is replaced
    // by a bare count of 0, for which PackRuleSize serves as a plain 32-bit writer.
    std::vector<uint8_t> block = m_block.empty() || !m_isValid ? PackRuleSize(0) : m_block;
    block.insert(block.end(), box.begin(), box.end());
    block.push_back(0);
    block.insert(block.end(), domain.begin(), domain.end());
    block.push_back(0);
    const std::vector<uint8_t> count = PackRuleSize(static_cast<uint32_t>(m_pairs.size() + 1));
    // Overwrites the four count bytes in front; they exist, because a valid block had its count
    // read. Adding "a" and "b" to an empty argument gives 01 00 00 00 61 00 62 00.
    std::copy(count.begin(), count.end(), block.begin());
    // This is the last step that can run out of memory, and it leaves the list as it was if it
    // does. Moving the block afterwards cannot fail, so list and block stay in step.
    m_pairs.emplace_back(box, domain);
    m_block = std::move(block);
    m_isValid = true;
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Indexes start at 0; a negative one gives an empty text too.
std::string CRulePairListArgument::GetName(int index) const {
  return index >= 0 && index < GetCount() ? m_pairs[static_cast<std::size_t>(index)].first : std::string();
}

std::string CRulePairListArgument::GetValue(int index) const {
  return index >= 0 && index < GetCount() ? m_pairs[static_cast<std::size_t>(index)].second : std::string();
}

std::string CRulePairListArgument::GetDescription() const {
  std::string out;
  for (std::size_t i = 0; i < m_pairs.size() && i < kMaxShown; ++i) {
    // The blank follows the last pair as well, so with four pairs the dots stand apart from the
    // third.
    out += m_pairs[i].first + "@" + m_pairs[i].second + " ";
  }
  if (m_pairs.size() > kMaxShown) out += "...";
  return out;
}

// ---- address

CRuleAddressArgument::CRuleAddressArgument(const std::vector<uint8_t>& block) {
  if (block.empty()) return;
  CBlockReader reader(block);
  m_isValid = reader.Dword(m_toListed) && reader.Dword(m_toEnvelope) && reader.Dword(m_toReplyTo) &&
              reader.Dword(m_include) && reader.Text(m_addresses) && reader.Text(m_sender) &&
              reader.Text(m_template);
  if (m_isValid) return;
  // A failed read may have filled some fields, so they are all reset. This class keeps no copy of
  // the block: GetBlock then packs the cleared fields, not the bytes that came in.
  m_toListed = m_toEnvelope = m_toReplyTo = m_include = 0;
  m_addresses.clear();
  m_sender.clear();
  m_template.clear();
}

// The result is at least 19 bytes, four words and three zero bytes, so even an untouched argument
// does not give an empty block.
std::vector<uint8_t> CRuleAddressArgument::GetBlock() const {
  CArchiveWriter writer;
  writer.WriteDword(m_toListed);
  writer.WriteDword(m_toEnvelope);
  writer.WriteDword(m_toReplyTo);
  writer.WriteDword(m_include);
  WriteText(writer, m_addresses);
  WriteText(writer, m_sender);
  WriteText(writer, m_template);
  return writer.Bytes();
}

std::string CRuleAddressArgument::GetDescription() const {
  // The display order differs from the stored one: the envelope's recipient comes first and the
  // listed addresses last.
  std::vector<std::string> parts;
  if (m_toEnvelope != 0) parts.push_back(platform::LoadStringResource(kIdsRuleToRecipient));
  if (m_toReplyTo != 0) parts.push_back(platform::LoadStringResource(kIdsRuleToReplyTo));
  if (m_toListed != 0) parts.push_back(m_addresses);
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// ---- load checks

bool IsRuleArgumentReadable(const CMailRuleItem& item) {
  const std::vector<uint8_t>& block = item.GetArgument();
  // Must come before the switch, since RuleSizeOf and RuleBoxIdOf fail on an empty block while an
  // item without an argument counts as readable.
  if (block.empty()) return true;
  uint32_t kilobytes = 0;
  double boxId = 0;
  // Runs the same readers that unpack the arguments and drops the results, so the check and the
  // real reading cannot disagree. A new format needs its case here, or its damaged blocks pass
  // through the default.
  switch (item.GetType()) {
    case kRuleConditionText: return CRuleTextArgument(block).IsValid();
    case kRuleConditionAttachment: return CRuleStringListArgument(block).IsValid();
    case kRuleConditionSize: return RuleSizeOf(block, kilobytes);
    case kRuleConditionAddress: return CRulePairListArgument(block).IsValid();
    case kRuleActionCopyToBox: return RuleBoxIdOf(block, boxId);
    case kRuleActionReply: return CRuleAddressArgument(block).IsValid();
    default: return true;
  }
}
