// console/shell/first_time_wizard.h - the first-time set-up wizard that a
// store without any domain opens: the administrator password, the primary
// mail domain, the network connection, the name servers, the remote POP3
// accounts and a pickup host.
// Contract: user-interface thread, in the server's own process (never in a
// Remote console). Each page stores what it collected when Next is pressed
// on it; Finish and Cancel store nothing further and undo nothing, so a
// wizard cancelled before the domain page runs again at the next start.
// Every store or settings write that fails is said and keeps the page.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/pages/inout_sheet.h"
#include "console/shell/wizard_sheet.h"

namespace console {

class CFirstTimeWizPage : public CCWizardPage {
 public:
  CFirstTimeWizPage(unsigned templateId, unsigned captionId, unsigned buttons);
  // Sets the page's wizard buttons, then the base activation.
  bool OnSetActive() override;
  // The fields are taken from the controls (their checks shown) first; the
  // outcome is not consulted.
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnWizardFinish() override;

 private:
  unsigned m_buttons;
};

// Step 1: welcome; the set-up checklist; Cancel disabled.
class CFirstTimeWizPage1 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10, kChecklist = 1236 };
  CFirstTimeWizPage1();
  bool OnInitDialog() override;
  void OnButton(int id) override;
};

// Step 2: what the wizard will ask.
class CFirstTimeWizPage2 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10 };
  CFirstTimeWizPage2();
};

// Step 3: the administrator password.
class CFirstTimeWizPage4 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10, kPassword = 1221, kConfirm = 1222 };
  static constexpr int kMaxPassword = 15;
  CFirstTimeWizPage4();
  int OnWizardNext() override;
  std::string m_password;
  std::string m_confirm;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// Step 4: the primary domain, added to the store.
class CFirstTimeWizPage5 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10, kDomain = 1339 };
  CFirstTimeWizPage5();
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int32_t m_validate = 0;
  std::string m_domain;
  // The domain this wizard added (0: none yet); a second pass renames it.
  double AddedDomainId() const { return m_addedDomain; }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  bool StoreDomain();
  double m_addedDomain = 0;
};

// Step 5: direct or dial-up connection, SOCKS proxy.
class CFirstTimeWizPage6 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10, kDirect = 1108, kDialup = 1109, kUseProxy = 1111, kProxyPort = 1112, kProxy = 1113, kEntry = 1137 };
  CFirstTimeWizPage6();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  int OnWizardNext() override;
  DialupAccess m_access;
  int32_t m_dialup = 0;
  std::string m_proxy;
  int32_t m_proxyPort = 1080;
  int32_t m_useProxy = 0;
  std::string m_entry;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableRules();
  bool m_rasLoaded = false;
};

// Step 6: the name servers, in the order they are asked.
class CFirstTimeWizPage9 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10, kRemove = 1030, kList = 1130, kEntry = 1131, kAdd = 1051, kUp = 1052, kDown = 1241 };
  // The most name servers the settings hold ("DNS1" to "DNS99"), which is
  // also what the resolver reads.
  static constexpr int kMaxServers = 99;
  CFirstTimeWizPage9();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  int OnWizardNext() override;
  const std::vector<std::string>& Servers() const { return m_servers; }

 private:
  void ShowList(int selection);
  std::vector<std::string> m_servers;
};

// Step 7: remote POP3 accounts and the pickup host, each in a dialog.
class CFirstTimeWizPage7 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10, kPullwick = 1340, kPickup = 1344 };
  CFirstTimeWizPage7();
  void OnButton(int id) override;
  // How a pickup host's name is resolved (given to its dialog; tests).
  std::function<bool(const std::string&)> m_resolve;
};

// Step 8: the end.
class CFirstTimeWizPage8 : public CFirstTimeWizPage {
 public:
  enum : int { kIntro = 10 };
  CFirstTimeWizPage8();
};

class CFirstTimeWizSheet : public CCWizardSheet {
 public:
  CFirstTimeWizSheet();
  std::string HelpLocation() const override;
  CFirstTimeWizPage1 m_page1;
  CFirstTimeWizPage2 m_page2;
  CFirstTimeWizPage4 m_page4;
  CFirstTimeWizPage5 m_page5;
  CFirstTimeWizPage6 m_page6;
  CFirstTimeWizPage9 m_page9;
  CFirstTimeWizPage7 m_page7;
  CFirstTimeWizPage8 m_page8;
};

// Whether the store of the context holds no domain at all (its first
// run); false also when the store cannot be opened.
bool StoreNeedsFirstTimeWizard(CConsoleContext& context);
// Runs the wizard modally when the store needs it; true when it ran.
bool RunFirstTimeWizardIfNeeded(CConsoleContext& context);

}  // namespace console
