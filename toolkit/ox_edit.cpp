// toolkit/ox_edit.cpp - the mask edit: literals, input, caret and editing.
#include "toolkit/ox_edit.h"

#include <algorithm>
#include <cstddef>

#include "toolkit/shell.h"

namespace toolkit {

// The four colours are read from the system once, here. They are public members that CtlColor
// reads on each call, so a program can replace them afterwards.
COXEdit::COXEdit()
    : m_textColor(SysColor(kColorWindowText)),
      m_backColor(SysColor(kColorWindow)),
      m_readOnlyBackColor(SysColor(kColorBtnFace)),
      m_readOnlyTextColor(SysColor(kColorGrayText)) {}

namespace {

// Splits a mask at its unescaped "#"; false when it has none.
bool ParseMask(const std::string& mask, std::string& prefix, std::string& suffix) {
  // Both parts are built in locals, so a mask that fails leaves the caller's strings as they were.
  std::string before, after;
  bool found = false;
  for (size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i];
    // The doubled mark is tested before the single one, and the extra step skips its second half.
    // "No.## # of ##" gives the prefix "No.# " and the suffix " of #". After the first mark, a
    // further single "#" counts as literal text.
    if (c == '#' && i + 1 < mask.size() && mask[i + 1] == '#') {
      (found ? after : before) += '#';
      ++i;
    } else if (c == '#' && !found) {
      found = true;
    } else {
      (found ? after : before) += c;
    }
  }
  if (!found) return false;
  prefix = before;
  suffix = after;
  return true;
}

}  // namespace

bool COXEdit::SetMask(const std::string& mask) {
  std::string prefix, suffix;
  // Decision: a mask without an input mark (none, or every "#" doubled) is
  // refused and changes nothing, input included.
  if (!ParseMask(mask, prefix, suffix)) return false;
  // The old literals and input go before the new ones are set. Validate then records the emptied
  // input as the last accepted one, so a later rollback can't bring back text typed under the old
  // mask.
  ClearAll();
  m_mask = mask;
  ApplyMaskText(prefix, suffix);
  Validate();
  Update(0);
  return true;
}

void COXEdit::ApplyMaskText(const std::string& prefix, const std::string& suffix) {
  m_prefix = prefix;
  m_suffix = suffix;
}

void COXEdit::NotifyParent(int code) {
  if (m_notifyListener) m_notifyListener(code);
}

// Rebuilds the window text from its three parts; code that changes m_input has to come through
// here for the change to show. Nothing happens before the control is created. A negative caret
// keeps the selection, apart from cutting it to the new length.
void COXEdit::Update(int caret) {
  if (!IsCreated()) return;
  // While the depth is above zero, a SetWindowText call from a listener writes the window text
  // directly and does not start another update.
  ++m_updateDepth;
  m_text = m_prefix + m_input + m_suffix;
  NotifyParent(kEnUpdate);
  if (m_notify) NotifyParent(kEnChange);
  --m_updateDepth;
  // The length is taken after the notifications, because a listener may have replaced the text.
  int length = int(m_text.size());
  m_selStart = std::min(m_selStart, length);
  m_selEnd = std::min(m_selEnd, length);
  if (caret >= 0) {
    int at = GetNextInputPosition(caret);
    m_selStart = m_selEnd = at;
  }
}

int COXEdit::Validate() {
  int result = ValidateInput();
  // Going past the limit undoes the whole change instead of cutting the text: with a limit of 4,
  // "abcd" plus "e" returns to "abcd". GetInputData is virtual, so a derived class decides what
  // counts towards the limit.
  if (IsCreated() && GetInputData().size() > m_textLimit) m_input = m_lastInput;
  m_lastInput = m_input;
  return result;
}

// Takes the two ends in either order and clamps them to the window text, so a selection may cover
// literals.
void COXEdit::SetSel(int start, int end) {
  int length = int(m_text.size());
  m_selStart = std::clamp(std::min(start, end), 0, length);
  m_selEnd = std::clamp(std::max(start, end), 0, length);
}

std::string COXEdit::GetInputData() const { return m_input; }

// The position counts from the start of the input, not of the window text. With "abc", "XYZ" at 1
// gives "aXYZbc" in insert mode and "aXYZ" in overtype mode, where the last character is appended.
// A position outside the input returns false and changes nothing.
bool COXEdit::SetInputData(const std::string& text, int position) {
  if (position < 0 || position > int(m_input.size())) return false;
  size_t at = size_t(position);
  for (char c : text) {
    if (m_insertMode || at >= m_input.size()) m_input.insert(m_input.begin() + std::ptrdiff_t(at), c);
    else m_input[at] = c;
    ++at;
  }
  Validate();
  Update(-1);
  return true;
}

