// processing/mail_rule.cpp - the rule model and the ".rul" file, read all
// or nothing with every count and length checked against the file.
#include "processing/mail_rule.h"

#include <new>

#include "core/server_log.h"
#include "processing/rule_arguments.h"
#include "store/archive.h"

namespace {

// The fewest bytes a rule and an item take in the file, for checking the
// counts against what is left.
constexpr std::size_t kMinRuleBytes = 4 + 4 + 1 + 4 + 4;
// Four dwords: type, value, flags and size, with an argument of no bytes. A figure above the true
// minimum would make ReadCount refuse valid files.
constexpr std::size_t kMinItemBytes = 16;

// Returns a reference into the caller's own lists, so a change made through it changes the rule.
// Whatever is not a condition lands in the actions, so the caller has to turn away other types
// first.
std::vector<CMailRuleItem>& ListFor(std::vector<CMailRuleItem>& conditions, std::vector<CMailRuleItem>& actions,
                                    const CMailRuleItem& item) {
  return item.IsCondition() ? conditions : actions;
}

// The order of the fields mirrors ReadItems; a change here needs the same change there, or saved
// files no longer load.
void WriteItems(CArchiveWriter& writer, const std::vector<CMailRuleItem>& items) {
  writer.WriteDword(static_cast<uint32_t>(items.size()));
  for (const CMailRuleItem& item : items) {
    writer.WriteDword(item.GetType());
    writer.WriteDword(item.GetValue());
    writer.WriteDword(item.GetFlags());
    // The size goes ahead of the bytes because the reader learns the argument's length only from
    // it.
    writer.WriteDword(item.GetSize());
    writer.WriteBytes(item.GetArgument().data(), item.GetArgument().size());
  }
}

// Reads a count and tests it before the caller allocates anything for it, so a damaged count
// cannot ask for a huge block. On failure `why` holds the reason.
bool ReadCount(CArchiveReader& reader, std::size_t minBytes, uint32_t& count, std::string& why, const char* what) {
  if (!reader.ReadDword(count)) {
    why = std::string("the file ends before the number of ") + what;
    return false;
  }
  // The product is taken in 64 bits. With 16-byte items a count of 0x10000000 gives 2^32, which
  // would wrap to 0 in 32 bits and pass the test.
  if (static_cast<uint64_t>(count) * minBytes > reader.Remaining()) {
    why = "it claims " + std::to_string(count) + " " + what + " that the file cannot hold";
    return false;
  }
  return true;
}

// Appends to `items` as it goes, so a failure leaves the items read so far in the list. FromBytes
// copes by reading into rules of its own that it drops on failure.
bool ReadItems(CArchiveReader& reader, std::vector<CMailRuleItem>& items, std::string& why, const char* what) {
  uint32_t count = 0;
  if (!ReadCount(reader, kMinItemBytes, count, why, what)) return false;
  items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0, value = 0, flags = 0, size = 0;
    if (!reader.ReadDword(type) || !reader.ReadDword(value) || !reader.ReadDword(flags) || !reader.ReadDword(size)) {
      why = std::string("the file ends inside one of the ") + what;
      return false;
    }
    // Tested before the buffer is made: the size can claim up to 4 GB. It also means that the
    // ReadBytes below finds all the bytes it asks for.
    if (size > reader.Remaining()) {
      why = "an item of type " + std::to_string(type) + " claims " + std::to_string(size) +
            " bytes of argument that the file does not hold";
      return false;
    }
    std::vector<uint8_t> argument(size);
    reader.ReadBytes(argument.data(), size);
    CMailRuleItem item(type, value, flags, std::move(argument));
    // One argument that does not fit its type fails the whole file, not just the item, in keeping
    // with the all-or-nothing load.
    if (!IsRuleArgumentReadable(item)) {
      why = "the argument of an item of type " + std::to_string(type) + " cannot be read";
      return false;
    }
    items.push_back(std::move(item));
  }
  return true;
}

}  // namespace

// The answer is "complete", not "has bytes": a delete action without an argument gives 1, a text
// condition without one gives 0. Type 0, the type of a default-built item, is incomplete.
int CMailRuleItem::HasArgument() const {
  switch (m_type) {
    case 0: return 0;
    case kRuleConditionText:
    case kRuleConditionUnused3:
    case kRuleConditionUnused4:
    case kRuleConditionUnused5:
    case kRuleConditionSize:
    case kRuleConditionAddress: return m_argument.empty() ? 0 : 1;
    // Only the listed value needs a list. Any other value, such as kRuleAnyAttachment, is complete
    // with no argument.
    case kRuleConditionAttachment: return m_value == kRuleListedAttachment && m_argument.empty() ? 0 : 1;
    case kRuleConditionEvery:
    case kRuleActionDelete:
    case kRuleActionKillSender:
    case kRuleActionCollectWebAddresses: return 1;
    default:
      // The actions not named above all need an argument. A type outside both ranges has no known
      // need and counts as complete.
      if (IsAction()) return m_argument.empty() ? 0 : 1;
      return 1;
  }
}

