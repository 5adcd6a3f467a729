// console/file_icons_test.cpp - the file-type pictures on a recording
// canvas: each kind a sheet with its own band and mark, inside its square.
#include "console/file_icons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "toolkit/recording_canvas.h"

namespace {

using console::DrawFileIcon;
using console::FileIconColor;
using console::kFileIconSize;

// What a picture is made of, as text.
std::string Trace(const toolkit::CRecordingCanvas& canvas) {
  std::string out;
  for (const auto& op : canvas.Ops())
    out += op.kind + " " + std::to_string(op.rect.left) + "," + std::to_string(op.rect.top) + "," +
           std::to_string(op.rect.right) + "," + std::to_string(op.rect.bottom) + " " + std::to_string(op.color) + ";";
  return out;
}

TEST(FileIcons, EveryKindHasItsOwnPictureInsideItsSquare) {
  std::set<toolkit::ColorRef> colors;
  std::set<std::string> pictures;
  const toolkit::Rect square{0, 0, kFileIconSize, kFileIconSize};
  for (IconHandle icon = kFileIconGeneric; icon <= kFileIconLast; ++icon) {
    SCOPED_TRACE(icon);
    toolkit::CRecordingCanvas canvas(kFileIconSize, kFileIconSize);
    DrawFileIcon(canvas, square, icon);
    ASSERT_FALSE(canvas.Ops().empty());
    for (const auto& op : canvas.Ops()) {
      EXPECT_GE(op.rect.left, 0);
      EXPECT_GE(op.rect.top, 0);
      EXPECT_LE(op.rect.right, kFileIconSize);
      EXPECT_LE(op.rect.bottom, kFileIconSize);
    }
    // White paper at the top, the kind's band at the foot.
    EXPECT_EQ(canvas.Pixel(5, 3), toolkit::Rgb(255, 255, 255));
    EXPECT_EQ(canvas.Pixel(2, 14), FileIconColor(icon));
    colors.insert(FileIconColor(icon));
    pictures.insert(Trace(canvas));
  }
  const size_t kinds = kFileIconLast - kFileIconGeneric + 1;
  EXPECT_EQ(colors.size(), kinds);
  EXPECT_EQ(pictures.size(), kinds);
}

TEST(FileIcons, NoIconAndTooSmallASquareDrawNothing) {
  toolkit::CRecordingCanvas canvas;
  DrawFileIcon(canvas, toolkit::Rect{0, 0, kFileIconSize, kFileIconSize}, kNoIcon);
  DrawFileIcon(canvas, toolkit::Rect{0, 0, 4, 4}, kFileIconText);
  EXPECT_TRUE(canvas.Ops().empty());
  // A square elsewhere: the picture moves with it.
  DrawFileIcon(canvas, toolkit::Rect{32, 16, 32 + kFileIconSize, 16 + kFileIconSize}, kFileIconPdf);
  for (const auto& op : canvas.Ops()) {
    EXPECT_GE(op.rect.left, 32);
    EXPECT_GE(op.rect.top, 16);
  }
}

}  // namespace