void COXEdit::EmptyData(bool inputOnly) {
  // Clearing does not call Validate, so m_lastInput survives and a SetInputData that follows can
  // still roll back to it.
  if (inputOnly) m_input.clear();
  else ClearAll();
  Update(0);
}

void COXEdit::ValidationError() { Desktop().MessageBeep(kMbIconExclamation); }

bool COXEdit::Initialize() {
  if (m_initialised) return true;
  UpdateLocaleSettings();
  // The text is copied first because EmptyData below ends in Update, which overwrites m_text.
  std::string text = m_text;
  // Decision: a window text that already carries the literals (the control
  // wrote it before its set-up) loses them, so they are not doubled.
  if (!m_prefix.empty() && text.starts_with(m_prefix)) text.erase(0, m_prefix.size());
  if (!m_suffix.empty() && text.ends_with(m_suffix)) text.erase(text.size() - m_suffix.size());
  std::string prefix = m_prefix, suffix = m_suffix;
  // This wipes the literals too, so they must be stripped from the text before it and parsed from
  // the mask again after it.
  EmptyData(false);
  if (ParseMask(m_mask, prefix, suffix)) ApplyMaskText(prefix, suffix);
  SetInputData(text, 0);
  m_initialised = true;
  return true;
}

void COXEdit::ClearAll() {
  m_prefix.clear();
  m_suffix.clear();
  m_input.clear();
}

// True where an input character stands. In "ID-abc-X" these are positions 3 to 5;
// IsInputPositionOrEnd adds 6, where the caret may rest behind the last character.
bool COXEdit::IsInputPosition(int position) const {
  return position >= PrefixLength() && position < InputEnd();
}

bool COXEdit::IsInputPositionOrEnd(int position) const {
  return position >= PrefixLength() && position <= InputEnd();
}

// Searches forward, but a position behind the input falls back to its end: in "ID-abc-X", 1 gives
// 3 and 7 gives 6.
int COXEdit::GetNextInputPosition(int position) const {
  int length = int(m_prefix.size() + m_input.size() + m_suffix.size());
  for (int p = std::max(0, position); p <= length; ++p)
    if (IsInputPositionOrEnd(p)) return p;
  return InputEnd();
}

// The mirror image: a position in the suffix goes back to the input's end, and one in the prefix
// comes forward to the input's start.
int COXEdit::GetPrevInputPosition(int position) const {
  for (int p = position; p >= 0; --p)
    if (IsInputPositionOrEnd(p)) return p;
  return PrefixLength();
}

// Removes the input characters in the range, skips literals and returns how many went. The first
// pass finds the lowest and highest input offsets touched, which decide whether half of a line
// break would be left behind.
int COXEdit::DeleteRange(int start, int end) {
  int removed = 0;
  int highest = -1, lowest = -1;
  for (int p = end - 1; p >= start; --p) {
    if (!IsInputPosition(p)) continue;
    if (highest < 0) highest = p - PrefixLength();
    lowest = p - PrefixLength();
  }
  // With no input character in the range there is no valid offset for the lookups below.
  if (highest < 0) return 0;
  // A carriage return and its line feed go together.
  bool lineFeedFollows = m_input[size_t(highest)] == '\r' && size_t(highest) + 1 < m_input.size() &&
                         m_input[size_t(highest) + 1] == '\n';
  bool returnPrecedes = m_input[size_t(lowest)] == '\n' && lowest > 0 && m_input[size_t(lowest) - 1] == '\r';
  // Running backwards keeps the offsets still to be visited valid while characters are erased.
  for (int p = end - 1; p >= start; --p) {
    if (!IsInputPosition(p)) continue;
    m_input.erase(size_t(p - PrefixLength()), 1);
    ++removed;
  }
  // The line feed that stood behind the range has moved down to the lowest offset.
  if (lineFeedFollows) {
    m_input.erase(size_t(lowest), 1);
    ++removed;
  }
  if (returnPrecedes) {
    m_input.erase(size_t(lowest) - 1, 1);
    ++removed;
  }
  Update(-1);
  return removed;
}

// Returns the window position of the new character, moved by what ValidateInput reports; callers
// put the caret one further on.
int COXEdit::InsertAt(int position, char ch) {
  if (!IsInputPositionOrEnd(position)) position = GetNextInputPosition(position);
  m_input.insert(m_input.begin() + (position - PrefixLength()), ch);
  int shift = Validate();
  Update(-1);
  return position + shift;
}

