// console/pages/info_server_sheet.h - the information server's sheet: the
// general page (mailing-list action, copies of requests), its password,
// the auto-reply and the keywords with their response texts and files.
// Contract: as box_sheet.h. Response texts are kept in memory while the
// sheet is open and written, like the keyword catalogue ("%s.arp"), only
// at Apply; the files of removed keywords are deleted after the box was
// written.
#pragma once
#include <string>
#include <vector>

#include "console/pages/box_sheet.h"
#include "console/store_controls.h"
#include "store/info_server_item.h"

namespace console {

class CAutoresponderPage : public CGeneralBoxPage {
 public:
  enum : int { kFieldList = 10, kFieldActionOne, kFieldActionTwo, kFieldArchive, kFieldCopy, kFieldCopyTo };
  CAutoresponderPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  int32_t m_archive = 0;
  int32_t m_copy = 0;
  std::string m_copyTo;
  int m_action = 0;  // 0 none, 1 or 2
  double m_listId = 0;
  CMailboxCombo m_lists{nullptr, 500};

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableBySwitches();
};

class CAutoresponderSecurityPage : public CBoxPage {
 public:
  enum : int { kFieldPassword = 3, kFieldConfirm };
  CAutoresponderSecurityPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  std::string m_password;
  std::string m_confirm;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// One keyword's entry: keyword (at most 20 characters, letters, digits
// and "_"), reply subject, the three flags (the second: the response text
// is sent; the third: files are attached), the files, the response text.
class CInfoServerItemDlg : public CDialogModel {
 public:
  enum : int {
    kFieldKeyword = 3,
    kFieldSubject,
    kFieldFirst,
    kFieldSendText,
    kFieldAttach,
    kFieldFiles,
    kFieldAddFile,
    kFieldRemoveFiles,
    kFieldText,
  };
  CInfoServerItemDlg();
  bool OnInitDialog() override;
  void OnOK() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  CInfoServerItem m_item;
  std::string m_text;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowFiles();
};

class CAutoresponderSubjectsPage : public CBoxPage {
 public:
  enum : int { kFieldEntries = 3, kFieldAdd, kFieldEdit, kFieldRemove };
  struct Entry {
    CInfoServerItem item;
    std::string text;     // the response text to write at Apply
    bool pending = false;  // the text (or its removal) awaits Apply
    std::string oldFile;   // a response file the entry named before
  };
  CAutoresponderSubjectsPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnButton(int id) override;
  std::vector<Entry> m_entries;
  std::vector<CInfoServerItem> m_removed;

 private:
  bool EditEntry(Entry& entry, int skipRow);
  void ShowEntries();
};

class CAutoresponderPropertySheet : public CBoxSheet {
 public:
  CAutoresponderPropertySheet();
  CAutoresponderPage general;
  CAutoresponderSecurityPage security;
  CAutoRepyPage autoReply;
  CAutoresponderSubjectsPage subjects;
};

}  // namespace console
