// toolkit/geometry.h - points, sizes, rectangles and colours of the window
// classes, with the system colours the controls draw in.
// Contract: plain values. A rectangle holds its left and top edges and ends
// before its right and bottom edges, as the window system's do. Colours are
// 0x00BBGGRR. System colours have classic defaults until the renderer sets
// the desktop's own (user-interface thread only).
#pragma once
#include <cstdint>

namespace toolkit {

using ColorRef = uint32_t;

constexpr ColorRef Rgb(int r, int g, int b) {
  return ColorRef(r & 0xFF) | (ColorRef(g & 0xFF) << 8) | (ColorRef(b & 0xFF) << 16);
}
constexpr int RedOf(ColorRef c) { return int(c & 0xFF); }
constexpr int GreenOf(ColorRef c) { return int((c >> 8) & 0xFF); }
constexpr int BlueOf(ColorRef c) { return int((c >> 16) & 0xFF); }

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Inflated(int dx, int dy) const { return Rect{left - dx, top - dy, right + dx, bottom + dy}; }
  Rect Offset(int dx, int dy) const { return Rect{left + dx, top + dy, right + dx, bottom + dy}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// System colour indexes, with the window system's numbers.
enum SysColorIndex : int {
  kColorMenu = 4,
  kColorWindow = 5,
  kColorMenuText = 7,
  kColorWindowText = 8,
  kColorHighlight = 13,
  kColorHighlightText = 14,
  kColorBtnFace = 15,
  kColorBtnShadow = 16,
  kColorGrayText = 17,
  kColorBtnText = 18,
  kColorBtnHighlight = 20,
};
inline constexpr int kColor3dShadow = kColorBtnShadow;
inline constexpr int kColor3dHilight = kColorBtnHighlight;

ColorRef SysColor(int index);
// The renderer gives the desktop's colours; tests may too.
void SetSysColor(int index, ColorRef color);

}  // namespace toolkit
