// console/field_kinds_test.cpp - the field kinds beyond edits and checks,
// without a display: radio groups that exclude only their own buttons and
// exchange the stored choice, sliders and spins kept within their ranges,
// the time's arrows, the IP address's four fields, a decimal's text, and
// the icon list's lines drawn with each line's own picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_resources.h"
#include "console/dialog_model.h"
#include "console/icon_list.h"
#include "platform/string_resources.h"
#include "toolkit/recording_canvas.h"

namespace {

using namespace console;

// Three radio groups whose buttons stand among each other (group 2's second
// button after group 3's first), a slider, a spin, a time and an address.
class KindsDialog : public CDialogModel {
 public:
  enum : int { kA1 = 1, kA2, kA3, kB1, kC1, kB2, kC2, kSlider, kSpin, kTime, kAddress };
  KindsDialog() : CDialogModel(901, 0) {
    AddField(FieldDesc{.id = kA1, .kind = FieldKind::kRadio, .group = 1});
    AddField(FieldDesc{.id = kA2, .kind = FieldKind::kRadio, .group = 1});
    AddField(FieldDesc{.id = kA3, .kind = FieldKind::kRadio, .group = 1});
    AddField(FieldDesc{.id = kB1, .kind = FieldKind::kRadio, .group = 2});
    AddField(FieldDesc{.id = kC1, .kind = FieldKind::kRadio, .group = 3});
    AddField(FieldDesc{.id = kB2, .kind = FieldKind::kRadio, .group = 2});
    AddField(FieldDesc{.id = kC2, .kind = FieldKind::kRadio, .group = 3});
    AddField(FieldDesc{.id = kSlider, .kind = FieldKind::kSlider});
    AddField(FieldDesc{.id = kSpin, .kind = FieldKind::kSpin, .maxChars = 5});
    AddField(FieldDesc{.id = kTime, .kind = FieldKind::kTime});
    AddField(FieldDesc{.id = kAddress, .kind = FieldKind::kIpAddress});
    SetFieldListener([this](int id) { shown.push_back(id); });
  }
  int32_t a = -1, b = -1, c = -1, position = 0;
  std::vector<int> changed;
  std::vector<int> shown;

  void OnFieldChanged(int id) override { changed.push_back(id); }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override {
    DDX_Radio(dx, kA1, a);
    DDX_Radio(dx, kB1, b);
    DDX_Radio(dx, kC1, c);
    DDX_Slider(dx, kSlider, position);
  }
};

std::vector<int> Checked(KindsDialog& d) {
  std::vector<int> ids;
  for (const Field& f : d.Fields())
    if (f.desc.kind == FieldKind::kRadio && f.state.check != 0) ids.push_back(f.desc.id);
  return ids;
}

TEST(FieldKinds, EachRadioGroupHoldsItsOwnStoredChoice) {
  struct Case {
    const char* name;
    int32_t a, b, c;
    std::vector<int> checked;
  } cases[] = {
      {"one choice in each group", 2, 1, 0, {KindsDialog::kA3, KindsDialog::kC1, KindsDialog::kB2}},
      {"first buttons", 0, 0, 1, {KindsDialog::kA1, KindsDialog::kB1, KindsDialog::kC2}},
      {"a group without a stored choice shows none", -1, 1, -1, {KindsDialog::kB2}},
      {"a value past the group's end shows none", 7, -1, 1, {KindsDialog::kC2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KindsDialog d;
    d.a = k.a;
    d.b = k.b;
    d.c = k.c;
    ASSERT_TRUE(d.UpdateData(false));
    EXPECT_EQ(Checked(d), k.checked);
    ASSERT_TRUE(d.UpdateData(true));
    EXPECT_EQ(d.a, k.a >= 0 && k.a < 3 ? k.a : -1);
    EXPECT_EQ(d.b, k.b >= 0 && k.b < 2 ? k.b : -1);
    EXPECT_EQ(d.c, k.c >= 0 && k.c < 2 ? k.c : -1);
  }
}

TEST(FieldKinds, AClickClearsOnlyTheButtonsOfItsOwnGroup) {
  KindsDialog d;
  d.a = 0;
  d.b = 0;
  d.c = 0;
  ASSERT_TRUE(d.UpdateData(false));
  d.shown.clear();
  // What a window finds when it shows the cleared button again: the group's
  // new choice already made (a window that keeps one button of a group
  // checked shows that one, not none).
  std::vector<std::vector<int>> seen;
  d.SetFieldListener([&](int id) {
    d.shown.push_back(id);
    seen.push_back(Checked(d));
  });
  d.OnUserCheck(KindsDialog::kB2, 1);
  EXPECT_EQ(Checked(d), (std::vector<int>{KindsDialog::kA1, KindsDialog::kC1, KindsDialog::kB2}));
  // The button it cleared is shown again; the other groups are not touched.
  EXPECT_EQ(d.shown, std::vector<int>{KindsDialog::kB1});
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{KindsDialog::kA1, KindsDialog::kC1, KindsDialog::kB2}}));
  d.OnUserCheck(KindsDialog::kA2, 1);
  d.OnUserCheck(KindsDialog::kC2, 1);
  EXPECT_EQ(Checked(d), (std::vector<int>{KindsDialog::kA2, KindsDialog::kB2, KindsDialog::kC2}));
  ASSERT_TRUE(d.UpdateData(true));
  EXPECT_EQ(d.a, 1);
  EXPECT_EQ(d.b, 1);
  EXPECT_EQ(d.c, 1);
}

