// toolkit/recording_canvas.h - a canvas that keeps a list of what was drawn
// and a pixel grid of the fills, for tests and for the renderer's checks.
// Contract: text is measured as 7 pixels per character (prefix marks not
// counted) and 13 pixels high, or the font's height when it has one.
#pragma once
#include <string>
#include <vector>

#include "toolkit/canvas.h"

namespace toolkit {

class CRecordingCanvas : public Canvas {
 public:
  struct Op {
    // "fill", "checker", "line", "edge", "drag", "text", "image", "glyph",
    // "polygon", "ellipse", "roundrect", "stroke" (shapes: rect is the
    // bounding box rounded outwards, color the fill, else the outline)
    std::string kind;
    Rect rect;
    ColorRef color = 0;
    std::string text;
    unsigned flags = 0;
    int index = 0;
  };

  // width and height of the pixel grid (0: no grid).
  explicit CRecordingCanvas(int width = 0, int height = 0);

  void FillRect(const Rect& rect, ColorRef color) override;
  void FillChecker(const Rect& rect, ColorRef first, ColorRef second) override;
  void Line(Point from, Point to, ColorRef color) override;
  void DrawEdge(const Rect& rect, Edge edge) override;
  void DrawDragFrame(const Rect& rect, int thickness) override;
  void DrawText(const Rect& rect, std::string_view text, const Font& font, ColorRef color,
                unsigned flags) override;
  Size TextExtent(std::string_view text, const Font& font) override;
  void DrawImage(const ImageList& list, int index, Point at, bool disabled) override;
  void DrawGlyph(const Rect& rect, Glyph glyph, ColorRef color) override;
  void Polygon(const std::vector<PointF>& points, ColorRef fill, ColorRef outline, double width) override;
  void Ellipse(const RectF& rect, ColorRef fill, ColorRef outline, double width) override;
  void RoundRect(const RectF& rect, double radius, ColorRef fill, ColorRef outline, double width) override;
  void Stroke(const std::vector<PointF>& points, ColorRef color, double width) override;

  const std::vector<Op>& Ops() const { return m_ops; }
  std::vector<Op> OpsOf(const std::string& kind) const;
  // The colour of a pixel of the grid: fills, checkers and shapes (a
  // shape's pixels are those whose centre it covers).
  ColorRef Pixel(int x, int y) const;
  void Clear();

 private:
  void Paint(const Rect& rect, ColorRef color);
  // Paints the grid's pixels whose centre passes the test, within a box.
  template <typename Inside>
  void PaintWhere(const RectF& box, ColorRef color, Inside inside);
  void RecordShape(const char* kind, const RectF& box, ColorRef fill, ColorRef outline);
  std::vector<Op> m_ops;
  int m_width, m_height;
  std::vector<ColorRef> m_pixels;
};

}  // namespace toolkit
