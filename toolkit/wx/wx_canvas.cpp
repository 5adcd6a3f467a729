// toolkit/wx/wx_canvas.cpp - drawing the models with wxWidgets.
#include "toolkit/wx/wx_canvas.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/pen.h>
#include <wx/settings.h>

#include <algorithm>
#include <memory>
#include <string>

#include "toolkit/image_painters.h"

namespace toolkit_wx {

using toolkit::ColorRef;
using toolkit::Rect;

// Expects a real colour; kNoColor has to be sorted out by the caller, as ShapeContext does.
wxColour ToWx(ColorRef color) {
  return wxColour(toolkit::RedOf(color), toolkit::GreenOf(color), toolkit::BlueOf(color));
}

void CWxCanvas::FillRect(const Rect& rect, ColorRef color) {
  if (rect.IsEmpty()) return;
  // With a visible pen the rectangle would get a border in whatever colour was last selected.
  m_dc.SetPen(*wxTRANSPARENT_PEN);
  m_dc.SetBrush(wxBrush(ToWx(color)));
  m_dc.DrawRectangle(rect.left, rect.top, rect.Width(), rect.Height());
}

void CWxCanvas::FillChecker(const Rect& rect, ColorRef first, ColorRef second) {
  if (rect.IsEmpty()) return;
  FillRect(rect, first);
  m_dc.SetPen(wxPen(ToWx(second)));
  // The second colour goes to the pixels where x + y is odd. With left 3, row 4 starts at x = 3
  // and row 5 at x = 4. The pattern hangs on the DC's coordinates and not on the rectangle's
  // corner, so neighbouring areas join without a seam.
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left + ((y + rect.left) % 2 == 0 ? 1 : 0); x < rect.right; x += 2) m_dc.DrawPoint(x, y);
}

// wxDC leaves out the end point, so callers pass an end one pixel past the last they want;
// DrawEdge counts on this.
void CWxCanvas::Line(toolkit::Point from, toolkit::Point to, ColorRef color) {
  m_dc.SetPen(wxPen(ToWx(color)));
  m_dc.DrawLine(from.x, from.y, to.x, to.y);
}

void CWxCanvas::DrawEdge(const Rect& rect, toolkit::Edge edge) {
  ColorRef light = toolkit::SysColor(toolkit::kColor3dHilight), dark = toolkit::SysColor(toolkit::kColor3dShadow);
  if (edge == toolkit::Edge::kSunkenOuter) std::swap(light, dark);
  // The light lines stop a pixel early, so the dark ones own the top right and bottom left
  // corners. For a rectangle from 0 to 10, the light top covers x 0 to 8 and the dark bottom x 0
  // to 9.
  Line({rect.left, rect.top}, {rect.right - 1, rect.top}, light);
  Line({rect.left, rect.top}, {rect.left, rect.bottom - 1}, light);
  Line({rect.left, rect.bottom - 1}, {rect.right, rect.bottom - 1}, dark);
  Line({rect.right - 1, rect.top}, {rect.right - 1, rect.bottom}, dark);
}

void CWxCanvas::DrawDragFrame(const Rect& rect, int thickness) {
  // Inverting means that drawing the same frame a second time restores what was under it, so no
  // background has to be saved.
  m_dc.SetLogicalFunction(wxINVERT);
  m_dc.SetBrush(*wxTRANSPARENT_BRUSH);
  m_dc.SetPen(wxPen(*wxBLACK, thickness));
  // A wide pen is centred on its path, so the path is moved in by half the thickness to keep the
  // frame inside the rectangle: with thickness 4 and width 100 it starts 2 pixels in and is 96
  // wide.
  m_dc.DrawRectangle(rect.left + thickness / 2, rect.top + thickness / 2, rect.Width() - thickness,
                     rect.Height() - thickness);
  // The mode stays with the DC, so later drawing would invert too if it were not set back.
  m_dc.SetLogicalFunction(wxCOPY);
}

