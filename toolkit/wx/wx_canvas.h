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

 private:
  void SelectFont(const toolkit::Font& font);
  wxDC& m_dc;
};

// The pictures of the console's image lists: simple figures of our own,
// one per index, drawn at the list's image size.
void DrawListImage(wxDC& dc, const toolkit::ImageList& list, int index, int x, int y, bool disabled);
// The same picture as a bitmap (for native menus and tools).
wxBitmap ListImageBitmap(const toolkit::ImageList& list, int index);

}  // namespace toolkit_wx
