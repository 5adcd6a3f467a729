/*
 * Checks the toolbar class from the outside: each test builds a bar from plain button values,
 * drives it through its calls and compares sizes, texts, states or saved bytes with hand-worked
 * numbers. Most bars start in MakeBar, which fixes the library version before the bar is created,
 * since the style and look depend on it. The library version, the custom button templates and the
 * registry path are shared by the whole process, so tests set or clear them before use. The tests
 * of saved state run under a fixture that sends registry access to a file in a test folder, and
 * they read the stored values back raw as well as through a second bar.
 */
#include "toolkit/ox_cool_toolbar.h"

#include <gtest/gtest.h>

#include "platform/test_folder.h"
#include "platform/registry.h"
#include "platform/string_resources.h"
#include "toolkit/app_profile.h"
#include "toolkit/archive.h"
#include "toolkit/recording_canvas.h"

namespace toolkit {
namespace {

// The values are part of what is checked: 40001 is 0x9C41, so it appears low byte first as 0x41,
// 0x9C in the record bytes further down. Changing a number here means changing those byte lists
// too.
enum : uint32_t { kToolbarNew = 40001, kToolbarOpen = 40002, kToolbarSave = 40003, kToolbarNoText = 40004 };

// A newline splits a string into a long part and a short tooltip part. The two gaps are needed by
// the tests: the Save string has no newline, so it has no short part, and kToolbarNoText has no
// entry at all.
const platform::StringResource kCommandTexts[] = {
    {kToolbarNew, "Make a new file\nNew"},
    {kToolbarOpen, "Open a file\nOpen"},
    {kToolbarSave, "Save"},
};
// No test hands this table to a bar, yet they expect its strings to be found, so the object has to
// stay at namespace scope and live as long as the tests run.
const platform::StringTable kCommandTable(kCommandTexts);

TbButton Plain(uint32_t command, int image) { return TbButton{image, command, kTbStateEnabled, kTbStyleButton, ""}; }
// A separator has no image, so its first field carries its width in pixels instead; the size,
// layout and byte tests rely on that. Command 0 marks it as an ordinary separator, as opposed to
// one that holds a custom button's place.
TbButton Separator(int width = 8) { return TbButton{width, 0, kTbStateEnabled, kTbStyleSep, ""}; }

// A flat bar of current look with 23-pixel buttons.
void MakeBar(COXCoolToolBar& bar, std::vector<TbButton> buttons) {
  // The order matters: set the version, drop the remembered probe result, then create the bar.
  // Without the reset a version probed by an earlier test would still count, and Create would
  // choose its styles from that. 0x50051 holds 5 in the upper 16 bits and 0x51, or 81, in the
  // lower. Calling this again on the same bar starts it over with the new buttons.
  SetCommonControlsVersion(0x50051);
  ResetComCtlVersionForTest();
  bar.Create(false, 0, 59392);
  bar.SetButtons(std::move(buttons));
}

// The wrap bit sits on the last item of a row, so the result lists where rows end. The final row
// has no mark, which makes the list one shorter than the number of rows.
std::vector<int> WrapPoints(const std::vector<TbButton>& buttons) {
  std::vector<int> out;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].state & kTbStateWrap) out.push_back(int(i));
  return out;
}

