// console/shell/splash.cpp - the splash window's model.
#include "console/shell/splash.h"

#include "console/console_context.h"
#include "console/pages/setup_resources.h"
#include "console/shell/wizard_sheet.h"
#include "platform/string_resources.h"

namespace console {

// Turns two start-up settings into a splash mode and a store job, and models the window shown
// meanwhile. The mode picks between a captioned window that OnTimer closes and an uncaptioned one
// whose strip DrawAnimation paints. The caller supplies the ticks and frame numbers; drawing
// changes no state.
SplashStart ReadSplashStart() {
  int32_t onStartup = 1;
  int32_t heavy = 1;
  ReadSettingNumberInto("Compress", "OnStartup", onStartup);
  ReadSettingNumberInto("Compress", "OnStartupHeavy", heavy);
  SplashStart start;
  start.mode = onStartup != 0 ? CSplashDlg::kAnimationMode : CSplashDlg::kTimerMode;
  start.work = onStartup == 0 ? StartupStoreWork::kNone : heavy == 2 ? StartupStoreWork::kReIndex : StartupStoreWork::kClean;
  return start;
}

std::string CSplashDlg::Caption() const {
  return m_mode == kTimerMode ? platform::LoadStringResource(kStrSplashCaption) : std::string();
}

toolkit::Rect CSplashDlg::AnimationRect() const {
  const int left = (kWidth - kAnimationWidth) / 2;
  return toolkit::Rect{left, kHeight - kAnimationHeight, left + kAnimationWidth, kHeight};
}

// Five calls only count; the sixth sets m_closed and answers true. Later calls answer false, so
// the close is reported once.
bool CSplashDlg::OnTimer() {
  if (m_closed) return false;
  if (m_ticks >= 5) {
    m_closed = true;
    return true;
  }
  ++m_ticks;
  return false;
}

void CSplashDlg::Draw(toolkit::Canvas& canvas) const {
  DrawConsolePicture(canvas, kBmpSplash, toolkit::Rect{0, 0, kWidth, kHeight});
}

void CSplashDlg::DrawAnimation(toolkit::Canvas& canvas, int frame) const {
  // Envelopes travelling from left to right along a strip.
  const toolkit::Rect strip = AnimationRect();
  canvas.FillRect(strip, toolkit::Rgb(16, 30, 72));
  const int step = 34;
  // The second modulo keeps a negative frame within 0 to 33: -1 gives 33. Frames 0 and 34 draw
  // alike, so the movement repeats without a jump.
  const int offset = ((frame % step) + step) % step;
  for (int x = strip.left - step + offset; x < strip.right; x += step) {
    const toolkit::Rect letter{x + 4, strip.top + 17, x + 26, strip.top + 33};
    // A letter not wholly inside the strip is left out rather than cut: at offset 0 the first
    // would start at 142, left of the strip's 172.
    if (letter.left < strip.left || letter.right > strip.right) continue;
    canvas.FillRect(letter, toolkit::Rgb(245, 222, 150));
    canvas.Line(toolkit::Point{letter.left, letter.top}, toolkit::Point{letter.left + 11, letter.top + 8},
                toolkit::Rgb(60, 40, 20));
    canvas.Line(toolkit::Point{letter.left + 11, letter.top + 8}, toolkit::Point{letter.right, letter.top},
                toolkit::Rgb(60, 40, 20));
  }
}

}  // namespace console
