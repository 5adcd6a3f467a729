/*
 * Checks the drawing code by reading back pixels and operations from recording canvases, so no
 * window is needed. One test draws each picture directly at several sizes and in its disabled
 * look; another compares index lookups with the pictures they should name. A third registers the
 * image lists and compares what the toolkit paints with a direct DrawPicture. The last walks the
 * frames of the four animation clips. Comparisons go through Grid, which turns a canvas into text
 * that a set can hold.
 */
#include "console/pictures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/console_resources.h"
#include "console/store_controls.h"
#include "toolkit/image_painters.h"
#include "toolkit/recording_canvas.h"

namespace console {
namespace {

using toolkit::ColorRef;
using toolkit::CRecordingCanvas;
using toolkit::Rect;

// The tests read this value as a pixel nothing was drawn on. White written as 0x00FFFFFF differs
// from it, so white parts of a figure still count as painted.
constexpr ColorRef kBlank = 0xFFFFFFFF;

// The pixels a drawing left on a canvas, as a text (for comparisons).
std::string Grid(const CRecordingCanvas& canvas, int width, int height) {
  // The comma after each number keeps neighbours apart: 1,23 and 12,3 would otherwise give the
  // same text. Width and height are not part of the text, so only grids of equal size should be
  // compared.
  std::string grid;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) grid += std::to_string(canvas.Pixel(x, y)) + ",";
  return grid;
}

// Every picture stays in its square, draws a figure of some size, differs
// from every other one, and in its disabled look uses greys only.
TEST(Pictures, EachIsItsOwnFigureInsideItsSquare) {
  // Lives outside the loop, so each picture is compared with all those drawn before it.
  std::set<std::string> seen;
  // Starts at 1 because 0 is kNone, which draws nothing and has its own check after the loop.
  for (int i = 1; i < kPictureCount; ++i) {
    const auto picture = static_cast<Picture>(i);
    SCOPED_TRACE(i);
    for (int size : {16, 20, 32}) {
      // The square in the middle of a larger canvas: nothing around it.
      CRecordingCanvas canvas(size + 8, size + 8);
      DrawPicture(canvas, picture, Rect{4, 4, 4 + size, 4 + size});
      int inside = 0;
      for (int y = 0; y < size + 8; ++y) {
        for (int x = 0; x < size + 8; ++x) {
          const bool painted = canvas.Pixel(x, y) != kBlank;
          // At size 16 the square covers pixels 4 to 19, and 3 to 20 are accepted: one pixel of
          // tolerance on each side.
          const bool within = x >= 3 && x < size + 5 && y >= 3 && y < size + 5;  // a line's half pixel
          EXPECT_FALSE(painted && !within) << "size " << size << " pixel " << x << "," << y;
          inside += painted ? 1 : 0;
        }
      }
      // A fifth of the square must be exceeded: at size 16, 256 / 5 is 51, so at least 52 painted
      // pixels.
      EXPECT_GT(inside, size * size / 5) << "size " << size;
    }
    CRecordingCanvas canvas(16, 16);
    DrawPicture(canvas, picture, Rect{0, 0, 16, 16});
    // insert reports false in second when an equal grid is already in the set.
    EXPECT_TRUE(seen.insert(Grid(canvas, 16, 16)).second) << "the same figure as another picture";
    CRecordingCanvas grey(16, 16);
    DrawPicture(grey, picture, Rect{0, 0, 16, 16}, true);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const ColorRef c = grey.Pixel(x, y);
        if (c == kBlank) continue;
        EXPECT_TRUE(toolkit::RedOf(c) == toolkit::GreenOf(c) && toolkit::GreenOf(c) == toolkit::BlueOf(c))
            << x << "," << y;
      }
    }
  }
  CRecordingCanvas none(16, 16);
  DrawPicture(none, Picture::kNone, Rect{0, 0, 16, 16});
  // Stricter than looking for blank pixels: not even an operation without visible effect may be
  // recorded.
  EXPECT_TRUE(none.Ops().empty());
}

