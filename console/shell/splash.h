// console/shell/splash.h - the splash window shown while the program starts:
// our own picture, an animated strip (animation mode) or a caption and a
// timer that closes it after six ticks of a second (timer mode).
// Contract: the model belongs to the thread that shows the window; the
// renderer calls OnTimer for each tick of timer 1 and closes the window
// when it answers true, and draws the picture with Draw.
#pragma once
#include <string>

#include "toolkit/canvas.h"

namespace console {

// How the splash starts, from Compress\OnStartup and OnStartupHeavy
// (defaults 1): the mode is OnStartup's value (0 timer mode, else
// animation mode) and the store work that start-up runs under it.
enum class StartupStoreWork { kNone, kClean, kReIndex };
struct SplashStart {
  int mode = 1;
  StartupStoreWork work = StartupStoreWork::kClean;
};
SplashStart ReadSplashStart();

class CSplashDlg {
 public:
  static constexpr int kAnimationMode = 1;
  static constexpr int kTimerMode = 0;
  static constexpr unsigned kTimerId = 1;
  static constexpr unsigned kTimerMs = 1000;
  // The client area: the picture's size.
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 280;
  // The animation strip, centred at the bottom.
  static constexpr int kAnimationWidth = 136;
  static constexpr int kAnimationHeight = 50;

  explicit CSplashDlg(int mode = kAnimationMode) : m_mode(mode) {}
  int Mode() const { return m_mode; }
  // Timer mode: the caption (string 623) and always on top; animation mode:
  // no caption.
  std::string Caption() const;
  bool IsTopmost() const { return m_mode == kTimerMode; }
  bool HasTimer() const { return m_mode == kTimerMode; }
  bool ShowsAnimation() const { return m_mode != kTimerMode; }
  toolkit::Rect AnimationRect() const;
  // One tick of the timer: true when the window closes now (the sixth).
  bool OnTimer();
  int Ticks() const { return m_ticks; }
  // The background: the picture at the top left.
  void Draw(toolkit::Canvas& canvas) const;
  // One frame of the animation strip (frame counts up without end).
  void DrawAnimation(toolkit::Canvas& canvas, int frame) const;

 private:
  int m_mode;
  int m_ticks = 0;
  bool m_closed = false;
};

}  // namespace console
