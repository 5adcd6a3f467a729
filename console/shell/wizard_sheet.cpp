// console/shell/wizard_sheet.cpp - the wizard sheet and page, and the
// console's own pictures.
#include "console/shell/wizard_sheet.h"

#include <algorithm>

#include "console/console_resources.h"
#include "console/pages/setup_resources.h"
#include "platform/string_resources.h"

namespace console {

using toolkit::Canvas;
using toolkit::ColorRef;
using toolkit::Point;
using toolkit::Rect;
using toolkit::Rgb;

// ------------------------------------------------------------------ sheet

CCWizardSheet::CCWizardSheet() : CPropertySheetModel(0) {
  SetCaption(" ");
  SetWizardMode();
}

void CCWizardSheet::SetWizardMode() {
  // Cleared together with the mode, so that the next ShowFinishButton(true) is not taken for a
  // repeat and dropped.
  m_finishShown = false;
  // The qualified name is needed: this class's own SetWizardMode takes no argument and hides the
  // one of the base class.
  CPropertySheetModel::SetWizardMode(true);
}

void CCWizardSheet::ShowFinishButton(bool show) {
  // A repeated call changes nothing, so a Finish button that was disabled through EnableButton in
  // the meantime stays disabled.
  if (show == m_finishShown) return;
  m_finishShown = show;
  if (show) {
    // Next stays visible beside Finish. Hiding Finish later does not touch Next.
    ShowWizardButton(WizardControl::kNext, true);
    EnableWizardButton(WizardControl::kFinish, true);
    ShowWizardButton(WizardControl::kFinish, true);
  } else {
    // Finish is disabled as well as hidden because IsButtonEnabled looks only at the enabled flag
    // for it, and would otherwise report a hidden button as enabled.
    EnableWizardButton(WizardControl::kFinish, false);
    ShowWizardButton(WizardControl::kFinish, false);
  }
}

namespace {

// Cancel and Help have no WizardControl, so callers deal with those ids themselves. For an id it
// does not know, `control` is left as it was.
bool ControlOfId(int controlId, WizardControl& control) {
  switch (controlId) {
    case kWizardBackButton: control = WizardControl::kBack; return true;
    case kWizardNextButton: control = WizardControl::kNext; return true;
    case kWizardFinishButton: control = WizardControl::kFinish; return true;
    default: return false;
  }
}

}  // namespace

bool CCWizardSheet::IsButtonEnabled(int controlId) const {
  if (controlId == kWizardCancelButton) return IsCancelEnabled();
  // Help counts as enabled only while it is shown. Back, Next and Finish below report their
  // enabled flag even when hidden, and an unknown id gives false.
  if (controlId == kWizardHelpButton) return IsHelpShown() && IsHelpEnabled();
  WizardControl control{};
  return ControlOfId(controlId, control) && WizardButton(control).enabled;
}

void CCWizardSheet::EnableButton(int controlId, bool enable) {
  if (controlId == kWizardCancelButton) {
    EnableCancel(enable);
    return;
  }
  WizardControl control{};
  // The Help button's id and unknown ids match nothing here and are ignored.
  if (ControlOfId(controlId, control)) EnableWizardButton(control, enable);
}

void CCWizardSheet::PressButton(WizardPress button) {
  // Decision: a press acts as a click would, so a hidden or disabled Back,
  // Next or Finish does nothing; Cancel ends the wizard even while its
  // button is disabled, as the window's Close does.
  const auto usable = [this](WizardControl control) {
    // The state is read at the moment of the press, and both flags count, which is stricter than
    // IsButtonEnabled.
    const WizardButtonState state = WizardButton(control);
    return state.shown && state.enabled;
  };
  switch (button) {
    case WizardPress::kBack:
      if (usable(WizardControl::kBack)) OnBack();
      break;
    case WizardPress::kNext:
      if (usable(WizardControl::kNext)) OnNext();
      break;
    case WizardPress::kFinish:
      if (usable(WizardControl::kFinish)) OnFinish();
      break;
    case WizardPress::kCancel: OnCancel(); break;
    case WizardPress::kHelp: OnHelp(); break;
  }
}

// ------------------------------------------------------------------- page

CCWizardPage::CCWizardPage(unsigned templateId, unsigned captionId, unsigned bitmapId)
    : CPropertyPageModel(templateId, captionId), m_wantedBitmap(bitmapId) {
  ResetPicture();
}

// Null when the page is in no sheet or in one of another kind, so callers must test the result.
CCWizardSheet* CCWizardPage::GetParentSheet() const { return dynamic_cast<CCWizardSheet*>(Sheet()); }

void CCWizardPage::SetBitmap(unsigned bitmapId) {
  // The wanted id is kept even when it cannot be drawn, and OnInitDialog tries it again. Id 0 is
  // accepted below and takes the picture away.
  m_wantedBitmap = bitmapId;
  // Our pictures are drawn, not loaded: an id we cannot draw keeps the old.
  if (bitmapId != 0 && bitmapId != kBmpWizard && bitmapId != kBmpSplash) return;
  m_bitmapId = bitmapId;
  Refresh(kAllFields);
}

void CCWizardPage::DrawBitmap(Canvas& canvas, const Rect& pixels) const {
  if (m_bitmapId == 0) return;
  DrawConsolePicture(canvas, m_bitmapId, pixels);
  // The edge comes last, because the picture fills the whole rectangle and would paint over it.
  canvas.DrawEdge(pixels, toolkit::Edge::kSunkenOuter);
}

bool CCWizardPage::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  SetBitmap(m_wantedBitmap);
  return true;
}

