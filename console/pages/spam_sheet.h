// console/pages/spam_sheet.h - the spam-control sheet: spam words and the
// in-box kill list, refused hosts and denied address ranges, the checks of
// the envelope sender, the running server's flood detector, and a page of
// pointers to the per-service settings.
// Contract: user-interface thread only. Spam words are written the moment
// they are added or removed (Cancel then becomes Close); everything else is
// written on Apply. The flood page works on the running server's detector
// through the server control (in Remote mode over the control channel),
// never on a table of the console's own process.
// Field ids start at 10: 1 and 2 are the OK and Cancel buttons.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/pages/domain_pages.h"
#include "console/pages/relay_pages.h"
#include "console/property_sheet.h"
#include "core/box_list.h"
#include "processing/spam_word_list.h"

namespace console {

// One spam word or "phrase".
class CSpamWordDlg : public CDialogModel {
 public:
  enum : int { kWord = 10 };
  CSpamWordDlg();
  void OnOK() override;
  std::string m_word;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// The in-box's spam words ("<in-box id>.spamscan") and the senders whose
// mail the router deletes from the in-box ("B0000001.killlist").
class CSpamCtrlPage : public CPropertyPageModel {
 public:
  enum : int { kWords = 10, kAddWord, kRemoveWord, kSenders, kAddSender, kRemoveSender };
  CSpamCtrlPage();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  const CBoxRefList& KillList() const { return m_killList; }
  // The word file, a full path (empty until the page was shown).
  const std::string& WordFile() const { return m_wordFile; }

 private:
  void AddWord();
  void RemoveWord();
  void ShowSenders();
  CBoxRefList m_killList;
  CSpamWordList m_words;
  std::string m_wordFile;
};

// Host names refused at HELO ("Refuse") and address ranges refused at
// connect ("denyip.dat").
class CConnectionRestrictionsPage : public CPropertyPageModel {
 public:
  enum : int { kRefuseAnon = 10, kHosts, kAddHost, kRemoveHost, kRanges, kAddRange, kRemoveRange };
  CConnectionRestrictionsPage();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  bool IsChanged() const { return m_changed != 0; }

 private:
  void ShowRows();
  std::vector<std::string> m_hosts;
  std::vector<std::pair<std::string, std::string>> m_ranges;
  int m_changed = 0;
};

// The envelope sender's checks: a sender domain that must exist (with its
// exceptions, "fromallowlist.dat") and refused senders
// ("fromrefuselist.dat").
class CConnectionRestrictions2Page : public CPropertyPageModel {
 public:
  enum : int {
    kRequireValid = 10,
    kError501,
    kError451,
    kExceptions,
    kAddException,
    kRemoveException,
    kRefused,
    kAddRefused,
    kRemoveRefused
  };
  CConnectionRestrictions2Page();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;

  int32_t m_requireValid = 0;
  int32_t m_errorType = 501;

 private:
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  void ApplyEnableRule();
  void ShowRows();
  bool AddSender(Pairs& pairs);
  Pairs m_exceptions;
  Pairs m_refused;
};

// The running server's flood detector: its threshold, exempt ranges and
// the addresses it holds back.
class CDoSPropertyPage : public CPropertyPageModel {
 public:
  enum : int { kNoServer = 10, kThreshold, kExempt, kAddExempt, kRemoveExempt, kBlocked, kRelease };
  CDoSPropertyPage();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  // The reason column's text of a record's reason code.
  static std::string ReasonText(uint32_t reason);

  int32_t m_threshold = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowRows();
  bool m_hasServer = false;
  std::vector<std::pair<std::string, std::string>> m_exempt;
  std::vector<std::pair<uint32_t, uint32_t>> m_blocked;  // address (network order), reason
  std::vector<uint32_t> m_release;
  int m_exemptChanged = 0;
};

// Where the other spam settings are.
class CMoreSpamPage : public CPropertyPageModel {
 public:
  CMoreSpamPage();
};

class CSpamCtrlPropertySheet : public CPropertySheetModel {
 public:
  CSpamCtrlPropertySheet();
  CSpamCtrlPage m_spamPage;
  CConnectionRestrictionsPage m_restrictions;
  CConnectionRestrictions2Page m_senders;
  CDoSPropertyPage m_dos;
  CMoreSpamPage m_more;
  // Built with the sheet and never shown in it: the domains are edited on
  // the server settings sheet's first page, relaying on an SMTP service's
  // sheet.
  CDomainPropertyPage m_domains;
  CSpamRelayingPage m_relaying;
};

}  // namespace console
