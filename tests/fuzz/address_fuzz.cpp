// tests/fuzz/address_fuzz.cpp - address texts from peers and headers: the
// shared parser, CAddress and address lists. Checks the written forms never
// carry a line break.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common/address_text.h"
#include "store/address.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckOneLine(const std::string& text) {
  if (text.find_first_of("\r\n") != std::string::npos) FuzzFinding("a written address holds a line break");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int domainRequired = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string box, domain, name;
  ParseAddressText(text, box, domain, name, domainRequired);
  CAddress address;
  if (address.SetInternetEmailAddress(text, domainRequired)) {
    CheckOneLine(address.GetInternetEmailAddress());
    CheckOneLine(address.GetInternetEmailAddressFull(1));
    CheckOneLine(address.GetInternetEmailAddressFull(0));
    CAddress again;
    again.SetInternetEmailAddress(address.GetInternetEmailAddressFull(1), domainRequired);
  }
  CAddressArray list;
  list.AddMultiple(text);
  CheckOneLine(list.GetAsString());
  return 0;
}
