// toolkit/ox_link_static.h - COXLinkStatic: a static text that is a link
// to a URL or file: hover colour and underline, opened with the desktop on
// a click, falling back to the registered browser or mail program.
// Contract: user-interface thread only. The renderer calls Attach once
// with the text extent of its font, OnMouseMove / OnTimer with where the
// cursor is, and OnClicked; it asks TextColor and IsUnderlined when it
// draws. The hover timer is the renderer's: IsTimerRunning says whether
// one is wanted (id kTimerId, every kTimerPeriodMs).
#pragma once
#include <string>
#include <vector>

#include "toolkit/geometry.h"
#include "toolkit/window_model.h"

namespace toolkit {

class COXLinkStatic : public CWindowModel {
 public:
  static constexpr unsigned kTimerId = 100;
  static constexpr unsigned kTimerPeriodMs = 100;
  enum Underline : int { kUnderlineHover = -1, kUnderlineNever = 0, kUnderlineAlways = 1 };

  COXLinkStatic() = default;

  // Attach: SS_NOTIFY, target and window text filled from each other, and
  // with auto-size the new window rectangle for a text of textExtent in the
  // underlined font plus the non-client size (window minus client).
  void Attach(Size textExtent, Size nonClient);
  void SetVisited(bool visited);
  void SetUnderline(int mode);
  bool IsUnderlined() const;
  ColorRef TextColor() const;

  void OnMouseMove();
  // Each timer tick with whether the cursor is inside the client area; the
  // rectangle to repaint (client area made 10 pixels taller) comes back.
  void OnTimer(bool cursorInside);
  // Opens the target; a failure beeps and shows the error box.
  void OnClicked();

  // Opening a target: the desktop first, then for "http" and "mailto"
  // targets the registered command with the target behind it. The result
  // code of the window system (above 32: started).
  static int GotoURL(const std::string& target, int showCommand);
  // The argument vector run for a registered command and a target: the
  // command cut at its "%1" placeholder (with its quotes), split as the
  // command interpreter would, and the target whole as the last argument.
  static std::vector<std::string> ArgumentsWithTarget(const std::string& command, const std::string& target);
  // "Unable to open hyperlink:" and the reason of a result code.
  static std::string ErrorText(int code);

  ColorRef m_linkColor = 0xEE0000;
  ColorRef m_visitedColor = 0x8B1A55;
  ColorRef m_hoverColor = 0x0000FF;
  bool m_hover = false;
  bool m_visited = false;
  int m_underline = kUnderlineHover;
  bool m_autoSize = true;
  std::string m_target;
  std::string m_toolTipText;  // tool 1: the target
  bool m_timerRunning = false;
  bool m_fontUnderlined = false;  // the font the window uses now
};

}  // namespace toolkit
