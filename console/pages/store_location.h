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
  // An empty folder becomes the current directory, a relative one the
  // absolute folder it stands for; OK is enabled only while there is a
  // folder.
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  // The folder made absolute; the dialog stays open when it cannot be.
  void OnOK() override;
  std::string m_folder;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class IConsoleUi;

// What the program's start-up asks the administrator on its way to a store
// when none is in the store folder (the texts are the program's).
class IStoreRoadQuestions {
 public:
  virtual ~IStoreRoadQuestions() = default;
  // The store location dialog on `folder`: true, with the chosen folder
  // (absolute), when it was closed with OK.
  virtual bool ChooseStoreFolder(std::string& folder) = 0;
  // kIdYes, kIdNo or kIdCancel.
  virtual int AskYesNoCancel(const std::string& text) = 0;
  // A question whose default answer is No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void Tell(const std::string& text) = 0;
};

// The questions on the console's screen.
class CStoreRoadScreen : public IStoreRoadQuestions {
 public:
  explicit CStoreRoadScreen(IConsoleUi& ui) : m_ui(ui) {}
  bool ChooseStoreFolder(std::string& folder) override;
  int AskYesNoCancel(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void Tell(const std::string& text) override;

 private:
  IConsoleUi& m_ui;
};

}  // namespace console