Rect DialogUnitsToPixels(const Rect& units) {
  return Rect{units.left * kDialogUnitX, units.top * kDialogUnitY, units.right * kDialogUnitX,
              units.bottom * kDialogUnitY};
}

// --------------------------------------------------------------- pictures

namespace {

ColorRef Blend(ColorRef a, ColorRef b, int step, int steps) {
  // Step 0 gives the first colour and the last step the second: from 24 to 118, step 1 of 4 gives
  // 24 + 94 / 4 = 47 in whole numbers. The lower limit of 1 avoids a division by zero when there
  // is a single band.
  auto mix = [&](int x, int y) { return x + (y - x) * step / std::max(steps, 1); };
  return Rgb(mix(toolkit::RedOf(a), toolkit::RedOf(b)), mix(toolkit::GreenOf(a), toolkit::GreenOf(b)),
             mix(toolkit::BlueOf(a), toolkit::BlueOf(b)));
}

// A vertical gradient in bands of a few pixels.
void Gradient(Canvas& canvas, const Rect& area, ColorRef top, ColorRef bottom) {
  // One band for every four pixels of height, and at least one, so a very low area is still
  // filled.
  const int bands = std::max(1, area.Height() / 4);
  for (int i = 0; i < bands; ++i) {
    // Both edges are computed from the full height, so each band starts where the last one ended
    // and rounding leaves no gap: 11 pixels in two bands give 0-5 and 5-11.
    const int y0 = area.top + area.Height() * i / bands;
    const int y1 = area.top + area.Height() * (i + 1) / bands;
    canvas.FillRect(Rect{area.left, y0, area.right, y1}, Blend(top, bottom, i, bands - 1));
  }
}

void Polyline(Canvas& canvas, std::initializer_list<Point> points, ColorRef color) {
  // The first point only sets the start. The line is not closed by itself; a caller who wants a
  // closed outline repeats the first point at the end.
  const Point* previous = nullptr;
  for (const Point& p : points) {
    if (previous != nullptr) canvas.Line(*previous, p, color);
    previous = &p;
  }
}

// An envelope whose flap is open, with a sheet of paper rising from it.
void Envelope(Canvas& canvas, const Rect& box, ColorRef paper, ColorRef ink) {
  const int w = box.Width(), h = box.Height();
  const Point tl{box.left, box.top}, tr{box.right, box.top}, bl{box.left, box.bottom}, br{box.right, box.bottom};
  // The sheet reaches half the envelope's height above `box`, so callers must leave that room. For
  // a box 120 by 48 it is inset 20 on each side, starts 24 above the top and ends 16 below it.
  const Rect sheet{box.left + w / 6, box.top - h / 2, box.right - w / 6, box.top + h / 3};
  canvas.FillRect(sheet, Rgb(255, 255, 255));
  for (int line = 1; line <= 3; ++line) {
    const int y = sheet.top + (sheet.Height() * line) / 5;
    canvas.Line(Point{sheet.left + 4, y}, Point{sheet.right - 4, y}, Rgb(150, 160, 190));
  }
  Polyline(canvas, {Point{sheet.left, sheet.bottom}, Point{sheet.left, sheet.top}, Point{sheet.right, sheet.top},
                    Point{sheet.right, sheet.bottom}},
           ink);
  // The order matters: this fill is drawn after the sheet and starts where the sheet ends, a third
  // of the way down, so the paper seems to stand in the envelope. The outlines and the flap
  // follow, or the fill would cover them.
  canvas.FillRect(Rect{box.left, box.top + h / 3, box.right, box.bottom}, paper);
  Polyline(canvas, {tl, bl, br, tr, tl}, ink);
  Polyline(canvas, {tl, Point{box.left + w / 2, box.top + h / 2}, tr}, ink);
  Polyline(canvas, {bl, Point{box.left + w * 2 / 5, box.top + h * 3 / 5}}, ink);
  Polyline(canvas, {br, Point{box.right - w * 2 / 5, box.top + h * 3 / 5}}, ink);
}

// Rolling hills of folders at the foot of the picture.
void Hills(Canvas& canvas, const Rect& area, ColorRef near, ColorRef far) {
  const int h = area.Height();
  for (int x = area.left; x < area.right; ++x) {
    // The shape depends on the distance from the left edge and on nothing random, so each redraw
    // gives the same hills wherever the picture stands.
    const int t = x - area.left;
    // A zigzag repeating every 40 pixels, plus a ripple of 0 to 5. With a height of 200 and t = 10
    // the top lies 50 + 0 + 5 = 55 above the bottom.
    const int farTop = area.bottom - h / 4 - ((t * 7) % 23) / 4 - (t % 40 < 20 ? t % 20 : 20 - t % 20) / 2;
    const int nearTop = area.bottom - h / 8 - (t % 56 < 28 ? t % 28 : 28 - t % 28) / 3;
    // The far hill is drawn first and the lower near hill over its foot; the other way round the
    // near one would vanish.
    canvas.Line(Point{x, farTop}, Point{x, area.bottom}, far);
    canvas.Line(Point{x, nearTop}, Point{x, area.bottom}, near);
  }
}

}  // namespace

