// toolkit/wx/toolkit_demo.cpp - toolkit-demo: one window with each control
// of the toolkit over its model, for trying them by hand and for the
// screenshot test under a virtual display. It prints one line per event
// the test looks for ("numeric=...", "command=..."), and keeps the menus'
// rarely used items in the settings file (CORVANE_REGISTRY) under
// "ToolkitDemo".
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <cstdio>
#include <exception>

#include "platform/string_resources.h"
#include "toolkit/app_profile.h"
#include "toolkit/image_painters.h"
#include "toolkit/wx/wx_canvas.h"
#include "toolkit/wx/wx_controls.h"
#include "toolkit/wx/wx_desktop.h"
#include "toolkit/wx/wx_menus.h"
#include "toolkit/wx/wx_toolbar.h"

namespace {

// kNew to kPrint must stay consecutive and in picture order, because BuildMenus takes the picture
// index as id - kNew: kPrint gives 40104 - 40101 = 3, the printer.
enum : uint32_t {
  kNew = 40101,
  kOpen = 40102,
  kSave = 40103,
  kPrint = 40104,
  kExit = 40105,
  kArchive = 40106,
  kCopy = 40201,
  kPaste = 40202,
  kFind = 40203,
};

// Each text has two parts split by a newline, a short sentence and then a brief name.
const platform::StringResource kTexts[] = {
    {kNew, "Make a new box\nNew"},   {kOpen, "Open a store\nOpen"}, {kSave, "Save the settings\nSave"},
    {kPrint, "Print the log\nPrint"}, {kExit, "Quit\nExit"},         {kArchive, "Archive old mail\nArchive"},
    {kCopy, "Copy\nCopy"},           {kPaste, "Paste\nPaste"},      {kFind, "Find a box\nFind"},
};
const platform::StringTable kTable(kTexts);

const char kProductKey[] = "Software\\Halvern Software\\Corvane";

// The demo's own pictures of its commands (bitmap "256" of the demo): a
// new sheet, an open folder, a disc, a printer, a magnifier.
void DrawDemoPicture(toolkit::Canvas& canvas, int index, const toolkit::Rect& rect, bool disabled) {
  // The pictures are laid out on a grid of 16 by 16 units and scaled by the width alone, so the
  // rectangle should be square. At 32 pixels wide s is 2, and P(3, 1) lands 6 pixels right of and
  // 2 below the corner.
  const double s = rect.Width() / 16.0;
  auto P = [&](double x, double y) { return toolkit::PointF{rect.left + x * s, rect.top + y * s}; };
  auto R = [&](double l, double t, double r, double b) {
    return toolkit::RectF{rect.left + l * s, rect.top + t * s, rect.left + r * s, rect.top + b * s};
  };
  // Every real colour passes through here, so one switch greys the whole picture; kNoColor is
  // handed over directly, as it is a marker and not a colour to dim.
  auto C = [&](toolkit::ColorRef c) { return disabled ? toolkit::DisabledInk(c) : c; };
  const toolkit::ColorRef ink = C(toolkit::Rgb(60, 60, 70));
  switch (index) {
    case 0:
      canvas.Polygon({P(3, 1), P(10, 1), P(13, 4), P(13, 15), P(3, 15)}, C(toolkit::Rgb(255, 255, 255)), ink, s);
      canvas.Ellipse(R(9, 9, 15, 15), C(toolkit::Rgb(250, 200, 40)), toolkit::kNoColor, s);
      break;
    case 1:
      canvas.Polygon({P(1, 3), P(6, 3), P(7, 5), P(14, 5), P(14, 14), P(1, 14)}, C(toolkit::Rgb(230, 180, 60)), ink, s);
      canvas.Polygon({P(3, 8), P(15, 8), P(13, 14), P(1, 14)}, C(toolkit::Rgb(250, 210, 90)), ink, s);
      break;
    case 2:
      canvas.RoundRect(R(1.5, 1.5, 14.5, 14.5), 1.5 * s, C(toolkit::Rgb(50, 90, 170)), ink, s);
      canvas.RoundRect(R(4, 2, 12, 7), 0.5 * s, C(toolkit::Rgb(230, 230, 230)), toolkit::kNoColor, s);
      canvas.RoundRect(R(4, 9.5, 12, 14.5), 0.5 * s, C(toolkit::Rgb(40, 40, 50)), toolkit::kNoColor, s);
      break;
    case 3:
      canvas.RoundRect(R(1, 6, 15, 12), 1.2 * s, C(toolkit::Rgb(150, 156, 166)), ink, s);
      canvas.Polygon({P(4, 1), P(12, 1), P(12, 6), P(4, 6)}, C(toolkit::Rgb(255, 255, 255)), ink, s);
      canvas.Polygon({P(4, 10), P(12, 10), P(12, 15), P(4, 15)}, C(toolkit::Rgb(255, 255, 255)), ink, s);
      break;
    // Index 4, the Find button's picture, ends up here, as does an index without a case of its
    // own.
    default:
      canvas.Ellipse(R(1.5, 1.5, 10.5, 10.5), C(toolkit::Rgb(200, 230, 250)), ink, 1.5 * s);
      canvas.Stroke({P(9.5, 9.5), P(14.5, 14.5)}, C(toolkit::Rgb(120, 80, 40)), 2.5 * s);
      break;
  }
}

// The flush matters when the output goes to a pipe, where stdio holds lines back until its buffer
// is full and a waiting test would not see them.
void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The members are the models and the windows on the panel are built over them. The constructor
// sets both up, then events come back through listeners that capture this.
class DemoFrame : public wxFrame {
 public:
  DemoFrame() : wxFrame(nullptr, wxID_ANY, "Corvane toolkit", wxDefaultPosition, wxSize(760, 560)) {
    toolkit_wx::InstallWxDesktop();
    toolkit::SetCommonControlsVersion(0x50051);
    // Registered under the same name, "256", that the toolbar's image list and the menus'
    // AddToolbarImages calls ask for.
    toolkit::RegisterImagePainter("256", DrawDemoPicture);
    // Has to run before the rest: it creates m_bridge, which gets its listeners below, and appends
    // the File menu that the preview takes as submenu 0.
    BuildMenus();
    auto* panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);

