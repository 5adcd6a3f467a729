/*
 * Tests the drawn pictures and the command texts that toolbars and status bars show. The recording
 * canvas is checked first, because the painter test then relies on its pixels to prove what was
 * drawn. The painter tests go through the process-wide registry by source key, the text tests
 * through string resources by command id, and the last test covers which image list a toolbar
 * picks for its normal and hot looks.
 */
#include "toolkit/image_painters.h"

#include <gtest/gtest.h>

#include "platform/string_resources.h"
#include "toolkit/command_texts.h"
#include "toolkit/ox_cool_toolbar.h"
#include "toolkit/recording_canvas.h"

namespace toolkit {
namespace {

constexpr ColorRef kInk = Rgb(200, 10, 10);
// The value a pixel of the recording canvas has before anything is painted on it; it equals
// kNoColor.
constexpr ColorRef kBlank = 0xFFFFFFFF;

// Counts painted pixels in the size by size square at the origin, so pass the canvas's full side
// to catch stray paint.
int Painted(const CRecordingCanvas& canvas, int size) {
  int count = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) count += canvas.Pixel(x, y) != kBlank ? 1 : 0;
  return count;
}

// The recording canvas paints a shape's pixels whose centre it covers, so
// tests can look at what a drawn picture covers.
TEST(RecordingCanvasShapes, PaintThePixelsTheyCover) {
  struct Case {
    const char* name;
    std::function<void(Canvas&)> draw;
    std::vector<Point> inside;
    std::vector<Point> outside;
    int count;  // pixels painted; -1: not checked
  };
  // The exact counts follow from pixel centres. The square from 2 to 6 covers 4 by 4 pixels, 16 in
  // all. The stroke covers 8 by 2 pixels, and each round end adds the two pixels whose centres lie
  // about 0.71 from the end point, within the radius of 1, which gives 20.
  const Case cases[] = {
      {"a filled square polygon",
       [](Canvas& c) { c.Polygon({{2, 2}, {6, 2}, {6, 6}, {2, 6}}, kInk, kNoColor, 1); },
       {{2, 2}, {5, 5}},
       {{1, 1}, {6, 6}, {6, 2}},
       16},
      {"a triangle", [](Canvas& c) { c.Polygon({{0, 0}, {8, 0}, {0, 8}}, kInk, kNoColor, 1); }, {{0, 0}, {6, 0}},
       {{7, 7}, {4, 4}}, -1},
      {"an outline only leaves the middle",
       [](Canvas& c) { c.Polygon({{1, 1}, {9, 1}, {9, 9}, {1, 9}}, kNoColor, kInk, 1); },
       {{1, 1}, {5, 1}, {8, 8}},
       {{5, 5}, {3, 3}},
       -1},
      {"an ellipse", [](Canvas& c) { c.Ellipse(RectF{0, 0, 10, 10}, kInk, kNoColor, 1); }, {{5, 5}, {0, 5}, {5, 9}},
       {{0, 0}, {9, 9}}, -1},
      {"a rounded box keeps its corners free",
       [](Canvas& c) { c.RoundRect(RectF{0, 0, 10, 10}, 4, kInk, kNoColor, 1); },
       {{5, 0}, {0, 5}, {5, 5}},
       {{0, 0}, {9, 0}, {9, 9}},
       -1},
      {"a stroke of width 2", [](Canvas& c) { c.Stroke({{1, 5}, {9, 5}}, kInk, 2); }, {{1, 4}, {8, 5}},
       {{5, 2}, {5, 7}}, 20},
      {"no colour paints nothing", [](Canvas& c) { c.Ellipse(RectF{0, 0, 10, 10}, kNoColor, kNoColor, 1); }, {},
       {{5, 5}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh canvas for each case, so pixels and recorded operations don't carry over.
    CRecordingCanvas canvas(12, 12);
    c.draw(canvas);
    for (Point p : c.inside) EXPECT_EQ(canvas.Pixel(p.x, p.y), kInk) << p.x << "," << p.y;
    for (Point p : c.outside) EXPECT_EQ(canvas.Pixel(p.x, p.y), kBlank) << p.x << "," << p.y;
    if (c.count >= 0) {
      EXPECT_EQ(Painted(canvas, 12), c.count);
    }
    // One operation is expected per shape, even for the case that has no colour and paints
    // nothing.
    ASSERT_EQ(canvas.Ops().size(), 1u);
  }
}

TEST(ImagePainters, DrawTheRegisteredListsAndNoOthers) {
  int calls = 0;
  Rect seen;
  bool greyed = false;
  RegisterImagePainter("test-pictures", [&](Canvas& canvas, int index, const Rect& rect, bool disabled) {
    ++calls;
    seen = rect;
    greyed = disabled;
    // Paints one pixel offset by the index, so the picture number can be read back from the
    // canvas: index 2 at x 10 lands on (12, 20).
    canvas.FillRect(Rect{rect.left + index, rect.top, rect.left + index + 1, rect.top + 1}, kInk);
  });
  CRecordingCanvas canvas(40, 40);
  const ImageList list{"test-pictures", 16, 16, 3, 0xC0C0C0};
  EXPECT_TRUE(HasImagePainter("test-pictures"));
  EXPECT_TRUE(PaintListImage(canvas, list, 2, Point{10, 20}, true));
  EXPECT_EQ(calls, 1);
  // The rectangle is the drawing point plus the 16 by 16 image size: 10 + 16 and 20 + 16.
  EXPECT_EQ(seen, (Rect{10, 20, 26, 36}));
  EXPECT_TRUE(greyed);
  EXPECT_EQ(canvas.Pixel(12, 20), kInk);
  // A list without a painter, a negative index or an empty size: nothing.
  EXPECT_FALSE(PaintListImage(canvas, ImageList{"nobody-draws-this", 16, 16, 1, 0}, 0, Point{}, false));
  EXPECT_FALSE(PaintListImage(canvas, list, -1, Point{}, false));
  EXPECT_FALSE(PaintListImage(canvas, ImageList{"test-pictures", 0, 0, 1, 0}, 0, Point{}, false));
  // Still one call: the refused requests did not reach the painter.
  EXPECT_EQ(calls, 1);
}

TEST(ImagePainters, DisabledInkIsGreyAndKeepsBrightnessOrder) {
  // The dark colour has luma 24 and gives grey 121; the light one has luma 238 and gives 222.
  const ColorRef dark = DisabledInk(Rgb(20, 20, 60));
  const ColorRef light = DisabledInk(Rgb(250, 240, 200));
  for (ColorRef c : {dark, light}) {
    EXPECT_EQ(RedOf(c), GreenOf(c));
    EXPECT_EQ(GreenOf(c), BlueOf(c));
  }
  EXPECT_LT(RedOf(dark), RedOf(light));
  EXPECT_EQ(DisabledInk(kNoColor), kNoColor);
}

const platform::StringResource kTexts[] = {
    {990101, "Deletes the selected messages\nDelete"},
    {990102, "Only a prompt"},
    {990103, "Prompt\nA tip that is longer than the seventy-nine characters a tool tip keeps in its buffer, so cut\nthird"},
};
// The lookups by id in the next test depend on this object having been constructed, though nothing
// names it again.
const platform::StringTable kTable(kTexts);

TEST(CommandTexts, PromptIsTheFirstLineTipTheSecond) {
  struct Case {
    unsigned id;
    const char* prompt;
    std::string tip;
  };
  // The expected long tip is written with 80 characters and trimmed to 79, so it ends in the "b"
  // of "buffer". Its third line must not show up either.
  const Case cases[] = {
      {990101, "Deletes the selected messages", "Delete"},
      {990102, "Only a prompt", ""},
      {990103, "Prompt", std::string("A tip that is longer than the seventy-nine characters a tool tip keeps in its bu")
                             .substr(0, 79)},
      {990199, "", ""},  // no string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CommandPromptText(c.id), c.prompt);
    EXPECT_EQ(CommandTipText(c.id), c.tip);
  }
}

TEST(CoolToolBarImages, HotImagesStandInForMissingNormalOnes) {
  COXCoolToolBar bar;
  EXPECT_EQ(bar.ImagesFor(false), nullptr);
  EXPECT_EQ(bar.ImagesFor(true), nullptr);
  ImageList* hot = bar.LoadImageList(26422, 20, 0xC0C0C0);
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot->sourceKey, "26422");
  EXPECT_EQ(hot->imageWidth, 20);
  // Compares pointers: a second load with the same arguments must give the same list object, not
  // an equal copy.
  EXPECT_EQ(bar.LoadImageList(26422, 20, 0xC0C0C0), hot);  // cached by id
  // With only hot images set, both looks use them; once a normal list is set below, only the hot
  // look still does.
  bar.SetHotImageList(hot);
  EXPECT_EQ(bar.ImagesFor(false), hot);
  EXPECT_EQ(bar.ImagesFor(true), hot);
  ImageList* normal = bar.LoadImageList(128, 20, 0xC0C0C0);
  bar.SetImageList(normal);
  EXPECT_EQ(bar.ImagesFor(false), normal);
  EXPECT_EQ(bar.ImagesFor(true), hot);
}

}  // namespace
}  // namespace toolkit