TEST(CoolToolBarTest, WrapsAtTheLastSeparatorOfTheRowElseTheLastButton) {
  struct Case {
    const char* name;
    std::vector<TbButton> buttons;
    int width;
    int rows;
    std::vector<int> wraps;
  };
  TbButton custom = Separator(60);
  custom.command = 900;  // a custom button's separator carries its control id
  // Buttons are 23 wide and separators 8. In the second case 23+23+8+23 is 77, more than 70, so
  // the row ends at the separator, index 2. In the third only two buttons (46) fit in 50, so it
  // ends after index 1. In the fourth 23+60 fits in 90 but the next 23 makes 106; the custom
  // button's separator may not end the row, so the break moves back to index 0 and the second row
  // holds 60+23.
  const Case cases[] = {
      {"everything fits", {Plain(1, 0), Separator(), Plain(2, 1)}, 100, 1, {}},
      {"wraps at the separator", {Plain(1, 0), Plain(2, 1), Separator(), Plain(3, 2), Plain(4, 3)}, 70, 2, {2}},
      {"no separator: after the last button that fits", {Plain(1, 0), Plain(2, 1), Plain(3, 2)}, 50, 2, {1}},
      {"never at a custom button", {Plain(1, 0), custom, Plain(2, 1)}, 90, 2, {0}},
      {"one per row", {Plain(1, 0), Plain(2, 1), Plain(3, 2)}, 23, 3, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COXCoolToolBar bar;
    MakeBar(bar, {});
    // WrapToolBar writes the wrap bits into the vector it is given, so it gets a copy; the case
    // itself is const.
    std::vector<TbButton> buttons = c.buttons;
    EXPECT_EQ(bar.WrapToolBar(buttons, c.width), c.rows);
    EXPECT_EQ(WrapPoints(buttons), c.wraps);
  }
}

TEST(CoolToolBarTest, SizeCountsSeparatorsDropDownsAndTheIndent) {
  COXCoolToolBar bar;
  TbButton drop = Plain(2, 1);
  drop.style = kTbStyleDropDown;
  TbButton hidden = Plain(3, 2);
  hidden.state |= kTbStateHidden;
  MakeBar(bar, {Plain(1, 0), Separator(6), drop, hidden});
  bar.SetDropDownArrowWidth(11);
  // The hidden button adds nothing, and the arrow widens only the drop-down button: 23+6+23+11 is
  // 63.
  EXPECT_EQ(bar.CalcSize({Plain(1, 0), Separator(6), drop, hidden}), (Size{23 + 6 + 23 + 11, 22}));
  bar.SetIndent(5);
  Size wrapped = bar.CalcLayout(30);
  // At a width of 30 the row breaks at the separator. The width reported is that of the widest
  // row, here the drop-down button with its arrow, plus the indent: 39, which is more than the 30
  // asked for, because a single button cannot be split.
  EXPECT_EQ(wrapped.cx, 23 + 11 + 5);
  EXPECT_EQ(wrapped.cy, 22 + 6 + 22) << "a wrapped separator adds its height below the row";
  // The first argument lists style bits to remove, the second bits to add. With the flat bit gone
  // the separator of 6 counts as 4 when wrapped.
  bar.ModifyStyle(kTbStyleFlat, 0);
  EXPECT_EQ(bar.CalcLayout(30).cy, 22 + 4 + 22) << "two thirds of it on a bar that is not flat";
}

TEST(CoolToolBarTest, TextKindsLabelTheButtons) {
  struct Case {
    int type;
    int storedAs;
    const char* newText;
    const char* saveText;
    const char* noText;
  };
  // Type 0 takes the part of the command's string before the newline, 1 the part after it, 2 the
  // menu text up to the tab, 3 leaves the text as it is, and 4 clears it. A type out of range,
  // such as 7, is stored as 4 and acts like it.
  const Case cases[] = {
      {0, 0, "Make a new file", "Save", ""},
      {1, 1, "New", "", ""},
      {2, 2, "&New", "", ""},
      {3, 3, "owner", "owner", "owner"},
      {4, 4, "", "", ""},
      {7, 4, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    COXCoolToolBar bar;
    MakeBar(bar, {Plain(kToolbarNew, 0), Separator(), Plain(kToolbarSave, 1), Plain(kToolbarNoText, 2)});
    // Every real button starts with a text of its own, so that type 3 can be seen to keep it and
    // the other types to replace or clear it.
    for (int i : {0, 2, 3}) bar.SetButtonText(i, "owner");
    bar.SetMenuTextLookup([](uint32_t id) { return id == kToolbarNew ? std::string("&New\tCtrl+N") : std::string(); });
    // The range ends far beyond the four buttons, so the call has to stop at the last one that
    // exists.
    bar.SetButtonsTextType(0, 0xFFFF, c.type);
    EXPECT_EQ(bar.GetTextType(), c.storedAs);
    EXPECT_EQ(bar.Button(0).text, c.newText);
    EXPECT_EQ(bar.Button(2).text, c.saveText);
    EXPECT_EQ(bar.Button(3).text, c.noText) << "a command without a string";
    EXPECT_EQ(bar.Button(1).text, "") << "separators keep no text";
  }
}

TEST(CoolToolBarTest, OldLibraryLookAndTheVersionProbe) {
  uint32_t major = 0, minor = 0;
  // Version 0 makes the probe fail, giving the general failure code 0x80004005. A null output
  // pointer is reported differently, as the invalid argument code 0x80070057.
  SetCommonControlsVersion(0);
  EXPECT_EQ(GetComCtlVersion(&major, &minor), long(0x80004005));
  EXPECT_EQ(GetComCtlVersion(nullptr, &minor), long(0x80070057));
  ResetComCtlVersionForTest();
  EXPECT_EQ(ComCtlVersion(), kComCtl400) << "a failed probe counts as 4.0";
  COXCoolToolBar old;
  old.Create(false, 0x50000000, 1);
  EXPECT_EQ(old.GetStyle(), 0x50000000u | kTbStyleFlat);
  old.SetDropDownArrow(true);
  EXPECT_TRUE(old.IsDropDownArrow()) << "only a flag on the old library";
  // 0x40047 is 4.71, which is enough for the newer look: the bar also gets the clip-children and
  // transparent styles and shows drop-down arrows without being told to. Inside an MDI child the
  // transparent style is left out.
  SetCommonControlsVersion(0x40047);
  ResetComCtlVersionForTest();
  COXCoolToolBar current, inMdiChild;
  current.Create(false, 0x50000000, 1);
  inMdiChild.Create(true, 0x50000000, 1);
  EXPECT_EQ(current.GetStyle(), 0x50000000u | kWsClipChildren | kTbStyleFlat | kTbStyleTransparent);
  EXPECT_EQ(inMdiChild.GetStyle() & kTbStyleTransparent, 0u);
  EXPECT_TRUE(current.IsDropDownArrow());
  // The two calls differ in width and mask colour but share the id 256. The id alone is the key,
  // so whichever call runs first decides the list and the other's arguments have no effect.
  EXPECT_EQ(current.LoadImageList(256, 20, 0xC0C0C0), current.LoadImageList(256, 16, 0)) << "cached by id";
}

TEST(CoolToolBarTest, TextColoursOfCustomDraw) {
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0)});
  // The second argument says whether the button is hot. While no colour has been set the system
  // button text colour is used, and the hot and normal colours are then overridden independently
  // of each other.
  EXPECT_EQ(bar.ButtonTextColor(0, true), SysColor(kColorBtnText));
  bar.m_hotTextColor = Rgb(0, 0, 255);
  EXPECT_EQ(bar.ButtonTextColor(0, true), Rgb(0, 0, 255));
  EXPECT_EQ(bar.ButtonTextColor(0, false), SysColor(kColorBtnText));
  bar.m_defaultTextColor = Rgb(0, 128, 0);
  EXPECT_EQ(bar.ButtonTextColor(0, false), Rgb(0, 128, 0));
}

