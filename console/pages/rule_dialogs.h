// console/pages/rule_dialogs.h - the small dialogs through which the rule
// wizard edits a rule item's argument: a word list, an address list, a
// number, a reply notification and a text.
// Contract: user-interface thread only. The caller puts the argument into
// the public members before running a dialog (CConsoleContext::DoModal)
// and reads them after kIdOk; Cancel leaves the members as they were.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/dialog_model.h"
#include "console/pages/small_dialogs.h"
#include "processing/rule_arguments.h"

namespace console {

// A word list: the words with their match-case and whole-word flags, and
// whether one of them is enough (any) or all are needed.
class CRuleEditDlg : public CDialogModel {
 public:
  enum : int {
    kWord = 1573,
    kMatchCase = 1574,
    kWholeWord = 1585,
    kAdd = 1329,
    kRemove = 1571,
    kAll = 1586,
    kAny = 1587,
    kEntries = 1572,
  };
  CRuleEditDlg();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  void OnOK() override;
  // The any flag (1: one entry is enough) and the entries, in order.
  uint32_t m_any = 0;
  std::vector<CRuleValue> m_values;
  const CIconListBox& Entries() const { return m_entries; }
  CIconListBox* IconList(int id) override { return id == kEntries ? &m_entries : nullptr; }

 private:
  void ShowEntries();
  CIconListBox m_entries;
};

// An address list: one "box@domain" entry per pair.
class CRuleAddressListDlg : public CDialogModel {
 public:
  enum : int { kList = 1622, kAdd = 1329, kRemove = 1372 };
  CRuleAddressListDlg();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnOK() override;
  CRulePairListArgument m_pairs;
};

// A number from 1 to 100000 (the size in kilobytes).
class CRuleNumberDlg : public CDialogModel {
 public:
  enum : int { kNumber = 1582 };
  CRuleNumberDlg();
  int32_t m_number = 1;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// A reply: to whom (the listed address, the envelope's recipient, the
// Reply-To address), from whom, its first line and text, and whether the
// received message goes with it.
class CRuleAddressDlg : public CDialogModel {
 public:
  enum : int {
    kToListed = 1323,
    kToEnvelope = 1370,
    kToReplyTo = 1590,
    kAddress = 1592,
    kSender = 1281,
    kFirstLine = 1103,
    kText = 1046,
    kInclude = 1394,
  };
  CRuleAddressDlg();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnOK() override;
  CRuleAddressArgument m_argument;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  int32_t m_toListed = 0;
  int32_t m_toEnvelope = 0;
  int32_t m_toReplyTo = 0;
  int32_t m_include = 0;
  std::string m_address;
  std::string m_sender;
  std::string m_firstLine;
  std::string m_text;
};

// One text, empty at the start. Decision: the text of the replace-
// attachments action (template 301) is typed into the same dialog under
// that template: the two have one shape.
class CRuleTextDlg : public CDialogModel {
 public:
  enum : int { kText = 1588 };
  explicit CRuleTextDlg(unsigned templateId = 539);
  std::string m_text;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

}  // namespace console
