// console/console_context.cpp - settings helpers, folders, the store and
// modal runs of the console's context.
#include "console/console_context.h"

#include <cstdlib>
#include <vector>

#include "console/dialog_model.h"
#include "console/property_sheet.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "store/message_store.h"

namespace console {

// Passes the console's setting reads and writes on to the settings functions, and gives its
// dialogs and sheets the store and the screen. A read arrives as an optional and touches the
// caller's variable only when a value was found, so a default set beforehand stays. A dialog or
// sheet run through DoModal gets this context before the IConsoleUi runs it, and the result comes
// back unchanged.
bool ReadSettingNumberInto(const std::string& section, const std::string& name, int32_t& value) {
  const std::optional<uint32_t> read = FindSettingNumber(section, name.c_str());
  if (!read) return false;
  value = static_cast<int32_t>(*read);
  return true;
}

bool ReadSettingTextInto(const std::string& section, const std::string& name, std::string& value,
                         size_t bufferSize) {
  // Refused first, because bufferSize - 1 would wrap round to the largest size_t.
  if (bufferSize == 0) return false;
  const std::optional<std::string> read = FindSettingText(section, name.c_str(), bufferSize - 1);
  if (!read) return false;
  value = *read;
  return true;
}

bool WriteSettingNumber(const std::string& section, const std::string& name, int32_t value) {
  return RegWriteSetting(section.c_str(), name.c_str(), kRegNumber, &value, sizeof value) != 0;
}

bool WriteSettingText(const std::string& section, const std::string& name, const std::string& value) {
  return RegWriteSetting(section.c_str(), name.c_str(), kRegString, value.c_str(),
                         static_cast<uint32_t>(value.size() + 1)) != 0;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as not set.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

CConsoleContext::CConsoleContext(IServerControl& server, IConsoleUi& ui, bool remote)
    : m_server(server), m_ui(ui), m_remote(remote) {}

std::string CConsoleContext::SpoolPath(const std::string& name) const { return ::SpoolPath(name.c_str()); }

std::string CConsoleContext::ProgramPath(const std::string& name) const {
  std::string path;
  GetProgramPath(path, name.c_str());
  return path;
}

StorePtr CConsoleContext::OpenStore() const {
  StorePtr store = OpenStoreRoot(GetSpoolDir());
  // A root whose version reads 0 is released here, so callers need only test for null.
  if (store && store->GetMessageStoreVersion() == 0) store.reset();
  return store;
}

int CConsoleContext::DoModal(CDialogModel& dialog) {
  dialog.SetContext(this);
  // Clears the end mark and result of an earlier run, so the same dialog object can run again; its
  // fields are not initialised a second time.
  dialog.Reopen();
  return m_ui.RunModal(dialog);
}

int CConsoleContext::DoModal(CPropertySheetModel& sheet) {
  sheet.SetContext(this);
  return m_ui.RunSheet(sheet);
}

void CConsoleContext::StoreChanged() {
  // A failed pulse is only logged; the observer is told all the same.
  if (vqMessageStoreDirty() == 0) LogWrite(kLogDetail, "The store-changed event could not be pulsed");
  if (m_storeChanged) m_storeChanged();
}

}  // namespace console
