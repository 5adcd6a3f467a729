// console/hyperlink_list_test.cpp - the link mark-up as a table, drawing,
// the hit test and the click.
#include "console/hyperlink_list.h"

#include <gtest/gtest.h>

#include "toolkit/recording_canvas.h"

namespace console {
namespace {

// Exercises the link list box without a window. Mark-up is parsed and reduced to pairs of text and
// link id that compare with ==, and drawing goes to a recording canvas with a fixed character
// width, so run positions can be worked out by hand. The tests that probe points add lines first,
// then draw them to give the runs their widths, and only then ask for hits. Clicks are collected
// by a notifyParent handler in a local vector.
struct ParsedRun {
  std::string text;
  int link;  // -1 for plain, else the link id
  friend bool operator==(const ParsedRun&, const ParsedRun&) = default;
};

// GoogleTest prints the operands of a failed EXPECT_EQ through this operator, which makes a
// mismatched run readable.
std::ostream& operator<<(std::ostream& out, const ParsedRun& run) {
  return out << "{" << run.text << "," << run.link << "}";
}

// Plain runs map to -1 whatever their linkId holds, so a row can tell plain text from a link whose
// id is 0.
std::vector<ParsedRun> Runs(const std::string& markup) {
  std::vector<ParsedRun> runs;
  for (const auto& run : ParseHyperLinkMarkup(markup).runs) runs.push_back(ParsedRun{run.text, run.link ? run.linkId : -1});
  return runs;
}

TEST(HyperLinkMarkup, Table) {
  const struct {
    std::string markup;
    std::vector<ParsedRun> runs;
  } cases[] = {
      {"plain words", {{"plain words", -1}}},
      {"", {{"", -1}}},
      {"<a id=7>only</a>", {{"only", 7}}},
      {"where <a id=3>the subject</a> holds", {{"where ", -1}, {"the subject", 3}, {" holds", -1}}},
      {"before <a id=12>link</a>", {{"before ", -1}, {"link", 12}}},
      {"<a id=1>one</a> and <a id=2>two</a>", {{"one", 1}, {" and ", -1}, {"two", 2}}},
      {"<a id=4></a>", {{"", 4}}},
      // Malformed lines are shown whole as plain text.
      {"open <a id=5>never closed", {{"open <a id=5>never closed", -1}}},
      {"closed </a> never opened", {{"closed </a> never opened", -1}}},
      {"x</a><a id=1>y</a>", {{"x</a><a id=1>y</a>", -1}}},
      {"<a id=6 no end of tag", {{"<a id=6 no end of tag", -1}}},
      {"<a id=1>a</a> then </a> stray", {{"<a id=1>a</a> then </a> stray", -1}}},
      // An argument put in with EscapeHyperLinkText stays text.
      {"<a id=9>" + EscapeHyperLinkText("x</a>y & <a id=2>") + "</a> end",
       {{"x</a>y & <a id=2>", 9}, {" end", -1}}},
      {EscapeHyperLinkText("a<b") + " <a id=1>&amp;lt;</a>", {{"a<b ", -1}, {"&lt;", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Runs(c.markup), c.runs) << c.markup;
}

TEST(HyperLinkList, ItemIds) {
  CHyperLinkListBox list(1100, toolkit::Font{}, 16);
  EXPECT_EQ(list.AddItem("a"), 0);
  EXPECT_EQ(list.AddItem("b"), 1);
  EXPECT_EQ(list.SetItemId(1, 55), 0);
  EXPECT_EQ(list.GetItemId(1), 55);
  // The two lines have indexes 0 and 1, so these are the nearest values outside on either side.
  for (int bad : {-1, 2}) {
    EXPECT_EQ(list.SetItemId(bad, 1), -1);
    EXPECT_EQ(list.GetItemId(bad), -1);
  }
}

TEST(HyperLinkList, DrawingMeasuresRunsAndClicksReportTheLink) {
  CHyperLinkListBox list(1100, toolkit::Font{}, 16);
  list.AddItem("<a id=7>first</a> plain <a id=8>last</a>");
  list.AddItem("no links");
  // An id unlike the index shows that the click reports both, each in its own field.
  list.SetItemId(0, 70);
  std::vector<std::pair<int, HyperLinkClickInfo>> clicks;
  list.notifyParent = [&](int linkId, const HyperLinkClickInfo& info) { clicks.emplace_back(linkId, info); };

  toolkit::CRecordingCanvas canvas;
  list.DrawItem(canvas, 0, list.ItemRect(0, 400), true);
  list.DrawItem(canvas, 1, list.ItemRect(1, 400), false);
  const auto texts = canvas.OpsOf("text");
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].text, "first");
  // The recording canvas measures 7 pixels a character.
  const CHyperLinkItem* line = list.Item(0);
  // "first" has 5 characters, 5 * 7 = 35; " plain " has 7 with its blanks, 7 * 7 = 49.
  EXPECT_EQ(line->runs[0].width, 35);
  EXPECT_EQ(line->runs[1].width, 49);

  // The first run is a link and is hit.
  EXPECT_TRUE(list.OnSetCursor({2, 5}));
  EXPECT_TRUE(list.OnLButtonUp({2, 5}));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, 7);
  EXPECT_EQ(clicks[0].second.controlId, 1100u);
  EXPECT_EQ(clicks[0].second.itemId, 70);
  EXPECT_EQ(clicks[0].second.index, 0);
  // Plain text, the last link, a plain line, below the last line.
  EXPECT_FALSE(list.OnLButtonUp({40, 5}));
  // The last link starts at 35 + 49 = 84, so this point lies 3 pixels inside it.
  EXPECT_TRUE(list.OnLButtonUp({35 + 49 + 3, 5}));
  EXPECT_EQ(clicks.back().first, 8);
  EXPECT_FALSE(list.OnSetCursor({2, 20}));
  EXPECT_FALSE(list.OnSetCursor({2, 100}));
  EXPECT_EQ(list.LinkHitTest(5, {2, 5}), -1);

  // Links disabled: no cursor and no message.
  list.m_bLinksDisabled = true;
  EXPECT_FALSE(list.OnSetCursor({2, 5}));
  EXPECT_FALSE(list.OnLButtonUp({2, 5}));
  // The count is still the two clicks made before the links were disabled.
  EXPECT_EQ(clicks.size(), 2u);
}

TEST(HyperLinkList, CheckImagesShiftTheText) {
  CHyperLinkListBox list(1, toolkit::Font{}, 16);
  list.m_bShowImages = true;
  list.AddItem("<a id=1>go</a>");
  toolkit::CRecordingCanvas canvas;
  list.DrawItem(canvas, 0, list.ItemRect(0, 200), true);
  const auto images = canvas.OpsOf("image");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].index, 1);
  EXPECT_EQ(canvas.OpsOf("text")[0].rect.left, 16);
  // x = 5 is over the picture; the run "go" covers 16 to 30, so x = 20 hits it.
  EXPECT_EQ(list.LinkHitTest(0, {5, 5}), -1);
  EXPECT_EQ(list.LinkHitTest(0, {20, 5}), 0);
}

}  // namespace
}  // namespace console
