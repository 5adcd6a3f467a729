// console/pages/provider_sheet.h - the sheet of one dial-up entry, opened
// from the connection page: the entry's account (user name, password and
// whether the password is kept) with the choice of the server's default
// entry, and its phone numbers (the entry's own, the others dialled in
// turn, the delay and the tries).
// Contract: user-interface thread only. Everything goes through the
// server core's dial-up layer (core/dialup.h); the pages are written by OK
// only. A blank user name or password field keeps what the entry has.
// Decision: this system has no editor of dial-up entries of its own beyond
// these pages, so the system's entry editor and the dial-script editor are
// not offered.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/property_sheet.h"

namespace console {

class CProviderPropertySheet;

class CProviderPropertyPage : public CPropertyPageModel {
 public:
  enum : int { kDefault = 10, kUser, kPassword, kStorePassword };
  CProviderPropertyPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  std::string EntryName() const;
  int32_t m_default = 0;
  std::string m_user;
  std::string m_password;
  int32_t m_storePassword = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CProviderPhonePage : public CPropertyPageModel {
 public:
  enum : int { kPhone = 10, kNumbers, kNewNumber, kAdd, kUse, kRemove, kChainDial, kDelay, kTries };
  CProviderPhonePage();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  std::string m_phone;
  std::string m_newNumber;
  int32_t m_chainDial = 0;
  int32_t m_delay = 5;
  int32_t m_tries = 10;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CProviderPropertySheet : public CPropertySheetModel {
 public:
  CProviderPropertySheet();
  // The Help of the account page: the dial-up entry's section of the
  // console's README.
  std::string HelpLocation() const override {
    return ConsoleHelpSection("the-spam-control-sheet-and-the-dial-up-entry");
  }
  // The entry the pages edit; set before the sheet runs.
  std::string m_entryName;
  CProviderPropertyPage m_account;
  CProviderPhonePage m_phone;
};

}  // namespace console