    m_bar.Create(false, 0, 59392);
    // The leading number of a command button is its index in DrawDemoPicture, from 0 for the new
    // sheet to 4 for the magnifier. Find has state 0, without the enabled flag, so the bar also
    // has a disabled button to look at.
    m_bar.SetButtons({{0, kNew, toolkit::kTbStateEnabled, toolkit::kTbStyleButton, ""},
                      {1, kOpen, toolkit::kTbStateEnabled, toolkit::kTbStyleDropDown, ""},
                      {2, kSave, toolkit::kTbStateEnabled, toolkit::kTbStyleButton, ""},
                      {8, 0, toolkit::kTbStateEnabled, toolkit::kTbStyleSep, ""},
                      {3, kPrint, toolkit::kTbStateEnabled, toolkit::kTbStyleButton, ""},
                      {4, kFind, 0, toolkit::kTbStyleButton, ""}});
    m_bar.SetImageList(m_bar.LoadImageList(256, 16, 0xC0C0C0));
    m_bar.SetDropDownArrowWidth(12);
    m_bar.SetButtonsTextType(0, 0xFFFF, 1);
    m_bar.m_hotTextColor = toolkit::Rgb(0, 0, 192);
    auto* bar = new toolkit_wx::CWxCoolToolBar(panel, wxID_ANY, m_bar);
    bar->SetCommandListener([this](uint32_t id) { OnCommand(id); });
    // Toolbar and menu share one handler, so a command prints the same line whichever of them it
    // came from.
    m_bridge->SetCommandListener([this](uint32_t id) { OnCommand(id); });
    m_bridge->SetOpenListener([](const toolkit::COXBitmapMenu& shown) {
      std::string ids;
      // The comma goes in only once ids holds something, giving for example "menu=40101,40102".
      for (const auto& item : shown.Items()) ids += (ids.empty() ? "" : ",") + std::to_string(item.id);
      Say("menu=" + ids);
    });
    column->Add(bar, 0, wxEXPAND | wxALL, 2);

