// console/pages/server_page_util.cpp - what the server settings pages share.
#include "console/pages/server_page_util.h"

#include <string>

#include "console/console_resources.h"
#include "console/pages/server_resources.h"
#include "core/common/text_conversions.h"
#include "platform/string_resources.h"

namespace console {

bool SayNotSaved(CDialogModel& page) {
  page.MessageBox(platform::FormatStringResource(kStrNotSaved, {page.Caption()}), kIconError);
  return false;
}

bool SavePageSettings(CPropertyPageModel& page) {
  if (page.SaveSettings()) return true;
  return SayNotSaved(page);
}

bool ReadNumberField(CDialogModel& dialog, int id, int32_t& value) {
  std::string text = dialog.State(id).text;
  TrimText(text);
  if (text.empty()) return false;
  try {
    size_t used = 0;
    const long long number = std::stoll(text, &used, 10);
    if (used != text.size() || number < INT32_MIN || number > INT32_MAX) return false;
    value = static_cast<int32_t>(number);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace console