int COXEdit::ReplaceAt(int position, char ch) {
  if (!IsInputPosition(position)) position = GetNextInputPosition(position);
  // Decision: overtyping at the end of the input appends, as an edit does.
  if (!IsInputPositionOrEnd(position)) return -1;
  size_t at = size_t(position - PrefixLength());
  if (at < m_input.size()) m_input[at] = ch;
  else m_input += ch;
  int shift = Validate();
  Update(-1);
  return position + shift;
}

void COXEdit::OnKeyDown(int key, bool shift, bool ctrl) {
  if (GetStyle() & kEsReadOnly) return;
  int length = int(m_text.size());
  switch (key) {
    case kVkInsert:
      if (!shift && !ctrl) m_insertMode = !m_insertMode;
      return;
    case kVkHome:
    case kVkEnd:
    case kVkLeft:
    case kVkUp:
    case kVkRight:
    case kVkDown: {
      // The edit's own move first.
      int caret = m_selStart == m_selEnd ? m_selStart : (key == kVkLeft || key == kVkUp ? m_selStart : m_selEnd);
      // Up and Down act as Left and Right. With a selection the move starts from the edge on the
      // side of the key.
      int moved = caret;
      if (key == kVkHome) moved = 0;
      else if (key == kVkEnd) moved = length;
      else if (key == kVkLeft || key == kVkUp) moved = std::max(0, caret - 1);
      else moved = std::min(length, caret + 1);
      if (shift) {
        // Decision: a selection made with Shift keeps its anchor and ends
        // where the edit moved; literals may be selected, never changed.
        int anchor = (moved < caret || m_selStart == m_selEnd) ? (m_selStart == m_selEnd ? caret : m_selEnd)
                                                               : m_selStart;
        SetSel(anchor, moved);
        return;
      }
      // The plain move may land in a literal, so it is pulled back to the input: in "ID-abc-X"
      // Home goes from 0 to 3 and End from 8 to 6.
      int at = moved;
      if (key == kVkHome) at = IsInputPositionOrEnd(moved) ? moved : GetNextInputPosition(moved);
      else if (key == kVkEnd) at = IsInputPositionOrEnd(moved) ? moved : GetPrevInputPosition(moved);
      else if (key == kVkLeft || key == kVkUp) at = GetPrevInputPosition(moved);
      else at = GetNextInputPosition(moved);
      m_selStart = m_selEnd = at;
      return;
    }
    case kVkDelete: {
      if (shift) {
        OnCut();
        return;
      }
      int start = m_selStart, end = m_selEnd;
      if (start == end) end = start + 1;
      int removed = DeleteRange(start, end);
      // When the range held only literals it slides right until something is removed or it passes
      // the input. From a caret at 2 in "ID-abc-X", 2-3 removes nothing and 3-4 removes "a".
      while (removed == 0 && end <= InputEnd()) {
        ++start;
        ++end;
        removed = DeleteRange(start, end);
      }
      if (removed > 0) Update(start);
      return;
    }
    default:
      return;
  }
}

void COXEdit::PutAtCaret(char ch) {
  int caret = m_selStart;
  int result;
  if (!IsInputPositionOrEnd(caret)) {
    ValidationError();
    return;
  }
  result = m_insertMode ? InsertAt(caret, ch) : ReplaceAt(caret, ch);
  // The line feed is inserted even in overtype mode, so it does not overwrite the character after
  // the return.
  if (result >= 0 && ch == '\r') result = InsertAt(result + 1, '\n');
  if (result < 0) {
    ValidationError();
    Update(caret);
  } else {
    Update(result + 1);
  }
}

