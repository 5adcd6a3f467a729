// console/pages/box_sheet_factory.h - the property sheet of each box kind:
// what the mailboxes view opens for a box and the new-box commands open
// without one.
// Contract: user-interface thread only.
#pragma once
#include <memory>
#include <string>

#include "console/pages/box_sheet.h"

namespace console {

// The sheet of a box kind, for a new box (forNew) or an existing one; the
// postmaster (8) gets the user sheet with its identity locked, the mail
// system box (24) the alias sheet with domain and name locked. Null for a
// kind without a sheet.
std::unique_ptr<CBoxSheet> MakeBoxSheet(unsigned kind);

// Opens the sheet of the box with the id modally. kIdOk when the sheet
// ended with OK; kIdCancel when it was cancelled, the box is gone or its
// kind has no sheet.
int RunBoxProperties(CConsoleContext& context, double boxId);

// The new-box sheet of a kind with the domain preselected; null for a kind
// without a sheet.
std::unique_ptr<CBoxSheet> MakeNewBoxSheet(unsigned kind, const std::string& defaultDomain);

}  // namespace console
