// console/shell/dial_logon.h - the dial-up logon dialog and the prompt
// through which the delivery scheduler asks for it while the console has a
// window.
// Contract: the dialog runs on the user-interface thread. The prompt may be
// called from any thread: from another thread it hands the dialog to the
// user-interface thread (PostToUiThread) and waits for the answer; it
// answers "no" (nothing dialled) when the dialog is cancelled, when the
// server stops meanwhile or when the console that made the prompt has gone.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "console/dialog_model.h"
#include "core/dialup.h"

namespace console {

class CConsoleContext;

// Template 173: the user name (1005), the password (1006) and whether the
// password is saved (1009); all empty at construction.
class CDialLogonDlg : public CDialogModel {
 public:
  enum : int { kFieldIntro = 1004, kFieldUserName = 1005, kFieldPassword = 1006, kFieldSave = 1009 };
  // entry: the dial-up entry the dialog asks for, named in its intro.
  explicit CDialLogonDlg(std::string entry = std::string());
  const std::string& Entry() const { return m_entry; }
  std::string m_userName;
  std::string m_password;
  int32_t m_save = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  std::string m_entry;
};

// The prompt of a console whose user-interface thread is `uiThread`: the
// dialog, run in `context`, filled with the user name it is given. `alive`
// expires when the console goes. The wait for the answer polls every
// `pollMs` for the server's stop.
DialLogonPrompt MakeDialLogonPrompt(CConsoleContext& context, std::thread::id uiThread, std::weak_ptr<int> alive,
                                    int pollMs = 200);

// The prompt of a server without a window: there is no one to ask, so an
// entry without a saved password is not dialled.
DialLogonPrompt DecliningDialLogonPrompt();

}  // namespace console
