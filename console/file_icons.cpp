// console/file_icons.cpp - the pictures of file types, in lines and fills.
#include "console/file_icons.h"

namespace console {

using toolkit::ColorRef;
using toolkit::Point;
using toolkit::Rect;
using toolkit::Rgb;

// Colour is all that tells some kinds apart: text and document share one mark in DrawMark, and so
// do PDF and program. Two kinds with equal values here could therefore end up with identical
// pictures.
ColorRef FileIconColor(IconHandle icon) {
  switch (icon) {
    case kFileIconText: return Rgb(110, 110, 110);
    case kFileIconDocument: return Rgb(40, 90, 190);
    case kFileIconSpreadsheet: return Rgb(30, 130, 60);
    case kFileIconPresentation: return Rgb(210, 100, 30);
    case kFileIconPdf: return Rgb(190, 30, 30);
    case kFileIconImage: return Rgb(150, 60, 170);
    case kFileIconAudio: return Rgb(20, 150, 160);
    case kFileIconVideo: return Rgb(90, 40, 120);
    case kFileIconArchive: return Rgb(170, 130, 20);
    case kFileIconProgram: return Rgb(60, 60, 60);
    case kFileIconWeb: return Rgb(0, 120, 200);
    case kFileIconMessage: return Rgb(200, 160, 0);
    // kFileIconGeneric has no case of its own and lands here along with unknown values. A new kind
    // left out of the switch would look generic too, and the test that counts distinct colours
    // would fail.
    default: return Rgb(150, 160, 175);
  }
}

namespace {

constexpr ColorRef kSheet = Rgb(255, 255, 255);
constexpr ColorRef kEdge = Rgb(90, 90, 90);
// The same white as the sheet, so a mark shows only where the band lies beneath it.
constexpr ColorRef kGlyph = Rgb(255, 255, 255);

// The kind's mark in the band (x, y: the band's top left; w, h its size).
void DrawMark(toolkit::Canvas& c, IconHandle icon, int x, int y, int w, int h, ColorRef band) {
  // For a 16-pixel picture the band arrives as x=1, y=8, w=14, h=7, which puts mid at 11. The
  // examples below use these numbers.
  const int mid = y + h / 2;
  switch (icon) {
    case kFileIconText:
    case kFileIconDocument:
      // Lines of text.
      for (int row = y + 1; row < y + h - 1; row += 2) c.Line(Point{x + 2, row}, Point{x + w - 2, row}, kGlyph);
      break;
    case kFileIconSpreadsheet:
      // A grid.
      c.Line(Point{x + 1, mid}, Point{x + w - 1, mid}, kGlyph);
      for (int col = x + 3; col < x + w - 1; col += 3) c.Line(Point{col, y + 1}, Point{col, y + h - 1}, kGlyph);
      break;
    case kFileIconPresentation:
      // A screen on its stand.
      c.FillRect(Rect{x + 2, y + 1, x + w - 2, y + h - 2}, kGlyph);
      c.Line(Point{x + w / 2, y + h - 2}, Point{x + w / 2, y + h}, kGlyph);
      break;
    case kFileIconPdf:
    case kFileIconProgram:
      // A window with its title bar.
      c.FillRect(Rect{x + 2, y + 1, x + w - 2, y + h - 1}, kGlyph);
      // Painting the inside back in the band's colour leaves a frame one pixel wide at the sides
      // and foot and a title bar two rows high.
      c.FillRect(Rect{x + 3, y + 3, x + w - 3, y + h - 2}, band);
      break;
    case kFileIconImage:
      // Hills under the sun.
      c.Line(Point{x + 1, y + h - 1}, Point{x + w / 2, y + 1}, kGlyph);
      c.Line(Point{x + w / 2, y + 1}, Point{x + w - 1, y + h - 1}, kGlyph);
      c.FillRect(Rect{x + w - 4, y + 1, x + w - 2, y + 3}, kGlyph);
      break;
    case kFileIconAudio:
      // A note.
      c.Line(Point{x + w / 2, y + 1}, Point{x + w / 2, y + h - 1}, kGlyph);
      c.FillRect(Rect{x + w / 2 - 3, y + h - 3, x + w / 2 + 1, y + h - 1}, kGlyph);
      break;
    case kFileIconVideo:
      // A play triangle.
      for (int i = 0; i < h - 2; ++i) {
        // Grows to the middle row and shrinks again: with h=7 the five rows get 0, 1, 2, 1, 0, so
        // the triangle's point is on the right at half height.
        const int half = i < (h - 2) / 2 ? i : h - 3 - i;
        c.Line(Point{x + w / 2 - 2, y + 1 + i}, Point{x + w / 2 - 1 + half, y + 1 + i}, kGlyph);
      }
      break;
    case kFileIconArchive:
      // A zip's teeth.
      for (int row = y + 1; row < y + h - 1; ++row) {
        // Shifts every other row one pixel left, so the short strokes interlock: row 9 starts at
        // 8, row 10 at 7.
        const int at = x + w / 2 + ((row - y) % 2 == 0 ? -1 : 0);
        c.Line(Point{at, row}, Point{at + 2, row}, kGlyph);
      }
      break;
    case kFileIconWeb:
      // A globe.
      c.Line(Point{x + 2, mid}, Point{x + w - 2, mid}, kGlyph);
      c.Line(Point{x + w / 2, y + 1}, Point{x + w / 2, y + h - 1}, kGlyph);
      c.Line(Point{x + 3, y + 1}, Point{x + w - 3, y + 1}, kGlyph);
      c.Line(Point{x + 3, y + h - 2}, Point{x + w - 3, y + h - 2}, kGlyph);
      break;
    case kFileIconMessage:
      // An envelope.
      c.Line(Point{x + 1, y + 1}, Point{x + w / 2, mid + 1}, kGlyph);
      c.Line(Point{x + w / 2, mid + 1}, Point{x + w - 1, y + 1}, kGlyph);
      break;
    default:
      // The generic kind: a dot.
      c.FillRect(Rect{x + w / 2 - 1, mid - 1, x + w / 2 + 1, mid + 1}, kGlyph);
      break;
  }
}

}  // namespace

void DrawFileIcon(toolkit::Canvas& canvas, const Rect& rect, IconHandle icon) {
  // From 8 pixels of width the side inset is at least 1, which the band needs because it reaches
  // one pixel beyond the sheet on both sides.
  if (icon == kNoIcon || rect.Width() < 8 || rect.Height() < 8) return;
  const int left = rect.left + rect.Width() / 8, right = rect.right - rect.Width() / 8;
  const int top = rect.top, bottom = rect.bottom;
  const int fold = rect.Width() / 4;
  // The sheet, its corner folded at the top right.
  canvas.FillRect(Rect{left, top + fold, right, bottom}, kSheet);
  // Together the two fills leave the corner square above the fold unpainted, so the background
  // shows there. At 16 pixels that is x 10 to 14, y 0 to 4.
  canvas.FillRect(Rect{left, top, right - fold, top + fold}, kSheet);
  canvas.Line(Point{left, top}, Point{right - fold, top}, kEdge);
  canvas.Line(Point{right - fold, top}, Point{right - 1, top + fold}, kEdge);
  canvas.Line(Point{right - 1, top + fold}, Point{right - 1, bottom}, kEdge);
  canvas.Line(Point{right - 1, bottom - 1}, Point{left, bottom - 1}, kEdge);
  canvas.Line(Point{left, bottom - 1}, Point{left, top}, kEdge);
  canvas.Line(Point{right - fold, top}, Point{right - fold, top + fold}, kEdge);
  canvas.Line(Point{right - fold, top + fold}, Point{right, top + fold}, kEdge);
  // The band across the foot and the kind's mark in it.
  const ColorRef band = FileIconColor(icon);
  // Covers the lower half but stops one row short, keeping the sheet's bottom edge visible: 1,8 to
  // 15,15 at 16 pixels. It must be filled after the outline, whose sides it overlaps, and before
  // the mark.
  const Rect bandRect{left - 1, top + rect.Height() / 2, right + 1, bottom - 1};
  canvas.FillRect(bandRect, band);
  DrawMark(canvas, icon, bandRect.left, bandRect.top, bandRect.Width(), bandRect.Height(), band);
}

}  // namespace console
