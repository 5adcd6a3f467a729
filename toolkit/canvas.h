// toolkit/canvas.h - the abstract surface the controls draw onto, and the
// image lists they draw from.
// Contract: a Canvas is handed to a drawing operation for the length of
// the call; coordinates are the control's client coordinates. The renderer
// implements it over its device context; tests record the calls. Drawing
// never fails visibly: a canvas that cannot do a thing skips it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/geometry.h"

namespace toolkit {

struct Font {
  std::string face;     // empty: the system's menu or dialog font
  int height = 0;       // pixels; 0: the system's size
  int weight = 400;
  bool underline = false;
  bool symbol = false;  // a symbol character set (glyph fonts)
  friend bool operator==(const Font&, const Font&) = default;
};

// An image list: images of one size side by side in one bitmap. The
// renderer finds the pixels by the source key (a bitmap resource's name or
// its number written with "%u").
struct ImageList {
  std::string sourceKey;
  int imageWidth = 0;
  int imageHeight = 0;
  int count = 0;
  ColorRef maskColor = 0xC0C0C0;
};

// Text placement flags, with the window system's values.
enum TextFlags : unsigned {
  kTextLeft = 0x0,
  kTextCenter = 0x1,
  kTextRight = 0x2,
  kTextVCenter = 0x4,
  kTextSingleLine = 0x20,
  kTextPrefix = 0x100000,    // "&" underlines the next character
  kTextDisabled = 0x200000,  // embossed, as a disabled item
};

enum class Edge { kSunkenOuter, kRaisedInner, kRaised };
enum class Glyph { kCheck, kBullet, kChevron, kSubmenuArrow, kDropArrow };

// Points and rectangles in fractions of a pixel, for the shapes of drawn
// pictures (antialiased where the canvas can).
struct PointF {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};
struct RectF {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};
// "No colour": a shape without fill or without outline.
inline constexpr ColorRef kNoColor = 0xFFFFFFFF;
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void FillRect(const Rect& rect, ColorRef color) = 0;
  // An 8 by 8 pattern of alternating pixels of the two colours.
  virtual void FillChecker(const Rect& rect, ColorRef first, ColorRef second) = 0;
  // A one-pixel line from `from` up to, not including, `to`.
  virtual void Line(Point from, Point to, ColorRef color) = 0;
  virtual void DrawEdge(const Rect& rect, Edge edge) = 0;
  // A frame `thickness` pixels wide inside the rectangle, inverting.
  virtual void DrawDragFrame(const Rect& rect, int thickness) = 0;
  virtual void DrawText(const Rect& rect, std::string_view text, const Font& font, ColorRef color,
                        unsigned flags) = 0;
  virtual Size TextExtent(std::string_view text, const Font& font) = 0;
  virtual void DrawImage(const ImageList& list, int index, Point at, bool disabled) = 0;
  virtual void DrawGlyph(const Rect& rect, Glyph glyph, ColorRef color) = 0;
  // Shapes: filled with `fill` and outlined `width` pixels wide in
  // `outline` (either may be kNoColor).
  virtual void Polygon(const std::vector<PointF>& points, ColorRef fill, ColorRef outline, double width) = 0;
  virtual void Ellipse(const RectF& rect, ColorRef fill, ColorRef outline, double width) = 0;
  virtual void RoundRect(const RectF& rect, double radius, ColorRef fill, ColorRef outline, double width) = 0;
  // An open line through the points, `width` pixels wide, round ends.
  virtual void Stroke(const std::vector<PointF>& points, ColorRef color, double width) = 0;
};

// Text without the "&" marks of a prefixed label ("&&" stands for "&").
std::string StripPrefix(std::string_view text);

}  // namespace toolkit
