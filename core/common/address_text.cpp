// core/common/address_text.cpp - splitting an address text.
#include "core/common/address_text.h"

#include <algorithm>

#include "core/common/ascii_case.h"
#include "core/common/text_conversions.h"

namespace {


// What precedes the first occurrence of c; the whole text without one.
std::string Before(const std::string& text, char c) { return text.substr(0, text.find(c)); }

// Where the address's "<" stands: the first one outside quoted strings
// ("x <y> z" <a@b.c> holds its address in the second pair). Where none
// stands outside them, a quoted local part ("a<b>"@b.c, an "@" outside the
// quotes) has no angle brackets at all, and a text whose quotes are out of
// place (Jane" <a@b.c> "x) takes its first "<".
std::size_t AddressOpening(const std::string& text) {
  bool quoted = false;
  bool atOutside = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') return i;
    if (!quoted && c == '@') atOutside = true;
  }
  return atOutside && !quoted ? std::string::npos : text.find('<');
}

}  // namespace

int ParseAddressText(const std::string& text, std::string& box, std::string& domain, std::string& displayName,
                     int domainRequired, bool keepBoxCase) {
  box.clear();
  domain.clear();
  displayName.clear();

  // The address: inside the first angle brackets when there are any.
  std::string address = text;
  const std::size_t open = AddressOpening(text);
  if (open != std::string::npos) {
    address = Before(address.substr(open + 1), '>');
  } else if (address.find('"') == std::string::npos) {
    address = Before(address, '>');
  }

  if (std::count(address.begin(), address.end(), '@') > 1) return 0;
  const std::size_t at = address.find('@');
  if (at == std::string::npos) {
    if (domainRequired != 0) return 0;
    box = address;
  } else {
    box = address.substr(0, at);
    domain = address.substr(at + 1);
  }
  if (box.find('%') != std::string::npos) return 0;

  // The display name: before the "<", inside the outermost double quotes.
  std::string name = text.substr(0, open);
  const std::size_t firstQuote = name.find('"');
  if (firstQuote != std::string::npos) name = name.substr(firstQuote + 1);
  const std::size_t lastQuote = name.rfind('"');
  if (lastQuote != std::string::npos) name = name.substr(0, lastQuote);
  displayName = name;

  domain = Before(domain, ' ');
  TrimText(box);
  TrimText(domain);
  TrimText(displayName);
  if (box.size() > kMaxAddressBox || domain.size() > kMaxAddressDomain) return 0;
  if (!keepBoxCase) box = LowerAscii(std::move(box));
  domain = LowerAscii(std::move(domain));
  if (box.empty() || (domainRequired != 0 && domain.empty())) return 0;
  return 1;
}
