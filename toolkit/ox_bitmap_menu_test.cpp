/*
 * Checks how the bitmap menu manager hides rarely used entries, brings them back, saves them and
 * draws them. The menu tests mark commands or submenus as hidden, have the manager lay out a
 * popup, and compare the ids it shows or send it a command. The saved-state tests write through a
 * profile into a registry file in a test folder and compare archives byte for byte, including
 * damaged ones. The drawing tests measure items or replay them on a canvas that records its
 * operations. Many expected lists, paths and indexes follow from the fixed layout of TestFrame, so
 * moving an item there changes them.
 */
#include <gtest/gtest.h>

#include "platform/test_folder.h"
#include "platform/registry.h"
#include "toolkit/app_profile.h"
#include "toolkit/ox_bitmap_menu_manager.h"
#include "toolkit/recording_canvas.h"

namespace toolkit {
namespace {

enum : uint32_t { kNew = 100, kOpen = 101, kSave = 102, kPrint = 103, kExit = 104, kCopy = 200, kPaste = 201 };

// A frame with a small menu in memory. File holds New, Open, a separator, Recent, a separator and
// Exit at positions 0 to 5; Edit holds Copy and Paste. Tests clear withBar to act as a frame
// without a menu bar, and read messages to see what the manager posted.
class TestFrame : public CMenuFrame {
 public:
  TestFrame() {
    CMenuModel& file = bar.AppendSubmenu("&File");
    file.AppendCommand(kNew, "&New\tCtrl+N");
    file.AppendCommand(kOpen, "&Open...");
    file.AppendSeparator();
    CMenuModel& recent = file.AppendSubmenu("&Recent");
    recent.AppendCommand(kSave, "&Save");
    recent.AppendCommand(kPrint, "&Print");
    file.AppendSeparator();
    file.AppendCommand(kExit, "E&xit");
    CMenuModel& edit = bar.AppendSubmenu("&Edit");
    edit.AppendCommand(kCopy, "&Copy");
    edit.AppendCommand(kPaste, "&Paste");
  }
  CMenuModel* MenuBar() override { return withBar ? &bar : nullptr; }
  void PostFrameMessage(uint32_t message) override { messages.push_back(message); }

