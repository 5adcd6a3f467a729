// toolkit/ox_link_static.cpp - the link static text.
#include "toolkit/ox_link_static.h"

#include "core/common/text_conversions.h"
#include "platform/string_resources.h"
#include "toolkit/shell.h"

namespace toolkit {

void COXLinkStatic::Attach(Size textExtent, Size nonClient) {
  // A static control reports clicks to its parent only with this style set.
  ModifyStyle(0, kSsNotify);
  // The order matters little here, but both lines must run before the tool tip is taken from
  // m_target below. If both texts are empty, both stay empty.
  if (m_target.empty()) m_target = m_text;
  if (m_text.empty()) m_text = m_target;
  if (m_autoSize && IsCreated()) {
    Rect rect = GetWindowRect();
    int width = textExtent.cx + nonClient.cx;
    int height = textExtent.cy + nonClient.cy;
    uint32_t style = GetStyle();
    Rect placed = rect;
    // Keeps the text on the old vertical middle. For a window from 10 to 40 and a height of 13,
    // the top becomes 10 + 17 / 2 = 18 and the bottom 31.
    if (style & kSsCenterImage) placed.top = rect.top + (rect.Height() - height) / 2;
    placed.bottom = placed.top + height;
    // The alignment is a number in the low bits of the style, not a set of flags, so it is masked
    // out and compared whole. For a window from 10 to 200 and a width of 70, centred text starts
    // at 70, right-aligned text at 130, and otherwise the left edge stays at 10.
    uint32_t align = style & 0xFF;
    if (align == kSsCenter) placed.left = rect.left + (rect.Width() - width) / 2;
    else if (align == kSsRight) placed.left = rect.right - width;
    placed.right = placed.left + width;
    SetWindowRect(placed);
  }
  // In hover mode the window starts with the plain font; OnMouseMove switches it.
  m_fontUnderlined = m_underline == kUnderlineAlways;
  m_toolTipText = m_target;
}

void COXLinkStatic::SetVisited(bool visited) {
  m_visited = visited;
  Invalidate();
}

void COXLinkStatic::SetUnderline(int mode) {
  // Before the window exists only the mode is stored, and Attach derives the font from it.
  if (mode != m_underline && IsCreated()) m_fontUnderlined = mode == kUnderlineAlways;
  m_underline = mode;
}

bool COXLinkStatic::IsUnderlined() const { return m_fontUnderlined; }

// Hover wins over visited, so a visited link still lights up under the cursor.
ColorRef COXLinkStatic::TextColor() const {
  if (m_hover) return m_hoverColor;
  return m_visited ? m_visitedColor : m_linkColor;
}

// Only the first move after entering does any work, which saves a repaint for each further move.
// It also asks for the timer, because leaving is noticed by OnTimer alone.
void COXLinkStatic::OnMouseMove() {
  if (m_hover) return;
  m_hover = true;
  if (m_underline == kUnderlineHover) m_fontUnderlined = true;
  Invalidate();
  m_timerRunning = true;
}

void COXLinkStatic::OnTimer(bool cursorInside) {
  if (cursorInside) return;
  m_hover = false;
  m_timerRunning = false;
  // In the always mode the underline outlives the hover.
  if (m_underline != kUnderlineAlways) m_fontUnderlined = false;
  Invalidate();
}

void COXLinkStatic::OnClicked() {
  // The timer is left running, so the next tick with the cursor outside still takes the hover
  // underline away and repaints.
  m_hover = false;
  int result = GotoURL(m_target, kSwShow);
  if (result > 32) {
    SetVisited(true);
    return;
  }
  Desktop().MessageBeep(kMbIconExclamation);
  Desktop().MessageBox(ErrorText(result), kMbIconExclamation);
}

std::vector<std::string> COXLinkStatic::ArgumentsWithTarget(const std::string& command, const std::string& target) {
  std::string cut = command;
  // The quoted form is looked for first, since a cut at the bare %1 would leave its opening quote
  // dangling at the end of the command. Whatever follows the placeholder is dropped: "browser -new
  // %1" becomes browser, -new and the target. Without a placeholder the target is simply added
  // behind the whole command.
  size_t quoted = command.find("\"%1\"");
  if (quoted != std::string::npos) {
    cut = command.substr(0, quoted);
  } else if (size_t bare = command.find("%1"); bare != std::string::npos) {
    cut = command.substr(0, bare);
  }
  // Decision: the target is one argument of its own, whatever it holds
  // (blanks, quotes), and no fixed buffer limits its length.
  std::vector<std::string> arguments = SplitCommandLine(cut);
  arguments.push_back(target);
  return arguments;
}

int COXLinkStatic::GotoURL(const std::string& target, int showCommand) {
  CDesktopServices& desktop = Desktop();
  int result = desktop.ShellExecute("open", target, "", "", showCommand);
  // The registered commands are a second try, reached only when the shell has failed.
  if (result > 32) return result;
  std::string command;
  if (target.find("http") != std::string::npos && desktop.ReadRegisteredOpenCommand("http", command)) {
    result = desktop.RunArguments(ArgumentsWithTarget(command, target), showCommand);
  }
  if (target.find("mailto") != std::string::npos && desktop.ReadRegisteredOpenCommand("mailto", command)) {
    return desktop.RunArguments(ArgumentsWithTarget(command, target), showCommand);
  }
  // With no registered command this is still the shell's own code, so the error box gives that
  // reason; 31, for example, reports a missing association.
  return result;
}

std::string COXLinkStatic::ErrorText(int code) {
  const char* reason = nullptr;
  switch (code) {
    case 0: reason = "The operating system is out\nof memory or resources."; break;
    case 2: reason = "The specified file was not found."; break;
    case 3: reason = "The specified path was not found."; break;
    case 5: reason = "The operating system denied\naccess to the specified file."; break;
    case 8: reason = "There was not enough memory to complete the operation."; break;
    case 11: reason = "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case 26: reason = "A sharing violation occurred. "; break;
    case 27: reason = "The filename association is\nincomplete or invalid."; break;
    case 28: reason = "The DDE transaction could not\nbe completed because the request timed out."; break;
    case 29: reason = "The DDE transaction failed."; break;
    case 30:
      reason = "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
      break;
    case 31: reason = "There is no application associated\nwith the given filename extension."; break;
    case 32: reason = "The specified dynamic-link library was not found."; break;
    default: break;
  }
  std::string text = "Unable to open hyperlink:\n\n";
  // A code without a text of its own is shown as a number, so 99 reads "Unknown Error (99)
  // occurred."
  return text + (reason ? reason : platform::FormatText("Unknown Error (%d) occurred.", {code}));
}

}  // namespace toolkit