void DrawConsolePicture(Canvas& canvas, unsigned bitmapId, const Rect& pixels) {
  if (pixels.IsEmpty()) return;
  if (bitmapId == kBmpWizard) {
    Gradient(canvas, pixels, Rgb(24, 52, 110), Rgb(118, 170, 226));
    Hills(canvas, pixels, Rgb(40, 96, 60), Rgb(70, 130, 90));
    const int w = pixels.Width();
    // The envelope is sized from the width alone: in a picture 150 by 300 it spans 25 to 125
    // across and 120 to 180 down, and its sheet starts at 90.
    const Rect box{pixels.left + w / 6, pixels.top + pixels.Height() * 2 / 5, pixels.right - w / 6,
                   pixels.top + pixels.Height() * 2 / 5 + w * 2 / 5};
    Envelope(canvas, box, Rgb(245, 222, 150), Rgb(60, 40, 20));
    return;
  }
  if (bitmapId == kBmpSplash) {
    Gradient(canvas, pixels, Rgb(16, 30, 72), Rgb(70, 120, 190));
    Hills(canvas, pixels, Rgb(30, 80, 50), Rgb(60, 115, 80));
    const int h = pixels.Height();
    // Here the height sets the size: at 300 the envelope spans 24 to 124 across and 100 to 160
    // down, and the text starts at 140, clear of it.
    const Rect box{pixels.left + 24, pixels.top + h / 3, pixels.left + 24 + h / 3, pixels.top + h / 3 + h / 5};
    Envelope(canvas, box, Rgb(245, 222, 150), Rgb(60, 40, 20));
    // A small picture keeps its title legible: below a height of 96 the size stays at 12. The line
    // under it has its own lower limit of 9.
    toolkit::Font title{"", std::max(12, h / 8), 700};
    canvas.DrawText(Rect{box.right + 16, pixels.top + h / 6, pixels.right - 8, pixels.top + h / 2},
                    platform::LoadStringResource(kStrSplashTitle), title, Rgb(255, 255, 255),
                    toolkit::kTextLeft | toolkit::kTextVCenter | toolkit::kTextSingleLine);
    toolkit::Font line{"", std::max(9, h / 18), 400};
    canvas.DrawText(Rect{box.right + 16, pixels.top + h / 2, pixels.right - 8, pixels.top + h * 2 / 3},
                    platform::LoadStringResource(kStrSplashLine), line, Rgb(220, 230, 255),
                    toolkit::kTextLeft | toolkit::kTextVCenter | toolkit::kTextSingleLine);
    return;
  }
}

}  // namespace console
