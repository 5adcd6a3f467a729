// console/pages/store_location.h - the dialog that asks for the folder of
// the message store.
// Contract: user-interface thread. The caller puts the current store
// folder into m_folder before running it and takes the folder from it
// after OK: an absolute path, ending in "/" when it was chosen with the
// folder chooser.
#pragma once
#include <string>

#include "console/dialog_model.h"

namespace console {

class CStoreLocationDlg : public CDialogModel {
 public:
  enum : int { kIcon = 10, kPrompt = 11, kFolder = 1000, kBrowse = 1001 };
  CStoreLocationDlg();
  // An empty folder becomes the current directory; OK is enabled only
  // while there is a folder.
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  // The folder made absolute; the dialog stays open when it cannot be.
  void OnOK() override;
  std::string m_folder;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

}  // namespace console
