/*
 * Drives drag callbacks and customise commands through their receivers and checks both the results
 * and the state left behind. Where only the forwarding matters, a scripted window plays the
 * receiver and can switch between answering and declining. The popup window and the cool toolbar
 * are reached through the same COXMenuDropTarget calls, as both take their blocks in
 * OnDropMessage. The popup tests share a fixture and follow selection, owner notification and menu
 * change in that order. One test needs no window and sends menu items through the drag buffer and
 * back.
 */
#include "toolkit/ox_menu_drag_drop.h"

#include <gtest/gtest.h>

#include "platform/string_resources.h"
#include "toolkit/ox_bitmap_menu_manager.h"
#include "toolkit/ox_cool_toolbar.h"

namespace toolkit {
namespace {

// A window that answers the messages it is told to, with a given answer.
class AnsweringWindow : public CDropMessageWindow {
 public:
  // The message number tells which block type the void pointer holds: kMsgGiveFeedback (32947) and
  // the numbers above it carry a DropSourceBlock, the lower ones a DropTargetBlock. The answer
  // sits at a different offset in each, so a cast to the wrong type would write elsewhere. The
  // message is recorded even when the window declines.
  intptr_t OnDropMessage(uint32_t message, void* block) override {
    seen.push_back(message);
    if (!answers) return 0;
    if (message >= kMsgGiveFeedback) static_cast<DropSourceBlock*>(block)->answer = answer;
    else static_cast<DropTargetBlock*>(block)->answer = answer;
    return 1;
  }
  bool answers = true;
  intptr_t answer = 0;
  std::vector<uint32_t> seen;
};

TEST(DropForwardingTest, CallbacksBecomeMessagesOrTheirDefaults) {
  COXMenuDropTarget target;
  AnsweringWindow window;
  window.answer = kDropEffectCopy;
  EXPECT_EQ(target.OnDragEnter(&window, nullptr, 0, {1, 2}), kDropEffectCopy);
  EXPECT_EQ(target.OnDragOver(&window, nullptr, 0, {1, 2}), kDropEffectCopy);
  EXPECT_TRUE(target.OnDrop(&window, nullptr, kDropEffectCopy, {1, 2}));
  EXPECT_EQ(target.OnDropEx(&window, nullptr, 0, 0, {1, 2}), int32_t(kDropEffectCopy));
  target.OnDragLeave(&window);
  EXPECT_EQ(window.seen, (std::vector<uint32_t>{kMsgDragEnter, kMsgDragOver, kMsgDrop, kMsgDropEx, kMsgDragLeave}));
  window.answers = false;
  EXPECT_EQ(target.OnDragEnter(&window, nullptr, 0, {1, 2}), kDropEffectNone);
  EXPECT_FALSE(target.OnDrop(&window, nullptr, kDropEffectCopy, {1, 2}));
  EXPECT_EQ(target.OnDropEx(&window, nullptr, 0, 0, {1, 2}), -1);

  COXMenuDropSource source;
  EXPECT_EQ(source.GiveFeedback(0), kDragDropUseDefaultCursors) << "no window";
  source.SetWindow(&window);
  // The window still declines here, so these are the default rules: Escape cancels even while the
  // left button is down, a released button drops, and a held button without Escape gives 0 to go
  // on dragging.
  EXPECT_EQ(source.QueryContinueDrag(true, kMkLButton), kDragDropCancel);
  EXPECT_EQ(source.QueryContinueDrag(false, 0), kDragDropDrop);
  EXPECT_EQ(source.QueryContinueDrag(false, kMkLButton), 0);
  window.answers = true;
  window.answer = 7;
  EXPECT_EQ(source.GiveFeedback(kDropEffectMove), 7);
}

TEST(DropForwardingTest, ScrollAnswerRunsTheDefaultScrolling) {
  COXMenuDropTarget target;
  AnsweringWindow window;
  DragScrollState scroll;
  // With the default inset of 11 the scroll bands lie along the edges of the 100-high client area,
  // so y 5 and y 95 are inside them and y 50 is outside.
  scroll.client = Rect{0, 0, 200, 100};
  scroll.verticalBar = true;
  window.answer = kDropEffectMove;
  EXPECT_EQ(target.OnDragScroll(&window, 0, {100, 5}, scroll, 0), kDropEffectMove) << "the answer word is the result";
  window.answer = kDropEffectScroll;
  DragScrollStep step;
  // Entering the band at 1000 starts the delay. The result joins the scroll bit with the effect
  // the keys ask for.
  EXPECT_EQ(target.OnDragScroll(&window, kMkControl, {100, 5}, scroll, 1000, &step), kDropEffectScroll | kDropEffectCopy);
  EXPECT_TRUE(step.feedbackOff);
  EXPECT_EQ(step.scrollMessage, 0u) << "not before the delay";
  // 60 ms after entry is past the 50 ms delay, so this call scrolls and 1060 becomes the last
  // scroll; 1080 is only 20 ms later and gives nothing, 1120 is 60 ms later and scrolls again.
  target.OnDragScroll(&window, 0, {100, 5}, scroll, 1060, &step);
  EXPECT_EQ(step.scrollMessage, 0x115u);
  EXPECT_EQ(step.scrollCode, 0) << "line up at the top";
  target.OnDragScroll(&window, 0, {100, 95}, scroll, 1080, &step);
  EXPECT_EQ(step.scrollMessage, 0u) << "not before the interval";
  target.OnDragScroll(&window, 0, {100, 95}, scroll, 1120, &step);
  EXPECT_EQ(step.scrollCode, 1);
  EXPECT_EQ(target.OnDragScroll(&window, 0, {100, 50}, scroll, 1200, &step), kDropEffectNone);
  EXPECT_TRUE(step.feedbackOn) << "leaving the band puts the feedback back";
  struct Keys {
    uint32_t state, effect;
  };
  for (Keys k : {Keys{kMkControl | kMkShift, kDropEffectLink}, Keys{kMkControl, kDropEffectCopy},
                 Keys{kMkAlt, kDropEffectMove}, Keys{kMkShift, kDropEffectMove}, Keys{0, kDropEffectNone}})
    EXPECT_EQ(DropEffectForKeys(k.state), k.effect);
}

struct CustomizeFixture {
  CustomizeFixture() {
    menu.AppendCommand(1, "&One");
    menu.AppendCommand(2, "&Two");
    menu.AppendSeparator();
    menu.AppendCommand(3, "T&hree");
    manager.SetCustomize(true);
    shown = manager.OnInitMenuPopup(menu);
    window = std::make_unique<COXBitmapMenuPopupWnd>(manager, *shown);
    // The handler captures this, so the fixture must stay where it was built. It reads ownerAnswer
    // at each call, which lets a test change the owner's reply midway.
    window->SetOwner([this](uint32_t action) {
      actions.push_back(action);
      return ownerAnswer;
    });
  }
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (int i = 0; i < menu.GetItemCount(); ++i) ids.push_back(menu.Item(i).CommandId());
    return ids;
  }
  COXBitmapMenuManager manager;
  CMenuModel menu;
  COXBitmapMenu* shown = nullptr;
  std::unique_ptr<COXBitmapMenuPopupWnd> window;
  std::vector<uint32_t> actions;
  intptr_t ownerAnswer = 0;
};

TEST(MenuCustomizeTest, SelectingAndTheCustomiseMenu) {
  CustomizeFixture f;
  Rect second = f.window->ItemRects()[1];
  f.window->OnLButtonDown(Point{second.left + 1, second.top + 1});
  EXPECT_EQ(f.shown->m_selected, 1);
  EXPECT_TRUE(f.window->IsTimerRunning());
  EXPECT_EQ(f.actions, std::vector<uint32_t>{kMenuSelectionChanged});
  EXPECT_TRUE(f.window->OnTimer(true)) << "the button still down begins a drag";
  f.window->OnLButtonDown(Point{second.left + 1, second.top + 1});
  f.window->OnMouseMove(false);
  EXPECT_FALSE(f.window->IsTimerRunning()) << "released: no drag";
  auto menu = f.window->OnRButtonUp();
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[0].command, kMenuCmdDelete);
  EXPECT_EQ(menu[4].command, kMenuCmdRarelyUsed);
  EXPECT_TRUE(menu[4].checked) << "normally shown";
  // Item 1 has a command above it and a separator below, so only the separator-before command is
  // enabled.
  EXPECT_FALSE(menu[6].grayed);
  EXPECT_TRUE(menu[7].grayed) << "a separator below";
  EXPECT_EQ(f.window->CustomizeMenu(2).size(), 3u) << "a separator has delete and the two separator commands";
  EXPECT_TRUE(f.window->CustomizeMenu(-1).empty());
}

