// console/shell/wizard_sheet.h - the wizard framework: a sheet that always
// runs as a wizard (Back, Next, Finish, Cancel, and Help), and a page that
// shows a picture in a fixed area at its left; the pictures themselves are
// drawn here, onto the toolkit's canvas, so tests see what the renderer
// paints.
// Contract: user-interface thread only. The renderer shows Back, Next and
// Finish as the sheet's WizardButton says (set by the pages' flags, Finish
// beside Next while ShowFinishButton(true) holds), Cancel enabled as
// IsCancelEnabled says, Help as IsHelpShown / IsHelpEnabled say; it centres
// the window on the screen, and paints a page's picture with DrawBitmap
// into PictureRect converted from dialog units (a dialog unit is
// kDialogUnitX / kDialogUnitY pixels here).
#pragma once
#include <string>

#include "console/property_sheet.h"
#include "toolkit/canvas.h"

namespace console {

// Control ids of the wizard's buttons (also their help contexts).
inline constexpr int kWizardCancelButton = 2;
inline constexpr int kWizardHelpButton = 9;
inline constexpr int kWizardBackButton = 12323;
inline constexpr int kWizardNextButton = 12324;
inline constexpr int kWizardFinishButton = 12325;
// The buttons of PressButton, by the window system's index.
enum class WizardPress { kBack = 0, kNext = 1, kFinish = 2, kCancel = 5, kHelp = 6 };

class CCWizardSheet : public CPropertySheetModel {
 public:
  // Caption " ", wizard mode.
  CCWizardSheet();
  // Clears the Finish-shown flag and sets wizard mode.
  virtual void SetWizardMode();
  // Showing (when not shown): Next is shown and Finish enabled and shown
  // beside it. Hiding (when shown): Finish disabled and hidden. Otherwise
  // nothing. While shown, the buttons' bits enable each button itself.
  virtual void ShowFinishButton(bool show);
  bool IsFinishShown() const override { return m_finishShown; }
  // By control id (Back, Next, Finish, Cancel, Help); false for a control
  // the sheet does not have.
  virtual bool IsButtonEnabled(int controlId) const;
  // Back, Next, Finish and Cancel; nothing for another id.
  virtual void EnableButton(int controlId, bool enable);
  // Acts at once, as the button would (nothing when it is disabled or
  // hidden; Cancel and the window's Close always end the wizard).
  virtual void PressButton(WizardPress button);

 private:
  bool m_finishShown = false;
};

class CCWizardPage : public CPropertyPageModel {
 public:
  CCWizardPage(unsigned templateId, unsigned captionId, unsigned bitmapId);
  CCWizardSheet* GetParentSheet() const;
  // Loads the picture of the id (0: none).
  virtual void SetBitmap(unsigned bitmapId);
  unsigned BitmapId() const { return m_bitmapId; }
  // The picture area, in dialog units of the page.
  static toolkit::Rect PictureRect() { return toolkit::Rect{0, 0, 80, 140}; }
  // Paints the picture into the rectangle (pixels), with a sunken edge
  // around it; nothing when the page has no picture.
  virtual void DrawBitmap(toolkit::Canvas& canvas, const toolkit::Rect& pixels) const;
  virtual void ResetPicture() { m_bitmapId = 0; }
  // Base initialisation, then SetBitmap with the page's id.
  bool OnInitDialog() override;

 private:
  unsigned m_bitmapId = 0;
  unsigned m_wantedBitmap = 0;
};

// Dialog units to pixels, as the renderer converts them.
inline constexpr int kDialogUnitX = 2;
inline constexpr int kDialogUnitY = 2;
toolkit::Rect DialogUnitsToPixels(const toolkit::Rect& units);

// The pictures of our own, by bitmap id: the wizard's (an envelope over a
// landscape of folders), the splash window's. Unknown ids draw nothing.
void DrawConsolePicture(toolkit::Canvas& canvas, unsigned bitmapId, const toolkit::Rect& pixels);

}  // namespace console
