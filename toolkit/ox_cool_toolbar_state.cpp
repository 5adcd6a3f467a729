// toolkit/ox_cool_toolbar_state.cpp - the cool toolbar's look and buttons
// kept in the application profile.
#include "platform/string_resources.h"
#include "toolkit/app_profile.h"
#include "toolkit/archive.h"
#include "toolkit/menu_model.h"
#include "toolkit/ox_cool_toolbar.h"
#include "toolkit/ox_cool_toolbar_internal.h"

namespace toolkit {

namespace {

// Writes a bar's look and buttons to the application profile and rebuilds the bar from them. A
// customisable bar stores its button details with texts, the positions of its custom buttons and
// the control's own list. Loading applies them in dependent order: custom buttons are taken off,
// the list is restored, texts are filled in and the custom buttons go back. The custom-button
// templates are shared by the process, and the two flags let them be written once and read once.
// The look goes to a section of its own, and only on request.
bool g_templatesWritten = false;
bool g_templatesRead = false;

const char kTemplatesValue[] = "Toolbars_CustomButtonsSettings";
const char kTemplatesSizeValue[] = "Toolbars_CustomButtonsSettings_Size";

void WriteSized(CAppProfile& profile, const std::string& section, const std::string& value,
                const std::vector<uint8_t>& data) {
  WriteSizedBinary(profile, section, value, value + "_Size", data);
}

bool ReadSized(CAppProfile& profile, const std::string& section, const std::string& value, std::vector<uint8_t>& out) {
  return ReadSizedBinary(profile, section, value, value + "_Size", out);
}

// One entry of the _ButtonsSettings value. A text is kept even for a button that shows none;
// textShown, 0 or 1, tells whether it goes on the button or into m_savedTexts.
struct ButtonRecord {
  uint32_t command = 0;
  int32_t bitmap = 0;
  uint8_t style = 0;
  uint32_t textShown = 0;
  std::string text;
};

// The whole archive, or false for a damaged one (then nothing is applied).
bool ReadButtonRecords(const std::vector<uint8_t>& data, std::vector<ButtonRecord>& records) {
  CArchiveReader in(data);
  uint32_t count = 0;
  // Each record takes at least 14 bytes.
  if (!in.Read32(count) || count > in.Remaining() / 14) return false;
  // The bound above keeps a damaged count from asking for a huge vector: 28 bytes left allow 2
  // records at most. The fixed fields take 4 + 4 + 1 + 4 bytes, and the string at least one more.
  records.resize(count);
  for (ButtonRecord& r : records) {
    uint32_t bitmap = 0;
    if (!in.Read32(r.command) || !in.Read32(bitmap) || !in.Read8(r.style) || !in.Read32(r.textShown) ||
        !in.ReadString(r.text))
      return false;
    if (r.textShown > 1) return false;
    r.bitmap = int32_t(bitmap);
  }
  return in.AtEnd();
}

// Each entry is two 32-bit numbers, so the size must match exactly: 2 entries need 16 bytes after
// the count. The output may hold some entries when the answer is false, so use it only after true.
bool ReadPositions(const std::vector<uint8_t>& data, std::vector<std::pair<int, uint32_t>>& positions) {
  CArchiveReader in(data);
  uint32_t count = 0;
  if (!in.Read32(count) || in.Remaining() != size_t(count) * 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0, id = 0;
    if (!in.Read32(index) || !in.Read32(id)) return false;
    if (index > 0x7FFFFFFF) return false;
    positions.emplace_back(int(index), id);
  }
  return true;
}

}  // namespace

void ResetCustomButtonTemplateFlagsForTest() {
  g_templatesWritten = false;
  g_templatesRead = false;
}

std::vector<uint8_t> COXCoolToolBar::SaveControlState() const {
  // Decision: the control's own state is its button list: a count, then
  // per button the command, image, state and style.
  CArchiveWriter out;
  out.Write32(uint32_t(m_buttons.size()));
  for (const TbButton& b : m_buttons) {
    out.Write32(b.command);
    out.Write32(uint32_t(b.bitmap));
    out.Write8(b.state);
    out.Write8(b.style);
  }
  return out.Bytes();
}

bool COXCoolToolBar::RestoreControlState(const std::vector<uint8_t>& state) {
  CArchiveReader in(state);
  uint32_t count = 0;
  // A button takes 4 + 4 + 1 + 1 bytes, so a count of 3 needs exactly 30. The bar is not changed
  // before SetButtons, so damaged data leaves it as it was.
  if (!in.Read32(count) || in.Remaining() != size_t(count) * 10) return false;
  std::vector<TbButton> old = m_buttons;
  // Each old button can be used once, so two buttons with the same command come back as two. A
  // stored command the bar does not have is dropped, and so is a bar button that was not stored.
  std::vector<bool> used(old.size(), false);
  std::vector<TbButton> restored;
  for (uint32_t i = 0; i < count; ++i) {
    TbButton b;
    uint32_t bitmap = 0;
    if (!in.Read32(b.command) || !in.Read32(bitmap) || !in.Read8(b.state) || !in.Read8(b.style)) return false;
    b.bitmap = int(bitmap);
    // A plain separator has no command to be found by and is rebuilt from the stored data alone.
    if (b.IsSeparator() && b.command == 0) {
      restored.push_back(b);
      continue;
    }
    // A button comes back from the bar's own set, found by its command.
    for (size_t j = 0; j < old.size(); ++j) {
      if (!used[j] && old[j].command == b.command) {
        used[j] = true;
        // Starting from the old button keeps its text, which this format does not hold.
        TbButton kept = old[j];
        kept.state = b.state;
        kept.style = b.style;
        kept.bitmap = b.bitmap;
        restored.push_back(kept);
        break;
      }
    }
  }
  SetButtons(std::move(restored));
  return true;
}

bool COXCoolToolBar::SaveBarState(CAppProfile& profile, const std::string& profileName, const std::string& barName,
                                  bool properties) {
  // With profile name Main and bar name Std, the look goes to section Main_Std, while the button
  // data goes to section Main under Std, Std_ButtonsSettings and Std_CustomButtonsPositions.
  std::string section = profileName + "_" + barName;
  if (IsCustomizable(true) || IsCustomizable(false)) {
    if (!profile.CanOpenAppKey()) return false;
    CArchiveWriter buttons;
    buttons.Write32(uint32_t(m_buttons.size()));
    for (const TbButton& b : m_buttons) {
      buttons.Write32(b.command);
      buttons.Write32(uint32_t(b.bitmap));
      buttons.Write8(b.style);
      bool shown = !b.text.empty();
      buttons.Write32(shown ? 1 : 0);
      // A hidden text is stored too, so that it can be shown again after a reload.
      buttons.WriteString(shown ? b.text : GetSavedButtonText(b.command));
    }
    WriteSized(profile, profileName, barName + "_ButtonsSettings", buttons.Bytes());
    CArchiveWriter positions;
    positions.Write32(uint32_t(m_customButtons.size()));
    for (const auto& [index, record] : m_customButtons) {
      positions.Write32(uint32_t(index));
      // The live window's id is preferred, since LoadBarState looks up the kept objects by it.
      positions.Write32(record.object ? record.object->Window().controlId : record.controlId);
    }
    WriteSized(profile, profileName, barName + "_CustomButtonsPositions", positions.Bytes());
    profile.WriteProfileBinary(profileName, barName, SaveControlState());
  }
  // The first bar to get here writes the templates for the whole process; changes made to them
  // after that are not written by later saves.
  if (!g_templatesWritten) {
    TemplateRegistry& registry = CustomButtonTemplates();
    CArchiveWriter templates;
    templates.Write32(uint32_t(registry.records.size()));
    // In the order the template map iterates.
    CHashedKeySet order;
    for (uint32_t key : registry.keys) order.Add(key);
    for (uint32_t key : order.Keys()) {
      const CustomButtonRecord& record = registry.records[key];
      templates.Write32(key);
      templates.Write32(uint32_t(record.width));
      templates.Write32(uint32_t(record.height));
      templates.Write32(record.visibility);
      templates.Write32(uint32_t(record.hiddenWidth));
      // The object writes its data without a length, so LoadData has to read back exactly what
      // SaveData wrote, or the next key is misread.
      if (record.object) record.object->SaveData(templates);
    }
    WriteSized(profile, profileName, kTemplatesValue, templates.Bytes());
    g_templatesWritten = true;
  }
  if (properties) {
    profile.WriteProfileInt(section, "Cool", m_cool ? 1 : 0);
    profile.WriteProfileInt(section, "Gripper", m_gripper ? 1 : 0);
    profile.WriteProfileInt(section, "Separator", m_separator ? 1 : 0);
    profile.WriteProfileInt(section, "Flat", (m_style & kTbStyleFlat) ? 1 : 0);
    profile.WriteProfileInt(section, "List", (m_style & kTbStyleList) ? 1 : 0);
    profile.WriteProfileInt(section, "DropDownArrow", IsDropDownArrow() ? 1 : 0);
    profile.WriteProfileInt(section, "Indent", m_indent);
    profile.WriteProfileInt(section, "DefaultTextColor", int(m_defaultTextColor));
    profile.WriteProfileInt(section, "HotTextColor", int(m_hotTextColor));
    profile.WriteProfileInt(section, "TextType", m_textType);
    profile.WriteProfileInt(section, "TextRows", m_textRows);
    profile.WriteProfileInt(section, "MinButtonsWidth", m_minButtonWidth);
    profile.WriteProfileInt(section, "MaxButtonsWidth", m_maxButtonWidth);
    profile.WriteProfileInt(section, "Customizable", IsCustomizable(true) ? 1 : 0);
  }
  return true;
}

bool COXCoolToolBar::LoadBarState(CAppProfile& profile, const std::string& profileName, const std::string& barName,
                                  bool properties) {
  std::string section = profileName + "_" + barName;
  bool layoutChanged = false;
  if (properties) {
    // An answer of -1 stands for a missing value and leaves the bar's setting alone. A stored
    // width of -1 reads the same way.
    auto read = [&](const char* name) { return profile.GetProfileInt(section, name, -1); };
    int value;
    // Switches customisation on only when a palette is already set. It comes before the test
    // further down that decides whether the buttons are loaded.
    if ((value = read("Customizable")) != -1) SetCustomizable(value != 0, true);
    if ((value = read("Cool")) != -1) m_cool = value != 0;
    if ((value = read("Gripper")) != -1) m_gripper = value != 0;
    if ((value = read("Separator")) != -1) m_separator = value != 0;
    if ((value = read("Flat")) != -1) ModifyStyle(value ? 0 : kTbStyleFlat, value ? kTbStyleFlat : 0);
    if ((value = read("List")) != -1) {
      ModifyStyle(value ? 0 : kTbStyleList, value ? kTbStyleList : 0);
      layoutChanged = true;
    }
    if ((value = read("DropDownArrow")) != -1) SetDropDownArrow(value != 0);
    if ((value = read("Indent")) != -1) SetIndent(value);
    if ((value = read("DefaultTextColor")) != -1) m_defaultTextColor = ColorRef(value);
    if ((value = read("HotTextColor")) != -1) m_hotTextColor = ColorRef(value);
    if ((value = read("TextType")) != -1 && value != m_textType) {
      if (value == 3) SetButtonsTextType(0, 0xFFFF, 4);
      SetButtonsTextType(0, 0xFFFF, value);
      layoutChanged = true;
    }
    if ((value = read("TextRows")) != -1 && value != m_textRows) {
      SetMaxTextRows(value);
      layoutChanged = true;
    }
    // A width the control refuses is not taken into the bar's fields.
    if ((value = read("MinButtonsWidth")) != -1 && value != m_minButtonWidth) SetButtonWidth(value, m_maxButtonWidth);
    if ((value = read("MaxButtonsWidth")) != -1 && value != m_maxButtonWidth) {
      SetButtonWidth(m_minButtonWidth, value);
      layoutChanged = true;
    }
  }
  if (!g_templatesRead) {
    std::vector<uint8_t> data;
    if (ReadSized(profile, profileName, kTemplatesValue, data)) {
      TemplateRegistry& registry = CustomButtonTemplates();
      CArchiveReader in(data);
      uint32_t count = 0;
      if (in.Read32(count)) {
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t key = 0, width = 0, height = 0, visibility = 0, hiddenWidth = 0;
          if (!in.Read32(key)) break;
          auto it = registry.records.find(key);
          // Decision: the object data has no length of its own, so an entry
          // whose template is not registered ends the reading; the entries
          // read before it stay.
          if (it == registry.records.end()) break;
          if (!in.Read32(width) || !in.Read32(height) || !in.Read32(visibility) || !in.Read32(hiddenWidth)) break;
          // The sizes are changed in a copy that is stored only after LoadData succeeds, so a
          // failure keeps the template's old ones.
          CustomButtonRecord record = it->second;
          record.width = int32_t(width);
          record.height = int32_t(height);
          record.visibility = visibility;
          record.hiddenWidth = int32_t(hiddenWidth);
          if (record.object && !record.object->LoadData(in)) break;
          it->second = record;
        }
      }
    }
    // Set even when nothing was read, so there is one attempt per process; the templates must be
    // registered before the first bar is loaded.
    g_templatesRead = true;
  }
  if (IsCustomizable(true) || IsCustomizable(false)) {
    if (!profile.CanOpenAppKey()) return false;
    std::vector<uint8_t> positionData;
    std::vector<std::pair<int, uint32_t>> positions;
    bool havePositions = ReadSized(profile, profileName, barName + "_CustomButtonsPositions", positionData) &&
                         ReadPositions(positionData, positions);
    // Holds the custom buttons taken off below, by control id, so that their objects and windows
    // can be put back rather than created anew.
    std::map<uint32_t, CustomButtonRecord> scratch;
    if (profile.GetProfileInt(profileName, barName + "_CustomButtonsPositions_Size", -1) > 0 && havePositions) {
      // Runs from the top down, because each deletion shifts the indexes above it.
      for (int index = GetButtonCount() - 1; index >= 0; --index) {
        auto it = m_customButtons.find(index);
        if (it == m_customButtons.end()) continue;
        CustomButtonRecord record = it->second;
        uint32_t id = record.object ? record.object->Window().controlId : record.controlId;
        // DeleteButton calls Release on the object, so one that goes with its button is not kept
        // and is made again from its template.
        if (record.object && record.object->IsReleasedWithButton()) record.object = nullptr;
        scratch[id] = record;
        m_internalChange = true;
        DeleteButton(index);
        m_internalChange = false;
      }
    }
    m_internalChange = true;
    std::vector<uint8_t> controlState;
    if (profile.GetProfileBinary(profileName, barName, controlState)) RestoreControlState(controlState);
    std::vector<uint8_t> buttonData;
    std::vector<ButtonRecord> records;
    if (ReadSized(profile, profileName, barName + "_ButtonsSettings", buttonData) &&
        ReadButtonRecords(buttonData, records)) {
      for (const ButtonRecord& r : records) {
        if (r.style & kTbStyleSep) continue;
        int index = CommandToIndex(r.command);
        if (index < 0) continue;
        SetButtonInfo(index, r.command, r.style, r.bitmap);
        if (r.textShown == 1) SetButtonText(index, r.text);
        else if (!r.text.empty()) m_savedTexts[r.command] = r.text;
      }
    }
    if (havePositions) {
      // The positions were written from an ordered map, so they rise: inserting at 2 before 5
      // leaves each button at its final index.
      for (const auto& [index, id] : positions) {
        auto kept = scratch.find(id);
        if (kept != scratch.end() && kept->second.object && kept->second.object->Window().exists) {
          TbButton separator;
          separator.bitmap = -1;
          separator.style = kTbStyleSep;
          separator.state = 0;
          if (InsertButton(index, separator)) m_customButtons[index] = kept->second;
        } else {
          int templateIndex = FindCustomButtonTemplate(id);
          if (templateIndex >= 0) {
            m_internalChange = false;
            InsertCustomButton(index, templateIndex, 0x40000000 | 0x10000000, 0, "", "");
            // InsertCustomButton leaves the flag false, so it is set again for the rest of the
            // loading.
            m_internalChange = true;
          }
        }
      }
    }
    SetButtonsTextType(0, 0xFFFF, m_textType);
  }
  m_internalChange = false;
  if (layoutChanged) {
    // Without text rows the button is the image plus a margin: an image of 16 by 15 gives a button
    // of 24 by 21.
    if (m_textRows == 0) SetSizes(Size{m_imageSize.cx + 8, m_imageSize.cy + 6}, m_imageSize);
    RedrawToolBar(true, false);
  } else {
    PositionCustomButtons(0, -1);
  }
  return true;
}

}  // namespace toolkit
