// toolkit/ox_link_action.h - COXLinkAction: what a link does when clicked
// (send a window message, or open a target with one of three verbs, or a
// formatted target) with its result and its error report.
// Contract: Execute answers true on success; on failure the error field
// keeps the reason (-2 type out of range, -3 the message was refused, else
// the shell's code 0..32) and the error box is shown only when asked. The
// record is left as it was apart from the error and the instance.
#pragma once
#include <cstdint>
#include <string>

#include "platform/message_queue.h"

namespace toolkit {

class COXLinkAction {
 public:
  enum Type : int { kNone = 0, kMessage = 1, kOpen = 2, kSecondVerb = 3, kThirdVerb = 4, kFormatted = 5 };
  static constexpr platform::WindowHandle kBroadcast = 0xFFFF;
  static constexpr int kNoError = -1;
  static constexpr int kBadType = -2;
  static constexpr int kMessageRefused = -3;

  COXLinkAction() = default;
  COXLinkAction(const COXLinkAction& other) = default;
  COXLinkAction& operator=(const COXLinkAction& other);
  virtual ~COXLinkAction() = default;

  bool Execute(bool reportErrors);
  // Beep and an error box for the error field; nothing for kNoError.
  virtual void ReportError();
  // The text ReportError shows for the error field.
  std::string ErrorText() const;

  int m_type = kOpen;
  std::string m_file;
  std::string m_parameters;
  std::string m_directory;
  int m_showCommand = 1;  // SW_SHOWNORMAL
  uint32_t m_message = 0;
  platform::WindowHandle m_targetWindow = platform::kNoWindow;
  int m_error = kNoError;
  intptr_t m_instance = 0;  // what the shell answered on success
};

}  // namespace toolkit
