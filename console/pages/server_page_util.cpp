// console/pages/server_page_util.cpp - what the server settings pages share.
#include "console/pages/server_page_util.h"

#include <string>

#include "console/console_resources.h"
#include "console/pages/server_resources.h"
#include "core/common/text_conversions.h"
#include "platform/string_resources.h"

namespace console {

// Gives the settings pages one shared way to fail: when SavePageSettings cannot write, SayNotSaved
// names the page in an error box and returns false for OnApply to pass on.
bool SayNotSaved(CDialogModel& page) {
  page.MessageBox(platform::FormatStringResource(kStrNotSaved, {page.Caption()}), kIconError);
  return false;
}

bool SavePageSettings(CPropertyPageModel& page) {
  if (page.SaveSettings()) return true;
  return SayNotSaved(page);
}

}  // namespace console