    auto* grid = new wxFlexGridSizer(2, wxSize(12, 8));
    auto label = [&](const char* text) { grid->Add(new wxStaticText(panel, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL); };

    m_label.SetWindowText("Status: running");
    m_label.SetTextColor(toolkit::Rgb(0, 96, 0), false);
    m_label.SetBkColor(toolkit::Rgb(230, 240, 230), false);
    label("Coloured static");
    grid->Add(new toolkit_wx::CWxStatic(panel, wxID_ANY, m_label, wxSize(220, 22)));

    m_meter.SetBkColor(toolkit::Rgb(255, 255, 255), false);
    m_meter.SetPos(82);
    label("Disk meter");
    grid->Add(new toolkit_wx::CWxStatic(panel, wxID_ANY, m_meter, wxSize(220, 20)));

    m_link.SetWindowText("Release notes");
    toolkit::COXLinkAction action;
    action.m_file = "https://example.test/notes";
    m_link.SetLinkAction(action);
    label("Hyperlink");
    grid->Add(new toolkit_wx::CWxStatic(panel, wxID_ANY, m_link, wxSize(220, 22)));

    label("Link static");
    grid->Add(new toolkit_wx::CWxLinkStatic(panel, wxID_ANY, "mailto:postmaster@example.test",
                                            "mailto:postmaster@example.test"));

    m_mask.SetMask("Box-#-01");
    label("Mask edit");
    grid->Add(new toolkit_wx::CWxMaskEdit(panel, wxID_ANY, m_mask, wxSize(220, -1)));

    // Set before the mask and the value, so that a change notification from either of them is
    // printed too.
    m_numeric.SetNotifyListener([this](int code) {
      if (code == toolkit::kEnChange) Say("numeric=" + m_numeric.GetWindowText());
    });
    m_numeric.SetMask("# MB");
    m_numericWindow = new toolkit_wx::CWxMaskEdit(panel, wxID_ANY, m_numeric, wxSize(220, -1));
    m_numeric.SetValue(1536.5);
    // The value was set on the model after the window had been built over it, so the window is
    // brought in line here.
    m_numericWindow->Sync();
    label("Numeric edit");
    grid->Add(m_numericWindow);

    // The assignment replaces whatever days the request held: 1 and 15 for most months, and 1, 15
    // and 25 for December.
    m_calendarModel.SetParentNotify([](toolkit::DayStateRequest& request) {
      request.days = {1, 15};
      if (request.month == 12) request.days.push_back(25);
    });
    label("Date picker");
    grid->Add(new wxDatePickerCtrl(panel, wxID_ANY));
    label("Calendar");
    grid->Add(new toolkit_wx::CWxCalendar(panel, wxID_ANY, m_calendarModel));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(grid, 0, wxALL, 8);
    // The preview has a menu manager of its own, so expanding its File menu leaves the real menu's
    // hidden items alone.
    auto* preview = new toolkit_wx::CWxMenuPreview(panel, m_previewMenus, *m_bar_menu.GetSubMenu(0));
    preview->SetSelected(1);
    auto* previewColumn = new wxBoxSizer(wxVERTICAL);
    previewColumn->Add(new wxStaticText(panel, wxID_ANY, "File menu, expanded"), 0, wxBOTTOM, 4);
    previewColumn->Add(preview, 1, wxEXPAND);
    row->Add(previewColumn, 1, wxEXPAND | wxALL, 8);
    column->Add(row, 1, wxEXPAND);
    panel->SetSizer(column);
    // The frame as large as its contents (a smaller one would give the
    // toolkit's boxes less than they need, which GTK reports).
    auto* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, 1, wxEXPAND);
    // Fitting replaces the 760 by 560 passed to the base constructor and also makes the fitted
    // size the smallest the user can choose.
    SetSizerAndFit(whole);

