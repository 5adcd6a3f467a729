// store/new_names.cpp - the checks of a new domain's and box's name.
#include "store/new_names.h"

#include "core/common/ascii_case.h"
#include "core/common/domain_name.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_folder.h"
#include "store/store_hold.h"
#include "store/store_tables.h"

// `why` is written only when the name is refused and keeps its old text otherwise, so callers must
// go by the returned name.
std::string NewDomainName(CMessageFolder& store, const std::string& typed, std::string& why) {
  std::string ascii;
  const DomainNameFault fault = CheckDomainName(typed, ascii);
  if (fault != DomainNameFault::kNone) {
    why = "\"" + typed + "\" can never receive mail: " + DomainNameFaultText(fault);
    return "";
  }
  // Measured on the mapped name, because the "xn--" form is what gets stored and can be longer
  // than what was typed.
  if (ascii.size() > kDomainNameWidth) {
    why = "\"" + typed + "\" is longer than the " + std::to_string(kDomainNameWidth) +
          " characters the store keeps of a domain's name";
    return "";
  }
  // Lookups are by the first kDomainKeyWidth characters: a domain found
  // there that is not this name still holds its place.
  StoreHold<CMessageDomain> existing(&store, store.FindDomain(ascii));
  if (existing) {
    const std::string held = existing->GetName();
    // The lookup can hit on the key's characters alone, so the full names are compared to tell the
    // same name from one that merely begins alike.
    why = EqualsNoCase(held, ascii)
              ? "the domain " + held + " exists already" + (held == typed ? "" : " (\"" + typed + "\" is that name)")
              : "the domain " + held + " exists already, alike in the first " + std::to_string(kDomainKeyWidth) +
                    " characters the store tells domains apart by";
    return "";
  }
  return ascii;
}

std::string NewBoxNameProblem(CMessageFolder& store, CMessageDomain* domain, const std::string& name) {
  // size() counts bytes, so a letter beyond ASCII in UTF-8 takes more than one place of the width.
  if (name.size() > kBoxNameWidth) {
    return "the box name \"" + name + "\" is " + std::to_string(name.size()) + " characters long; the store keeps " +
           std::to_string(kBoxNameWidth);
  }
  // Without a domain there are no boxes to compare with, and the length check alone decides.
  if (domain == nullptr) return "";
  StoreHold<CMessageBox> existing(&store, store.FindBox(domain, name));
  if (existing) return "the box " + name + "@" + domain->GetName() + " exists already";
  return "";
}