TEST(MenuCustomizeTest, CommandsChangeTheMenuUnlessTheOwnerDoes) {
  CustomizeFixture f;
  f.window->SetSelected(0);
  // A nonzero answer tells the window that the owner has handled the command, so the menu must
  // stay as it was; with 0 further down, the window edits the menu itself.
  f.ownerAnswer = 1;
  f.window->OnCommand(kMenuCmdDelete);
  EXPECT_EQ(f.Ids(), (std::vector<uint32_t>{1, 2, 0, 3})) << "the owner did the work";
  f.ownerAnswer = 0;
  f.window->OnCommand(kMenuCmdSeparatorAfter);
  EXPECT_EQ(f.Ids(), (std::vector<uint32_t>{1, 0, 2, 0, 3}));
  f.window->OnCommand(kMenuCmdSeparatorBefore);
  EXPECT_EQ(f.Ids(), (std::vector<uint32_t>{0, 1, 0, 2, 0, 3}));
  EXPECT_EQ(f.shown->m_selected, 1) << "the selection moves down with its item";
  f.window->OnCommand(kMenuCmdRarelyUsed);
  EXPECT_FALSE(f.manager.IsItemShown(1u));
  f.window->OnCommand(kMenuCmdRarelyUsed);
  EXPECT_TRUE(f.manager.IsItemShown(1u));
  // The selected item sits at index 1 by now, so the deletion takes id 1 and leaves two separators
  // side by side. They are not merged.
  f.window->OnCommand(kMenuCmdDelete);
  EXPECT_EQ(f.Ids(), (std::vector<uint32_t>{0, 0, 2, 0, 3}));
  EXPECT_EQ(f.shown->m_selected, -1);
  EXPECT_EQ(f.shown->GetItemCount(), 5) << "the shown list follows";
}