// --- customisation ---

TEST(CoolToolBarCustomizeTest, DeletingLeavesNoSeparatorAtEitherEnd) {
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0), Separator(), Plain(kToolbarOpen, 1)});
  // Removing the last button leaves New and a separator; the separator would then divide nothing,
  // so it is removed in the same call and one button remains.
  ASSERT_TRUE(bar.DeleteButton(2));
  EXPECT_EQ(bar.GetButtonCount(), 1) << "the trailing separator went too";
  MakeBar(bar, {Plain(kToolbarNew, 0), Separator(), Plain(kToolbarOpen, 1)});
  ASSERT_TRUE(bar.DeleteButton(0));
  ASSERT_EQ(bar.GetButtonCount(), 1);
  EXPECT_EQ(bar.Button(0).command, kToolbarOpen);
  EXPECT_FALSE(bar.DeleteButton(5));
}

TEST(CoolToolBarCustomizeTest, SelectionFollowsInsertsAndOwnerCanTakeOver) {
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0), Plain(kToolbarOpen, 1), Plain(kToolbarSave, 2)});
  bar.SetCustomizePalette({kToolbarNew, kToolbarOpen, kToolbarSave});
  bar.SetCustomizable(true, true);
  ASSERT_TRUE(bar.IsCustomizable(true));
  bar.SetCustomizeMode(true);
  std::vector<uint32_t> heard;
  // The handler captures this by reference, so assigning it later changes the reply of the handler
  // already installed. A reply of 0 lets the bar carry on, while 1 means the owner has dealt with
  // the command.
  intptr_t answer = 0;
  bar.SetNotify([&](uint32_t command, intptr_t) {
    heard.push_back(command);
    return answer;
  });
  bar.OnCustomizeButtonDown(1);
  EXPECT_EQ(bar.GetCustomizedButton(), 1);
  EXPECT_EQ(heard, std::vector<uint32_t>{kCustomizeSelectionChanged});
  // The separator goes in at index 1 and pushes Open to 2, so the stored selection must move with
  // it. Otherwise the delete command further down would act on the new separator.
  bar.OnCustomizeCommand(kCmdSeparatorBefore);
  EXPECT_EQ(bar.GetCustomizedButton(), 2) << "the same button stays selected";
  EXPECT_TRUE(bar.Button(1).IsSeparator());
  answer = 1;
  bar.OnCustomizeCommand(kCmdDeleteButton);
  EXPECT_EQ(bar.GetButtonCount(), 4) << "the owner took the step over";
  answer = 0;
  bar.OnCustomizeCommand(kCmdDeleteButton);
  // Open is gone while the separator stays, because it still stands between New and Save. With the
  // selected button deleted, the selection is reset to -1.
  EXPECT_EQ(bar.GetButtonCount(), 3);
  EXPECT_EQ(bar.GetCustomizedButton(), -1);
}

