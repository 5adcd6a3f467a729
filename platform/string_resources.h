// platform/string_resources.h - string resources looked up by number, and a
// printf-style formatter that cannot be led astray by its format text.
// Contract: each folder contributes its own table with a namespace-scope
// StringTable object (registered before main runs); LoadStringResource then
// finds any id of any table from any thread. A table must stay alive as
// long as the process (a static array). Ids are unique across tables; when
// two tables give one id, the first registered wins and the clash is listed
// by DuplicateStringResourceIds.
//
// A table linked from a static library is only registered when its object
// file is linked: give the table its own small library and link it with
// $<LINK_LIBRARY:WHOLE_ARCHIVE,...> (see platform/README.md).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct StringResource {
  unsigned id;
  const char* text;
};

// Registers a table for the life of the process.
class StringTable {
 public:
  explicit StringTable(std::span<const StringResource> entries);
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
};

// The text of the id, or "" when no table has it.
std::string LoadStringResource(unsigned id);
// Ids given by more than one registered table (empty when all is well).
std::vector<unsigned> DuplicateStringResourceIds();

// One argument of FormatText: a number or a text.
class FormatArg {
 public:
  FormatArg(int v) : m_value(int64_t(v)) {}                       // NOLINT
  FormatArg(long v) : m_value(int64_t(v)) {}                      // NOLINT
  FormatArg(long long v) : m_value(int64_t(v)) {}                 // NOLINT
  FormatArg(unsigned v) : m_value(uint64_t(v)) {}                 // NOLINT
  FormatArg(unsigned long v) : m_value(uint64_t(v)) {}            // NOLINT
  FormatArg(unsigned long long v) : m_value(uint64_t(v)) {}       // NOLINT
  FormatArg(double v) : m_value(v) {}                             // NOLINT
  FormatArg(const char* v) : m_value(std::string(v ? v : "")) {}  // NOLINT
  FormatArg(std::string v) : m_value(std::move(v)) {}             // NOLINT
  FormatArg(std::string_view v) : m_value(std::string(v)) {}      // NOLINT

  const std::variant<int64_t, uint64_t, double, std::string>& Value() const { return m_value; }

 private:
  std::variant<int64_t, uint64_t, double, std::string> m_value;
};

// Formats like printf with the conversions d i u x X o c s f e E g G and %%,
// flags, width and precision; length letters (h, l, ll, I64, z...) are
// accepted and ignored because each argument carries its own type. An
// argument of the wrong kind is converted (a number for %s prints in
// decimal, a text for %d prints as is); a missing argument prints nothing.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);
// FormatText over the resource's text.
std::string FormatStringResource(unsigned id, std::initializer_list<FormatArg> args);
// The text of a count: the resource `one` for exactly one ("%d day"),
// `many` for every other count ("%d days", also 0), as English counts.
constexpr unsigned CountResource(long long count, unsigned one, unsigned many) { return count == 1 ? one : many; }

}  // namespace platform
