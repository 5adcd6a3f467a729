// store/address.cpp - parsing and writing mail addresses.
#include "store/address.h"

#include <cassert>

#include "core/common/address_text.h"
#include "store/text_internal.h"
#include "store/store_log.h"

namespace {

// A display name fit for one header line: line breaks become blanks.
std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Each character is replaced singly, so CR LF becomes two blanks and the length stays the same.
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

}  // namespace

// The tag is left out, so assigning to an array element keeps that element's tag, while Add goes
// through the copy constructor and brings the tag along.
CAddress& CAddress::operator=(const CAddress& other) {
  if (this != &other) {
    m_box = other.m_box;
    m_domain = other.m_domain;
    m_name = other.m_name;
  }
  return *this;
}

void CAddress::SetBox(const std::string& text) {
  m_box = text;
  // Only the right end is trimmed; leading blanks stay in the box.
  store_text::TrimRight(m_box);
  m_box = store_text::Lower(m_box);
}

void CAddress::SetDomainName(const std::string& text) {
  m_domain = text;
  store_text::TrimRight(m_domain);
  m_domain = store_text::Lower(m_domain);
}

void CAddress::SetName(const std::string& text) {
  m_name = text;
  store_text::TrimRight(m_name);
}

void CAddress::SetAddress(const char* box, const char* domain, const char* name, int) {
  // Nothing is trimmed or lowered here, unlike in SetBox. A null box clears the field, whereas a
  // null domain or name keeps the old value.
  m_box = box != nullptr ? box : "";
  if (domain != nullptr) m_domain = domain;
  if (name != nullptr) m_name = name;
}

int CAddress::SetInternetEmailAddress(const std::string& text, int domainRequired, bool keepBoxCase) {
  // The tag is cleared even when the text is then refused.
  m_tag = 0;
  try {
    return ParseAddressText(text, m_box, m_domain, m_name, domainRequired, keepBoxCase);
  } catch (...) {
    StoreLogCaught("CAddress::SetInternetEmailAddress");
    return 0;
  }
}

std::string CAddress::GetInternetEmailAddress() const {
  if (m_domain.empty()) return OneLine(m_box);
  return OneLine(m_box + "@" + m_domain);
}

std::string CAddress::GetInternetEmailAddressFull(int quote) const {
  const std::string name = OneLine(m_name);
  // This form escapes nothing, and an empty name leaves a blank before the "<".
  if (quote == 0) return name + " <" + GetInternetEmailAddress() + ">";
  std::string out = "\"";
  for (char c : name) {
    // The name Al "X" is written as "Al \"X\"", so a quote inside it cannot end the quoted part
    // early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\" <" + GetInternetEmailAddress() + ">";
  return out;
}

std::string CAddress::GetName(int fallback) const {
  if (m_name.empty() && fallback != 0) return GetInternetEmailAddress();
  return m_name;
}

CAddress CAddressArray::operator[](int i) const {
  // The assert vanishes in builds with NDEBUG, so callers must keep the index in range themselves.
  assert(i >= 0 && i < GetCount());
  return m_addresses[static_cast<std::size_t>(i)];
}

CAddress& CAddressArray::operator[](int i) {
  assert(i >= 0 && i < GetCount());
  // The reference is good only until the next Add, which may move the elements.
  return m_addresses[static_cast<std::size_t>(i)];
}

int CAddressArray::Add(const CAddress& address) {
  m_addresses.push_back(address);
  return GetCount();
}

int CAddressArray::AddInternetEmailAddress(const std::string& text) {
  CAddress address;
  // The result is dropped and the count returned, so a caller cannot tell from it that the text
  // was refused.
  address.SetInternetEmailAddress(text, 1);
  return Add(address);
}

int CAddressArray::AddMultiple(const std::string& text) {
  try {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text) {
      if (c == ',' || c == ';' || c == ' ') {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
      } else {
        token += c;
      }
    }
    if (!token.empty()) tokens.push_back(token);
    // Empty text, or text made of separators alone, counts as a failure.
    if (tokens.empty()) return 0;
    for (const std::string& each : tokens) {
      CAddress address;
      if (!address.SetInternetEmailAddress(each, 1)) return 0;
      Add(address);
    }
    return 1;
  } catch (...) {
    StoreLogCaught("CAddressArray::AddMultiple");
    return 0;
  }
}

std::string CAddressArray::GetAsString() const {
  std::string out;
  for (const CAddress& address : m_addresses) {
    // The separator depends on the text so far, so addresses that are empty at the start of the
    // list add no comma.
    if (!out.empty()) out += ", ";
    out += address.GetInternetEmailAddress();
  }
  return out;
}