TEST(CoolToolBarCustomizeTest, HiddenTextIsKeptAndShownAgain) {
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0), Plain(kToolbarOpen, 1)});
  bar.SetButtonText(0, "Mine");
  bar.SetCustomizedButton(0);
  // Hiding empties the button's text but first stores it under the command id, which is where
  // showing it again finds it.
  bar.OnCustomizeCommand(kCmdHideText);
  EXPECT_EQ(bar.Button(0).text, "");
  EXPECT_EQ(bar.GetSavedButtonText(kToolbarNew), "Mine");
  bar.OnCustomizeCommand(kCmdShowText);
  EXPECT_EQ(bar.Button(0).text, "Mine");
  bar.SetCustomizedButton(1);
  bar.OnCustomizeCommand(kCmdShowText);
  EXPECT_EQ(bar.Button(1).text, "Open") << "never saved: the tooltip part of the command's string";
  // Button 1 is the last of two, so the final entry is greyed while the one at index 6 stays
  // available.
  auto menu = bar.ShowCustomizeMenu(1);
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[4].command, kCmdShowText);
  EXPECT_TRUE(menu[4].checked);
  EXPECT_FALSE(menu[6].grayed);
  EXPECT_TRUE(menu[7].grayed) << "nothing after the last button";
  TbButton info;
  std::string text;
  // GetButtonInfo indexes the palette, not the buttons on the bar. Index 0 is therefore Save, and
  // index 1 fails although the bar does have a second button.
  bar.SetCustomizePalette({kToolbarSave});
  ASSERT_TRUE(bar.GetButtonInfo(0, info, text));
  EXPECT_EQ(text, "???") << "a string without a tooltip part";
  EXPECT_FALSE(bar.GetButtonInfo(1, info, text));
}

class TestCustomObject : public CCustomButtonObject {
 public:
  explicit TestCustomObject(uint32_t id) { m_window.controlId = id; }
  CustomWindow& Window() override { return m_window; }
  bool Create(uint32_t, uint32_t, uint32_t, const std::string&, const std::string&) override {
    m_window.exists = true;
    return true;
  }
  // The copy has its own window record, already marked as existing, and its own release count
  // starting at 0. Only the control id and the data string carry over.
  std::shared_ptr<CCustomButtonObject> CopyForBar() override {
    auto copy = std::make_shared<TestCustomObject>(m_window.controlId);
    copy->m_window.exists = true;
    copy->data = data;
    return copy;
  }
  void Release() override { ++releases; }
  bool IsReleasedWithButton() override { return false; }
  void SaveData(CArchiveWriter& out) override { out.WriteString(data); }
  bool LoadData(CArchiveReader& in) override { return in.ReadString(data); }

  CustomWindow m_window;
  std::string data = "state";
  int releases = 0;
};