  CMenuModel bar;
  bool withBar = true;
  std::vector<uint32_t> messages;
  // These two look submenus up by position on each call, so they are valid only while File stays
  // first in the bar and Recent stays fourth in File.
  CMenuModel& File() { return *bar.GetSubMenu(0); }
  CMenuModel& Recent() { return *File().GetSubMenu(3); }
};

// Reduces a laid-out popup to its ids for comparison. A separator appears as 0 and a submenu as
// kSubmenuId, whichever submenu it is.
std::vector<uint32_t> ShownIds(const COXBitmapMenu& menu) {
  std::vector<uint32_t> ids;
  for (const ShownMenuItem& item : menu.Items()) ids.push_back(item.id);
  return ids;
}

// With both commands of Edit hidden, the popup still needs one entry through which the user can
// reach them. The model keeps its two items, since hiding affects only what is laid out.
TEST(BitmapMenuTest, AllItemsRarelyUsedShowsOnlyTheExpansionItem) {
  TestFrame frame;
  COXBitmapMenuManager manager;
  ASSERT_EQ(manager.AttachFrameWnd(&frame), 1);
  CMenuModel& edit = *frame.bar.GetSubMenu(1);
  manager.AddHiddenItem(kCopy);
  manager.AddHiddenItem(kPaste);
  manager.OnEnterMenuLoop();
  COXBitmapMenu* shown = manager.OnInitMenuPopup(edit);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(ShownIds(*shown), std::vector<uint32_t>{kExpansionCommand});
  EXPECT_EQ(edit.GetItemCount(), 2) << "hidden items stay in the menu";
}

TEST(BitmapMenuTest, SeparatorsNeverStandAloneOrDoubled) {
  struct Case {
    const char* name;
    std::vector<uint32_t> hidden;
    std::vector<uint32_t> want;  // 0 separator, kSubmenuId the submenu
  };
  // In the second case the separator after Open would come first, so it goes. In the third the
  // separator before Exit stays, because the expansion item now follows it. In the last, hiding
  // Recent makes two separators meet and only one is kept.
  const Case cases[] = {
      {"nothing hidden", {}, {kNew, kOpen, 0, kSubmenuId, 0, kExit}},
      {"the first items hidden: no leading separator", {kNew, kOpen}, {kSubmenuId, 0, kExit, kExpansionCommand}},
      {"the item after a separator hidden", {kExit}, {kNew, kOpen, 0, kSubmenuId, 0, kExpansionCommand}},
      {"the items between two separators hidden", {kSubmenuId}, {kNew, kOpen, 0, kExit, kExpansionCommand}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new frame and manager for each case keep the hidden sets from adding up.
    TestFrame frame;
    COXBitmapMenuManager manager;
    manager.AttachFrameWnd(&frame);
    for (uint32_t id : c.hidden) {
      // The handle exists only once the frame is built, so the table uses kSubmenuId as a marker
      // for Recent.
      if (id == kSubmenuId) manager.AddHiddenSubmenu(frame.Recent().Handle());
      else manager.AddHiddenItem(id);
    }
    EXPECT_EQ(ShownIds(*manager.OnInitMenuPopup(frame.File())), c.want);
  }
}

// Walks through two menu loops: expand, choose a hidden command, leave, and enter again. The order
// matters, because expansion lasts for one loop while the change to the hidden sets outlives it.
TEST(BitmapMenuTest, ChoosingAnItemUnhidesItAndItsParents) {
  TestFrame frame;
  COXBitmapMenuManager manager;
  manager.AttachFrameWnd(&frame);
  manager.AddHiddenItem(kSave);
  manager.AddHiddenItem(kPrint);
  manager.AddHiddenSubmenu(frame.Recent().Handle());
  manager.OnEnterMenuLoop();
  manager.OnInitMenuPopup(frame.File());
  EXPECT_EQ(manager.OnCommand(kExpansionCommand), true) << "a frame with a menu bar opens the popup again";
  COXBitmapMenu* all = manager.OnInitMenuPopup(frame.File());
  EXPECT_EQ(ShownIds(*all), (std::vector<uint32_t>{kNew, kOpen, 0, kSubmenuId, 0, kExit}));
  COXBitmapMenu* recent = manager.OnInitMenuPopup(frame.Recent());
  EXPECT_EQ(ShownIds(*recent), (std::vector<uint32_t>{kSave, kPrint}));
  // An ordinary command returns false even when it was hidden; its effect shows in the two sets
  // and in the single posted message.
  EXPECT_FALSE(manager.OnCommand(kSave));
  EXPECT_TRUE(manager.IsItemShown(kSave));
  EXPECT_TRUE(manager.IsSubmenuShown(frame.Recent().Handle()));
  EXPECT_FALSE(manager.IsItemShown(kPrint)) << "only the chosen command";
  EXPECT_EQ(frame.messages, std::vector<uint32_t>{kMsgHiddenSetsChanged});
  // Leaving the loop ends the expanded state. Save and Recent were unhidden by the choice, so in
  // the second loop only Print is missing and the expansion item stands in for it.
  manager.OnExitMenuLoop();
  manager.OnEnterMenuLoop();
  manager.OnInitMenuPopup(frame.File());
  EXPECT_EQ(ShownIds(*manager.OnInitMenuPopup(frame.Recent())), (std::vector<uint32_t>{kSave, kExpansionCommand}))
      << "the next loop hides the rarely used items again";
  EXPECT_FALSE(manager.OnCommand(kNew)) ;
  EXPECT_EQ(frame.messages.size(), 1u) << "a command that was not hidden changes nothing";
}

// Without a menu bar the expansion command returns false, but it still turns on the show-all
// state, which lasts until the loop ends.
TEST(BitmapMenuTest, ExpandingAContextMenuOpensNothing) {
  TestFrame frame;
  frame.withBar = false;
  COXBitmapMenuManager manager;
  manager.AttachFrameWnd(&frame);
  manager.AddHiddenItem(kExit);
  manager.OnEnterMenuLoop();
  manager.OnInitMenuPopup(frame.File());
  EXPECT_FALSE(manager.OnCommand(kExpansionCommand));
  EXPECT_TRUE(manager.IsShowAll());
  manager.OnExitMenuLoop();
  EXPECT_FALSE(manager.IsShowAll());
}

TEST(BitmapMenuTest, ModeOffShowsEverything) {
  TestFrame frame;
  COXBitmapMenuManager manager;
  manager.AttachFrameWnd(&frame);
  manager.AddHiddenItem(kExit);
  manager.SetHideRarelyUsed(false);
  EXPECT_EQ(ShownIds(*manager.OnInitMenuPopup(frame.File())).back(), kExit);
  // No new OnInitMenuPopup follows, so the changed last item proves that the already converted
  // popup was laid out again.
  manager.SetHideRarelyUsed(true);
  EXPECT_EQ(ShownIds(*manager.FindConverted(frame.File().Handle())).back(), kExpansionCommand)
      << "an open menu is laid out again when the mode changes";
}

// Covers attaching, toolbar images and mnemonics on one manager. The steps build on each other:
// the second image call is meaningful only after the first, and detaching comes last because it
// removes the frame's link to the manager.
TEST(BitmapMenuTest, FramesImagesAndMnemonics) {
  TestFrame frame, other;
  COXBitmapMenuManager manager;
  EXPECT_EQ(manager.AttachFrameWnd(nullptr), 0);
  EXPECT_EQ(manager.AttachFrameWnd(&frame), 1);
  EXPECT_EQ(manager.AttachFrameWnd(&other), 0) << "a second attach changes nothing";
  EXPECT_EQ(COXBitmapMenuManager::FromFrame(&frame), &manager);
  EXPECT_EQ(COXBitmapMenuManager::FromFrame(&other), nullptr);
  manager.AddToolbarImages(kOpen, 256u, 3, 16);
  EXPECT_EQ(manager.FindImage(kOpen)->list->sourceKey, "256") << "a resource number is keyed by its digits";
  // A second registration for the same command replaces the image list but not the index, so kOpen
  // ends up with list "257" and index 3, not 7.
  manager.AddToolbarImages(kOpen, "257", 7, 16);
  ASSERT_NE(manager.FindImage(kOpen), nullptr);
  EXPECT_EQ(manager.FindImage(kOpen)->index, 3) << "the first index stays";
  EXPECT_EQ(manager.FindImage(kOpen)->list->sourceKey, "257");
  manager.OnInitMenuPopup(frame.File());
  // The low word is 5, the position of "E&xit" in the File model, and the high word is 2. The
  // capital X shows that case is ignored; a letter without a mnemonic gives 0.
  EXPECT_EQ(manager.OnMenuChar('X', frame.File()), (2u << 16) | 5u);
  EXPECT_EQ(manager.OnMenuChar('z', frame.File()), 0u);
  EXPECT_EQ(manager.DetachFrameWnd(), &frame);
  EXPECT_EQ(COXBitmapMenuManager::FromFrame(&frame), nullptr);
}

// The frame records each item it is asked to update and greys Open. Separators do not reach it,
// Recent is represented by its first command, Save, and the appended item with id 0xF060 is left
// out.
TEST(BitmapMenuTest, FrameUpdatesCommandsBeforeThePopupShows) {
  struct UpdatingFrame : TestFrame {
    bool WantsMenuUpdate() const override { return true; }
    void UpdateMenuItem(MenuItem& item) override {
      updated.push_back(item.id);
      if (item.id == kOpen) item.state |= kMfsGrayed;
    }
    std::vector<uint32_t> updated;
  } frame;
  frame.File().AppendCommand(0xF060, "Close");
  COXBitmapMenuManager manager;
  manager.AttachFrameWnd(&frame);
  COXBitmapMenu* shown = manager.OnInitMenuPopup(frame.File());
  EXPECT_EQ(frame.updated, (std::vector<uint32_t>{kNew, kOpen, kSave, kExit})) << "the submenu through its first item";
  // Index 1 is Open. The grey state set by the frame must already be in the popup's items, so the
  // update has to run before the layout copies them.
  EXPECT_TRUE(shown->Items()[1].state & kMfsGrayed);
}

// --- saved state ---

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  // Spells out the archive's byte order independently of the writer: four bytes per word, lowest
  // first. 5000 is 0x1388 and becomes 88 13 00 00.
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
  return bytes;
}

// Points the registry at a file in the test's own folder, so these tests neither read nor change
// other registry data. SetUp runs before each test body, ahead of the first profile access.
class RecentlyUsedTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistryFilePath(folder.Path("corvane.reg")); }
  void TearDown() override { platform::SetRegistryFilePath(""); }
  std::string Export(const std::string& key) {
    platform::RegKey k;
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that returns a string.
    EXPECT_EQ(platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, key, k), 0);
    std::string text;
    EXPECT_EQ(platform::RegExportKey(k, text), 0);
    return text;
  }

  platform::TestFolder folder;
  CRegistryProfile profile{"Software\\Halvern Software\\Corvane"};
};

