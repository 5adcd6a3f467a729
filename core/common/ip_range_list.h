// core/common/ip_range_list.h - CIpRangeList, an allow or deny list of
// inclusive IPv4 ranges kept in a private-profile file: one section "IP"
// with the keys "Start%d" and "End%d" counted from 0 without gaps.
// Contract: a list object belongs to one thread at a time (callers that
// reload a shared list test a copy). Addresses are read in the dotted forms
// the socket layer's inet_addr accepts; 255.255.255.255 is never valid.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Parses a dotted IPv4 address ("a.b.c.d", or the shorter "a.b.c", "a.b",
// "a" forms; parts in decimal, octal with a leading 0, or hex with 0x).
// The whole text must be the address. False for anything else and for
// 255.255.255.255. The result is in host order.
bool ParseDottedIPv4(const std::string& text, std::uint32_t* hostOrder);
// "a.b.c.d" of a host-order address.
std::string FormatDottedIPv4(std::uint32_t hostOrder);
// True when both texts are valid addresses and start is not above end.
bool IpRangeIsOrdered(const std::string& start, const std::string& end);

class CIpRangeList {
 public:
  CIpRangeList() = default;
  virtual ~CIpRangeList() = default;

  // Full path of the list file; set by the owner before Load or Save.
  void SetFileName(const std::string& fileName) { m_fileName = fileName; }
  const std::string& GetFileName() const { return m_fileName; }

  // Empties the list, then reads ranges 0, 1, ... until "Start%d" is missing
  // or empty. A pair that Add refuses is skipped and the numbering goes on.
  // A missing file is an empty list. 1.
  int Load();
  // Writes every range as "Start%d"/"End%d" from 0, replacing the section
  // in one rewrite (pairs dropped at load disappear). An empty list removes
  // the file. 1, or 0 when the file could not be written.
  int Save() const;
  // Appends a range; an empty end makes a one-address range. False, and
  // nothing added, when start or a non-empty end is not a valid address.
  // The order of start and end is not checked: a reversed range matches
  // nothing.
  bool Add(const std::string& start, const std::string& end);
  // True when the address (network byte order, as a socket gives it) lies
  // in a range, both ends included.
  bool Contains(std::uint32_t networkOrderAddress) const;
  bool ContainsHostOrder(std::uint32_t hostOrderAddress) const;

  int GetCount() const { return static_cast<int>(m_startTexts.size()); }
  // Texts of range index (the end text of a one-address range is the start
  // text); "" for an index out of range.
  std::string GetStartText(int index) const;
  std::string GetEndText(int index) const;
  // False for an index out of range.
  bool RemoveAt(int index);
  void RemoveAll();

 private:
  std::vector<std::string> m_startTexts;
  std::vector<std::string> m_endTexts;
  std::vector<std::uint32_t> m_starts;  // host order, parallel to the texts
  std::vector<std::uint32_t> m_ends;
  std::string m_fileName;
};
