// console/pages/store_location.cpp - the store location dialog.
#include "console/pages/store_location.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/setup_resources.h"
#include "console/server_control.h"
#include "platform/string_resources.h"

namespace console {

namespace {

// The folder as an absolute path, "" when it cannot be made one (the
// class library's _fullpath: nothing needs to exist).
std::string FullPath(const std::string& folder) {
  if (folder.empty()) return std::string();
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(folder), error);
  if (error) return std::string();
  std::string text = path.lexically_normal().string();
  // A folder typed with a trailing separator keeps it.
  if ((folder.back() == '/' || folder.back() == '\\') && !text.empty() && text.back() != '/') text += '/';
  if (text.size() >= PATH_MAX) return std::string();
  return text;
}

}  // namespace

CStoreLocationDlg::CStoreLocationDlg() : CDialogModel(kDlgStoreLocation, kCapStoreLocation) {
  AddField(FieldDesc{.id = kIcon, .kind = FieldKind::kIcon}).state.number = static_cast<int32_t>(kIconQuestion);
  AddLabel(kPrompt, kStrStoreLocationPrompt);
  AddEdit(kFolder, kStrStoreLocationFolder, PATH_MAX - 1);
  AddButton(kBrowse, kStrStoreLocationBrowse, 1);
  AddOkCancel(*this);
}

void CStoreLocationDlg::DoDataExchange(CConsoleExchange& dx) { DDX_Text(dx, kFolder, m_folder); }

bool CStoreLocationDlg::OnInitDialog() {
  if (m_folder.empty()) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) m_folder = current.string();
  } else if (const std::string full = FullPath(m_folder); !full.empty()) {
    // The folder a relative one stands for ("./", the settings' fallback,
    // is the current folder): the one the store would be in, and the one
    // OK stores.
    m_folder = full;
  }
  CDialogModel::OnInitDialog();
  EnableField(kIdOk, !m_folder.empty());
  return true;
}

void CStoreLocationDlg::OnButton(int id) {
  if (id != kBrowse || Context() == nullptr) return;
  std::string folder = State(kFolder).text;
  if (!Context()->Ui().ChooseFolder(platform::LoadStringResource(kStrStoreLocationBrowseTitle), folder)) return;
  if (folder.empty() || folder.back() != '/') folder += '/';
  m_folder = folder;
  SetFieldText(kFolder, m_folder);
  EnableField(kIdOk, true);
}

void CStoreLocationDlg::OnFieldChanged(int id) {
  // Editing the folder enables OK (an empty one is refused at OK).
  if (id == kFolder) EnableField(kIdOk, true);
}

void CStoreLocationDlg::OnOK() {
  if (!UpdateData(true)) return;
  const std::string full = FullPath(m_folder);
  if (full.empty()) {
    SetFocusField(kFolder);
    return;
  }
  m_folder = full;
  SetFieldText(kFolder, m_folder);
  EndDialog(kIdOk);
}

bool CStoreRoadScreen::ChooseStoreFolder(std::string& folder) {
  CNoServerControl none;  // start-up asks before any engine runs
  CConsoleContext context(none, m_ui, false);
  CStoreLocationDlg dialog;
  dialog.m_folder = folder;
  if (context.DoModal(dialog) != kIdOk || dialog.m_folder.empty()) return false;
  folder = dialog.m_folder;
  return true;
}

int CStoreRoadScreen::AskYesNoCancel(const std::string& text) {
  return m_ui.MessageBox(text, kButtonsYesNoCancel | kIconQuestion);
}

bool CStoreRoadScreen::AskYesNo(const std::string& text) {
  return m_ui.MessageBox(text, kButtonsYesNo | kIconQuestion | kDefaultButton2) == kIdYes;
}

void CStoreRoadScreen::Tell(const std::string& text) { m_ui.MessageBox(text, kIconError); }

}  // namespace console
