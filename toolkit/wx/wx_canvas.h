// toolkit/wx/wx_canvas.h - the toolkit's canvas over a wxWidgets device
// context, and the pictures of the image lists (drawn here in code).
// Contract: one canvas per paint call, on the user-interface thread.
#pragma once
#include <wx/dc.h>

#include "toolkit/canvas.h"

namespace toolkit_wx {

wxColour ToWx(toolkit::ColorRef color);

class CWxCanvas : public toolkit::Canvas {
 public:
  explicit CWxCanvas(wxDC& dc) : m_dc(dc) {}
  void FillRect(const toolkit::Rect& rect, toolkit::ColorRef color) override;
  void FillChecker(const toolkit::Rect& rect, toolkit::ColorRef first, toolkit::ColorRef second) override;
  void Line(toolkit::Point from, toolkit::Point to, toolkit::ColorRef color) override;
  void DrawEdge(const toolkit::Rect& rect, toolkit::Edge edge) override;
  void DrawDragFrame(const toolkit::Rect& rect, int thickness) override;
  void DrawText(const toolkit::Rect& rect, std::string_view text, const toolkit::Font& font, toolkit::ColorRef color,
                unsigned flags) override;
  toolkit::Size TextExtent(std::string_view text, const toolkit::Font& font) override;
  void DrawImage(const toolkit::ImageList& list, int index, toolkit::Point at, bool disabled) override;
  void DrawGlyph(const toolkit::Rect& rect, toolkit::Glyph glyph, toolkit::ColorRef color) override;
  void Polygon(const std::vector<toolkit::PointF>& points, toolkit::ColorRef fill, toolkit::ColorRef outline,
               double width) override;
  void Ellipse(const toolkit::RectF& rect, toolkit::ColorRef fill, toolkit::ColorRef outline, double width) override;
  void RoundRect(const toolkit::RectF& rect, double radius, toolkit::ColorRef fill, toolkit::ColorRef outline,
                 double width) override;
  void Stroke(const std::vector<toolkit::PointF>& points, toolkit::ColorRef color, double width) override;

 private:
  void SelectFont(const toolkit::Font& font);
  wxDC& m_dc;
};

// The pictures of an image list, drawn by the painter its owner registered
// (toolkit/image_painters.h) at the list's image size; the toolkit's own
// check mark and bullet, and the link list's check boxes, drawn here.
void DrawListImage(wxDC& dc, const toolkit::ImageList& list, int index, int x, int y, bool disabled);
// The same picture as a bitmap with a transparent background (for native
// menus, tools, icons).
wxBitmap ListImageBitmap(const toolkit::ImageList& list, int index, bool disabled = false);

}  // namespace toolkit_wx
