// toolkit/geometry.cpp - the system colour table.
#include "toolkit/geometry.h"

#include <array>
#include <cstddef>

namespace toolkit {

namespace {

std::array<ColorRef, 32> DefaultColors() {
  std::array<ColorRef, 32> colors{};
  // Indexes without a colour of their own below keep this light grey, so no entry is left at zero.
  colors.fill(Rgb(192, 192, 192));
  colors[kColorMenu] = Rgb(212, 208, 200);
  colors[kColorWindow] = Rgb(255, 255, 255);
  colors[kColorMenuText] = Rgb(0, 0, 0);
  colors[kColorWindowText] = Rgb(0, 0, 0);
  colors[kColorHighlight] = Rgb(10, 36, 106);
  colors[kColorHighlightText] = Rgb(255, 255, 255);
  colors[kColorBtnFace] = Rgb(212, 208, 200);
  colors[kColorBtnShadow] = Rgb(128, 128, 128);
  colors[kColorGrayText] = Rgb(128, 128, 128);
  colors[kColorBtnText] = Rgb(0, 0, 0);
  colors[kColorBtnHighlight] = Rgb(255, 255, 255);
  return colors;
}

// The table is built on the first call, so a colour asked for while other globals are still being
// constructed finds the defaults in place.
std::array<ColorRef, 32>& Colors() {
  static std::array<ColorRef, 32> colors = DefaultColors();
  return colors;
}

}  // namespace

ColorRef SysColor(int index) {
  // An index outside 0 to 31 gives 0, which is also black; callers can't tell the two apart.
  if (index < 0 || index >= int(Colors().size())) return 0;
  return Colors()[std::size_t(index)];
}

void SetSysColor(int index, ColorRef color) {
  if (index >= 0 && index < int(Colors().size())) Colors()[std::size_t(index)] = color;
}

}  // namespace toolkit
