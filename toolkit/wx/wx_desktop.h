// toolkit/wx/wx_desktop.h - the desktop services of the toolkit shown with
// wxWidgets: message boxes, the beep and the clipboard; opening targets
// stays the toolkit's own (xdg-open without a shell).
#pragma once
#include "toolkit/shell.h"

namespace toolkit_wx {

class CWxDesktop : public toolkit::CDesktopServices {
 public:
  void MessageBeep(unsigned kind) override;
  void MessageBox(const std::string& text, unsigned icon) override;
  std::string GetClipboardText() override;
  void SetClipboardText(const std::string& text) override;
};

// Installs the services and the desktop's colours into the toolkit; the
// renderer calls it once when its first window opens.
void InstallWxDesktop();

}  // namespace toolkit_wx
