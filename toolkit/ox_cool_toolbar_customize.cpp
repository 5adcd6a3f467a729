// toolkit/ox_cool_toolbar_customize.cpp - customisation of the cool
// toolbar by the user, and its custom buttons.
#include <algorithm>

#include "platform/string_resources.h"
#include "toolkit/ox_cool_toolbar.h"
#include "toolkit/ox_cool_toolbar_internal.h"
#include "toolkit/toolkit_resources.h"

namespace toolkit {

namespace {

// Lets the user rearrange the bar and hosts windows on separators, working on one button list that
// is addressed by index. In customise mode a mouse press picks m_customizedButton, and a chosen
// menu command is offered to the owner before it is applied to that button. Inserting, deleting
// and moving shift the keys of m_customButtons together with m_buttons, so a change to one needs
// the same change to the other. Custom buttons start from the process-wide template registry;
// placing them fits each window to its separator or hides it by docking state.
TemplateRegistry& Templates() { return CustomButtonTemplates(); }

// The tooltip part of a command's string (after the first line feed), or
// the whole string when it has none.
std::string TooltipPart(uint32_t command) {
  std::string resource = platform::LoadStringResource(command);
  size_t lf = resource.find('\n');
  return lf == std::string::npos ? resource : resource.substr(lf + 1);
}

}  // namespace

TemplateRegistry& CustomButtonTemplates() {
  static TemplateRegistry registry;
  return registry;
}

// A key registered again replaces its record but keeps its place in keys, so template indexes
// already handed out stay valid.
void RegisterCustomButtonTemplate(const CustomButtonRecord& record) {
  TemplateRegistry& registry = Templates();
  if (!registry.records.count(record.controlId)) registry.keys.push_back(record.controlId);
  registry.records[record.controlId] = record;
}

int FindCustomButtonTemplate(uint32_t key) {
  const auto& keys = Templates().keys;
  auto it = std::find(keys.begin(), keys.end(), key);
  return it == keys.end() ? -1 : int(it - keys.begin());
}

void ClearCustomButtonTemplates() {
  Templates().keys.clear();
  Templates().records.clear();
}

bool COXCoolToolBar::IsCustomizable(bool advanced) const {
  return advanced ? m_advancedCustomization : (m_style & kCcsAdjustable) != 0;
}

// The two kinds of customisation exclude each other, and both need a palette: with an empty
// m_palette the call switches both off. SetCustomizePalette therefore has to come first.
void COXCoolToolBar::SetCustomizable(bool customizable, bool advanced) {
  bool palette = !m_palette.empty();
  if (palette && customizable && !advanced) {
    m_style |= kCcsAdjustable;
    m_advancedCustomization = false;
    return;
  }
  m_style &= ~kCcsAdjustable;
  m_advancedCustomization = palette && customizable && advanced;
}

// An index of -1 clears the selection. The owner is told last, even when the same button is picked
// again, so its callback already sees the new index in GetCustomizedButton.
void COXCoolToolBar::SetCustomizedButton(int index) {
  if (index > GetButtonCount()) return;
  int old = m_customizedButton;
  m_customizedButton = index;
  if (old != index) RedrawButton(old);
  if (index >= 0 && index < GetButtonCount()) {
    if (m_buttons[size_t(index)].state & kTbStatePressed) m_buttons[size_t(index)].state &= uint8_t(~kTbStatePressed);
    else RedrawButton(index);
  }
  NotifyCustomize(kCustomizeSelectionChanged, 0);
}

intptr_t COXCoolToolBar::NotifyCustomize(uint32_t command, intptr_t parameter) {
  return m_notify ? m_notify(command, parameter) : 0;
}

std::string COXCoolToolBar::GetSavedButtonText(uint32_t command) const {
  auto it = m_savedTexts.find(command);
  return it == m_savedTexts.end() ? std::string() : it->second;
}

std::vector<COXCoolToolBar::MenuEntry> COXCoolToolBar::ShowCustomizeMenu(int index) const {
  std::vector<MenuEntry> menu;
  if (index < 0 || index >= GetButtonCount()) return menu;
  const TbButton& button = m_buttons[size_t(index)];
  // Custom buttons sit on separators too, so the style bit alone does not tell the two apart.
  auto plainSeparator = [&](int i) {
    return i >= 0 && i < GetButtonCount() && m_buttons[size_t(i)].IsSeparator() && !IsCustomButton(i);
  };
  menu.push_back({kCmdDeleteButton, kIdsBarDelete});
  menu.push_back({});
  menu.push_back({kCmdButtonProperties, kIdsBarOwnerCommand});
  if (!button.IsSeparator() && !IsCustomButton(index)) {
    menu.push_back({kCmdHideText, kIdsBarHideText, button.text.empty()});
    menu.push_back({kCmdShowText, kIdsBarShowText, !button.text.empty() && button.bitmap != -1});
  }
  menu.push_back({});
  menu.push_back({kCmdSeparatorBefore, kIdsBarSeparatorBefore, false, index == 0 || plainSeparator(index - 1)});
  menu.push_back({kCmdSeparatorAfter, kIdsBarSeparatorAfter, false,
                  index == GetButtonCount() - 1 || plainSeparator(index + 1)});
  return menu;
}

void COXCoolToolBar::OnCustomizeCommand(uint32_t command) {
  if (NotifyCustomize(command, 0) != 0) return;
  int index = m_customizedButton;
  // Checked after the owner's callback, which may itself have changed the buttons or the
  // selection.
  if (index < 0 || index >= GetButtonCount()) return;
  // This reference dies with an insertion or deletion in m_buttons, so the cases that call
  // DeleteButton or InsertButton do not touch it afterwards.
  TbButton& button = m_buttons[size_t(index)];
  TbButton separator;
  separator.bitmap = -1;
  separator.state = 0;
  separator.style = kTbStyleSep;
  switch (command) {
    case kCmdDeleteButton:
      DeleteButton(index);
      break;
    case kCmdHideText:
      if (!button.text.empty()) {
        m_savedTexts[button.command] = button.text;
        button.text.clear();
        RedrawToolBar(true, true);
      }
      break;
    case kCmdShowText:
      if (button.text.empty()) {
        std::string text = GetSavedButtonText(button.command);
        if (text.empty()) text = TooltipPart(button.command);
        if (!text.empty()) {
          button.text = text;
          RedrawToolBar(true, true);
        }
      }
      break;
    case kCmdSeparatorBefore:
      // InsertButton moves m_customizedButton up with the button, so the same button stays
      // selected.
      InsertButton(index, separator);
      break;
    case kCmdSeparatorAfter:
      InsertButton(index + 1, separator);
      break;
    default:
      break;
  }
}

// A negative hit test is read as the complement of an index: -4 gives ~(-4) = 3, taken only if a
// custom button stands at 3. Other negative answers clear the selection.
void COXCoolToolBar::OnCustomizeButtonDown(int hitTest) {
  if (!(m_customizeMode && m_advancedCustomization)) return;
  int index = -1;
  if (hitTest >= 0 && hitTest < GetButtonCount()) index = hitTest;
  else if (hitTest < 0 && IsCustomButton(~hitTest)) index = ~hitTest;
  SetCustomizedButton(index);
  if (index >= 0) m_buttons[size_t(index)].state &= uint8_t(~kTbStatePressed);
}

bool COXCoolToolBar::GetButtonInfo(int item, TbButton& button, std::string& text) const {
  if (item < 0 || item >= int(m_palette.size())) return false;
  button = TbButton{item, m_palette[size_t(item)], kTbStateEnabled, 0, ""};
  std::string resource = platform::LoadStringResource(m_palette[size_t(item)]);
  size_t lf = resource.find('\n');
  text = lf == std::string::npos ? "???" : resource.substr(lf + 1);
  return true;
}

intptr_t COXCoolToolBar::OnDropMessage(uint32_t message, void* block) {
  if (!m_advancedCustomization) return 0;
  auto* target = static_cast<DropTargetBlock*>(block);
  switch (message) {
    case kMsgDragEnter:
      m_dragging = true;
      [[fallthrough]];
    case kMsgDragOver:
      target->answer = kDropEffectNone;
      return 1;
    case kMsgDrop:
      m_dragging = false;
      target->answer = kDropEffectNone;
      return 1;
    case kMsgDragLeave:
      m_insertMark = -1;
      if (!m_dropPending) m_dragging = false;
      return 1;
    default:
      return 0;
  }
}

bool COXCoolToolBar::InsertButton(int index, const TbButton& button) {
  if (index < 0 || index > GetButtonCount()) {
    RedrawToolBar(true, true);
    return false;
  }
  m_buttons.insert(m_buttons.begin() + index, button);
  m_itemRects.insert(m_itemRects.begin() + index, Rect{});
  if (m_customizedButton >= index) ++m_customizedButton;
  if (m_dragIndex >= index) ++m_dragIndex;
  // The keys move into a fresh map, since raising them in place could overwrite a neighbour not
  // moved yet. Inserting at 3 turns custom buttons at 2 and 4 into 2 and 5.
  std::map<int, CustomButtonRecord> moved;
  for (auto& [at, record] : m_customButtons) moved[at >= index ? at + 1 : at] = std::move(record);
  m_customButtons = std::move(moved);
  RedrawToolBar(true, true);
  return true;
}

bool COXCoolToolBar::DeleteButton(int index) {
  if (index < 0 || index >= GetButtonCount()) {
    RedrawToolBar(true, true);
    return false;
  }
  int count = GetButtonCount();
  m_buttons.erase(m_buttons.begin() + index);
  m_itemRects.erase(m_itemRects.begin() + index);
  // The record at index has to go before the shift below; otherwise the one at index + 1 would
  // land on the same key.
  if (auto it = m_customButtons.find(index); it != m_customButtons.end()) {
    if (it->second.object) it->second.object->Release();
    m_customButtons.erase(it);
  }
  std::map<int, CustomButtonRecord> moved;
  for (auto& [at, record] : m_customButtons) moved[at > index ? at - 1 : at] = std::move(record);
  m_customButtons = std::move(moved);
  for (int* tracked : {&m_customizedButton, &m_dragIndex}) {
    if (*tracked == index) *tracked = -1;
    else if (*tracked > index) --*tracked;
  }
  auto plainSeparator = [&](int i) {
    return i >= 0 && i < GetButtonCount() && m_buttons[size_t(i)].IsSeparator() && !IsCustomButton(i);
  };
  // The flag is put back to its former value rather than cleared, because this method calls itself
  // and LoadBarState calls it with the flag already set.
  bool internal = m_internalChange;
  m_internalChange = true;
  // A deletion at an end takes along a plain separator left there. In A, separator, B, deleting
  // index 2 leaves the separator last, so index 1 goes too and only A remains.
  if (index == count - 1 && plainSeparator(GetButtonCount() - 1)) DeleteButton(GetButtonCount() - 1);
  if (index == 0 && plainSeparator(0)) DeleteButton(0);
  m_internalChange = internal;
  RedrawToolBar(true, true);
  return true;
}

// The target is the final index, counted after the button is taken out: moving 1 to 3 in A B C D
// gives A C D B. A custom button at 3 then moves to 2, and the windows in that range are placed
// again.
bool COXCoolToolBar::MoveButton(int from, int to) {
  if (from < 0 || from >= GetButtonCount() || to < 0 || to >= GetButtonCount()) return false;
  if (from == to) return true;
  TbButton button = m_buttons[size_t(from)];
  m_buttons.erase(m_buttons.begin() + from);
  m_buttons.insert(m_buttons.begin() + to, button);
  std::map<int, CustomButtonRecord> moved;
  for (auto& [at, record] : m_customButtons) {
    int now = at;
    if (at == from) now = to;
    else if (from < to && at > from && at <= to) now = at - 1;
    else if (from > to && at >= to && at < from) now = at + 1;
    moved[now] = std::move(record);
  }
  m_customButtons = std::move(moved);
  PositionCustomButtons(std::min(from, to), std::max(from, to));
  return true;
}

// The first bar gets the prototype's own object, whose window is created here; once that window
// exists, further bars get a copy. On a false answer the record may already be overwritten, so the
// caller must drop it.
bool COXCoolToolBar::CreateCustomButton(int templateIndex, CustomButtonRecord& record, uint32_t windowStyle,
                                        uint32_t value, const std::string& className, const std::string& title) {
  TemplateRegistry& registry = Templates();
  if (templateIndex < 0 || templateIndex >= int(registry.keys.size())) return false;
  CustomButtonRecord& prototype = registry.records[registry.keys[size_t(templateIndex)]];
  if (!prototype.object) return false;
  if (prototype.object->Window().exists) {
    record = prototype;
    record.object = prototype.object->CopyForBar();
    return record.object != nullptr;
  }
  if (!prototype.object->Create(prototype.controlId, windowStyle, value, className, title)) return false;
  record = prototype;
  return true;
}

bool COXCoolToolBar::InsertCustomButton(int index, int templateIndex, uint32_t windowStyle, uint32_t value,
                                        const std::string& className, const std::string& title) {
  if (index < 0 || index > GetButtonCount() || templateIndex < 0 || templateIndex >= int(Templates().keys.size()))
    return false;
  TbButton separator;
  separator.bitmap = -1;
  separator.style = kTbStyleSep;
  separator.state = 0;
  m_internalChange = true;
  bool inserted = InsertButton(index, separator);
  m_internalChange = false;
  if (!inserted) return false;
  CustomButtonRecord record;
  if (!CreateCustomButton(templateIndex, record, windowStyle, value, className, title)) {
    m_internalChange = true;
    DeleteButton(index);
    m_internalChange = false;
    return false;
  }
  // Stored only now, because InsertButton shifts existing keys from index upwards and so leaves
  // this one free.
  m_customButtons[index] = record;
  RedrawToolBar(true, true);
  return true;
}

int COXCoolToolBar::FindCustomButtonIndex(uint32_t controlId) const {
  for (const auto& [index, record] : m_customButtons)
    if (record.object && record.object->Window().controlId == controlId) return index;
  return -1;
}

void COXCoolToolBar::PositionCustomButtons(int first, int last) {
  if (last == -1) last = GetButtonCount() - 1;
  std::vector<int> indexes;
  for (const auto& [index, record] : m_customButtons)
    if (index >= first && index <= last) indexes.push_back(index);
  for (int index : indexes) PositionCustomButton(index);
}

bool COXCoolToolBar::PositionCustomButton(int index) {
  auto it = m_customButtons.find(index);
  if (it == m_customButtons.end() || index >= GetButtonCount()) return false;
  CustomButtonRecord& record = it->second;
  if (!record.object) return false;
  CustomWindow& window = record.object->Window();
  // Visibility 3 means docked on either axis: a floating bar gives bit 4, 3 & 4 is 0, and the
  // window is hidden.
  uint32_t bit = m_floating ? 4 : ((m_barStyle & (kCbrsAlignTop | kCbrsAlignBottom)) ? 2 : 1);
  bool shown = record.visibility == 7 || (record.visibility & bit);
  TbButton& button = m_buttons[size_t(index)];
  if (shown) {
    // A separator takes its width from bitmap, so that is set before the item rectangle is read.
    if (!(button.IsSeparator() && button.bitmap == record.width))
      SetButtonInfo(index, window.controlId, kTbStyleSep, record.width);
    Rect rect = GetItemRect(index);
    rect.left += 2;
    rect.right -= 2;
    // A window lower than the item is centred: height 16 in an item of 22 moves the top down by 3.
    // A taller one keeps its top and reaches below the item.
    if (record.height > 0) {
      if (record.height < rect.Height()) rect.top += (rect.Height() - record.height) / 2;
      rect.bottom = rect.top + record.height;
    }
    window.rect = rect;
    window.visible = true;
  } else {
    if (button.IsSeparator() || button.command != window.controlId) {
      SetButtonInfo(index, window.controlId, kTbStyleSep, record.hiddenWidth);
      button.style |= kTbStyleAutoSize;
    }
    window.visible = false;
  }
  return true;
}

}  // namespace toolkit