TEST_F(RecentlyUsedTest, SavedItemsAreTheArchiveByteForByte) {
  COXBitmapMenuManager manager;
  // 32771 and 32772 share a bucket ((id >> 4) % 17 == 8); 100 is in bucket 6.
  manager.AddHiddenItem(32772);
  manager.AddHiddenItem(32771);
  manager.AddHiddenItem(100);
  // Keys come out by bucket and, within a bucket, in the order they were added: 100 from bucket 6,
  // then 32772 before 32771 from bucket 8.
  EXPECT_EQ(manager.SaveHiddenItems(), Words({3, 100, 32772, 32771}));
  ASSERT_EQ(manager.SaveRecentlyUsed(profile, "MLogin"), 1);
  // The size 0x10 is 16 bytes: the count and three ids. 32772 is 0x8004, hence 04,80,00,00.
  EXPECT_EQ(Export("Software\\Halvern Software\\Corvane\\MLogin"),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\MLogin]\n"
            "\"RUContents\"=hex:03,00,00,00,64,00,00,00,04,80,00,00,03,80,00,00\n"
            "\"RUItemsDataSize\"=dword:00000010\n\n");

  COXBitmapMenuManager loaded;
  ASSERT_EQ(loaded.LoadRecentlyUsed(profile, "MLogin"), 1);
  // Loading adds ids in archive order, so ids sharing a bucket keep their relative order and a
  // second save matches the first.
  EXPECT_EQ(loaded.SaveHiddenItems(), manager.SaveHiddenItems()) << "a round trip keeps every byte";
  COXBitmapMenuManager empty;
  // An empty set is still written, as the count 0 in four bytes. The default of -1 in the size
  // check below would expose a value that was never stored.
  empty.SaveRecentlyUsed(profile, "");
  std::vector<uint8_t> contents;
  ASSERT_TRUE(profile.GetProfileBinary("RecentlyUsedMenuItems", "RUContents", contents));
  EXPECT_EQ(contents, Words({0}));
  EXPECT_EQ(profile.GetProfileInt("RecentlyUsedMenuItems", "RUItemsDataSize", -1), 4);
}