TEST(FieldKinds, ASliderStaysWithinItsRange) {
  KindsDialog d;
  d.SetRange(KindsDialog::kSlider, 10, 3600);
  d.SetSliderSteps(KindsDialog::kSlider, 60, 50);
  EXPECT_EQ(d.State(KindsDialog::kSlider).number, 10);  // 0 was below the range
  EXPECT_EQ(d.State(KindsDialog::kSlider).pageSize, 60);
  EXPECT_EQ(d.State(KindsDialog::kSlider).tickFrequency, 50);
  struct Case {
    int32_t stored;
    int32_t shown;
  } loads[] = {{360, 360}, {5, 10}, {9999, 3600}, {3600, 3600}};
  for (const Case& k : loads) {
    d.position = k.stored;
    ASSERT_TRUE(d.UpdateData(false));
    EXPECT_EQ(d.State(KindsDialog::kSlider).number, k.shown) << k.stored;
  }
  struct Move {
    int32_t to;
    int32_t kept;
    bool changes;
  } moves[] = {{120, 120, true}, {120, 120, false}, {-4, 10, true}, {4000, 3600, true}};
  for (const Move& m : moves) {
    d.changed.clear();
    d.OnUserPosition(KindsDialog::kSlider, m.to);
    EXPECT_EQ(d.State(KindsDialog::kSlider).number, m.kept) << m.to;
    EXPECT_EQ(d.changed.size(), m.changes ? 1u : 0u) << m.to;
  }
  ASSERT_TRUE(d.UpdateData(true));
  EXPECT_EQ(d.position, 3600);
  // A narrower range takes the position with it.
  d.SetRange(KindsDialog::kSlider, 1, 30);
  EXPECT_EQ(d.State(KindsDialog::kSlider).number, 30);
}

TEST(FieldKinds, SpinArrowsStepTheNumberWithinTheRange) {
  struct Case {
    const char* text;
    int delta;
    const char* after;
  } cases[] = {
      {"250", 1, "251"},     {"250", -1, "249"},  {"10000", 1, "10000"}, {"0", -1, "0"},
      {"", 1, "0"},          {"abc", -1, "10000"}, {"-5", 1, "0"},       {"20000", -1, "10000"},
      {" 42 ", 1, "43"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " by " + std::to_string(k.delta));
    KindsDialog d;
    d.SetRange(KindsDialog::kSpin, 0, 10000);
    d.State(KindsDialog::kSpin).text = k.text;
    d.shown.clear();
    d.OnUserSpin(KindsDialog::kSpin, k.delta);
    EXPECT_EQ(d.State(KindsDialog::kSpin).text, k.after);
    const bool changed = std::string(k.text) != k.after;
    EXPECT_EQ(d.changed.size(), changed ? 1u : 0u);
    EXPECT_EQ(d.shown.size(), changed ? 1u : 0u);  // the edit shows the new number
  }
}

TEST(FieldKinds, TimeArrowsStepMinutesOrHoursRoundTheClock) {
  struct Case {
    const char* text;
    int delta;  // minutes
    const char* after;
  } cases[] = {
      {"00:05", 1, "00:06"},  {"00:05", -1, "00:04"}, {"23:59", 1, "00:00"}, {"00:00", -1, "23:59"},
      {"08:30", 60, "09:30"}, {"23:15", 60, "00:15"}, {"00:15", -60, "23:15"}, {"", 1, "00:01"},
      {"7:5", 1, "07:06"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " by " + std::to_string(k.delta));
    KindsDialog d;
    d.State(KindsDialog::kTime).text = k.text;
    d.OnUserSpin(KindsDialog::kTime, k.delta);
    EXPECT_EQ(d.State(KindsDialog::kTime).text, k.after);
  }
}

// A decimal field's text is read back by the pages with strtod: it keeps
// ten digits, even for numbers of seven digits before the point (quotas of
// terabytes in megabytes), which a shorter form would round.
TEST(FieldKinds, ADecimalTextKeepsTenDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {2, "2"},
      {0.0009765625, "0.0009765625"},
      {2097151.9990234375, "2097151.999"},
      {1048576, "1048576"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(DecimalText(k.value), k.text);
  }
}

