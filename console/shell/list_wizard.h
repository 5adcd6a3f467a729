// console/shell/list_wizard.h - the mailing-list wizard: one run makes a
// complete list (the list box, its join and leave shortcuts, optionally an
// information server that archives it) and its first members, who are added
// (and told) or only invited.
// Contract: user-interface thread. The pages only collect the list
// definition in the sheet; all store work happens at Finish, which either
// makes everything or, when a step fails, says so, removes every box it made
// in that run and keeps the wizard open on its last page. Cancel leaves the
// store untouched.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/property_sheet.h"
#include "store/address.h"

class CMessageStore;

namespace console {

class CMLWizPropertySheet;

// What the pages fill and Finish reads.
struct MLWizardDefinition {
  CAddress list;
  int32_t moderation = 0;  // 0 none, 1, 2
  CAddress owner;
  std::string ownerText;  // as typed
  int32_t replyOn = 1;
  std::string replyText;
  std::string replySubject;
  int32_t option = 1;
  int32_t digest = 0;
  int32_t archive = 0;
  int32_t archiveFormat = 0;
  int32_t joinMode = 0;
  std::string joinText;
  std::string joinSubject;
  int32_t leaveMode = 0;
  std::string leaveText;
  std::string leaveSubject;
  CAddressArray members;
  int32_t memberAction = 0;  // 0 invite, 1 add
  int32_t notify = 0;
  std::string inviteText;
  std::string inviteSubject;
};

// The addresses made from the list's box name and domain.
struct MLWizardAddresses {
  std::string list, join, leave, owner, archive;
};
// The longest list name whose boxes (the list's and those named after it)
// all fit the store's box name.
size_t ListNameLimit();
MLWizardAddresses MakeListAddresses(const MLWizardDefinition& definition);

// A member entry of page 6 as a member: "Name <a@b>" by the address
// parser, "a@b Name" split at its first blank; false when it is no address.
bool ParseMemberEntry(const std::string& entry, CAddress& member);

class CMLWizPage : public CPropertyPageModel {
 public:
  CMLWizPage(unsigned templateId, unsigned buttons);
  CMLWizPropertySheet* WizardSheet() const;
  MLWizardDefinition& Definition() const;
  bool OnSetActive() override;

 private:
  unsigned m_buttons;
};

class CMLWizPropertyPage1 : public CMLWizPage {
 public:
  enum : int { kDisplayName = 1005, kDomain = 1009, kBoxName = 1049 };
  CMLWizPropertyPage1();
  bool OnSetActive() override;
  int OnWizardNext() override;
};

class CMLWizPropertyPage2 : public CMLWizPage {
 public:
  enum : int { kSubject = 1103, kReplyOn = 1322, kNone = 1527, kFirst = 1528, kSecond = 1529, kOwner = 1530, kReplyText = 1539 };
  CMLWizPropertyPage2();
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  int OnWizardNext() override;

 private:
  void EnableRules();
};

class CMLWizPropertyPage3 : public CMLWizPage {
 public:
  enum : int {
    kFormat0 = 1211,
    kDigestOn = 1523,
    kOptionOn = 1531,
    kOptionOff = 1532,
    kDigestOff = 1533,
    kArchive = 1534,
    kFormat1 = 1535,
    kOptionTitle = 1,
    kDeliveryTitle = 2
  };
  CMLWizPropertyPage3();
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  int OnWizardNext() override;
};

class CMLWizPropertyPage4 : public CMLWizPage {
 public:
  enum : int { kSubject = 1103, kOpen = 1536, kModerated = 1537, kText = 1538 };
  CMLWizPropertyPage4();
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  int OnWizardNext() override;
};

class CMLWizPropertyPage5 : public CMLWizPage {
 public:
  enum : int { kSubject = 1103, kText = 1525 };
  CMLWizPropertyPage5();
  bool OnSetActive() override;
  int OnWizardNext() override;
};

class CMLWizPropertyPage6 : public CMLWizPage {
 public:
  enum : int { kRemove = 1030, kAdd = 1051, kImport = 1346, kEntry = 1396, kList = 1398 };
  CMLWizPropertyPage6();
  void OnButton(int id) override;
  int OnWizardNext() override;
  const std::vector<std::string>& Entries() const { return m_entries; }

 private:
  // Inserts at the top unless an entry of the same text (any letter case)
  // is there; false when it was there.
  bool Insert(const std::string& entry);
  void Import();
  void ShowList();
  std::vector<std::string> m_entries;
};

class CMLWizPropertyPage7 : public CMLWizPage {
 public:
  enum : int { kSubject = 1103, kInvite = 1209, kAdd = 1210, kNotify = 1322, kText = 1522 };
  CMLWizPropertyPage7();
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  int OnWizardNext() override;

 private:
  void EnableRules();
};

class CMLWizPropertyPage8 : public CMLWizPage {
 public:
  enum : int { kSummary = 1106 };
  CMLWizPropertyPage8();
  bool OnSetActive() override;
  int OnWizardBack() override;
  bool OnWizardFinish() override;
};

class CMLWizPropertySheet : public CPropertySheetModel {
 public:
  CMLWizPropertySheet();
  MLWizardDefinition m_definition;
  // The wizard's section of the console's README.
  std::string HelpLocation() const override;
  // The summary of what Finish makes (page 8's text).
  std::string Summary() const;
  // Makes the list; false (said) when a step failed: every box made by this
  // run is removed again.
  bool Create();
  // The id of the list box the last Create made (0: none).
  double CreatedListId() const { return m_createdList; }
  // Tests: a store step ("list", "list-save", "join", "leave", "archive",
  // "archive-save", "member" for each member added) answered true fails as
  // if the store refused it.
  std::function<bool(const std::string& step)> m_refuse;

  CMLWizPropertyPage1 m_page1;
  CMLWizPropertyPage2 m_page2;
  CMLWizPropertyPage3 m_page3;
  CMLWizPropertyPage4 m_page4;
  CMLWizPropertyPage5 m_page5;
  CMLWizPropertyPage6 m_page6;
  CMLWizPropertyPage7 m_page7;
  CMLWizPropertyPage8 m_page8;

 private:
  bool Refused(const std::string& step) const { return m_refuse && m_refuse(step); }
  double m_createdList = 0;
};

}  // namespace console
