// console/shell/dial_logon.cpp - the dial-up logon dialog and its prompt.
#include "console/shell/dial_logon.h"

#include <condition_variable>
#include <mutex>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/server_control.h"
#include "console/shell/frame_resources.h"
#include "console/ui_dispatch.h"
#include "platform/string_resources.h"

namespace console {

// Collects the user name, password and save choice for one dial-up entry, and builds the function
// objects that ask for them. A prompt called on the user-interface thread runs the dialog
// directly. Called from another thread, it queues the dialog there and waits on a condition
// variable, with one heap-allocated Answer shared by both sides. The mutex in that Answer guards
// its flags and results, and the caller's strings are written only after an OK.
CDialLogonDlg::CDialLogonDlg(std::string entry) : CDialogModel(kDlgDialLogon, kCapDialLogon), m_entry(std::move(entry)) {
  AddLabel(kFieldIntro, kStrDialLogonIntro);
  // The intro names the entry that is about to be dialled.
  State(kFieldIntro).text = platform::FormatStringResource(kStrDialLogonIntro, {m_entry});
  AddEdit(kFieldUserName, kStrDialUserName, 256);
  AddEdit(kFieldPassword, kStrDialPassword, 256, FieldKind::kPassword);
  AddCheck(kFieldSave, kStrDialSavePassword);
  AddOkCancel(*this);
}

void CDialLogonDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldUserName, m_userName);
  DDV_MaxChars(dx, m_userName, 256);
  DDX_Text(dx, kFieldPassword, m_password);
  DDV_MaxChars(dx, m_password, 256);
  DDX_Check(dx, kFieldSave, m_save);
}

namespace {

// Held through a shared_ptr by the waiting thread and the queued call, so it lives until the later
// of the two has finished with it.
struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  bool abandoned = false;  // the asker stopped waiting: no dialog any more
  bool ok = false;
  std::string user, password;
  bool save = false;
};

bool RunDialog(CConsoleContext& context, const std::string& entry, std::string& user, std::string& password,
               bool& save) {
  CDialLogonDlg dialog(entry);
  // Only the user name is seeded. The password and the save mark start empty and go back to the
  // caller only on OK.
  dialog.m_userName = user;
  if (context.DoModal(dialog) != kIdOk) return false;
  user = dialog.m_userName;
  password = dialog.m_password;
  save = dialog.m_save != 0;
  return true;
}

}  // namespace

DialLogonPrompt MakeDialLogonPrompt(CConsoleContext& context, std::thread::id uiThread, std::weak_ptr<int> alive,
                                    int pollMs) {
  return [&context, uiThread, alive, pollMs](const std::string& entry, std::string& user, std::string& password,
                                             bool& save) {
    if (alive.expired()) return false;
    if (std::this_thread::get_id() == uiThread) return RunDialog(context, entry, user, password, save);
    auto answer = std::make_shared<Answer>();
    // Copied because the queued call may run after the asker has returned, when the caller's
    // reference no longer holds.
    const std::string given = user;
    const bool posted = PostToUiThread([&context, alive, answer, entry, given] {
      {
        std::scoped_lock lock(answer->mutex);
        if (answer->abandoned) return;
      }
      // The dialog fills a local result so the mutex is free while it is open. Otherwise the
      // waiter could not reacquire it to poll for a stop.
      Answer result;
      result.user = given;
      // The console may have gone while the call waited in the queue.
      if (!alive.expired()) result.ok = RunDialog(context, entry, result.user, result.password, result.save);
      std::scoped_lock lock(answer->mutex);
      answer->ok = result.ok;
      answer->user = result.user;
      answer->password = result.password;
      answer->save = result.save;
      answer->answered = true;
      answer->done.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(answer->mutex);
    // The loop takes in spurious wake-ups and timeouts alike: with pollMs at 200, the stop
    // conditions are looked at about five times a second.
    while (!answer->answered) {
      answer->done.wait_for(lock, std::chrono::milliseconds(pollMs));
      if (answer->answered) break;
      // Decision: a stopping server or a console that went answers "no"
      // at once; a dialog still open then is answered into nothing.
      if (alive.expired() || context.Server().IsServerStopping()) {
        // Set under the mutex, so a queued call that has not yet started sees it and returns
        // without opening a dialog.
        answer->abandoned = true;
        return false;
      }
    }
    if (!answer->ok) return false;
    user = answer->user;
    password = answer->password;
    save = answer->save;
    return true;
  };
}

DialLogonPrompt DecliningDialLogonPrompt() {
  return [](const std::string&, std::string&, std::string&, bool&) { return false; };
}

}  // namespace console
