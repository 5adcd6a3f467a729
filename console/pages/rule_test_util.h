// console/pages/rule_test_util.h - tests of the rule wizard: a link of a
// description line clicked as the renderer clicks it, and a line as it is
// shown.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "console/hyperlink_list.h"
#include "toolkit/recording_canvas.h"

namespace console_test {

// The line is drawn (which measures its runs), then the button goes up
// over the middle of its link.
inline void ClickLink(console::CHyperLinkListBox& list, int line) {
  toolkit::CRecordingCanvas canvas;
  const toolkit::Rect rect = list.ItemRect(line, 4000);
  list.DrawItem(canvas, line, rect, false);
  int x = rect.left;
  for (const console::CHyperLinkRun& run : list.Item(line)->runs) {
    if (run.link != 0) {
      EXPECT_TRUE(list.OnLButtonUp({x + run.width / 2, rect.top + 2}));
      return;
    }
    x += run.width;
  }
  ADD_FAILURE() << "line " << line << " has no link";
}

// The description line whose entry is the sentence, or -1.
inline int LineOf(const console::CHyperLinkListBox& list, unsigned stringId) {
  for (int i = 0; i < list.GetCount(); ++i)
    if (list.GetItemId(i) == static_cast<int>(stringId)) return i;
  return -1;
}

// A line as it is shown, its links in brackets.
inline std::string Shown(const console::CHyperLinkListBox& list, int line) {
  std::string out;
  for (const console::CHyperLinkRun& run : list.Item(line)->runs) out += run.link != 0 ? "[" + run.text + "]" : run.text;
  return out;
}

}  // namespace console_test
