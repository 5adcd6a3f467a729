// processing/mail_rule.h - mail rules and their files: CMailRuleItem (one
// condition or action with its packed argument), CMailRule (a named,
// switchable list of conditions and actions) and CMailRuleList (the rules of
// one ".rul" file, in file order). The router reads the in-box's and the
// out-box's files at every pass; the console's rule pages and wizard edit
// the same files through this API.
// Contract: plain values, copied deeply; one thread at a time. Load is all
// or nothing: a file that is missing or locked leaves the list as it was
// (1), a damaged one leaves it as it was and is logged (0). Save replaces
// the file whole or not at all. Nothing throws.
//
// Rule file (".rul"), little-endian, byte for byte:
//   u32 version (1), u32 number of rules, then per rule:
//     u32 enabled, u32 second word, the name as an archive text (one length
//     byte; or 0xFF and a 16-bit length; or 0xFF, 0xFFFF and a 32-bit
//     length; then the bytes), u32 number of conditions, the conditions,
//     u32 number of actions, the actions; per item:
//     u32 type, u32 value, u32 flags, u32 size, then size bytes of argument.
// The argument formats are in rule_arguments.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Condition types.
inline constexpr uint32_t kRuleConditionText = 1;        // text in a header field or the body
inline constexpr uint32_t kRuleConditionAttachment = 2;  // attachments
inline constexpr uint32_t kRuleConditionUnused3 = 3;     // kept in files; never true
inline constexpr uint32_t kRuleConditionUnused4 = 4;
inline constexpr uint32_t kRuleConditionUnused5 = 5;
inline constexpr uint32_t kRuleConditionEvery = 6;       // every message
inline constexpr uint32_t kRuleConditionSize = 7;        // size at least (kilobytes)
inline constexpr uint32_t kRuleConditionAddress = 8;     // an address on a list
inline constexpr uint32_t kRuleConditionFirst = 1;
inline constexpr uint32_t kRuleConditionLast = 8;

// Action types.
inline constexpr uint32_t kRuleActionDelete = 10000;
inline constexpr uint32_t kRuleActionCopyToBox = 10001;
inline constexpr uint32_t kRuleActionUnused10002 = 10002;  // kept in files; does nothing
inline constexpr uint32_t kRuleActionExport = 10003;
inline constexpr uint32_t kRuleActionImport = 10004;
inline constexpr uint32_t kRuleActionReplaceAttachments = 10005;
inline constexpr uint32_t kRuleActionKillSender = 10006;
inline constexpr uint32_t kRuleActionCollectWebAddresses = 10007;
inline constexpr uint32_t kRuleActionUnused10008 = 10008;  // offered by the console; does nothing
inline constexpr uint32_t kRuleActionUnused10009 = 10009;  // offered by the console; does nothing
inline constexpr uint32_t kRuleActionUnused10010 = 10010;
inline constexpr uint32_t kRuleActionReply = 10011;
inline constexpr uint32_t kRuleActionAppendText = 10012;
inline constexpr uint32_t kRuleActionFirst = 10000;
inline constexpr uint32_t kRuleActionLast = 10012;

// Condition flags.
inline constexpr uint32_t kRuleFlagOr = 0x01;
inline constexpr uint32_t kRuleFlagNot = 0x80;

// Values of the text condition: the text it looks at.
inline constexpr uint32_t kRuleFieldTo = 2;
inline constexpr uint32_t kRuleFieldCc = 3;
inline constexpr uint32_t kRuleFieldFrom = 4;
inline constexpr uint32_t kRuleFieldBody = 7;
inline constexpr uint32_t kRuleFieldSubject = 9;
inline constexpr uint32_t kRuleFieldSubjectOrBody = 11;
inline constexpr uint32_t kRuleFieldHeader = 13;
// Values of the attachment condition.
inline constexpr uint32_t kRuleAnyAttachment = 0;
inline constexpr uint32_t kRuleListedAttachment = 1;
// Values of the address condition.
inline constexpr uint32_t kRuleAddressSender = 1;
inline constexpr uint32_t kRuleAddressRecipient = 2;

