// store/address.h - CAddress, the one mail address type (box, domain and
// display name, read from and written as an Internet address), and
// CAddressArray, a list of them with list parsing and joining.
// Contract: box and domain are kept in lower case by the setters that parse
// or normalise; texts written out never carry CR or LF, and a quoted display
// name has its double quotes and backslashes escaped. Nothing throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CAddress {
 public:
  CAddress() = default;
  // Copies the tag too (assignment does not).
  CAddress(const CAddress& other) = default;
  CAddress& operator=(const CAddress& other);
  virtual ~CAddress() = default;

  // Assign, trim the right end, lower the case.
  void SetBox(const std::string& text);
  void SetDomainName(const std::string& text);
  // Assign and trim the right end; the case is kept.
  void SetName(const std::string& text);
  // The box as given; domain and name only when not null. The last argument
  // has no effect.
  void SetAddress(const char* box, const char* domain, const char* name, int unused = 0);

  std::string GetBox() const { return m_box; }
  std::string GetDomainName() const { return m_domain; }
  std::string GetSafeDomain() const { return m_domain; }
  // Parses an address text ("Name" <box@domain>, box@domain, ...). 1 when
  // usable; on 0 the fields hold what the parser had set. The box comes
  // out in lower case unless keepBoxCase (an address passed on as sent).
  int SetInternetEmailAddress(const std::string& text, int domainRequired, bool keepBoxCase = false);
  // box@domain, or the box alone without a domain.
  std::string GetInternetEmailAddress() const;
  // quote non-zero: "Name" <box@domain>; zero: Name <box@domain>.
  std::string GetInternetEmailAddressFull(int quote) const;
  // The display name; empty and fallback non-zero gives the address.
  std::string GetName(int fallback = 0) const;

  std::uint32_t GetTag() const { return m_tag; }
  void SetTag(std::uint32_t tag) { m_tag = tag; }

 private:
  std::uint32_t m_tag = 0;
  std::string m_box;
  std::string m_domain;
  std::string m_name;
};

class CAddressArray {
 public:
  CAddressArray() = default;
  virtual ~CAddressArray() = default;

  int GetCount() const { return static_cast<int>(m_addresses.size()); }
  // Requires: 0 <= i < GetCount().
  CAddress operator[](int i) const;
  CAddress& operator[](int i);
  // Appends a copy; the new count.
  int Add(const CAddress& address);
  // Appends the parsed text whether or not it parsed; the new count.
  int AddInternetEmailAddress(const std::string& text);
  // Splits at commas, semicolons and blanks and appends each address; 0 at
  // the first refused one (those before it stay), else 1.
  int AddMultiple(const std::string& text);
  // The addresses joined by ", ".
  std::string GetAsString() const;
  void RemoveAll() { m_addresses.clear(); }

 private:
  std::vector<CAddress> m_addresses;
};
