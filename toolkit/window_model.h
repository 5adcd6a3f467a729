// toolkit/window_model.h - the part of a window every control model has:
// its text, style bits, place in the parent and a way to tell the renderer
// that it must be drawn again.
// Contract: user-interface thread only. Invalidate counts the requests and
// calls the listener the renderer set (none in tests).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/geometry.h"

namespace toolkit {

// Static control styles, with the window system's values.
inline constexpr uint32_t kSsLeft = 0x0;
inline constexpr uint32_t kSsCenter = 0x1;
inline constexpr uint32_t kSsRight = 0x2;
inline constexpr uint32_t kSsSimple = 0xB;
inline constexpr uint32_t kSsLeftNoWordWrap = 0xC;
inline constexpr uint32_t kSsNotify = 0x100;
inline constexpr uint32_t kSsCenterImage = 0x200;

class CWindowModel {
 public:
  virtual ~CWindowModel() = default;

  const std::string& GetWindowText() const { return m_text; }
  // Sets the text as the window system would (the control's handling runs).
  virtual void SetWindowText(const std::string& text) { m_text = text; }
  uint32_t GetStyle() const { return m_style; }
  void ModifyStyle(uint32_t remove, uint32_t add) { m_style = (m_style & ~remove) | add; }
  // The window's rectangle in its parent's client coordinates.
  const Rect& GetWindowRect() const { return m_rect; }
  void SetWindowRect(const Rect& rect) { m_rect = rect; }
  Rect GetClientRect() const { return Rect{0, 0, m_rect.Width(), m_rect.Height()}; }
  Size GetParentClientSize() const { return m_parentClient; }
  void SetParentClientSize(Size size) { m_parentClient = size; }
  bool IsCreated() const { return m_created; }
  void SetCreated(bool created) { m_created = created; }

  void Invalidate() {
    ++m_invalidations;
    if (m_listener) m_listener();
  }
  int InvalidationCount() const { return m_invalidations; }
  void SetInvalidateListener(std::function<void()> listener) { m_listener = std::move(listener); }

 protected:
  std::string m_text;

 private:
  uint32_t m_style = 0;
  Rect m_rect;
  Size m_parentClient{32767, 32767};
  bool m_created = true;
  int m_invalidations = 0;
  std::function<void()> m_listener;
};

}  // namespace toolkit
