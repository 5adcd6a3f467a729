// toolkit/recording_canvas.cpp - the recording canvas.
#include "toolkit/recording_canvas.h"

#include <algorithm>
#include <cmath>

namespace toolkit {

// Negative sizes count as 0. The pixel vector is sized from the two members, which works because
// the class declares them before it. 0xFFFFFFFF marks a pixel not painted yet.
CRecordingCanvas::CRecordingCanvas(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_pixels(size_t(m_width) * size_t(m_height), 0xFFFFFFFF) {}

void CRecordingCanvas::Paint(const Rect& rect, ColorRef color) {
  // The loops are clipped to the grid, and right and bottom are exclusive. An empty or reversed
  // rectangle paints nothing, while the recorded operation keeps the rectangle as it was given.
  for (int y = std::max(0, rect.top); y < std::min(m_height, rect.bottom); ++y)
    for (int x = std::max(0, rect.left); x < std::min(m_width, rect.right); ++x)
      m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = color;
}

void CRecordingCanvas::FillRect(const Rect& rect, ColorRef color) {
  m_ops.push_back(Op{"fill", rect, color, {}, 0, 0});
  Paint(rect, color);
}

void CRecordingCanvas::FillChecker(const Rect& rect, ColorRef first, ColorRef second) {
  // An operation has room for one colour, so the second one travels in index.
  m_ops.push_back(Op{"checker", rect, first, {}, 0, int(second)});
  for (int y = std::max(0, rect.top); y < std::min(m_height, rect.bottom); ++y)
    for (int x = std::max(0, rect.left); x < std::min(m_width, rect.right); ++x)
      m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = ((x + y) % 2 == 0) ? first : second;
}

void CRecordingCanvas::Line(Point from, Point to, ColorRef color) {
  // Only the list gets the line; no pixel changes. The rectangle holds the two end points in
  // drawing order, so right may be less than left.
  m_ops.push_back(Op{"line", Rect{from.x, from.y, to.x, to.y}, color, {}, 0, 0});
}

void CRecordingCanvas::DrawEdge(const Rect& rect, Edge edge) {
  m_ops.push_back(Op{"edge", rect, 0, {}, 0, int(edge)});
}

void CRecordingCanvas::DrawDragFrame(const Rect& rect, int thickness) {
  m_ops.push_back(Op{"drag", rect, 0, {}, 0, thickness});
}

void CRecordingCanvas::DrawText(const Rect& rect, std::string_view text, const Font&, ColorRef color,
                                unsigned flags) {
  // The view is copied into a string, so the record outlives the caller's buffer. The font is not
  // kept.
  m_ops.push_back(Op{"text", rect, color, std::string(text), flags, 0});
}

Size CRecordingCanvas::TextExtent(std::string_view text, const Font& font) {
  return Size{int(StripPrefix(text).size()) * 7, font.height > 0 ? font.height : 13};
}

void CRecordingCanvas::DrawImage(const ImageList& list, int index, Point at, bool disabled) {
  // The fields are reused here: text carries the list's source key, flags is 1 for a disabled
  // image, and the rectangle is one image's size placed at the given point.
  m_ops.push_back(Op{"image", Rect{at.x, at.y, at.x + list.imageWidth, at.y + list.imageHeight}, 0,
                     list.sourceKey, disabled ? 1u : 0u, index});
}

void CRecordingCanvas::DrawGlyph(const Rect& rect, Glyph glyph, ColorRef color) {
  m_ops.push_back(Op{"glyph", rect, color, {}, 0, int(glyph)});
}

namespace {

RectF BoundsOf(const std::vector<PointF>& points, double margin) {
  if (points.empty()) return RectF{};
  // The box starts from the first point, not from zeros, so a shape away from the origin is not
  // stretched towards it.
  RectF box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const PointF& p : points) {
    box.left = std::min(box.left, p.x);
    box.top = std::min(box.top, p.y);
    box.right = std::max(box.right, p.x);
    box.bottom = std::max(box.bottom, p.y);
  }
  return RectF{box.left - margin, box.top - margin, box.right + margin, box.bottom + margin};
}

// Even-odd rule.
bool InsidePolygon(const std::vector<PointF>& points, double x, double y) {
  bool inside = false;
  // Starting j at the last point makes the first edge the closing one. For an empty list the loop
  // never runs, so the wrapped index is not used.
  for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    const PointF& a = points[i];
    const PointF& b = points[j];
    // Comparing both ends with the same strict test counts a shared vertex once and skips
    // horizontal edges, so the division is never by zero.
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

double DistanceToSegment(const PointF& a, const PointF& b, double x, double y) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length = dx * dx + dy * dy;
  // The length is squared, which is what the projection needs; a segment of no length falls back
  // to its first point. Clamping t gives round ends: from (0,0) to (10,0), the point (13,4) has t
  // 1.3, cut to 1, and distance 5.
  double t = length > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

bool NearOutline(const std::vector<PointF>& points, bool closed, double x, double y, double half) {
  for (size_t i = 0; i + 1 < points.size(); ++i)
    if (DistanceToSegment(points[i], points[i + 1], x, y) <= half) return true;
  if (closed && points.size() > 2 && DistanceToSegment(points.back(), points.front(), x, y) <= half) return true;
  // A single point has no segment, so it is drawn as a dot of the pen's half width.
  return points.size() == 1 && std::hypot(x - points[0].x, y - points[0].y) <= half;
}

bool InsideEllipse(const RectF& r, double x, double y) {
  const double rx = (r.right - r.left) / 2, ry = (r.bottom - r.top) / 2;
  // A collapsed ellipse contains nothing. When an outline is thicker than the shape, the inner
  // ellipse therefore cuts no hole and the ring is solid.
  if (rx <= 0 || ry <= 0) return false;
  const double nx = (x - (r.left + rx)) / rx, ny = (y - (r.top + ry)) / ry;
  return nx * nx + ny * ny <= 1.0;
}

bool InsideRoundRect(const RectF& r, double radius, double x, double y) {
  if (x < r.left || x > r.right || y < r.top || y > r.bottom) return false;
  // The radius is limited to half the shorter side, so the clamps below keep their limits in
  // order. The test is then the distance to the nearest point of the shrunken rectangle: in 20 by
  // 10 with radius 4, (1,1) is about 4.24 from (4,4) and so outside.
  radius = std::min({radius, (r.right - r.left) / 2, (r.bottom - r.top) / 2});
  const double cx = std::clamp(x, r.left + radius, r.right - radius);
  const double cy = std::clamp(y, r.top + radius, r.bottom - radius);
  return std::hypot(x - cx, y - cy) <= radius;
}

}  // namespace

template <typename Inside>
void CRecordingCanvas::PaintWhere(const RectF& box, ColorRef color, Inside inside) {
  // Callers pass fill and outline without checking them; an absent colour ends here.
  if (color == kNoColor) return;
  // The box only narrows the search and is widened to whole pixels; the test on each pixel's
  // centre decides. Clipping to the grid keeps the index valid.
  const int top = std::max(0, int(std::floor(box.top))), bottom = std::min(m_height, int(std::ceil(box.bottom)) + 1);
  const int left = std::max(0, int(std::floor(box.left))), right = std::min(m_width, int(std::ceil(box.right)) + 1);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (inside(x + 0.5, y + 0.5)) m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = color;
}

void CRecordingCanvas::RecordShape(const char* kind, const RectF& box, ColorRef fill, ColorRef outline) {
  const Rect bounds{int(std::floor(box.left)), int(std::floor(box.top)), int(std::ceil(box.right)),
                    int(std::ceil(box.bottom))};
  m_ops.push_back(Op{kind, bounds, fill != kNoColor ? fill : outline, {}, 0, 0});
}

void CRecordingCanvas::Polygon(const std::vector<PointF>& points, ColorRef fill, ColorRef outline, double width) {
  if (points.empty()) return;
  // The outline straddles the edge, so half its width is added on each side, but only when there
  // is one.
  const RectF box = BoundsOf(points, outline != kNoColor ? width / 2 : 0);
  RecordShape("polygon", box, fill, outline);
  if (points.size() > 2) PaintWhere(box, fill, [&](double x, double y) { return InsidePolygon(points, x, y); });
  // Painted after the fill, so the outline covers the fill along its inner half.
  PaintWhere(box, outline, [&](double x, double y) { return NearOutline(points, true, x, y, width / 2); });
}

void CRecordingCanvas::Ellipse(const RectF& rect, ColorRef fill, ColorRef outline, double width) {
  const double m = outline != kNoColor ? width / 2 : 0;
  const RectF box{rect.left - m, rect.top - m, rect.right + m, rect.bottom + m};
  RecordShape("ellipse", box, fill, outline);
  PaintWhere(box, fill, [&](double x, double y) { return InsideEllipse(rect, x, y); });
  // The ring is what lies in the outer ellipse but not in the inner one: with width 2 it reaches
  // one pixel to each side of the edge.
  const RectF outer = box, inner{rect.left + m, rect.top + m, rect.right - m, rect.bottom - m};
  PaintWhere(box, outline,
             [&](double x, double y) { return InsideEllipse(outer, x, y) && !InsideEllipse(inner, x, y); });
}

void CRecordingCanvas::RoundRect(const RectF& rect, double radius, ColorRef fill, ColorRef outline, double width) {
  const double m = outline != kNoColor ? width / 2 : 0;
  const RectF box{rect.left - m, rect.top - m, rect.right + m, rect.bottom + m};
  RecordShape("roundrect", box, fill, outline);
  PaintWhere(box, fill, [&](double x, double y) { return InsideRoundRect(rect, radius, x, y); });
  const RectF inner{rect.left + m, rect.top + m, rect.right - m, rect.bottom - m};
  PaintWhere(box, outline, [&](double x, double y) {
    // The radius grows outside and shrinks inside by the same half width, so the corners share
    // their centres and the line keeps its thickness. It stops at 0, where the inner corner is
    // square.
    return InsideRoundRect(box, radius + m, x, y) && !InsideRoundRect(inner, std::max(0.0, radius - m), x, y);
  });
}

void CRecordingCanvas::Stroke(const std::vector<PointF>& points, ColorRef color, double width) {
  if (points.empty()) return;
  const RectF box = BoundsOf(points, width / 2);
  RecordShape("stroke", box, kNoColor, color);
  // The path stays open, so no line runs from the last point back to the first.
  PaintWhere(box, color, [&](double x, double y) { return NearOutline(points, false, x, y, width / 2); });
}

std::vector<CRecordingCanvas::Op> CRecordingCanvas::OpsOf(const std::string& kind) const {
  std::vector<Op> out;
  std::copy_if(m_ops.begin(), m_ops.end(), std::back_inserter(out), [&](const Op& op) { return op.kind == kind; });
  return out;
}

ColorRef CRecordingCanvas::Pixel(int x, int y) const {
  // Outside the grid the answer is the unpainted value, so a canvas without a grid can be asked as
  // well.
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0xFFFFFFFF;
  return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void CRecordingCanvas::Clear() {
  m_ops.clear();
  // The grid keeps its size; only its pixels go back to unpainted.
  std::fill(m_pixels.begin(), m_pixels.end(), 0xFFFFFFFF);
}

}  // namespace toolkit
