// toolkit/shell.h - what the window classes ask of the desktop: opening a
// target, running a registered command line, a beep, a message box and the
// text clipboard.
// Contract: one process-wide services object, user-interface thread only.
// The default opens targets for real (xdg-open, no shell) and has no
// message box or beep (nothing is shown); the renderer installs its own
// message box and beep, tests install fakes. Results of ShellExecute and
// RunCommandLine follow the window system's: above 32 means started, 0 to
// 32 is the error code (2 file not found, 3 path not found, 5 access
// denied, 8 out of memory, 31 no program for it).
#pragma once
#include <string>
#include <vector>

namespace toolkit {

// Message box icons and beep kinds, with the window system's values.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbIconHand = 0x10;
inline constexpr unsigned kMbIconExclamation = 0x30;

// Show states.
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShow = 5;

class CDesktopServices {
 public:
  virtual ~CDesktopServices() = default;
  virtual int ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                           const std::string& directory, int showCommand);
  virtual int RunCommandLine(const std::string& commandLine, int showCommand);
  // Starts a program with its arguments as they stand (no shell, nothing
  // split); 2 for an empty vector.
  virtual int RunArguments(const std::vector<std::string>& arguments, int showCommand);
  // The default value of HKEY_CLASSES_ROOT "<scheme>\shell\open\command";
  // false when it cannot be read.
  virtual bool ReadRegisteredOpenCommand(const std::string& scheme, std::string& command);
  virtual void MessageBeep(unsigned kind);
  virtual void MessageBox(const std::string& text, unsigned icon);
  // The text clipboard (the default keeps it in memory).
  virtual std::string GetClipboardText() { return m_clipboard; }
  virtual void SetClipboardText(const std::string& text) { m_clipboard = text; }

 private:
  std::string m_clipboard;
};

CDesktopServices& Desktop();
// Installs the services (the renderer, or a test); null returns to the
// default. The caller keeps the object alive while it is installed.
void SetDesktopServices(CDesktopServices* services);

}  // namespace toolkit