TEST(CoolToolBarCustomizeTest, CustomButtonsMoveWithInsertsAndDeletes) {
  // Templates are kept for the whole process, so they are cleared here and again at the end to
  // keep this one out of other tests.
  ClearCustomButtonTemplates();
  auto prototype = std::make_shared<TestCustomObject>(900);
  RegisterCustomButtonTemplate(CustomButtonRecord{prototype, 900, 80, 18, 7, 20});
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0), Plain(kToolbarOpen, 1)});
  ASSERT_TRUE(bar.InsertCustomButton(1, FindCustomButtonTemplate(900), 0, 0, "", ""));
  EXPECT_EQ(bar.FindCustomButtonIndex(900), 1);
  EXPECT_TRUE(bar.Button(1).IsSeparator());
  // The item rectangle is supplied by hand, since the position of a custom window is worked out
  // from it.
  bar.SetItemRect(1, Rect{23, 0, 103, 22});
  ASSERT_TRUE(bar.PositionCustomButton(1));
  EXPECT_EQ(bar.Button(1).bitmap, 80);
  // The item spans 23 to 103; taking 2 from each side gives 25 to 101. The template's height of 18
  // in a row of 22 leaves 4, so the window runs from 2 to 20. The rectangle is read from the
  // prototype because this bar uses the template's own object, not a copy.
  EXPECT_EQ(prototype->Window().rect, (Rect{25, 2, 101, 20})) << "narrowed and centred at its height";
  // Records of custom buttons hold an index, so every insert, move or delete must adjust it:
  // inserting at 0 shifts this one from 1 to 2, and the move then takes it to 0.
  bar.InsertButton(0, Plain(kToolbarSave, 2));
  EXPECT_EQ(bar.FindCustomButtonIndex(900), 2);
  ASSERT_TRUE(bar.MoveButton(2, 0));
  EXPECT_EQ(bar.FindCustomButtonIndex(900), 0);
  ASSERT_TRUE(bar.DeleteButton(0));
  EXPECT_FALSE(bar.IsCustomButtonCtrlID(900));
  EXPECT_EQ(prototype->releases, 1);
  EXPECT_FALSE(bar.InsertCustomButton(9, 0, 0, 0, "", "")) << "past the end";
  EXPECT_FALSE(bar.InsertCustomButton(0, 5, 0, 0, "", "")) << "no such template";
  ClearCustomButtonTemplates();
}

// --- saved state ---

class CoolToolBarStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistryFilePath(folder.Path("corvane.reg"));
    // Whether the templates have already been written is remembered across bars. Without this
    // reset, a save in an earlier test would keep a later one from writing them.
    ResetCustomButtonTemplateFlagsForTest();
    ClearCustomButtonTemplates();
  }
  void TearDown() override {
    platform::SetRegistryFilePath("");
    ClearCustomButtonTemplates();
  }

  void MakeCustomizable(COXCoolToolBar& bar) {
    // The order and the default separator width of 8 are repeated in the expected bytes, and tests
    // address the buttons by index: Open is 2 and Save is 3.
    MakeBar(bar, {Plain(kToolbarNew, 0), Separator(), Plain(kToolbarOpen, 1), Plain(kToolbarSave, 2)});
    bar.SetCustomizePalette({kToolbarNew, kToolbarOpen, kToolbarSave});
    bar.SetCustomizable(true, true);
  }

  platform::TestFolder folder;
  CRegistryProfile profile{"Software\\Halvern Software\\Corvane"};
};

TEST_F(CoolToolBarStateTest, ButtonRecordsAreTheArchiveByteForByte) {
  COXCoolToolBar bar;
  MakeCustomizable(bar);
  bar.SetButtonText(0, "New");
  bar.SetCustomizedButton(2);
  bar.SetButtonText(2, "Op");
  bar.OnCustomizeCommand(kCmdHideText);
  ASSERT_TRUE(bar.SaveBarState(profile, "Bars", "Main", true));
  std::vector<uint8_t> records;
  ASSERT_TRUE(profile.GetProfileBinary("Bars", "Main_ButtonsSettings", records));
  // Numbers are stored low byte first. After the count, each button has four bytes of command,
  // four of image or separator width, one separator flag, four that say whether the text is shown,
  // then a length byte and the text. The total is 4+17+14+16+14, or 65 bytes.
  const std::vector<uint8_t> want = {
      4,    0,    0, 0,                                         // four buttons
      0x41, 0x9C, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 'N', 'e', 'w',  // New, image 0, shown
      0,    0,    0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0,               // separator of 8
      0x42, 0x9C, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'O', 'p',      // Open: hidden text kept
      0x43, 0x9C, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,               // Save: no text
  };
  EXPECT_EQ(records, want);
  // The length is stored as a value of its own, and loading compares it with the data, so both
  // must be written together.
  EXPECT_EQ(profile.GetProfileInt("Bars", "Main_ButtonsSettings_Size", -1), int(want.size()));
  std::vector<uint8_t> positions;
  ASSERT_TRUE(profile.GetProfileBinary("Bars", "Main_CustomButtonsPositions", positions));
  EXPECT_EQ(positions, (std::vector<uint8_t>{0, 0, 0, 0}));
  // The look is kept in a section joined from both names, Bars_Main, while button records are in
  // section Bars under names that begin with Main_.
  EXPECT_EQ(profile.GetProfileInt("Bars_Main", "Flat", -1), 1);
  EXPECT_EQ(profile.GetProfileInt("Bars_Main", "Customizable", -1), 1);
  EXPECT_EQ(profile.GetProfileInt("Bars_Main", "TextType", -1), 3);
}