void CWxCanvas::SelectFont(const toolkit::Font& font) {
  wxFont wx = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // A height of 0 or less keeps the size of the system's GUI font; the width of 0 lets the font
  // choose its own.
  if (font.height > 0) wx.SetPixelSize(wxSize(0, font.height));
  if (font.weight >= 700) wx.SetWeight(wxFONTWEIGHT_BOLD);
  wx.SetUnderlined(font.underline);
  m_dc.SetFont(wx);
}

void CWxCanvas::DrawText(const Rect& rect, std::string_view text, const toolkit::Font& font, ColorRef color,
                         unsigned flags) {
  SelectFont(font);
  std::string shown = (flags & toolkit::kTextPrefix) ? toolkit::StripPrefix(text) : std::string(text);
  wxString label = wxString::FromUTF8(shown.data(), shown.size());
  int alignment = wxALIGN_LEFT;
  // The later test wins, so right alignment beats centring when both flags are set; the vertical
  // flag is added to either.
  if (flags & toolkit::kTextCenter) alignment = wxALIGN_CENTER_HORIZONTAL;
  if (flags & toolkit::kTextRight) alignment = wxALIGN_RIGHT;
  if (flags & toolkit::kTextVCenter) alignment |= wxALIGN_CENTER_VERTICAL;
  wxRect box(rect.left, rect.top, rect.Width(), rect.Height());
  m_dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Disabled text ignores the color argument and uses the two system colours. The light copy must
  // come first, so that the grey one lies on top.
  if (flags & toolkit::kTextDisabled) {
    // Embossed: a light copy one pixel down and right under the grey text.
    m_dc.SetTextForeground(ToWx(toolkit::SysColor(toolkit::kColor3dHilight)));
    m_dc.DrawLabel(label, wxRect(box.x + 1, box.y + 1, box.width, box.height), alignment);
    m_dc.SetTextForeground(ToWx(toolkit::SysColor(toolkit::kColor3dShadow)));
  } else {
    m_dc.SetTextForeground(ToWx(color));
  }
  m_dc.DrawLabel(label, box, alignment);
}

toolkit::Size CWxCanvas::TextExtent(std::string_view text, const toolkit::Font& font) {
  SelectFont(font);
  // The prefix marks are removed without asking for flags, so the result matches text drawn with
  // kTextPrefix. The font stays selected in the DC.
  std::string plain = toolkit::StripPrefix(text);
  wxSize size = m_dc.GetTextExtent(wxString::FromUTF8(plain.data(), plain.size()));
  return toolkit::Size{size.x, size.y};
}

void CWxCanvas::DrawImage(const toolkit::ImageList& list, int index, toolkit::Point at, bool disabled) {
  DrawListImage(m_dc, list, index, at.x, at.y, disabled);
}

void CWxCanvas::DrawGlyph(const Rect& rect, toolkit::Glyph glyph, ColorRef color) {
  m_dc.SetPen(wxPen(ToWx(color)));
  m_dc.SetBrush(wxBrush(ToWx(color)));
  int cx = rect.left + rect.Width() / 2, cy = rect.top + rect.Height() / 2;
  switch (glyph) {
    case toolkit::Glyph::kChevron: {
      // Two stacked down chevrons.
      for (int row = 0; row < 2; ++row) {
        // The rows start at cy - 3 and cy + 1, and each tip is 3 pixels lower, at cy and cy + 4.
        int y = cy - 3 + row * 4;
        wxPoint points[] = {{cx - 3, y}, {cx, y + 3}, {cx + 3, y}};
        m_dc.DrawLines(3, points);
      }
      break;
    }
    case toolkit::Glyph::kSubmenuArrow:
    case toolkit::Glyph::kDropArrow: {
      // Both arrows are filled triangles around the centre; only the direction differs, right for
      // a submenu and down for a drop button.
      bool right = glyph == toolkit::Glyph::kSubmenuArrow;
      wxPoint points[3];
      if (right) {
        points[0] = wxPoint(cx - 2, cy - 4);
        points[1] = wxPoint(cx + 2, cy);
        points[2] = wxPoint(cx - 2, cy + 4);
      } else {
        points[0] = wxPoint(cx - 3, cy - 1);
        points[1] = wxPoint(cx + 3, cy - 1);
        points[2] = wxPoint(cx, cy + 2);
      }
      m_dc.DrawPolygon(3, points);
      break;
    }
    case toolkit::Glyph::kCheck: {
      wxPoint points[] = {{cx - 3, cy}, {cx - 1, cy + 2}, {cx + 3, cy - 2}};
      m_dc.DrawLines(3, points);
      break;
    }
    case toolkit::Glyph::kBullet:
      m_dc.DrawCircle(cx, cy, 2);
      break;
  }
}