inline constexpr uint32_t kRuleFileVersion = 1;

class CMailRuleItem {
 public:
  CMailRuleItem() = default;
  CMailRuleItem(uint32_t type, uint32_t value, uint32_t flags, std::vector<uint8_t> argument = {})
      : m_argument(std::move(argument)), m_type(type), m_flags(flags), m_value(value) {}

  uint32_t GetType() const { return m_type; }
  void SetType(uint32_t type) { m_type = type; }
  uint32_t GetValue() const { return m_value; }
  void SetValue(uint32_t value) { m_value = value; }
  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  // The packed argument; empty when the item has none.
  const std::vector<uint8_t>& GetArgument() const { return m_argument; }
  void SetArgument(std::vector<uint8_t> argument) { m_argument = std::move(argument); }
  uint32_t GetSize() const { return static_cast<uint32_t>(m_argument.size()); }

  bool IsCondition() const { return m_type >= kRuleConditionFirst && m_type <= kRuleConditionLast; }
  bool IsAction() const { return m_type >= kRuleActionFirst && m_type <= kRuleActionLast; }
  // The same item: type, value and flags all equal.
  bool IsSameItem(const CMailRuleItem& other) const {
    return m_type == other.m_type && m_value == other.m_value && m_flags == other.m_flags;
  }
  // Whether the item is complete: it has the argument its type needs.
  int HasArgument() const;

 private:
  std::vector<uint8_t> m_argument;
  uint32_t m_type = 0;
  uint32_t m_flags = 0;
  uint32_t m_value = 0;
};

class CMailRule {
 public:
  CMailRule() = default;

  uint32_t GetEnabled() const { return m_enabled; }
  void SetEnabled(uint32_t enabled) { m_enabled = enabled; }
  // Kept and saved; evaluation does not read it.
  uint32_t GetSecondWord() const { return m_secondWord; }
  void SetSecondWord(uint32_t word) { m_secondWord = word; }
  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  // In the order they are tested and run; editable in place.
  const std::vector<CMailRuleItem>& Conditions() const { return m_conditions; }
  const std::vector<CMailRuleItem>& Actions() const { return m_actions; }
  std::vector<CMailRuleItem>& Conditions() { return m_conditions; }
  std::vector<CMailRuleItem>& Actions() { return m_actions; }

  // A condition goes to the conditions, an action to the actions; the same
  // item already there is overwritten, else the item is appended. 1, or 0
  // for an item of any other type.
  int AddItem(const CMailRuleItem& item);
  // The first same item (conditions first) copied out; 1 when found.
  int FindItem(uint32_t type, uint32_t value, uint32_t flags, CMailRuleItem& out) const;
  // Removes the first same item (conditions first); 1 when removed.
  int RemoveItem(uint32_t type, uint32_t value, uint32_t flags);

 private:
  friend class CMailRuleList;
  uint32_t m_enabled = 1;
  uint32_t m_secondWord = 0;
  std::string m_name;
  std::vector<CMailRuleItem> m_conditions;
  std::vector<CMailRuleItem> m_actions;
};

class CMailRuleList {
 public:
  // Reads the file (shared with other readers). 1 when read, and when the
  // file is missing or held by a writer (the list is then unchanged); 0
  // when the file is damaged: a count or length that the file does not
  // hold, or an argument that its type cannot read (logged; the list is
  // unchanged).
  int Load(const std::string& path);
  // Replaces the file with the list (written beside it, renamed over it).
  // 1, or 0 when it could not be written (logged; the old file stays).
  int Save(const std::string& path) const;

  // The file's bytes for the list, and the list from a file's bytes (false
  // for damaged bytes, with the reason in `why`; the list is unchanged).
  std::vector<uint8_t> ToBytes() const;
  bool FromBytes(const std::vector<uint8_t>& bytes, std::string& why);

  std::vector<CMailRule>& Rules() { return m_rules; }
  const std::vector<CMailRule>& Rules() const { return m_rules; }
  std::size_t GetSize() const { return m_rules.size(); }

 private:
  std::vector<CMailRule> m_rules;
};
