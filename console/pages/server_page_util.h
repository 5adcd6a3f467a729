// console/pages/server_page_util.h - what the server settings pages share:
// writing a page's settings with the failure said, reading a number field.
// Contract: user-interface thread only.
#pragma once
#include <cstdint>

#include "console/property_sheet.h"

namespace console {

// Writes the page's bound settings; a value not written is said (message
// kStrNotSaved with the page's caption) and false keeps the page open.
bool SavePageSettings(CPropertyPageModel& page);
// Says that the page's settings could not be written (false, to return).
bool SayNotSaved(CDialogModel& page);

}  // namespace console
