// toolkit/wx/wx_desktop.cpp - message boxes, beep, clipboard and colours.
#include "toolkit/wx/wx_desktop.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include "toolkit/geometry.h"

namespace toolkit_wx {

// Gives the toolkit its beep, message box and clipboard through wxWidgets, and copies the
// desktop's colours into the toolkit. InstallWxDesktop registers one services object for the first
// three and then fills the colours. Text crosses as UTF-8 in both directions.
void CWxDesktop::MessageBeep(unsigned) { wxBell(); }

void CWxDesktop::MessageBox(const std::string& text, unsigned icon) {
  // Any icon other than kMbIconHand shows as a warning.
  long style = wxOK | ((icon == toolkit::kMbIconHand) ? wxICON_ERROR : wxICON_WARNING);
  wxMessageBox(wxString::FromUTF8(text), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(), style);
}

std::string CWxDesktop::GetClipboardText() {
  std::string text;
  // A clipboard that cannot be opened or holds no text yields an empty string. Close is paired
  // with a successful Open only.
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data))
      text = data.GetText().utf8_string();
    wxTheClipboard->Close();
  }
  return text;
}

void CWxDesktop::SetClipboardText(const std::string& text) {
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));  // the clipboard owns it
    wxTheClipboard->Close();
  }
}

void InstallWxDesktop() {
  // Static because the toolkit receives its address and uses it after this function returns.
  static CWxDesktop desktop;
  toolkit::SetDesktopServices(&desktop);
  struct Pair {
    int index;
    wxSystemColour wx;
  };
  const Pair pairs[] = {
      {toolkit::kColorMenu, wxSYS_COLOUR_MENU},           {toolkit::kColorWindow, wxSYS_COLOUR_WINDOW},
      {toolkit::kColorMenuText, wxSYS_COLOUR_MENUTEXT},   {toolkit::kColorWindowText, wxSYS_COLOUR_WINDOWTEXT},
      {toolkit::kColorHighlight, wxSYS_COLOUR_HIGHLIGHT}, {toolkit::kColorHighlightText, wxSYS_COLOUR_HIGHLIGHTTEXT},
      {toolkit::kColorBtnFace, wxSYS_COLOUR_BTNFACE},     {toolkit::kColorBtnShadow, wxSYS_COLOUR_BTNSHADOW},
      {toolkit::kColorGrayText, wxSYS_COLOUR_GRAYTEXT},   {toolkit::kColorBtnText, wxSYS_COLOUR_BTNTEXT},
      {toolkit::kColorBtnHighlight, wxSYS_COLOUR_BTNHIGHLIGHT},
  };
  for (const Pair& pair : pairs) {
    wxColour c = wxSystemSettings::GetColour(pair.wx);
    // A colour the desktop does not supply leaves the toolkit's own value in place. The values are
    // copied, so a later theme change shows only after another call.
    if (c.IsOk()) toolkit::SetSysColor(pair.index, toolkit::Rgb(c.Red(), c.Green(), c.Blue()));
  }
}

}  // namespace toolkit_wx