void COXEdit::OnChar(char ch) {
  uint32_t style = GetStyle();
  if (style & kEsReadOnly) return;
  if (ch == '\n') ch = '\r';
  if (ch == '\r' && !((style & kEsMultiline) && (style & kEsWantReturn))) return;
  // Backspace is handled ahead of the control character filter below, which would drop it.
  if (ch == kVkBack) {
    int start = m_selStart, end = m_selEnd;
    if (start == end) start = end - 1;
    int removed = start >= 0 ? DeleteRange(start, end) : 0;
    // The range slides left over literals: from a caret at 7 in "ID-abc-X", 6-7 removes nothing
    // and 5-6 removes "c".
    while (removed == 0 && start > 0) {
      --start;
      --end;
      removed = DeleteRange(start, end);
    }
    if (removed > 0) Update(start);
    return;
  }
  // The cast keeps characters above 127 from looking negative, and so like control characters,
  // where char is signed.
  if (static_cast<unsigned char>(ch) < 32 && ch != '\r') return;
  // Typing over a selection inserts in both modes, since the replaced characters are already gone.
  // A selection of literals alone is refused.
  if (m_selStart != m_selEnd) {
    int start = m_selStart;
    if (DeleteRange(m_selStart, m_selEnd) == 0) {
      ValidationError();
      Update(start);
      return;
    }
    int result = InsertAt(start, ch);
    if (result >= 0 && ch == '\r') result = InsertAt(result + 1, '\n');
    if (result < 0) {
      ValidationError();
      Update(start);
    } else {
      Update(result + 1);
    }
    return;
  }
  if ((style & kEsNumber) && !(ch >= '0' && ch <= '9') && ch != '\r') {
    ValidationError();
    return;
  }
  PutAtCaret(ch);
}

void COXEdit::OnLButtonDown(int position) {
  SetSel(position, position);
  if (!IsInputPositionOrEnd(m_selStart)) {
    int at = GetNextInputPosition(m_selStart);
    m_selStart = m_selEnd = at;
  }
}

void COXEdit::OnSetFocus() {
  // A selection of the whole text would include the literals, so it becomes a caret at the first
  // input position. A partial selection is kept.
  if (m_selStart == 0 && m_selEnd == int(m_text.size()) && m_selEnd > 0) {
    int at = GetNextInputPosition(0);
    m_selStart = m_selEnd = at;
  }
}

void COXEdit::OnCopy() {
  // The copy comes from the window text and includes selected literals; an empty selection leaves
  // the clipboard alone.
  if (m_selStart < m_selEnd) Desktop().SetClipboardText(m_text.substr(size_t(m_selStart), size_t(m_selEnd - m_selStart)));
}

void COXEdit::OnCut() {
  int start = m_selStart, end = m_selEnd;
  OnCopy();
  DeleteRange(start, end);
  Update(start);
}

void COXEdit::OnClear() {
  int start = m_selStart;
  if (DeleteRange(m_selStart, m_selEnd) > 0) Update(start);
}

void COXEdit::OnPaste() {
  std::string pasted = Desktop().GetClipboardText();
  // Decision: a pasted text that brings the literals along loses them, so
  // pasting into the middle of the input does not double them either.
  if (!m_prefix.empty() && pasted.starts_with(m_prefix)) pasted.erase(0, m_prefix.size());
  if (!m_suffix.empty() && pasted.ends_with(m_suffix)) pasted.erase(pasted.size() - m_suffix.size());
  // The paste is joined into the whole window text, stripped of literals and entered again as
  // input. With the caret at 4 in "ID-abc-X", "ID-42" becomes "42", the joined text "ID-a42bc-X"
  // and the input "a42bc". The start is saved because EmptyData moves the caret.
  int start = m_selStart;
  std::string text = m_text.substr(0, size_t(m_selStart)) + pasted + m_text.substr(size_t(m_selEnd));
  if (!m_prefix.empty() && text.starts_with(m_prefix)) text.erase(0, m_prefix.size());
  if (!m_suffix.empty() && text.ends_with(m_suffix)) text.erase(text.size() - m_suffix.size());
  EmptyData(true);
  SetInputData(text, 0);
  int at = GetNextInputPosition(start + int(pasted.size()));
  m_selStart = m_selEnd = at;
}

void COXEdit::SetWindowText(const std::string& text) {
  if (m_updateDepth > 0) {
    m_text = text;
    return;
  }
  m_input.clear();
  // The flag is off during the change, so the listener gets EN_UPDATE but no EN_CHANGE; the
  // earlier setting is then restored.
  bool notify = m_notify;
  m_notify = false;
  SetInputData(text, 0);
  m_notify = notify;
}

void COXEdit::OnSettingChange() {
  // The input is read before the settings change and entered again afterwards, so it passes
  // through validation under the new ones.
  std::string input = GetInputData();
  UpdateLocaleSettings();
  EmptyData(true);
  SetInputData(input, 0);
}

EditColors COXEdit::CtlColor() const {
  // Disabled wins over read-only, and its colours are read from the system on each call.
  if (!m_enabled) return EditColors{SysColor(kColorGrayText), SysColor(kColorBtnFace)};
  if (GetStyle() & kEsReadOnly) return EditColors{m_readOnlyTextColor, m_readOnlyBackColor};
  return EditColors{m_textColor, m_backColor};
}

}  // namespace toolkit
