// platform/registry_internal.h - the in-memory key tree of the registry and
// its REGEDIT4 text form; used only by platform/registry*.cpp.
// Contract: pure data and text, no files; names compare without ASCII case.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::registry_detail {

bool EqualNoCase(std::string_view a, std::string_view b);
// <0, 0, >0 comparing the ASCII upper-cased names.
int CompareNoCase(std::string_view a, std::string_view b);

struct RegValue {
  std::string name;  // "" is the default value
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct RegNode {
  std::string name;
  std::vector<RegValue> values;                    // in the order first written
  std::vector<std::unique_ptr<RegNode>> children;  // sorted by CompareNoCase
  // The position of each value by its upper-cased name, so that a file of
  // many values reads in linear time. Kept by SetValue, RemoveValue and
  // ReplaceValues; whoever changes `values` otherwise calls ReindexValues.
  std::unordered_map<std::string, size_t> valueIndex;

  RegNode* FindChild(std::string_view childName) const;
  // The existing child of that name, or a new one with the name as given.
  RegNode& FindOrAddChild(std::string_view childName);
  bool RemoveChild(std::string_view childName);
  RegValue* FindValue(std::string_view valueName);
  void SetValue(std::string_view valueName, uint32_t type, std::vector<uint8_t> data);
  bool RemoveValue(std::string_view valueName);
  void ReplaceValues(std::vector<RegValue> newValues);
  void ReindexValues();
  std::unique_ptr<RegNode> Clone() const;
};

// Splits "A\B\C" into its components, skipping empty ones. False when a
// component cannot be a key name (over 255 bytes, or a line break).
bool SplitKeyPath(std::string_view path, std::vector<std::string>& parts);
// A value name the text form can hold (no line break).
bool IsValidValueName(std::string_view name);
// The node at the path below root, or null.
RegNode* FindNode(RegNode& root, const std::vector<std::string>& parts);

// "REGEDIT4\n\n" followed by the node at path (components from the root,
// empty for the root itself) and everything below it. Keys are written in
// enumeration order; a key line is written for the top node and for every
// key that has values or no subkeys (parents are implied by their children).
std::string FormatRegText(const RegNode& node, const std::vector<std::string>& path);

// The same, leaving out the keys at the `skipped` paths (components from
// the root) with everything below them.
using KeyPaths = std::vector<std::vector<std::string>>;
std::string FormatRegText(const RegNode& node, const std::vector<std::string>& path, const KeyPaths& skipped);
// Whether two key paths are the same (names without regard to case), and
// whether `inner` lies at or below `outer`.
bool SameKeyPath(const std::vector<std::string>& a, const std::vector<std::string>& b);
bool IsAtOrBelow(const std::vector<std::string>& inner, const std::vector<std::string>& outer);
// The topmost keys below root that hold values or have no subkeys: the
// keys a REGEDIT4 text of the tree names in its key lines, parents left
// out.
KeyPaths NamedKeys(const RegNode& root);

// Applies REGEDIT4 text to root (the HKEY_LOCAL_MACHINE node). On a
// malformed line returns false with the line number and reason in error;
// root may then be partly changed, so callers parse into a copy.
bool ParseRegText(std::string_view text, RegNode& root, std::string& error);

}  // namespace platform::registry_detail
