// toolkit/recording_canvas.cpp - the recording canvas.
#include "toolkit/recording_canvas.h"

#include <algorithm>

namespace toolkit {

CRecordingCanvas::CRecordingCanvas(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_pixels(size_t(m_width) * size_t(m_height), 0xFFFFFFFF) {}

void CRecordingCanvas::Paint(const Rect& rect, ColorRef color) {
  for (int y = std::max(0, rect.top); y < std::min(m_height, rect.bottom); ++y)
    for (int x = std::max(0, rect.left); x < std::min(m_width, rect.right); ++x)
      m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = color;
}

void CRecordingCanvas::FillRect(const Rect& rect, ColorRef color) {
  m_ops.push_back(Op{"fill", rect, color, {}, 0, 0});
  Paint(rect, color);
}

void CRecordingCanvas::FillChecker(const Rect& rect, ColorRef first, ColorRef second) {
  m_ops.push_back(Op{"checker", rect, first, {}, 0, int(second)});
  for (int y = std::max(0, rect.top); y < std::min(m_height, rect.bottom); ++y)
    for (int x = std::max(0, rect.left); x < std::min(m_width, rect.right); ++x)
      m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = ((x + y) % 2 == 0) ? first : second;
}

void CRecordingCanvas::Line(Point from, Point to, ColorRef color) {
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
  m_ops.push_back(Op{"text", rect, color, std::string(text), flags, 0});
}

Size CRecordingCanvas::TextExtent(std::string_view text, const Font& font) {
  return Size{int(StripPrefix(text).size()) * 7, font.height > 0 ? font.height : 13};
}

void CRecordingCanvas::DrawImage(const ImageList& list, int index, Point at, bool disabled) {
  m_ops.push_back(Op{"image", Rect{at.x, at.y, at.x + list.imageWidth, at.y + list.imageHeight}, 0,
                     list.sourceKey, disabled ? 1u : 0u, index});
}

void CRecordingCanvas::DrawGlyph(const Rect& rect, Glyph glyph, ColorRef color) {
  m_ops.push_back(Op{"glyph", rect, color, {}, 0, int(glyph)});
}

std::vector<CRecordingCanvas::Op> CRecordingCanvas::OpsOf(const std::string& kind) const {
  std::vector<Op> out;
  std::copy_if(m_ops.begin(), m_ops.end(), std::back_inserter(out), [&](const Op& op) { return op.kind == kind; });
  return out;
}

ColorRef CRecordingCanvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0xFFFFFFFF;
  return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void CRecordingCanvas::Clear() {
  m_ops.clear();
  std::fill(m_pixels.begin(), m_pixels.end(), 0xFFFFFFFF);
}

}  // namespace toolkit
