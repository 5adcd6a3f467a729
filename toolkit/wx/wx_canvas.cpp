// toolkit/wx/wx_canvas.cpp - drawing the models with wxWidgets.
#include "toolkit/wx/wx_canvas.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/settings.h>

#include <algorithm>
#include <string>

namespace toolkit_wx {

using toolkit::ColorRef;
using toolkit::Rect;

wxColour ToWx(ColorRef color) {
  return wxColour(toolkit::RedOf(color), toolkit::GreenOf(color), toolkit::BlueOf(color));
}

void CWxCanvas::FillRect(const Rect& rect, ColorRef color) {
  if (rect.IsEmpty()) return;
  m_dc.SetPen(*wxTRANSPARENT_PEN);
  m_dc.SetBrush(wxBrush(ToWx(color)));
  m_dc.DrawRectangle(rect.left, rect.top, rect.Width(), rect.Height());
}

void CWxCanvas::FillChecker(const Rect& rect, ColorRef first, ColorRef second) {
  if (rect.IsEmpty()) return;
  FillRect(rect, first);
  m_dc.SetPen(wxPen(ToWx(second)));
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left + ((y + rect.left) % 2 == 0 ? 1 : 0); x < rect.right; x += 2) m_dc.DrawPoint(x, y);
}

void CWxCanvas::Line(toolkit::Point from, toolkit::Point to, ColorRef color) {
  m_dc.SetPen(wxPen(ToWx(color)));
  m_dc.DrawLine(from.x, from.y, to.x, to.y);
}

void CWxCanvas::DrawEdge(const Rect& rect, toolkit::Edge edge) {
  ColorRef light = toolkit::SysColor(toolkit::kColor3dHilight), dark = toolkit::SysColor(toolkit::kColor3dShadow);
  if (edge == toolkit::Edge::kSunkenOuter) std::swap(light, dark);
  Line({rect.left, rect.top}, {rect.right - 1, rect.top}, light);
  Line({rect.left, rect.top}, {rect.left, rect.bottom - 1}, light);
  Line({rect.left, rect.bottom - 1}, {rect.right, rect.bottom - 1}, dark);
  Line({rect.right - 1, rect.top}, {rect.right - 1, rect.bottom}, dark);
}

void CWxCanvas::DrawDragFrame(const Rect& rect, int thickness) {
  m_dc.SetLogicalFunction(wxINVERT);
  m_dc.SetBrush(*wxTRANSPARENT_BRUSH);
  m_dc.SetPen(wxPen(*wxBLACK, thickness));
  m_dc.DrawRectangle(rect.left + thickness / 2, rect.top + thickness / 2, rect.Width() - thickness,
                     rect.Height() - thickness);
  m_dc.SetLogicalFunction(wxCOPY);
}

void CWxCanvas::SelectFont(const toolkit::Font& font) {
  wxFont wx = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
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
  if (flags & toolkit::kTextCenter) alignment = wxALIGN_CENTER_HORIZONTAL;
  if (flags & toolkit::kTextRight) alignment = wxALIGN_RIGHT;
  if (flags & toolkit::kTextVCenter) alignment |= wxALIGN_CENTER_VERTICAL;
  wxRect box(rect.left, rect.top, rect.Width(), rect.Height());
  m_dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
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
        int y = cy - 3 + row * 4;
        wxPoint points[] = {{cx - 3, y}, {cx, y + 3}, {cx + 3, y}};
        m_dc.DrawLines(3, points);
      }
      break;
    }
    case toolkit::Glyph::kSubmenuArrow:
    case toolkit::Glyph::kDropArrow: {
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
    dc.DrawRectangle(x + 2, y + 2, w - 4, h - 4);
    if (index == 1) {
      CWxCanvas canvas(dc);
      canvas.DrawGlyph(Rect{x, y, x + w, y + h}, toolkit::Glyph::kCheck, ink);
    }
    return;
  }
  static const ColorRef kColors[] = {toolkit::Rgb(40, 110, 200), toolkit::Rgb(60, 160, 70), toolkit::Rgb(210, 150, 30),
                                     toolkit::Rgb(190, 60, 60),  toolkit::Rgb(130, 80, 170), toolkit::Rgb(30, 150, 150)};
  ColorRef color = disabled ? toolkit::SysColor(toolkit::kColorGrayText) : kColors[size_t(index) % 6];
  dc.SetPen(wxPen(ToWx(color)));
  dc.SetBrush(wxBrush(ToWx(color)));
  switch (index % 4) {
    case 0:  // a sheet with a folded corner
      dc.DrawRectangle(x + 2, y + 1, w - 5, h - 2);
      break;
    case 1:  // a folder
      dc.DrawRectangle(x + 1, y + 4, w - 2, h - 6);
      dc.DrawRectangle(x + 1, y + 2, w / 2, 3);
      break;
    case 2:  // a disc
      dc.DrawEllipse(x + 1, y + 1, w - 2, h - 2);
      break;
    default: {  // an envelope
      dc.DrawRectangle(x + 1, y + 3, w - 2, h - 6);
      dc.SetPen(*wxWHITE_PEN);
      dc.DrawLine(x + 1, y + 3, x + w / 2, y + h / 2);
      dc.DrawLine(x + w / 2, y + h / 2, x + w - 1, y + 3);
      break;
    }
  }
}

wxBitmap ListImageBitmap(const toolkit::ImageList& list, int index) {
  wxBitmap bitmap(std::max(1, list.imageWidth), std::max(1, list.imageHeight));
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU)));
  dc.Clear();
  DrawListImage(dc, list, index, 0, 0, false);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace toolkit_wx