TEST_F(CoolToolBarStateTest, SaveThenLoadReproducesTheBar) {
  COXCoolToolBar bar;
  MakeCustomizable(bar);
  bar.ModifyStyle(0, kTbStyleList);
  bar.m_gripper = false;
  bar.m_hotTextColor = Rgb(1, 2, 3);
  bar.SetIndent(4);
  bar.SetButtonWidth(30, 90);
  bar.SetMaxTextRows(2);
  bar.SetButtonText(0, "First");
  bar.SetButtonText(3, "Third");
  // Save's text is hidden before Open is deleted, because the delete moves Save from index 3 to 2.
  bar.SetCustomizedButton(3);
  bar.OnCustomizeCommand(kCmdHideText);
  bar.SetCustomizedButton(2);
  bar.OnCustomizeCommand(kCmdDeleteButton);  // Open goes
  ASSERT_TRUE(bar.SaveBarState(profile, "Bars", "Main", true));

  COXCoolToolBar loaded;
  // The second bar starts with the full default set, including Open, and is not made customisable.
  // Three buttons and a customisable bar afterwards can only come from the profile.
  MakeBar(loaded, {Plain(kToolbarNew, 0), Separator(), Plain(kToolbarOpen, 1), Plain(kToolbarSave, 2)});
  loaded.SetCustomizePalette({kToolbarNew, kToolbarOpen, kToolbarSave});
  ASSERT_TRUE(loaded.LoadBarState(profile, "Bars", "Main", true));
  EXPECT_TRUE(loaded.IsCustomizable(true));
  EXPECT_TRUE(loaded.GetStyle() & kTbStyleList);
  EXPECT_FALSE(loaded.m_gripper);
  EXPECT_EQ(loaded.m_hotTextColor, Rgb(1, 2, 3));
  EXPECT_EQ(loaded.GetTextRows(), 2);
  ASSERT_EQ(loaded.GetButtonCount(), 3);
  EXPECT_EQ(loaded.Button(0).text, "First");
  EXPECT_EQ(loaded.Button(2).command, kToolbarSave);
  EXPECT_EQ(loaded.Button(2).text, "") << "a hidden text stays hidden";
  EXPECT_EQ(loaded.GetSavedButtonText(kToolbarSave), "Third");
  // Saving under another section leaves the first records in place for the comparison.
  ASSERT_TRUE(loaded.SaveBarState(profile, "Copy", "Main", true));
  std::vector<uint8_t> first, second;
  profile.GetProfileBinary("Bars", "Main_ButtonsSettings", first);
  profile.GetProfileBinary("Copy", "Main_ButtonsSettings", second);
  EXPECT_EQ(first, second) << "a round trip keeps every byte";
}