// A report list's columns take the width of their widest text (title or
// cell) and the margin, at least the minimum; then nothing is cut off,
// where the fixed widths of before cut long addresses.
TEST(FieldKinds, ReportColumnsFitTheirTexts) {
  struct Case {
    const char* name;
    std::vector<int> titles;
    std::vector<std::vector<int>> cells;
    std::vector<int> widths;
  } cases[] = {
      {"a long cell", {50}, {{30}, {200}}, {224}},
      {"a long title", {120, 20}, {{10, 5}}, {144, 60}},
      {"short texts take the minimum", {10, 10, 10}, {{10, 10, 10}}, {60, 60, 60}},
      {"a row with fewer cells", {40, 40}, {{300}}, {324, 64}},
      {"no rows", {80}, {}, {104}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> widths = FitColumns(c.titles, c.cells);
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(CutCells(widths, c.cells, 8), 0);
  }
  // The fixed 150 pixels of before cut the long cell; a column that shows
  // nothing (width 0) cuts every one of its cells.
  EXPECT_EQ(CutCells({150}, {{30}, {200}}, 8), 1);
  EXPECT_EQ(CutCells({100, 0}, {{10, 10}, {20, 20}}, 8), 2);
}

TEST(FieldKinds, AnAddressKeepsWhatItsFourFieldsCanHold) {
  struct Case {
    const char* typed;
    const char* kept;
  } cases[] = {
      {"192.168.0.1", "192.168.0.1"}, {"10..0.1", "10..0.1"},     {"", ""},
      {"...", ""},                    {"300.1.2.3", "255.1.2.3"}, {"1a2.0.0.7", "12.0.0.7"},
      {"1234.5.6.7", "123.5.6.7"},    {"1.2.3", "1.2.3."},        {"1.2.3.4.5", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    EXPECT_EQ(NormalizeIpAddressText(k.typed), k.kept);
    KindsDialog d;
    d.shown.clear();
    d.OnUserText(KindsDialog::kAddress, k.typed);
    EXPECT_EQ(d.State(KindsDialog::kAddress).text, k.kept);
    // A text the fields could not hold as typed is shown again as kept.
    EXPECT_EQ(d.shown.size(), std::string(k.typed) != k.kept ? 1u : 0u);
  }
}

// Each line: the joining word from the second line on, then the line's own
// picture (a word that matches letter case, or one that does not), then its
// text, quoted for a whole word; a selected line in the highlight colours.
TEST(IconList, EachLineIsDrawnWithItsOwnPicture) {
  CIconListBox list;
  list.AddItem("first", /*state*/ 0, /*quote*/ 1);
  list.AddItem("Second", 1, 0);
  list.AddItem("third", 0, 0);
  list.SetUseOrWord(true);
  const std::string orWord = platform::LoadStringResource(kStrOrWord);
  struct Case {
    int index;
    bool selected;
    std::string conjunction;
    int image;
    std::string text;
  } cases[] = {
      {0, false, "", 1, "\"first\""},
      {1, true, orWord + " ", 0, "Second"},
      {2, false, orWord + " ", 1, "third"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index);
    toolkit::CRecordingCanvas canvas;
    const toolkit::Rect rect = list.ItemRect(k.index, 300);
    list.DrawItem(canvas, k.index, rect, k.selected);
    const auto fills = canvas.OpsOf("fill");
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills[0].rect, rect);
    EXPECT_EQ(fills[0].color, toolkit::SysColor(k.selected ? toolkit::kColorHighlight : toolkit::kColorWindow));
    // The picture of the line: the tiled "Aa" for a case-sensitive word,
    // the greyed capital for one that is not.
    toolkit::CRecordingCanvas picture;
    DrawIconListImage(picture, toolkit::Rect{0, 0, kIconListImageSize, kIconListImageSize}, k.image);
    std::vector<std::string> texts;
    for (const auto& op : canvas.OpsOf("text")) texts.push_back(op.text);
    std::vector<std::string> expected;
    if (!k.conjunction.empty()) expected.push_back(k.conjunction);
    for (const auto& op : picture.OpsOf("text")) expected.push_back(op.text);
    expected.push_back(k.text);
    EXPECT_EQ(texts, expected);
    // The pieces follow one another left to right, the text after the
    // picture.
    const auto drawn = canvas.OpsOf("text");
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i].rect.left, drawn[i - 1].rect.left);
    const bool tiled = canvas.OpsOf("fill").size() == 2;
    EXPECT_EQ(tiled, k.image == 0);
  }
  // The two pictures differ.
  toolkit::CRecordingCanvas caseSensitive, caseless;
  DrawIconListImage(caseSensitive, toolkit::Rect{0, 0, 16, 16}, 0);
  DrawIconListImage(caseless, toolkit::Rect{0, 0, 16, 16}, 1);
  ASSERT_EQ(caseSensitive.OpsOf("text").size(), 2u);
  ASSERT_EQ(caseless.OpsOf("text").size(), 2u);
  EXPECT_NE(caseSensitive.OpsOf("text")[0].color, caseless.OpsOf("text")[0].color);
}

}  // namespace
