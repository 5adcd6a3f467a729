/*
 * Checks the static controls without a real window: painting goes to a CRecordingCanvas, whose
 * pixels are read back, and link clicks end up in the lists of a CTestDesktop. The meter tests
 * compare columns with the zones expected for a position and count invalidations to show which
 * calls redraw. The label tests follow the tooltip and the fitted rectangle through SetWindowText,
 * which refreshes both. The link tests run a successful and a failed click and look at the visited
 * state, the stored action and the error box.
 */
#include "toolkit/ox_static.h"

#include <gtest/gtest.h>

#include "toolkit/recording_canvas.h"
#include "toolkit/test_desktop.h"

namespace toolkit {
namespace {

// Differs from the three zone colours and from the canvas's unpainted value, so a column that was
// never filled fails as well.
constexpr ColorRef kBack = Rgb(1, 2, 3);

// A 200-pixel meter with the default bounds 50 and 75 (columns 100, 150).
struct MeterCase {
  const char* name;
  int position;
  // These are absolute end columns, not widths: position 60 ends the middle zone at 120, and 0
  // marks a zone left empty.
  int lowTo, middleTo, highTo;  // columns filled with each zone colour, from its start
};

TEST(StaticMeterTest, PaintsTheZonesUpToThePosition) {
  const MeterCase cases[] = {
      {"zero paints only background", 0, 0, 0, 0},
      {"inside the low zone", 25, 50, 0, 0},
      {"exactly the first bound: low full, middle empty", 50, 100, 0, 0},
      {"inside the middle zone", 60, 100, 120, 0},
      {"exactly the second bound", 75, 100, 150, 0},
      {"inside the high zone", 90, 100, 150, 180},
      {"full: all three zones", 100, 100, 150, 200},
      {"beyond full: all three zones", 130, 100, 150, 200},
      {"negative: only background", -5, 0, 0, 0},
  };
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChvOXStaticMeter meter;
    meter.SetWindowRect(Rect{0, 0, 200, 10});
    meter.SetBkColor(kBack, false);
    meter.SetPos(c.position);
    CRecordingCanvas canvas(200, 10);
    EXPECT_TRUE(meter.DrawBackground(canvas));
    // Each column is checked, so a gap, an overlap or an edge one pixel off shows up. The
    // assertion ends the test at the first wrong column.
    for (int x = 0; x < 200; ++x) {
      ColorRef want = kBack;
      if (x < 100 && x < c.lowTo) want = meter.m_lowColor;
      else if (x >= 100 && x < 150 && x < c.middleTo) want = meter.m_middleColor;
      else if (x >= 150 && x < c.highTo) want = meter.m_highColor;
      ASSERT_EQ(canvas.Pixel(x, 5), want) << "column " << x;
    }
  }
}

TEST(StaticMeterTest, BoundsAndColoursMoveTheZones) {
  ChvOXStaticMeter meter;
  meter.SetWindowRect(Rect{0, 0, 100, 4});
  // Counts are compared with this starting value, so redraws caused by the set-up calls do not
  // matter.
  int before = meter.InvalidationCount();
  meter.SetRange(50, 75);
  EXPECT_EQ(meter.InvalidationCount(), before) << "unchanged bounds do not redraw";
  meter.SetRange(10, 20);
  EXPECT_EQ(meter.InvalidationCount(), before + 1);
  meter.SetColors(Rgb(1, 0, 0), Rgb(2, 0, 0), Rgb(3, 0, 0));
  // At 100 percent no part is left as background, so the pixels below test only where the zones
  // meet: columns 9 and 10 lie on either side of the first bound, and 20 starts the last zone.
  meter.SetPos(100);
  CRecordingCanvas canvas(100, 4);
  meter.DrawBackground(canvas);
  EXPECT_EQ(canvas.Pixel(9, 0), Rgb(1, 0, 0));
  EXPECT_EQ(canvas.Pixel(10, 0), Rgb(2, 0, 0));
  EXPECT_EQ(canvas.Pixel(20, 0), Rgb(3, 0, 0));
  EXPECT_EQ(canvas.Pixel(99, 0), Rgb(3, 0, 0));
}

TEST(StaticMeterTest, SetPosShowsThePercentOnlyWhenItChanges) {
  ChvOXStaticMeter meter;
  EXPECT_EQ(meter.SetPos(42), 0);
  EXPECT_EQ(meter.GetWindowText(), "42%");
  // A text of its own replaces "42%", so a needless rewrite by the second SetPos would be seen.
  meter.SetWindowText("kept");
  int before = meter.InvalidationCount();
  EXPECT_EQ(meter.SetPos(42), 42);
  EXPECT_EQ(meter.GetWindowText(), "kept") << "the same position does not touch the text";
  EXPECT_EQ(meter.InvalidationCount(), before);
}

TEST(StaticTest, ToolTipFollowsTheTextUntilSetExplicitly) {
  ChvOXStatic label;
  label.EnableToolTip(true);
  label.SetWindowText("Disk");
  EXPECT_EQ(label.GetToolTipText(), "Disk");
  label.SetToolTipText("Free space");
  label.SetWindowText("Disk 2");
  EXPECT_EQ(label.GetToolTipText(), "Free space");
  label.SetToolTipText("");
  EXPECT_EQ(label.GetToolTipText(), "Disk 2") << "an empty explicit tooltip gives the text back";
  label.ModifyStyle(0xFF, 0x0E);  // a bitmap static is not a text style
  // Setting a text makes the tooltip be derived again, now under the new style, which yields an
  // empty one.
  label.SetWindowText("x");
  EXPECT_EQ(label.GetToolTipText(), "");
}

TEST(StaticTest, FitToTextPlacesTheWindowByAlignment) {
  struct Case {
    const char* name;
    uint32_t style;
    Rect want;
  };
  // Text "abcd" measures 28 by 13; the window starts at (10, 20)-(110, 60).
  const Case cases[] = {
      {"left keeps the left edge", kSsLeft, Rect{10, 20, 38, 33}},
      {"right keeps the right edge", kSsRight, Rect{82, 20, 110, 33}},
      {"center keeps the centre", kSsCenter, Rect{46, 20, 74, 33}},
      {"center image centres vertically", kSsLeft | kSsCenterImage, Rect{10, 34, 38, 47}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChvOXStatic label;
    label.ModifyStyle(0, c.style);
    label.SetWindowRect(Rect{10, 20, 110, 60});
    label.Initialize();
    // The fit is turned on only after Initialize and merely sets a flag, so the window keeps its
    // full size until SetWindowText fits it. For the right style the left edge becomes 110 - 28 =
    // 82; for the centred one it is 60 - 14 = 46.
    label.SetFitToText(true);
    label.SetWindowText("abcd");
    EXPECT_EQ(label.GetWindowRect(), c.want);
  }
  ChvOXStatic clamped;
  // Both measures exceed the parent: 28 is cut to 20 and 13 to 5. The window was never placed, so
  // the result starts at the origin.
  clamped.SetParentClientSize(Size{20, 5});
  clamped.SetFitToText(true);
  clamped.SetWindowText("abcd");
  EXPECT_EQ(clamped.GetWindowRect(), (Rect{0, 0, 20, 5})) << "clamped to the parent's client size";
}

TEST(StaticHyperLinkTest, EmptyFileOpensTheTextForThisClickOnly) {
  CTestDesktop desktop;
  ChvOXStaticHyperLink link;
  link.SetWindowText("https://example.test/help");
  EXPECT_EQ(link.GetToolTipText(), "https://example.test/help");
  EXPECT_EQ(link.CtlColor(), link.m_unvisitedColor);
  link.OnClick();
  ASSERT_EQ(desktop.opens.size(), 1u);
  EXPECT_EQ(desktop.opens[0].file, "https://example.test/help");
  EXPECT_EQ(desktop.opens[0].verb, "open");
  // The text was lent to the action for the click only; were it kept, later text changes would no
  // longer reach the link.
  EXPECT_TRUE(link.GetLinkAction().m_file.empty());
  EXPECT_TRUE(link.IsVisited());
  EXPECT_EQ(link.CtlColor(), link.m_visitedColor);
}

TEST(StaticHyperLinkTest, FailedOpenStaysUnvisitedAndReportsWhenAsked) {
  CTestDesktop desktop;
  // The result set here comes back as the action's m_error, and the link must then stay unvisited.
  desktop.shellResult = 2;
  ChvOXStaticHyperLink link;
  COXLinkAction action;
  action.m_file = "/nowhere/file.txt";
  link.SetLinkAction(action);
  EXPECT_EQ(link.GetToolTipText(), "/nowhere/file.txt");
  link.OnClick();
  EXPECT_FALSE(link.IsVisited());
  EXPECT_EQ(link.GetLinkAction().m_error, 2);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].second, kMbIconHand);
  link.m_reportErrors = false;
  link.OnClick();
  // The count is still the one box from the first click, so the second failure was silent.
  EXPECT_EQ(desktop.boxes.size(), 1u);
}

}  // namespace
}  // namespace toolkit