TEST_F(CoolToolBarStateTest, DamagedRecordsLeaveTheDefaults) {
  COXCoolToolBar bar;
  MakeCustomizable(bar);
  bar.SetButtonText(0, "Default");
  // The count promises four buttons, but the data ends after the first command and one byte of its
  // image. The size value agrees with the 9 bytes, so only reading the records can reveal the cut.
  // The image must stay 0, not become 5: a half-read record is not applied. The load still returns
  // true.
  std::vector<uint8_t> cut = {4, 0, 0, 0, 0x41, 0x9C, 0, 0, 5};
  profile.WriteProfileBinary("Bars", "Main_ButtonsSettings", cut);
  profile.WriteProfileInt("Bars", "Main_ButtonsSettings_Size", int(cut.size()));
  ASSERT_TRUE(bar.LoadBarState(profile, "Bars", "Main", false));
  EXPECT_EQ(bar.Button(0).text, "Default");
  EXPECT_EQ(bar.Button(0).bitmap, 0);
  // A complete record of 19 bytes: command New, image 7, text X. It is ignored while the size says
  // 99 and accepted once the size says 19, so the size alone made the difference.
  std::vector<uint8_t> lying = {1, 0, 0, 0, 0x41, 0x9C, 0, 0, 7, 0, 0, 0, 0, 1, 0, 0, 0, 1, 'X'};
  profile.WriteProfileBinary("Bars", "Main_ButtonsSettings", lying);
  profile.WriteProfileInt("Bars", "Main_ButtonsSettings_Size", 99);
  ASSERT_TRUE(bar.LoadBarState(profile, "Bars", "Main", false));
  EXPECT_EQ(bar.Button(0).text, "Default") << "a size that disagrees with the value";
  profile.WriteProfileInt("Bars", "Main_ButtonsSettings_Size", int(lying.size()));
  ASSERT_TRUE(bar.LoadBarState(profile, "Bars", "Main", false));
  EXPECT_EQ(bar.Button(0).text, "X");
  EXPECT_EQ(bar.Button(0).bitmap, 7);
}

TEST_F(CoolToolBarStateTest, TemplatesAreWrittenOnceAndTextTypeThreeKeepsRecords) {
  RegisterCustomButtonTemplate(CustomButtonRecord{std::make_shared<TestCustomObject>(900), 900, 80, 18, 3, 20});
  COXCoolToolBar first, second;
  MakeCustomizable(first);
  MakeCustomizable(second);
  ASSERT_TRUE(first.SaveBarState(profile, "A", "One", false));
  ASSERT_TRUE(second.SaveBarState(profile, "B", "Two", false));
  std::vector<uint8_t> templates;
  ASSERT_TRUE(profile.GetProfileBinary("A", "Toolbars_CustomButtonsSettings", templates));
  // One template: the count, then id 900 as 0x84, 3, then 80, 18, 3 and 20 in the order of the
  // registered record, and last the string from SaveData with its length 5. The value's name has
  // no bar name in it, as the templates belong to all bars.
  EXPECT_EQ(templates, (std::vector<uint8_t>{1, 0, 0, 0, 0x84, 3, 0, 0, 80, 0, 0, 0, 18, 0, 0, 0, 3, 0, 0, 0, 20, 0,
                                             0, 0, 5, 's', 't', 'a', 't', 'e'}));
  EXPECT_FALSE(profile.GetProfileBinary("B", "Toolbars_CustomButtonsSettings", templates)) << "only the first bar";
  COXCoolToolBar plain;
  MakeBar(plain, {Plain(kToolbarNew, 0)});
  EXPECT_TRUE(plain.SaveBarState(profile, "C", "Three", true)) << "a bar that is not customisable keeps its look";
  EXPECT_FALSE(profile.GetProfileBinary("C", "Three_ButtonsSettings", templates));

  // Only the text type is stored for this bar; the load succeeds with every other value absent.
  profile.WriteProfileInt("T_Bar", "TextType", 3);
  COXCoolToolBar typed;
  MakeBar(typed, {Plain(kToolbarNew, 0)});
  // Type 0 gives the button a text first, so that the clearing is visible. Type 3 set directly on
  // a bar keeps the texts, whereas loading it empties them.
  typed.SetButtonsTextType(0, 0xFFFF, 0);
  EXPECT_EQ(typed.Button(0).text, "Make a new file");
  ASSERT_TRUE(typed.LoadBarState(profile, "T", "Bar", true));
  EXPECT_EQ(typed.GetTextType(), 3);
  EXPECT_EQ(typed.Button(0).text, "") << "type 3 first clears the texts";
}

TEST_F(CoolToolBarStateTest, NoApplicationKeyKeepsNoState) {
  CRegistryProfile none("");
  COXCoolToolBar bar;
  MakeCustomizable(bar);
  EXPECT_FALSE(bar.SaveBarState(none, "Bars", "Main", true));
  EXPECT_FALSE(bar.LoadBarState(none, "Bars", "Main", true));
}

}  // namespace
}  // namespace toolkit