// Picks the drawing by the list's sourceKey: two built-in lists are drawn here with glyphs, and
// the rest goes to PaintListImage through a canvas over the same DC. CWxCanvas::DrawImage calls
// this too, so toolbars, menus and bitmaps can share one set of pictures.
void DrawListImage(wxDC& dc, const toolkit::ImageList& list, int index, int x, int y, bool disabled) {
  int w = list.imageWidth, h = list.imageHeight;
  if (w <= 0 || h <= 0) return;
  if (list.count == 2 && list.sourceKey.find('|') != std::string::npos) {
    // The default list: the check mark (0) and the bullet (1).
    CWxCanvas canvas(dc);
    canvas.DrawGlyph(Rect{x, y, x + w, y + h}, index == 0 ? toolkit::Glyph::kCheck : toolkit::Glyph::kBullet,
                     toolkit::SysColor(disabled ? toolkit::kColorGrayText : toolkit::kColorMenuText));
    return;
  }
  if (list.sourceKey == "295" && list.count == 2) {
    // The link list's check images: an empty box (0) and a ticked one (1).
    const ColorRef ink = toolkit::SysColor(disabled ? toolkit::kColorGrayText : toolkit::kColorWindowText);
    dc.SetPen(wxPen(ToWx(ink)));
    dc.SetBrush(wxBrush(ToWx(toolkit::SysColor(toolkit::kColorWindow))));
    // The box keeps 2 pixels free on each side, so a 16 pixel image holds a 12 pixel box. It is
    // drawn before the tick, which would otherwise be covered by its fill.
    dc.DrawRectangle(x + 2, y + 2, w - 4, h - 4);
    if (index == 1) {
      CWxCanvas canvas(dc);
      canvas.DrawGlyph(Rect{x, y, x + w, y + h}, toolkit::Glyph::kCheck, ink);
    }
    return;
  }
  CWxCanvas canvas(dc);
  toolkit::PaintListImage(canvas, list, index, toolkit::Point{x, y}, disabled);
}

wxBitmap ListImageBitmap(const toolkit::ImageList& list, int index, bool disabled) {
  // A bitmap needs at least one pixel. For an empty list DrawListImage then draws nothing, and the
  // result is one fully transparent pixel.
  const int w = std::max(1, list.imageWidth), h = std::max(1, list.imageHeight);
  // Drawn on white and on black: a pixel's alpha is what the two
  // backgrounds leave of it, its colour what it shows over black divided by
  // that (the antialiased edges stay soft on any background).
  auto draw = [&](const wxColour& background) {
    wxBitmap bitmap(w, h, 24);
    {
      // The inner block ends the memory DC before the conversion, because a bitmap should not be
      // read while a DC still has it selected.
      wxMemoryDC dc(bitmap);
      dc.SetBackground(wxBrush(background));
      dc.Clear();
      DrawListImage(dc, list, index, 0, 0, disabled);
    }
    return bitmap.ConvertToImage();
  };
  const wxImage onWhite = draw(*wxWHITE);
  const wxImage onBlack = draw(*wxBLACK);
  wxImage image(w, h);
  image.InitAlpha();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The difference between the two drawings, averaged over the channels, is how much
      // background shows through. A half covered pixel of red 200 reads 227, 127, 127 on white and
      // 100, 0, 0 on black: the difference is 127, so alpha is 128. An untouched pixel differs by
      // 255 and gets alpha 0.
      const int alpha = 255 - std::clamp((onWhite.GetRed(x, y) - onBlack.GetRed(x, y) + onWhite.GetGreen(x, y) -
                                          onBlack.GetGreen(x, y) + onWhite.GetBlue(x, y) - onBlack.GetBlue(x, y)) /
                                             3,
                                         0, 255);
      image.SetAlpha(x, y, static_cast<unsigned char>(alpha));
      // Undoes the darkening by the black background: in the same example 100 * 255 / 128 gives
      // 199, close to the 200 drawn. Alpha 0 is caught first, since it would divide by zero.
      auto unmix = [alpha](int value) { return alpha == 0 ? 0 : std::clamp(value * 255 / alpha, 0, 255); };
      image.SetRGB(x, y, static_cast<unsigned char>(unmix(onBlack.GetRed(x, y))),
                   static_cast<unsigned char>(unmix(onBlack.GetGreen(x, y))),
                   static_cast<unsigned char>(unmix(onBlack.GetBlue(x, y))));
    }
  }
  return wxBitmap(image);
}