// The argument takes no part in the comparison. Two copy actions with equal value and flags but
// different boxes are the same item here, and the second replaces the first; to hold both, append
// to Actions() directly.
int CMailRule::AddItem(const CMailRuleItem& item) {
  if (!item.IsCondition() && !item.IsAction()) return 0;
  std::vector<CMailRuleItem>& items = ListFor(m_conditions, m_actions, item);
  for (CMailRuleItem& existing : items) {
    if (existing.IsSameItem(item)) {
      // Overwriting in place keeps the item's position, and with it the order in which conditions
      // are joined and actions run.
      existing = item;
      return 1;
    }
  }
  items.push_back(item);
  return 1;
}

int CMailRule::FindItem(uint32_t type, uint32_t value, uint32_t flags, CMailRuleItem& out) const {
  // Built without an argument, since IsSameItem looks only at type, value and flags. When nothing
  // is found, `out` keeps what it held.
  const CMailRuleItem wanted(type, value, flags);
  for (const std::vector<CMailRuleItem>* items : {&m_conditions, &m_actions}) {
    for (const CMailRuleItem& item : *items) {
      if (item.IsSameItem(wanted)) {
        out = item;
        return 1;
      }
    }
  }
  return 0;
}

int CMailRule::RemoveItem(uint32_t type, uint32_t value, uint32_t flags) {
  const CMailRuleItem wanted(type, value, flags);
  for (std::vector<CMailRuleItem>* items : {&m_conditions, &m_actions}) {
    for (auto it = items->begin(); it != items->end(); ++it) {
      if (it->IsSameItem(wanted)) {
        // The erase invalidates the iterator, so the method returns at once. A second same item,
        // if there is one, stays in the list.
        items->erase(it);
        return 1;
      }
    }
  }
  return 0;
}

std::vector<uint8_t> CMailRuleList::ToBytes() const {
  CArchiveWriter writer;
  // The version is this constant, not the number that was read: FromBytes does not keep the one it
  // finds.
  writer.WriteDword(kRuleFileVersion);
  writer.WriteDword(static_cast<uint32_t>(m_rules.size()));
  for (const CMailRule& rule : m_rules) {
    writer.WriteDword(rule.m_enabled);
    writer.WriteDword(rule.m_secondWord);
    writer.WriteString(rule.m_name);
    WriteItems(writer, rule.m_conditions);
    WriteItems(writer, rule.m_actions);
  }
  return writer.Bytes();
}

bool CMailRuleList::FromBytes(const std::vector<uint8_t>& bytes, std::string& why) {
  try {
    CArchiveReader reader(bytes);
    uint32_t version = 0;
    uint32_t count = 0;
    // The version is not tested: every version read so far is 1.
    if (!reader.ReadDword(version)) {
      why = "the file is shorter than its header";
      return false;
    }
    if (!ReadCount(reader, kMinRuleBytes, count, why, "rules")) return false;
    // The count was checked, so there are at most as many rules as the rest of the file divided by
    // 17. The rules are local: each early return below drops them and leaves m_rules alone.
    std::vector<CMailRule> rules(count);
    for (CMailRule& rule : rules) {
      if (!reader.ReadDword(rule.m_enabled) || !reader.ReadDword(rule.m_secondWord) ||
          !reader.ReadString(rule.m_name)) {
        // The position comes from the element's address and counts from 1, so the second rule is
        // reported as "rule 2".
        why = "the file ends inside rule " + std::to_string(&rule - rules.data() + 1);
        return false;
      }
      if (!ReadItems(reader, rule.m_conditions, why, "conditions") ||
          !ReadItems(reader, rule.m_actions, why, "actions")) {
        why = "rule \"" + rule.m_name + "\": " + why;
        return false;
      }
    }
    // Decision: bytes after the last rule are not read and do no harm.
    m_rules = std::move(rules);
    return true;
  } catch (const std::bad_alloc&) {
    // A rule takes more room in memory than its 17 bytes in the file, so even a checked count can
    // exhaust memory. That too is reported as a failure with the list unchanged.
    why = "there is not enough memory for it";
    return false;
  }
}

int CMailRuleList::Load(const std::string& path) {
  std::vector<uint8_t> bytes;
  // A missing file, and one that a writer holds, read as no change.
  if (!ReadSideFile(path, bytes)) return 1;
  std::string why;
  if (FromBytes(bytes, why)) return 1;
  // Decision: a damaged file is skipped whole. Rules read before the damage
  // could be cut short (a condition lost would widen a delete rule).
  LogWrite(kLogError, "The rule file " + path + " is damaged and is not used: " + why);
  return 0;
}

int CMailRuleList::Save(const std::string& path) const {
  try {
    // ToBytes finishes before WriteSideFile starts, so running out of memory while building the
    // bytes leaves the old file untouched.
    return WriteSideFile(path, ToBytes()) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    LogWrite(kLogError, "The rule file " + path + " could not be written: out of memory");
    return 0;
  }
}