namespace toolkit {
namespace {

TEST(CoolToolBarTest, CommandUpdateEnablesAndChecksButtons) {
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0), Separator(), Plain(kToolbarOpen, 1)});
  std::vector<uint32_t> offered;
  bar.OnUpdateCmdUI([&](COXCoolToolBar::CmdUI& ui) {
    offered.push_back(ui.Id());
    if (ui.Id() == kToolbarNew) ui.Enable(false);
    // A check value of 2 means undetermined and 1 means checked. The two state bits exclude each
    // other, so the later SetCheck(1) has to clear the undetermined bit as well as set its own.
    if (ui.Id() == kToolbarOpen) ui.SetCheck(2);
  });
  EXPECT_EQ(offered, (std::vector<uint32_t>{kToolbarNew, kToolbarOpen})) << "a plain separator is not offered";
  EXPECT_EQ(bar.Button(0).state & kTbStateEnabled, 0);
  EXPECT_EQ(bar.Button(2).state & (kTbStateChecked | kTbStateIndeterminate), kTbStateIndeterminate);
  bar.OnUpdateCmdUI([](COXCoolToolBar::CmdUI& ui) { ui.SetCheck(1); });
  EXPECT_EQ(bar.Button(2).state & (kTbStateChecked | kTbStateIndeterminate), kTbStateChecked);
}

TEST(CoolToolBarTest, MovesAskForTheCustomWindowsAtIdleTime) {
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0)});
  // A move does not place the windows at once; it only sets a flag that the idle call clears, and
  // only when told that the bar is visible. The bar remembers its last placement, so repeating the
  // same one asks for nothing, while a change of side does.
  bar.OnWindowPosChanged(false, kCbrsAlignTop);
  EXPECT_EQ(bar.PendingUpdates(), 2u) << "the first move counts as a change";
  bar.OnIdleUpdate(false);
  EXPECT_EQ(bar.PendingUpdates(), 2u) << "a hidden bar waits";
  bar.OnIdleUpdate(true);
  EXPECT_EQ(bar.PendingUpdates(), 0u);
  bar.OnWindowPosChanged(false, kCbrsAlignTop);
  EXPECT_EQ(bar.PendingUpdates(), 0u) << "nothing changed";
  bar.OnWindowPosChanged(false, kCbrsAlignLeft);
  EXPECT_EQ(bar.PendingUpdates(), 2u);
}

TEST(CoolToolBarTest, BordersGripperAndIcon) {
  COXCoolToolBar bar;
  MakeBar(bar, {Plain(kToolbarNew, 0)});
  // The insets are left, top, right and bottom. The gripper takes 7 at the left of a horizontal
  // bar and at the top of a vertical one, and an icon adds 18 on the same side. With m_cool set
  // only 2 at the top remain, and a floating bar has none.
  EXPECT_EQ(bar.NonClientInsets(true), (COXCoolToolBar::Insets{7, 0, 0, 0}));
  EXPECT_EQ(bar.NonClientInsets(false), (COXCoolToolBar::Insets{0, 7, 0, 0}));
  bar.SetIcon(true);
  EXPECT_EQ(bar.NonClientInsets(true), (COXCoolToolBar::Insets{7 + 18, 0, 0, 0}));
  bar.m_cool = true;
  bar.SetIcon(false);
  EXPECT_EQ(bar.NonClientInsets(true), (COXCoolToolBar::Insets{0, 2, 0, 0}));
  bar.m_cool = false;
  bar.SetFloating(true);
  EXPECT_EQ(bar.NonClientInsets(true), (COXCoolToolBar::Insets{}));
  bar.SetFloating(false);
  CRecordingCanvas canvas;
  Rect free = bar.DrawGripper(canvas, Rect{0, 0, 20, 26}, true, false);
  // One pixel of margin, 6 for the two bars and one more of gap leave the free area starting at 8.
  // Each raised bar is drawn with four lines.
  EXPECT_EQ(free.left, 1 + 6 + 1);
  EXPECT_EQ(canvas.OpsOf("line").size(), 8u) << "two raised bars";
  // The canvas keeps adding to its list of operations, so it is cleared before each drawing whose
  // lines are counted.
  canvas.Clear();
  bar.DrawSeparator(canvas, Rect{40, 0, 46, 22}, true);
  EXPECT_EQ(canvas.OpsOf("line").size(), 2u);
  canvas.Clear();
  bar.DrawSeparator(canvas, Rect{40, 0, 60, 22}, true);
  EXPECT_TRUE(canvas.Ops().empty()) << "a wide separator holds a window, not a line";
}

}  // namespace
}  // namespace toolkit