TEST_F(RecentlyUsedTest, DamagedOrMissingStateKeepsTheMarkedCommands) {
  struct Case {
    const char* name;
    std::vector<uint8_t> contents;
    int size;  // -2: no size value written
    std::vector<uint32_t> want;
  };
  // Two words are 8 bytes. "Truncated contents" has a matching size, but its count of 2 needs 8
  // bytes after the count and only 4 follow. The cut word leaves 2 bytes where 4 are needed. The
  // repeated ids pass the length check, 12 bytes for a count of 3, and are reduced while being
  // added.
  const Case cases[] = {
      {"no size value", Words({1, 5000}), -2, {kExit}},
      {"truncated contents", Words({2, 5000}), 8, {kExit}},
      {"size disagrees with the value", Words({1, 5000}), 12, {kExit}},
      {"count past the end", Words({9, 5000}), 8, {kExit}},
      {"trailing bytes", Words({1, 5000, 6000}), 12, {kExit}},
      {"a cut word", {1, 0, 0, 0, 0x88, 0x13}, 6, {kExit}},
      {"id 0 and repeats are dropped", Words({3, 0, 5000, 5000}), 16, {5000}},
      {"a good record replaces the set", Words({1, 5000}), 8, {5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the table gives each one its own section, so a value left by an earlier
    // case cannot be read by a later one.
    std::string section = std::string("S") + std::to_string(&c - cases);
    ASSERT_TRUE(profile.WriteProfileBinary(section, "RUContents", c.contents));
    if (c.size != -2) {
      ASSERT_TRUE(profile.WriteProfileInt(section, "RUItemsDataSize", c.size));
    }
    COXBitmapMenuManager manager;
    manager.AddHiddenItem(kExit);
    // The result is 1 for good and bad records alike, so only the set tells them apart: kExit
    // alone means that nothing was replaced.
    EXPECT_EQ(manager.LoadRecentlyUsed(profile, section), 1);
    EXPECT_EQ(manager.HiddenItems().Keys(), c.want);
  }
}

TEST_F(RecentlyUsedTest, SubmenusAreSavedAsPathsFromTheRoot) {
  TestFrame frame;
  COXBitmapMenuManager manager;
  manager.AttachFrameWnd(&frame);
  manager.AddHiddenSubmenu(frame.Recent().Handle());
  CMenuModel gone;
  manager.AddHiddenSubmenu(gone.Handle());  // not under the root: the terminator alone
  std::vector<uint8_t> archive = manager.SaveHiddenSubmenus(frame.bar);
  std::vector<uint8_t> want = Words({2});
  // Key order depends on the handle values, which the test does not control, so the expected
  // archive is assembled in whichever order the set reports.
  bool recentFirst = manager.HiddenSubmenus().Keys()[0] == frame.Recent().Handle();
  std::vector<uint8_t> recentPath = Words({0, 3, 0xFFFFFFFF}), gonePath = Words({0xFFFFFFFF});
  for (const auto* part : recentFirst ? std::vector{&recentPath, &gonePath} : std::vector{&gonePath, &recentPath}) {
    want.insert(want.end(), part->begin(), part->end());
  }
  EXPECT_EQ(archive, want);

  ASSERT_EQ(manager.SaveRecentlyUsedSubmenus(profile, frame.bar, "MLogin"), 1);
  COXBitmapMenuManager loaded;
  ASSERT_EQ(loaded.LoadRecentlyUsedSubmenus(profile, frame.bar, "MLogin"), 1);
  // The entry for the unattached menu was saved as a lone terminator and is dropped on loading, so
  // saving again gives a count of 1.
  EXPECT_EQ(loaded.HiddenSubmenus().Keys(), std::vector<uint32_t>{frame.Recent().Handle()});
  EXPECT_EQ(loaded.SaveHiddenSubmenus(frame.bar), Words({1, 0, 3, 0xFFFFFFFF}));

  // The menu rebuilt with fewer items: the saved path leads nowhere.
  frame.File().Remove(3);
  COXBitmapMenuManager rebuilt;
  // With Recent removed, position 3 of File is the second separator. The archive is well formed,
  // so loading succeeds, but the entry resolves to no submenu.
  EXPECT_TRUE(rebuilt.LoadHiddenSubmenus(Words({1, 0, 3, 0xFFFFFFFF}), frame.bar));
  EXPECT_TRUE(rebuilt.HiddenSubmenus().Empty());
  // A non-empty set is needed here to show that the two rejected archives below do not clear it.
  rebuilt.AddHiddenSubmenu(frame.File().Handle());
  EXPECT_FALSE(rebuilt.LoadHiddenSubmenus(Words({1, 0, 3}), frame.bar)) << "no terminator";
  EXPECT_FALSE(rebuilt.LoadHiddenSubmenus(Words({2, 0, 0xFFFFFFFF}), frame.bar)) << "one entry short";
  EXPECT_EQ(rebuilt.HiddenSubmenus().Size(), 1u) << "a damaged archive changes nothing";
}

// --- drawing ---

TEST(BitmapMenuDrawTest, ColumnsFollowTheWidestTexts) {
  TestFrame frame;
  COXBitmapMenuManager manager;
  manager.AttachFrameWnd(&frame);
  CMenuModel plain;
  plain.AppendCommand(1, "&Alpha");
  plain.AppendCommand(2, "Beta gamma");
  COXBitmapMenu* menu = manager.OnInitMenuPopup(plain);
  EXPECT_EQ(menu->WidestAccelerator(), 0) << "no accelerator, no column";
  // The 70 is "Beta gamma", ten characters at 7 each. Alpha is shorter but gets the same width,
  // because the text column follows the widest item.
  EXPECT_EQ(menu->MeasureItem(0).cx, 13 + 2 + 4 + 70 + 3);
  EXPECT_EQ(menu->MeasureItem(0).cy, std::max(13 + 4, 13 + 5));
  COXBitmapMenu* file = manager.OnInitMenuPopup(frame.File());
  EXPECT_EQ(file->WidestAccelerator(), 42) << "\"Ctrl+N\" is wider than the \"W\" of the submenu";
  CMenuModel sub;
  sub.AppendSubmenu("Sub");
  EXPECT_EQ(manager.OnInitMenuPopup(sub)->WidestAccelerator(), 7) << "a submenu reserves a \"W\"";
  EXPECT_EQ(file->MeasureItem(2).cy, 8) << "a separator";
}

TEST(BitmapMenuDrawTest, ItemStatesDrawAsTheyShould) {
  COXBitmapMenuManager manager;
  CMenuModel menu;
  menu.AppendCommand(1, "&Checked", kMfsChecked);
  menu.AppendCommand(2, "&Grey", kMfsGrayed);
  menu.AppendCommand(3, "&Rare");
  manager.AddToolbarImages(3, "256", 0, 16);
  manager.AddHiddenItem(3);
  // Turns on show-all without a frame or a menu loop, so the hidden third item is laid out with
  // its rarely used look and no expansion item is added. It has to precede the popup's layout.
  manager.OnCommand(kExpansionCommand);
  COXBitmapMenu* shown = manager.OnInitMenuPopup(menu);
  ASSERT_EQ(shown->GetItemCount(), 3);
  Rect item{0, 0, 150, 20};
  {
    CRecordingCanvas canvas(150, 20);
    shown->DrawItem(canvas, 0, item, kOdsChecked);
    EXPECT_EQ(canvas.OpsOf("checker").size(), 1u) << "the check mark sits on a checkered button";
    ASSERT_EQ(canvas.OpsOf("edge").size(), 1u);
    EXPECT_EQ(canvas.OpsOf("edge")[0].index, int(Edge::kSunkenOuter));
    ASSERT_EQ(canvas.OpsOf("image").size(), 1u) << "the default list's check mark";
  }
  {
    CRecordingCanvas canvas;
    shown->DrawItem(canvas, 1, item, kOdsDisabled | kOdsSelected);
    auto texts = canvas.OpsOf("text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].color, SysColor(kColorGrayText));
    EXPECT_EQ(texts[0].flags & kTextDisabled, 0u) << "selected: grey, not embossed";
  }
  {
    CRecordingCanvas canvas;
    shown->DrawItem(canvas, 1, item, kOdsDisabled);
    EXPECT_NE(canvas.OpsOf("text")[0].flags & kTextDisabled, 0u) << "unselected: embossed";
  }
  {
    CRecordingCanvas canvas(150, 20);
    shown->DrawItem(canvas, 2, item, 0);
    // 100 + 10 is even, so the highlight colour is expected at this pixel.
    EXPECT_EQ(canvas.Pixel(100, 10), (100 + 10) % 2 == 0 ? SysColor(kColor3dHilight) : SysColor(kColorMenu))
        << "a rarely used item shown after expanding is checkered";
    EXPECT_EQ(canvas.OpsOf("line").size(), 1u) << "a line towards the normally shown item above";
  }
}

}  // namespace
}  // namespace toolkit