// The numbered lists give each index its own picture, by what the index
// stands for, not by its position.
TEST(Pictures, ListsGiveEachIndexThePictureOfWhatItStandsFor) {
  struct Case {
    Picture (*at)(int);
    int index;
    Picture picture;
  };
  // Besides real entries, the cases probe the first index past each list's end (15, 14 and 2) and
  // a negative one.
  const Case cases[] = {
      {MenuPictureAt, 0, Picture::kGlobe},         {MenuPictureAt, 1, Picture::kDoorOut},
      {MenuPictureAt, 4, Picture::kUser},          {MenuPictureAt, 5, Picture::kList},
      {MenuPictureAt, 11, Picture::kHelp},         {MenuPictureAt, 14, Picture::kKey},
      {MenuPictureAt, 15, Picture::kNone},         {MenuPictureAt, -1, Picture::kNone},
      {TreePictureAt, kImageUserBox, Picture::kUser}, {TreePictureAt, kImageDomain, Picture::kGlobe},
      {TreePictureAt, kImageFolder, Picture::kFolder}, {TreePictureAt, kImageSystemBox, Picture::kSystemBox},
      {TreePictureAt, kImagePostmaster, Picture::kPostmaster}, {TreePictureAt, kImageRelay, Picture::kRelay},
      {TreePictureAt, 14, Picture::kNone},         {MessageMarkAt, 0, Picture::kMessageRead},
      {MessageMarkAt, 1, Picture::kMessageUnread}, {MessageMarkAt, 2, Picture::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(c.at(c.index), c.picture) << c.index;
  for (auto at : {MenuPictureAt, TreePictureAt}) {
    std::set<Picture> distinct;
    int count = 0;
    // Walks until the first kNone, so the lists must have no gap. A picture used twice makes the
    // set smaller than the count.
    for (int i = 0; at(i) != Picture::kNone; ++i, ++count) distinct.insert(at(i));
    EXPECT_EQ(static_cast<int>(distinct.size()), count);
  }
}

TEST(Pictures, TheRegisteredListsDrawThem) {
  RegisterConsolePictures();
  // This list exists for the test alone. It is registered by number and looked up below by the
  // same number as text.
  RegisterPictureList(990001, {Picture::kRobot, Picture::kFolder});
  struct Case {
    const char* key;
    int index;
    Picture picture;
  };
  const Case cases[] = {
      {"256", 4, Picture::kUser},         {"149", kImageFolder, Picture::kFolder},
      {"154", 1, Picture::kMessageUnread}, {"218", 0, Picture::kProgram},
      {"990001", 1, Picture::kFolder},    {"990001", 2, Picture::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.index));
    const toolkit::ImageList list{c.key, 16, 16, 0, 0xC0C0C0};
    CRecordingCanvas drawn(16, 16), expected(16, 16);
    // Painting must report success even for index 2 of the two-entry list, where the expected
    // canvas stays blank.
    EXPECT_TRUE(toolkit::PaintListImage(drawn, list, c.index, toolkit::Point{0, 0}, false));
    DrawPicture(expected, c.picture, Rect{0, 0, 16, 16});
    EXPECT_EQ(Grid(drawn, 16, 16), Grid(expected, 16, 16));
  }
}

// The clips: a still first frame, a letter that moves from one frame to
// the next, all inside the clip's rectangle; no frames for another clip.
TEST(Pictures, TheAnimationClipsMoveTheirLetter) {
  for (unsigned clip : {kClipDelivery, kClipPullwick, kClipSmtpServer, kClipPop3}) {
    SCOPED_TRACE(clip);
    ASSERT_EQ(AnimationFrameCount(clip), kAnimationFrames);
    std::set<std::string> frames;
    for (int frame = 0; frame < kAnimationFrames; ++frame) {
      // Two spare pixels on each side: the clip covers rows 2 to 25 of 28, and the outermost rows
      // 0 and 27 must stay blank.
      CRecordingCanvas canvas(kAnimationWidth + 4, kAnimationHeight + 4);
      DrawAnimationFrame(canvas, clip, frame, Rect{2, 2, 2 + kAnimationWidth, 2 + kAnimationHeight});
      for (int x = 0; x < kAnimationWidth + 4; ++x) {
        EXPECT_EQ(canvas.Pixel(x, 0), kBlank);
        EXPECT_EQ(canvas.Pixel(x, kAnimationHeight + 3), kBlank);
      }
      frames.insert(Grid(canvas, kAnimationWidth + 4, kAnimationHeight + 4));
    }
    EXPECT_EQ(static_cast<int>(frames.size()), kAnimationFrames) << "every frame differs";
    // Frames are taken modulo the count.
    CRecordingCanvas first(kAnimationWidth, kAnimationHeight), wrapped(kAnimationWidth, kAnimationHeight);
    DrawAnimationFrame(first, clip, 0, Rect{0, 0, kAnimationWidth, kAnimationHeight});
    // Frame 8 of 8 wraps to frame 0.
    DrawAnimationFrame(wrapped, clip, kAnimationFrames, Rect{0, 0, kAnimationWidth, kAnimationHeight});
    EXPECT_EQ(Grid(first, kAnimationWidth, kAnimationHeight), Grid(wrapped, kAnimationWidth, kAnimationHeight));
  }
  // 195 lies just below the first clip, 196: it has no frames, and drawing it must record nothing.
  EXPECT_EQ(AnimationFrameCount(195), 0);
  CRecordingCanvas canvas(kAnimationWidth, kAnimationHeight);
  DrawAnimationFrame(canvas, 195, 0, Rect{0, 0, kAnimationWidth, kAnimationHeight});
  EXPECT_TRUE(canvas.Ops().empty());
}

}  // namespace
}  // namespace console
