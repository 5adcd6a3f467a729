// processing/rule_arguments.h - the packed arguments that mail rule items
// carry, with the display texts the console's rule lists show.
// Contract: every argument class is made empty or from a block, hands its
// block back with GetBlock, and says with IsValid whether the block it was
// made from could be read (every count and length checked against the
// block; an empty block reads as an empty argument). Nothing throws; a
// block that cannot be grown leaves the argument as it was (0).
//
// Formats (little-endian; a text is 8-bit bytes ending in a zero byte):
// - plain text (export, import, replace-attachments notice, append text):
//   the text from offset 0;
// - size (size condition): u32 at 0, kilobytes;
// - box id (copy to a box): the id as a 64-bit float at offset 8;
// - text list (text condition): bytes 0-2 the low three bytes of a kind
//   word, u32 any flag at 3, u32 entry count at 7, then per entry 4 zero
//   bytes, u32 case-sensitive, u32 whole-word, u32 unused, the text;
// - string list (attachment condition): bytes 0-2 as in the text list, u32
//   count at 3, then the texts ("ending content-type", split at the first
//   blank; either side may be empty);
// - pair list (address condition): u32 count at 0, then per pair the box
//   text and the domain text;
// - address (reply): u32 to the listed addresses, u32 to the envelope's
//   address, u32 to the Reply-To address, u32 include the received message,
//   then the listed addresses, the reply's sender and the reply's template.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CMailRuleItem;

// Texts of the display forms.
inline constexpr unsigned kIdsRuleAnd = 765;            // between entries of an all-of list
inline constexpr unsigned kIdsRuleOr = 766;             // between entries of an any-of list
inline constexpr unsigned kIdsRuleToRecipient = 917;    // a reply to the envelope's address
inline constexpr unsigned kIdsRuleToReplyTo = 918;      // a reply to the Reply-To address

// Plain text: the text up to its first zero byte (the whole block when it
// has none).
std::string RuleTextOf(const std::vector<uint8_t>& block);
std::vector<uint8_t> PackRuleText(const std::string& text);
// Size: false for a block shorter than 4 bytes.
bool RuleSizeOf(const std::vector<uint8_t>& block, uint32_t& kilobytes);
std::vector<uint8_t> PackRuleSize(uint32_t kilobytes);
// Box id: false for a block shorter than 16 bytes.
bool RuleBoxIdOf(const std::vector<uint8_t>& block, double& boxId);
std::vector<uint8_t> PackRuleBoxId(double boxId);

// One entry of a text list.
struct CRuleValue {
  uint32_t caseSensitive = 0;
  uint32_t wholeWord = 0;
  uint32_t unused = 0;
  std::string text;
};

class CRuleTextArgument {
 public:
  CRuleTextArgument() = default;
  explicit CRuleTextArgument(const std::vector<uint8_t>& block);
  bool IsValid() const { return m_isValid; }
  // Packs the list; 1, or 0 when the block cannot be made.
  int SetValues(uint32_t kind, uint32_t any, const std::vector<CRuleValue>& entries);
  const std::vector<uint8_t>& GetBlock() const { return m_block; }
  uint32_t GetKind() const { return m_kind; }
  uint32_t GetAny() const { return m_any; }
  const std::vector<CRuleValue>& Entries() const { return m_entries; }
  // Up to three entries in single quotes joined by the connective ("or"
  // with the any flag, else "and"), then "..." when there are more.
  std::string GetDescription() const;

 private:
  std::vector<uint8_t> m_block;
  uint32_t m_kind = 1;
  uint32_t m_any = 0;
  std::vector<CRuleValue> m_entries;
  bool m_isValid = true;
};

class CRuleStringListArgument {
 public:
  CRuleStringListArgument() = default;
  explicit CRuleStringListArgument(const std::vector<uint8_t>& block);
  bool IsValid() const { return m_isValid; }
  // Appends an entry and packs the list; 1, or 0.
  int Add(const std::string& entry);
  const std::vector<uint8_t>& GetBlock() const { return m_block; }
  const std::vector<std::string>& Entries() const { return m_entries; }
  // Up to three entries in single quotes joined by ", ", then "..." when
  // there are four or more.
  std::string GetDescription() const;

 private:
  int Pack(const std::vector<std::string>& entries);

  std::vector<uint8_t> m_block;
  std::vector<std::string> m_entries;
  bool m_isValid = true;
};

class CRulePairListArgument {
 public:
  CRulePairListArgument() = default;
  explicit CRulePairListArgument(const std::vector<uint8_t>& block);
  bool IsValid() const { return m_isValid; }
  // Appends the pair (the block grows by the two texts); 1, or 0.
  int Add(const std::string& box, const std::string& domain);
  int GetCount() const { return static_cast<int>(m_pairs.size()); }
  // The box and the domain of a pair; empty past the end.
  std::string GetName(int index) const;
  std::string GetValue(int index) const;
  const std::vector<uint8_t>& GetBlock() const { return m_block; }
  // Up to three pairs as box@domain each followed by a blank, then "..."
  // when there are more.
  std::string GetDescription() const;

 private:
  std::vector<uint8_t> m_block;
  std::vector<std::pair<std::string, std::string>> m_pairs;
  bool m_isValid = true;
};

class CRuleAddressArgument {
 public:
  CRuleAddressArgument() = default;
  explicit CRuleAddressArgument(const std::vector<uint8_t>& block);
  bool IsValid() const { return m_isValid; }

  void SetToListed(bool on) { m_toListed = on ? 1 : 0; }
  void SetToEnvelope(bool on) { m_toEnvelope = on ? 1 : 0; }
  void SetToReplyTo(bool on) { m_toReplyTo = on ? 1 : 0; }
  void SetIncludeMessage(bool on) { m_include = on ? 1 : 0; }
  void SetAddresses(const std::string& text) { m_addresses = text; }
  void SetSender(const std::string& text) { m_sender = text; }
  void SetTemplate(const std::string& text) { m_template = text; }
  bool IsToListed() const { return m_toListed != 0; }
  bool IsToEnvelope() const { return m_toEnvelope != 0; }
  bool IsToReplyTo() const { return m_toReplyTo != 0; }
  bool IsIncludeMessage() const { return m_include != 0; }
  const std::string& GetAddresses() const { return m_addresses; }
  const std::string& GetSender() const { return m_sender; }
  const std::string& GetTemplate() const { return m_template; }

  // The block of the current fields (built when asked for).
  std::vector<uint8_t> GetBlock() const;
  // Who gets the reply, joined by ", ": the envelope's recipient, the
  // Reply-To address and the listed addresses, as set.
  std::string GetDescription() const;

 private:
  uint32_t m_toListed = 0;
  uint32_t m_toEnvelope = 0;
  uint32_t m_toReplyTo = 0;
  uint32_t m_include = 0;
  std::string m_addresses;
  std::string m_sender;
  std::string m_template;
  bool m_isValid = true;
};

// False when the item carries an argument that its type cannot read (an
// item without an argument, or of a type without a format, is readable).
bool IsRuleArgumentReadable(const CMailRuleItem& item);