namespace {

// A graphics context over the device context, for one shape (so that what
// the context draws is flushed before the next drawing of the DC).
std::unique_ptr<wxGraphicsContext> ShapeContext(wxDC& dc, ColorRef fill, ColorRef outline, double width) {
  // Null when no context can be made for this kind of DC; the shape methods then draw nothing. The
  // caller's pointer ends the context as the method returns, which is when its drawing is flushed.
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
  if (!gc) return gc;
  gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  gc->SetBrush(fill == toolkit::kNoColor ? *wxTRANSPARENT_BRUSH : wxBrush(ToWx(fill)));
  if (outline == toolkit::kNoColor) {
    gc->SetPen(*wxTRANSPARENT_PEN);
  } else {
    wxGraphicsPenInfo pen(ToWx(outline), width);
    // Round caps are also what turns the very short line of a one point Stroke into a dot.
    pen.Join(wxJOIN_ROUND).Cap(wxCAP_ROUND);
    gc->SetPen(gc->CreatePen(pen));
  }
  return gc;
}

}  // namespace

void CWxCanvas::Polygon(const std::vector<toolkit::PointF>& points, ColorRef fill, ColorRef outline, double width) {
  if (points.size() < 2) return;
  auto gc = ShapeContext(m_dc, fill, outline, width);
  if (!gc) return;
  wxGraphicsPath path = gc->CreatePath();
  path.MoveToPoint(points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) path.AddLineToPoint(points[i].x, points[i].y);
  path.CloseSubpath();
  // With the odd-even rule, an area the outline goes round twice stays unfilled.
  gc->DrawPath(path, wxODDEVEN_RULE);
}

void CWxCanvas::Ellipse(const toolkit::RectF& rect, ColorRef fill, ColorRef outline, double width) {
  auto gc = ShapeContext(m_dc, fill, outline, width);
  if (gc) gc->DrawEllipse(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void CWxCanvas::RoundRect(const toolkit::RectF& rect, double radius, ColorRef fill, ColorRef outline, double width) {
  auto gc = ShapeContext(m_dc, fill, outline, width);
  if (gc) gc->DrawRoundedRectangle(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, radius);
}

void CWxCanvas::Stroke(const std::vector<toolkit::PointF>& points, ColorRef color, double width) {
  if (points.empty()) return;
  auto gc = ShapeContext(m_dc, toolkit::kNoColor, color, width);
  if (!gc) return;
  wxGraphicsPath path = gc->CreatePath();
  path.MoveToPoint(points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) path.AddLineToPoint(points[i].x, points[i].y);
  // A path of no length may leave no mark, so a single point gets a tiny line, and the round caps
  // make it a dot about width across.
  if (points.size() == 1) path.AddLineToPoint(points[0].x + 0.01, points[0].y);
  gc->StrokePath(path);
}

}  // namespace toolkit_wx