    // Both the Exit command and the window's close button arrive here, so the rarely used items
    // are saved either way. Skip lets the default handler go on to destroy the frame; without it
    // the window would stay open.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
      m_menus.SaveRecentlyUsed(m_profile, "ToolkitDemo");
      Say("closed");
      event.Skip();
    });
    m_numericWindow->SetFocus();
    // "ready" once the window is on the screen (its places are known only
    // then): a timer looks every 50 ms, and says the places again whenever
    // they change (a window manager may move the window after it showed).
    m_ready.Bind(wxEVT_TIMER, [this, bar](wxTimerEvent&) {
      if (!IsShownOnScreen()) return;
      // The point reported for the toolbar is the middle of its first button, New, turned from the
      // bar's own coordinates into screen coordinates so that a test can click it.
      toolkit::Rect first = m_bar.GetItemRect(0);
      wxPoint centre = bar->ClientToScreen(wxPoint((first.left + first.right) / 2, (first.top + first.bottom) / 2));
      // A spot inside the edit field, 4 pixels from its right end and 6 below its top.
      wxPoint edit = m_numericWindow->ClientToScreen(wxPoint(m_numericWindow->GetClientSize().x - 4, 6));
      // The File menu's title, near the menu bar's left end.
      wxPoint file = GetMenuBar() != nullptr ? GetMenuBar()->GetScreenPosition() + wxPoint(19, 12) : wxPoint(19, 12);
      const std::string places = "ready toolbar=" + std::to_string(centre.x) + "," + std::to_string(centre.y) +
                                 " numeric=" + std::to_string(edit.x) + "," + std::to_string(edit.y) +
                                 " file=" + std::to_string(file.x) + "," + std::to_string(file.y);
      // The timer keeps running, so without this test the same line would be printed every 50 ms.
      if (places == m_placesSaid) return;
      m_placesSaid = places;
      Say(places);
    });
    m_ready.Start(50);
  }

 private:
  // The line is printed before Close, so a test sees "command=40105" ahead of "closed".
  void OnCommand(uint32_t id) {
    Say("command=" + std::to_string(id));
    if (id == kExit) Close();
  }

  // Fills the menu model first, then gives both managers their pictures and default hidden items,
  // then loads the saved set, and only then builds the bridge over the finished model and manager.
  void BuildMenus() {
    toolkit::CMenuModel& file = m_bar_menu.AppendSubmenu("&File");
    file.AppendCommand(kNew, "&New box\tCtrl+N");
    file.AppendCommand(kOpen, "&Open store...");
    file.AppendCommand(kSave, "&Save settings", toolkit::kMfsChecked);
    file.AppendSeparator();
    file.AppendCommand(kPrint, "&Print log");
    file.AppendCommand(kArchive, "&Archive old mail", toolkit::kMfsGrayed);
    file.AppendSeparator();
    file.AppendCommand(kExit, "E&xit\tCtrl+Q");
    toolkit::CMenuModel& edit = m_bar_menu.AppendSubmenu("&Edit");
    edit.AppendCommand(kCopy, "&Copy\tCtrl+C");
    edit.AppendCommand(kPaste, "&Paste\tCtrl+V");
    edit.AppendCommand(kFind, "&Find box...");
    // Both managers start out alike. Archive and Find are hidden by default but get no menu
    // picture here.
    for (auto* manager : {&m_menus, &m_previewMenus}) {
      for (uint32_t id : {kNew, kOpen, kSave, kPrint}) manager->AddToolbarImages(id, "256", int(id - kNew), 16);
      // The rarely used commands until the user picks them; the saved set
      // replaces these.
      for (uint32_t id : {kPrint, kArchive, kFind}) manager->AddHiddenItem(id);
    }
    // Only the real menus load the saved set; the preview keeps the three defaults, so it does not
    // depend on earlier runs.
    m_menus.LoadRecentlyUsed(m_profile, "ToolkitDemo");
    m_bridge = std::make_unique<toolkit_wx::CWxMenuBridge>(this, m_bar_menu, m_menus);
    // The preview shows the File menu as it looks after the expansion item.
    m_previewMenus.OnCommand(toolkit::kExpansionCommand);
  }

  toolkit::CRegistryProfile m_profile{kProductKey};
  toolkit::CMenuModel m_bar_menu;
  toolkit::COXBitmapMenuManager m_menus;
  toolkit::COXBitmapMenuManager m_previewMenus;
  // Declared after m_bar_menu and m_menus, which it is built over, so it is destroyed before them.
  std::unique_ptr<toolkit_wx::CWxMenuBridge> m_bridge;
  toolkit::COXCoolToolBar m_bar;
  toolkit::ChvOXStatic m_label;
  toolkit::ChvOXStaticMeter m_meter;
  toolkit::ChvOXStaticHyperLink m_link;
  toolkit::COXEdit m_mask;
  toolkit::COXNumericEdit m_numeric;
  // Not owned here: the panel is its parent, and wxWidgets deletes child windows with their
  // parent.
  toolkit_wx::CWxMaskEdit* m_numericWindow = nullptr;
  toolkit::COXCalendarPopup m_calendarModel;
  wxTimer m_ready;
  // The last line of places printed; empty at first, so the first one found is always printed.
  std::string m_placesSaid;
};

class DemoApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new DemoFrame();  // wxWidgets owns top-level windows
    frame->Show();
    return true;
  }
  // No exception leaves an event handler: it is reported and the loop goes on.
  bool OnExceptionInMainLoop() override {
    // Throwing again inside the handler recovers the exception's type, so its message can be
    // printed. This works only while an exception is being handled, which is how wxWidgets calls
    // this method.
    try {
      throw;
    } catch (const std::exception& error) {
      Say(std::string("error=") + error.what());
    } catch (...) {
      Say("error=unknown");
    }
    // True keeps the main loop running; false would end the program.
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(DemoApp);