TEST(MenuCustomizeTest, HeldOpenMenuTakesNoDrop) {
  CustomizeFixture f;
  COXMenuDropTarget target;
  EXPECT_EQ(target.OnDragEnter(f.window.get(), nullptr, 0, {1, 1}), kDropEffectNone);
  // The effect would be none for a declined message too, so the dragging flag is what shows that
  // the popup handled it.
  EXPECT_TRUE(f.window->IsDraggingOver());
  f.window->SetInsertMark(2);
  target.OnDragLeave(f.window.get());
  EXPECT_FALSE(f.window->IsDraggingOver());
  EXPECT_EQ(f.shown->m_insertMark, -1);
}

TEST(MenuCustomizeTest, DraggedItemsAreInsertedWithTheirSubmenus) {
  static const platform::StringResource kTexts[] = {{40701, "Long help\nShort"}};
  static const platform::StringTable kTable(kTexts);
  CMenuModel source;
  source.AppendCommand(40701, "");
  source.AppendSeparator();
  CMenuModel& sub = source.AppendSubmenu("&More");
  sub.AppendCommand(7, "Seven");
  std::vector<MenuItem> items;
  for (int i = 0; i < source.GetItemCount(); ++i) items.push_back(source.Item(i));
  std::vector<uint8_t> buffer = EncodeDraggedItems(items);
  CMenuModel target;
  target.AppendCommand(1, "One");
  ASSERT_TRUE(InsertItems(buffer, target, 1));
  ASSERT_EQ(target.GetItemCount(), 4);
  EXPECT_EQ(target.Item(1).text, "Short") << "no text: the part after the line feed";
  EXPECT_TRUE(target.Item(2).IsSeparator());
  ASSERT_TRUE(target.Item(3).IsSubmenu());
  EXPECT_EQ(target.Item(3).submenu->Item(0).id, 7u);
  // Three bytes are fewer than one 32-bit mark, so the cut breaks the last record while the
  // earlier ones stay readable; none of those may reach the menu either.
  std::vector<uint8_t> cut(buffer.begin(), buffer.end() - 3);
  EXPECT_FALSE(InsertItems(cut, target, 0));
  EXPECT_EQ(target.GetItemCount(), 4) << "a damaged buffer inserts nothing";
}

TEST(CoolToolBarDropTest, AdvancedCustomisationAnswersButTakesNoDrop) {
  COXCoolToolBar bar;
  COXMenuDropTarget& target = bar.DropTarget();
  EXPECT_EQ(target.OnDragEnter(&bar, nullptr, 0, {1, 1}), kDropEffectNone);
  EXPECT_FALSE(bar.IsDragging()) << "not customisable: no answer";
  bar.SetCustomizePalette({1});
  bar.SetCustomizable(true, true);
  EXPECT_EQ(target.OnDragEnter(&bar, nullptr, 0, {1, 1}), kDropEffectNone);
  EXPECT_TRUE(bar.IsDragging());
  // OnDrop turns the answered effect into a bool, so kDropEffectNone reads as false although the
  // bar handled the message and ended its dragging state.
  EXPECT_FALSE(target.OnDrop(&bar, nullptr, kDropEffectMove, {1, 1})) << "answered with no effect";
  EXPECT_FALSE(bar.IsDragging());
  EXPECT_EQ(&bar.GetDropSource(), &bar.GetDropSource());
  EXPECT_EQ(bar.GetDropSource().Window(), &bar);
}

}  // namespace
}  // namespace toolkit
