// console/wx/wx_dialogs.cpp - widgets made from field descriptions.
#include "console/wx/wx_dialogs.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/simplebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/artprov.h>
#include <wx/statbmp.h>
#include <wx/scrolwin.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/arrstr.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "console/console_resources.h"
#include "console/dialog_model.h"
#include "console/file_icons.h"
#include "console/text_wrap.h"
#include "console/pages/box_resources.h"
#include "console/pages/setup_resources.h"
#include "console/property_sheet.h"
#include "console/shell/wizard_sheet.h"
#include "core/server_log.h"
#include "toolkit/image_painters.h"
#include "toolkit/wx/wx_canvas.h"
#include "console/wx/wx_fields.h"
#include "console/wx/wx_link_list.h"
#include "platform/string_resources.h"

namespace console_wx {

namespace {

using console::Field;
using console::FieldKind;


// "&" marks a mnemonic in our texts as in wxWidgets' labels.
wxString Label(unsigned id) { return id == 0 ? wxString() : W(platform::LoadStringResource(id)); }

// Long texts of a dialog are wrapped at this width (pixels), so that no
// window grows wider than the screens it is meant for.
constexpr int kTextWidth = 460;
// A message box's text laid out in lines of its own keeps them up to this
// width; the room the box's frame, picture, margins and buttons take
// beside and under its text.
constexpr int kMessageWidest = 720;
constexpr int kMessageChrome = 200;

// The text with line breaks where it would pass `width` pixels in the
// window's font (a label of a check box or a radio button, which the
// window system does not wrap itself, and every other label: a word longer
// than the width, a long domain name, is broken too).
wxString Wrapped(const wxString& text, int width, const wxFont* font = nullptr) {
  if (text.empty()) return text;
  wxWindow* measure = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
  wxScreenDC dc;
  dc.SetFont(font != nullptr && font->IsOk() ? *font : measure != nullptr ? measure->GetFont() : *wxNORMAL_FONT);
  return W(console::WrapText(U(text), width, [&dc](const std::string& t) {
    return dc.GetTextExtent(wxControl::RemoveMnemonics(W(t))).x;
  }));
}

// The picture of a file-type icon on the window's colour.
wxBitmap FileIconBitmap(uint32_t icon) {
  wxBitmap bitmap(console::kFileIconSize, console::kFileIconSize);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  toolkit_wx::CWxCanvas canvas(dc);
  console::DrawFileIcon(canvas, toolkit::Rect{0, 0, console::kFileIconSize, console::kFileIconSize}, icon);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

// A report list whose rows the model gives when they are shown.
class CVirtualList : public wxListCtrl {
 public:
  CVirtualList(wxWindow* parent, console::CDialogModel& model, int id)
      : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(320, 180), wxLC_REPORT | wxLC_VIRTUAL),
        m_model(model),
        m_id(id) {}

 private:
  wxString OnGetItemText(long item, long) const override {
    try {
      return W(m_model.VirtualRowText(m_id, int(item)));
    } catch (...) {
      return wxString();
    }
  }
  console::CDialogModel& m_model;
  int m_id;
};

// The widgets of one dialog model inside a panel.
class CFieldPanel : public wxPanel {
 public:
  CFieldPanel(wxWindow* parent, console::CDialogModel& model) : wxPanel(parent), m_model(model) {
    // A window grown for a wider list takes its new size when the window
    // system says so: the lists' traces are given again then.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
      event.Skip();
      if (!m_retraceRows) return;
      m_retraceRows = false;
      CallAfter([this] { TraceRows(); });
    });
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Fields of one line (a label beside its control) share a grid; check
    // boxes and radio buttons, which carry their own labels, take both of
    // its columns; a wide field (lists, trees, texts of several lines) takes
    // the whole width under its label, between the grids. The labels of all
    // grids of the panel share one width, so their controls line up.
    wxGridBagSizer* grid = nullptr;
    int gridRow = 0;
    const auto newGrid = [&] {
      grid = new wxGridBagSizer(6, 10);
      gridRow = 0;
    };
    const auto closeGrid = [&] {
      if (grid->GetItemCount() == 0) return;
      grid->AddGrowableCol(1, 1);
      column->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
      newGrid();
    };
    newGrid();
    std::vector<wxWindow*> gridLabels;
    std::map<int, wxBoxSizer*> rows;
    for (const Field& field : model.Fields()) {
      const console::FieldDesc& d = field.desc;
      if (d.kind == FieldKind::kButton) {
        if (d.group >= 100 && m_dialogButtons) continue;  // OK/Cancel: the dialog's own row
        auto*& row = rows[d.group];
        if (row == nullptr) {
          // A row of buttons stands where its first button is declared (the
          // display dialog's toolbar at the top, a list's buttons under it).
          row = new wxBoxSizer(wxHORIZONTAL);
          closeGrid();
          column->Add(row, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        }
        auto* button = new wxButton(this, wxID_ANY, Label(d.labelId));
        SetTip(*button, d.id);
        m_widgets[d.id] = button;
        const int id = d.id;
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { Safe([&] { m_model.OnUserClick(id); }); });
        row->Add(button, 0, wxRIGHT, 6);
        continue;
      }
      wxWindow* widget = Make(field);
      if (widget == nullptr) continue;
      SetTip(*widget, d.id);
      m_widgets[d.id] = widget;
      const bool ownLabel = d.kind == FieldKind::kCheck || d.kind == FieldKind::kRadio;
      const bool labelled = d.labelId != 0 && !ownLabel && d.kind != FieldKind::kLabel;
      const bool wide = d.wide || d.kind == FieldKind::kListBox || d.kind == FieldKind::kCheckList ||
                        d.kind == FieldKind::kColumns ||
                        d.kind == FieldKind::kVirtualList || d.kind == FieldKind::kIconList ||
                        d.kind == FieldKind::kTree || d.kind == FieldKind::kMultiLine;
      if (wide) {
        closeGrid();
        if (labelled) column->Add(new wxStaticText(this, wxID_ANY, Label(d.labelId)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
        // Lists, trees and texts of several lines take the room the window
        // has to spare; a long label only what its text needs.
        const bool grows = d.kind != FieldKind::kLabel;
        column->Add(widget, grows ? 1 : 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
        m_wide.push_back(widget);
      } else if (ownLabel) {
        grid->Add(widget, wxGBPosition(gridRow++, 0), wxGBSpan(1, 2), wxALIGN_CENTER_VERTICAL);
      } else {
        if (labelled) {
          auto* label = new wxStaticText(this, wxID_ANY, Label(d.labelId));
          grid->Add(label, wxGBPosition(gridRow, 0), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
          gridLabels.push_back(label);
        }
        grid->Add(widget, wxGBPosition(gridRow++, 1), wxDefaultSpan, wxEXPAND);
      }
    }
    if (grid->GetItemCount() > 0) {
      grid->AddGrowableCol(1, 1);
      column->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    } else {
      delete grid;
    }
    int labelWidth = 0;
    for (wxWindow* label : gridLabels) labelWidth = std::max(labelWidth, label->GetBestSize().x);
    for (wxWindow* label : gridLabels) label->SetMinSize(wxSize(labelWidth, -1));
    column->AddSpacer(10);
    SetSizer(column);
    model.SetFieldListener([this](int id) { Show(id); });
    model.SetFocusListener([this](int) { GiveFocus(); });
    ShowAll();
  }

  // The field the model named takes the keys, once, while this panel is
  // shown; a sheet's page not shown keeps the request until it is.
  void GiveFocus() {
    if (!IsShown()) return;
    if (auto* book = dynamic_cast<wxBookCtrlBase*>(GetParent()); book != nullptr && book->GetCurrentPage() != this)
      return;
    const int id = m_model.FocusField();
    auto it = m_widgets.find(id);
    if (it == m_widgets.end() || !it->second->IsEnabled()) return;
    if (!m_model.TakeFocusRequest(id)) return;
    it->second->SetFocus();
    const Field* field = m_model.FindField(id);
    ConsoleTrace("keys to " + U(wxControl::RemoveMnemonics(Label(field != nullptr ? field->desc.labelId : 0))));
  }

  static bool m_dialogButtons;
  // Trace lines "field <label>=x,y" with the centre of every shown edit and
  // radio button ("arrow <label>=x,y" with that of a field's drop-down
  // arrow), "check <label>=x,y" with those of the check boxes, then the link
  // lists'.
  void TraceFields() {
    for (const Field& field : m_model.Fields()) {
      auto it = m_widgets.find(field.desc.id);
      if (it == m_widgets.end() || !it->second->IsShown()) continue;
      wxWindow* widget = it->second;
      const bool edit =
          dynamic_cast<wxTextCtrl*>(widget) != nullptr || dynamic_cast<wxRadioButton*>(widget) != nullptr;
      const char* kind = edit ? "field " : dynamic_cast<wxCheckBox*>(widget) != nullptr ? "check " : nullptr;
      const std::string label = U(wxControl::RemoveMnemonics(Label(field.desc.labelId)));
      if (auto* own = dynamic_cast<CFieldWindow*>(widget)) {
        kind = "field ";
        if (wxWindow* arrow = own->DropDownTarget()) {
          const wxPoint at = arrow->ClientToScreen(wxPoint(arrow->GetClientSize().x / 2, arrow->GetClientSize().y / 2));
          ConsoleTrace("arrow " + label + "=" + std::to_string(at.x) + "," + std::to_string(at.y));
        }
        widget = own->ClickTarget();
      }
      if (kind == nullptr) continue;
      const wxPoint at = widget->ClientToScreen(wxPoint(widget->GetClientSize().x / 2, widget->GetClientSize().y / 2));
      ConsoleTrace(kind + label + "=" + std::to_string(at.x) + "," + std::to_string(at.y));
      // What a one-line edit shows (never a password); of a text of
      // several lines, how many lines it holds and how many it shows whole.
      auto* text = dynamic_cast<wxTextCtrl*>(widget);
      if (text != nullptr && !text->IsMultiLine() && field.desc.kind != FieldKind::kPassword)
        ConsoleTrace("value " + label + "=" + U(text->GetValue()));
      if (text != nullptr && text->IsMultiLine()) {
        TraceWholeLines(*text, field.desc.id);
        // Its first lines as shown, joined by "|" (at most 1000 bytes).
        if (std::getenv("CORVANE_CONSOLE_TRACE") == nullptr) continue;
        std::string shown = U(text->GetValue()).substr(0, 1000);
        std::replace(shown.begin(), shown.end(), '\n', '|');
        shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
        ConsoleTrace("lines " + label + "=" + shown);
      }
    }
    // Of every list box: "list <label> items=<n> first=x,y" (the centre of
    // its first row, where a click chooses it), and " row=<height>" when
    // it has a row.
    for (const Field& field : m_model.Fields()) {
      auto it = m_widgets.find(field.desc.id);
      auto* list = it != m_widgets.end() ? dynamic_cast<wxListBox*>(it->second) : nullptr;
      if (list == nullptr || !list->IsShown()) continue;
      const wxPoint at = list->ClientToScreen(wxPoint(std::min(60, list->GetClientSize().x / 2), list->GetCharHeight()));
      // The row's height: from where the first row starts to where the
      // second does, as the list's hit test finds them.
      std::string row;
      int top0 = -1;
      const bool tracing = std::getenv("CORVANE_CONSOLE_TRACE") != nullptr;
      for (int y = 0; tracing && y < list->GetClientSize().y && list->GetCount() > 1; ++y) {
        const int hit = list->HitTest(wxPoint(list->GetClientSize().x / 2, y));
        if (hit == 0 && top0 < 0) top0 = y;
        if (hit == 1 && top0 >= 0) {
          row = " row=" + std::to_string(y - top0);
          break;
        }
      }
      ConsoleTrace("list " + U(wxControl::RemoveMnemonics(Label(field.desc.labelId))) + " items=" +
                   std::to_string(list->GetCount()) + " first=" + std::to_string(at.x) + "," + std::to_string(at.y) +
                   row);
    }
    TraceLinkLists();
    TraceRows();
    TraceLayout();
  }
  // "text <id> lines=<n> whole=<m>": the lines of a text of several lines
  // and those of them the window shows from top to bottom (from the first).
  static void TraceWholeLines(wxTextCtrl& text, int id) {
    const int lines = text.GetNumberOfLines();
    const int height = text.GetClientSize().y;
    int whole = 0;
    int previousTop = -1;
    for (int line = 0; line < lines; ++line) {
      const wxPoint top = text.PositionToCoords(text.XYToPosition(0, line));
      const wxPoint next = line + 1 < lines ? text.PositionToCoords(text.XYToPosition(0, line + 1)) : wxDefaultPosition;
      if (top == wxDefaultPosition) break;
      const int step = next != wxDefaultPosition ? next.y - top.y : previousTop >= 0 ? top.y - previousTop : text.GetCharHeight();
      if (top.y < 0 || top.y + step > height) break;
      ++whole;
      previousTop = top.y;
    }
    ConsoleTrace("text " + std::to_string(id) + " lines=" + std::to_string(lines) + " whole=" + std::to_string(whole));
  }
  // Trace lines with the centre of every row a report list shows ("row
  // <cell>|<cell>...=x,y").
  void TraceRows() {
    for (const auto& [id, widget] : m_widgets) {
      auto* report = dynamic_cast<wxListCtrl*>(widget);
      if (report == nullptr || !report->IsShown() || dynamic_cast<CVirtualList*>(widget) != nullptr) continue;
      const wxSize client = report->GetClientSize();
      // Named by the first column's title.
      const std::vector<unsigned> titles = m_model.FindField(id)->desc.columnTitles;
      ConsoleTrace("columns " + U(Label(titles.empty() ? 0 : titles[0])) + " cut=" + std::to_string(CutCellsOf(*report)));
      for (long row = 0; row < report->GetItemCount(); ++row) {
        wxRect rect;
        if (!report->GetItemRect(row, rect) || rect.y < 0 || rect.GetBottom() >= client.y) continue;
        const wxPoint at = report->ClientToScreen(wxPoint(rect.x + std::min(rect.width, 80) / 2, rect.y + rect.height / 2));
        std::string cells;
        for (int c = 0; c < report->GetColumnCount(); ++c)
          cells += (c > 0 ? "|" : "") + U(report->GetItemText(row, c));
        ConsoleTrace("row " + cells + "=" + std::to_string(at.x) + "," + std::to_string(at.y));
      }
    }
  }
  // Trace lines for the check of the layout: the panel's rectangle and its
  // window's client rectangle on the screen ("layout page=<caption>
  // rect=x,y,w,h window=x,y,w,h"), each control shown in it ("layout
  // control <class> rect=x,y,w,h <label>"), each radio button of a group
  // with what the window and the model check ("layout radio group=<g>
  // shown=<0|1> model=<0|1> <label>"), then "layout end".
  void TraceLayout() {
    if (std::getenv("CORVANE_CONSOLE_TRACE") == nullptr || !IsShownOnScreen()) return;
    const auto screenRect = [](wxWindow& w) {
      const wxPoint at = w.ClientToScreen(wxPoint(0, 0));
      const wxSize size = w.GetClientSize();
      return std::to_string(at.x) + "," + std::to_string(at.y) + "," + std::to_string(size.x) + "," +
             std::to_string(size.y);
    };
    const auto outerRect = [](wxWindow& w) {
      const wxRect r = w.GetScreenRect();
      return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
             std::to_string(r.height);
    };
    wxWindow* top = wxGetTopLevelParent(this);
    ConsoleTrace("layout page=" + m_model.Caption() + " rect=" + screenRect(*this) +
                 " window=" + screenRect(top != nullptr ? *top : *this));
    for (wxWindow* child : GetChildren()) {
      if (!child->IsShown()) continue;
      std::string label;
      if (auto* control = dynamic_cast<wxControl*>(child)) label = U(wxControl::RemoveMnemonics(control->GetLabel()));
      label.erase(std::remove(label.begin(), label.end(), '\n'), label.end());
      ConsoleTrace("layout control " + U(child->GetClassInfo()->GetClassName()) + " rect=" + outerRect(*child) + " " +
                   label);
    }
    for (const Field& f : m_model.Fields()) {
      auto it = m_radios.find(f.desc.id);
      if (it == m_radios.end() || !it->second->IsShown()) continue;
      ConsoleTrace("layout radio group=" + std::to_string(f.desc.group) +
                   " shown=" + (it->second->GetValue() ? "1" : "0") + " model=" + (f.state.check != 0 ? "1" : "0") +
                   " " + U(wxControl::RemoveMnemonics(Label(f.desc.labelId))));
    }
    ConsoleTrace("layout end");
  }
  // Trace lines of every link list's lines ("choice <text>=x,y" or
  // "link <text>=x,y").
  void TraceLinkLists() {
    for (const auto& [id, widget] : m_widgets)
      if (auto* lines = dynamic_cast<CLinkListWindow*>(widget); lines != nullptr && lines->IsShown())
        lines->TraceLines();
  }
  // A button of the dialog's own row (OK, Cancel and the others of row
  // 100) follows its field as the panel's own widgets do.
  void AdoptButton(int id, wxWindow* button) {
    m_widgets[id] = button;
    Show(id);
  }

  void ShowAll() {
    m_batch = true;
    for (const Field& f : m_model.Fields()) Show(f.desc.id);
    m_batch = false;
    if (m_relayout) Relayout();
  }

 private:
  // The model's tip of the field. The window system shows a tip in a
  // window of its own above the others, without taking the focus.
  void SetTip(wxWindow& widget, int id) {
    const std::string tip = m_model.ToolTipText(id);
    if (!tip.empty()) widget.SetToolTip(W(tip));
  }
  // The rows' icons of a report list, in an image list of the list's own
  // (each kind drawn once).
  void ShowIcons(wxListCtrl& report, const console::FieldState& s) {
    bool any = false;
    for (uint32_t icon : s.rowIcons) any = any || icon != 0;
    if (!any) return;
    auto& indexes = m_iconIndexes[&report];
    wxImageList* images = report.GetImageList(wxIMAGE_LIST_SMALL);
    if (images == nullptr) {
      images = new wxImageList(console::kFileIconSize, console::kFileIconSize, true);
      report.AssignImageList(images, wxIMAGE_LIST_SMALL);
      indexes.clear();
    }
    int shown = 0;
    for (size_t r = 0; r < s.rows.size(); ++r) {
      const uint32_t icon = r < s.rowIcons.size() ? s.rowIcons[r] : 0;
      if (icon == 0) continue;
      auto it = indexes.find(icon);
      if (it == indexes.end()) it = indexes.emplace(icon, images->Add(FileIconBitmap(icon))).first;
      if (report.SetItemImage(long(r), it->second)) ++shown;
    }
    ConsoleTrace("row icons=" + std::to_string(shown) + " kinds=" + std::to_string(indexes.size()));
  }

  // The widths of a report list's texts: its titles, and each row's cells
  // (the first with the row's icon in front of it).
  static std::vector<int> TitleWidths(wxListCtrl& report) {
    std::vector<int> widths;
    for (int c = 0; c < report.GetColumnCount(); ++c) {
      wxListItem item;
      item.SetMask(wxLIST_MASK_TEXT);
      report.GetColumn(c, item);
      widths.push_back(report.GetTextExtent(item.GetText()).x);
    }
    return widths;
  }
  static std::vector<std::vector<int>> CellWidths(wxListCtrl& report) {
    int icon = 0;
    if (wxImageList* images = report.GetImageList(wxIMAGE_LIST_SMALL)) {
      int w = 0, h = 0;
      images->GetSize(0, w, h);
      icon = w + kIconGap;
    }
    std::vector<std::vector<int>> cells;
    for (long row = 0; row < report.GetItemCount(); ++row) {
      std::vector<int> widths;
      for (int c = 0; c < report.GetColumnCount(); ++c)
        widths.push_back(report.GetTextExtent(report.GetItemText(row, c)).x + (c == 0 ? icon : 0));
      cells.push_back(std::move(widths));
    }
    return cells;
  }
  // Space the list takes beside a cell's text (the generic list's own
  // padding), and in front of the first cell an icon's gap.
  static constexpr int kCellPadding = 8;
  static constexpr int kIconGap = 6;
  // A report list's columns fitted to their titles and cells; the list
  // asks for the width of all its columns (up to the width a window of the
  // console may take), so no text is cut off.
  void FitColumns(wxListCtrl& report) {
    std::vector<int> titles = TitleWidths(report);
    const std::vector<int> widths = console::FitColumns(titles, CellWidths(report));
    int total = 0;
    for (size_t c = 0; c < widths.size(); ++c) {
      report.SetColumnWidth(int(c), widths[c]);
      total += widths[c];
    }
    const int wanted = std::min(total + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, &report) + 4, MaxListWidth(report));
    if (report.GetMinSize().x < wanted) {
      report.SetMinSize(wxSize(wanted, report.GetMinSize().y));
      m_relayout = true;
    }
  }
  // A list is as wide as its texts up to the room the screen gives a window
  // of the console (its frame, margins and a neighbour list's buttons
  // aside), never cut at a fixed width under it.
  static int MaxListWidth(wxWindow& list) {
    static constexpr int kScreenMargin = 160;
    static constexpr int kLeast = 640;
    const int display = wxDisplay(&list).GetClientArea().width;
    return std::max(kLeast, display - kScreenMargin);
  }
  // The cells (titles included) a report list cuts off: wider than their
  // column, or past the list's right edge.
  static int CutCellsOf(wxListCtrl& report) {
    std::vector<int> widths;
    int right = 0;
    const int client = report.GetClientSize().x;
    for (int c = 0; c < report.GetColumnCount(); ++c) {
      right += report.GetColumnWidth(c);
      // A column past the edge shows none of its texts whole.
      widths.push_back(right > client ? 0 : report.GetColumnWidth(c));
    }
    std::vector<std::vector<int>> cells = CellWidths(report);
    cells.push_back(TitleWidths(report));
    return console::CutCells(widths, cells, kCellPadding);
  }

  // The rows a list box chose (or checked), to the model.
  void SendSelections(int id, const wxArrayInt& chosen) {
    std::vector<int> selections(chosen.begin(), chosen.end());
    Safe([&] { m_model.OnUserSelections(id, selections); });
  }

  template <typename F>
  void Safe(F&& f) {
    try {
      f();
    } catch (...) {
    }
  }

  // The radio buttons of one group are made together, the first starting
  // the group, so that each group excludes only its own buttons wherever
  // its buttons stand among the fields; a hidden last button of the group
  // is checked while the model checks none (the window system keeps one
  // button of a group checked).
  void MakeRadioGroup(int group) {
    bool first = true;
    for (const Field& f : m_model.Fields()) {
      if (f.desc.kind != FieldKind::kRadio || f.desc.group != group) continue;
      const long style = first ? wxRB_GROUP : 0;
      first = false;
      auto* radio =
          new wxRadioButton(this, wxID_ANY, Wrapped(Label(f.desc.labelId), kTextWidth - 24), wxDefaultPosition, wxDefaultSize, style);
      const int id = f.desc.id;
      radio->Bind(wxEVT_RADIOBUTTON, [this, id](wxCommandEvent&) {
        Safe([&] { m_model.OnUserCheck(id, 1); });
        // The layout check sees the groups as the click left them.
        if (std::getenv("CORVANE_CONSOLE_TRACE") != nullptr) CallAfter([this] { TraceLayout(); });
      });
      m_radios[id] = radio;
    }
    auto* none = new wxRadioButton(this, wxID_ANY, wxString());
    none->Hide();
    m_noChoice[group] = none;
  }

  void ShowRadioGroup(int group) {
    wxRadioButton* chosen = m_noChoice[group];
    for (const Field& f : m_model.Fields())
      if (f.desc.kind == FieldKind::kRadio && f.desc.group == group && f.state.check != 0 && m_radios.count(f.desc.id))
        chosen = m_radios[f.desc.id];
    if (chosen != nullptr && !chosen->GetValue()) chosen->SetValue(true);
  }

  // An edit's size: the characters its field asks for, else the edit's own.
  wxSize EditSize(const console::FieldDesc& d) {
    const wxSize character(GetTextExtent("M").x, GetCharHeight());
    const bool multiLine = d.kind == FieldKind::kMultiLine;
    const int columns = d.columns > 0 ? d.columns : multiLine ? 48 : 28;
    const int lines = d.lines > 0 ? d.lines : 6;
    // Edits of a few characters (ports, numbers) stay narrow.
    int width = columns * character.x * 3 / 4 + 16;
    if (!multiLine && d.columns == 0 && d.maxChars > 0 && d.maxChars <= 10)
      width = GetTextExtent("0").x * std::max(d.maxChars, 4) + 24;
    return wxSize(width, multiLine ? lines * character.y + 12 : -1);
  }

  wxWindow* Make(const Field& field) {
    const console::FieldDesc& d = field.desc;
    const int id = d.id;
    switch (d.kind) {
      case FieldKind::kLabel: {
        auto* label = new wxStaticText(this, wxID_ANY, wxString());
        const wxFont font = label->GetFont();
        label->SetLabel(Wrapped(W(field.state.text), kTextWidth, &font));
        return label;
      }
      case FieldKind::kText:
      case FieldKind::kNumber:
      case FieldKind::kPassword:
      case FieldKind::kMultiLine: {
        long style = d.kind == FieldKind::kPassword ? wxTE_PASSWORD : 0;
        if (d.kind == FieldKind::kMultiLine) style |= wxTE_MULTILINE;
        const wxSize size = EditSize(d);
        auto* text = new wxTextCtrl(this, wxID_ANY, W(field.state.text), wxDefaultPosition, size, style);
        if (d.kind == FieldKind::kMultiLine) {
          // The lines asked for, whole: the text area's own line height and
          // the frame and margins the desktop draws around it.
          const int lines = d.lines > 0 ? d.lines : 6;
          const wxSize area(size.x, lines * text->GetCharHeight() + text->GetCharHeight() / 2);
          text->SetMinSize(wxSize(size.x, text->GetSizeFromTextSize(area).y));
        }
        if (d.maxChars > 0) {
          text->SetMaxLength(static_cast<unsigned long>(d.maxChars));
          // A key or a paste past the limit is not taken: the bell says so
          // (the field's label or its page says the limit).
          text->Bind(wxEVT_TEXT_MAXLEN, [](wxCommandEvent&) { wxBell(); });
        }
        text->Bind(wxEVT_TEXT, [this, id, text](wxCommandEvent&) {
          if (m_showing) return;
          Safe([&] { m_model.OnUserText(id, U(text->GetValue())); });
        });
        return text;
      }
      case FieldKind::kCheck: {
        auto* box = new wxCheckBox(this, wxID_ANY, Wrapped(Label(d.labelId), kTextWidth - 24));
        box->Bind(wxEVT_CHECKBOX, [this, id, box](wxCommandEvent&) {
          Safe([&] { m_model.OnUserCheck(id, box->GetValue() ? 1 : 0); });
        });
        return box;
      }
      case FieldKind::kRadio: {
        if (m_radios.count(id) == 0) MakeRadioGroup(d.group);
        return m_radios[id];
      }
      case FieldKind::kSpin:
      case FieldKind::kTime: return new CSpinEdit(this, m_model, d);
      case FieldKind::kDecimal: return new CDecimalEdit(this, m_model, d);
      case FieldKind::kIpAddress: return new CIpAddressEdit(this, m_model, id);
      case FieldKind::kSlider: return new CSliderField(this, m_model, id);
      case FieldKind::kDate: return new CDateField(this, m_model, id);
      case FieldKind::kIconList: {
        console::CIconListBox* lines = m_model.IconList(id);
        return lines != nullptr ? new CIconListWindow(this, m_model, id, *lines) : nullptr;
      }
      case FieldKind::kDropList:
      case FieldKind::kComboEdit: {
        auto* combo = new wxComboBox(this, wxID_ANY, "", wxDefaultPosition, wxSize(220, -1), 0, nullptr,
                                     d.kind == FieldKind::kDropList ? wxCB_READONLY : 0);
        combo->Bind(wxEVT_COMBOBOX, [this, id, combo](wxCommandEvent&) {
          Safe([&] { m_model.OnUserSelect(id, combo->GetSelection()); });
        });
        combo->Bind(wxEVT_TEXT, [this, id, combo](wxCommandEvent&) {
          if (m_showing) return;
          Safe([&] { m_model.OnUserText(id, U(combo->GetValue())); });
        });
        return combo;
      }
      case FieldKind::kListBox: {
        auto* list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(260, 110), 0, nullptr,
                                   d.multiSelect ? wxLB_EXTENDED : wxLB_SINGLE);
        list->Bind(wxEVT_LISTBOX, [this, id, list](wxCommandEvent&) {
          wxArrayInt chosen;
          list->GetSelections(chosen);
          SendSelections(id, chosen);
        });
        return list;
      }
      case FieldKind::kCheckList: {
        auto* list = new wxCheckListBox(this, wxID_ANY, wxDefaultPosition, wxSize(260, 110));
        list->Bind(wxEVT_CHECKLISTBOX, [this, id, list](wxCommandEvent&) {
          wxArrayInt checked;
          list->GetCheckedItems(checked);
          SendSelections(id, checked);
        });
        // The row chosen (its description shown) apart from the checks.
        list->Bind(wxEVT_LISTBOX, [this, id, list](wxCommandEvent&) {
          if (m_showing) return;
          Safe([&] { m_model.OnUserSelect(id, list->GetSelection()); });
        });
        return list;
      }
      case FieldKind::kColumns: {
        auto* list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(320, 140), wxLC_REPORT);
        for (size_t i = 0; i < d.columnTitles.size(); ++i) list->AppendColumn(Label(d.columnTitles[i]), wxLIST_FORMAT_LEFT, 150);
        auto selectionChanged = [this, id, list](wxListEvent&) {
          std::vector<int> selections;
          for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
               i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            selections.push_back(int(i));
          Safe([&] { m_model.OnUserSelections(id, selections); });
        };
        list->Bind(wxEVT_LIST_ITEM_SELECTED, selectionChanged);
        list->Bind(wxEVT_LIST_ITEM_DESELECTED, selectionChanged);
        return list;
      }
      case FieldKind::kVirtualList: {
        auto* list = new CVirtualList(this, m_model, id);
        list->AppendColumn(Label(d.labelId), wxLIST_FORMAT_LEFT, 300);
        auto selectionChanged = [this, id, list](wxListEvent&) {
          std::vector<int> selections;
          for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
               i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            selections.push_back(int(i));
          Safe([&] { m_model.OnUserSelections(id, selections); });
        };
        list->Bind(wxEVT_LIST_ITEM_SELECTED, selectionChanged);
        list->Bind(wxEVT_LIST_ITEM_DESELECTED, selectionChanged);
        return list;
      }
      case FieldKind::kTree: {
        auto* tree = new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(280, 180),
                                    wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_SINGLE);
        tree->Bind(wxEVT_TREE_SEL_CHANGED, [this, id, tree](wxTreeEvent& event) {
          auto it = m_treeIndex.find(event.GetItem().GetID());
          if (it != m_treeIndex.end()) Safe([&] { m_model.OnUserSelect(id, it->second); });
          (void)tree;
        });
        return tree;
      }
      case FieldKind::kIcon: {
        // An icon of ours (the program's, 218) is our picture; others the
        // desktop's information sign.
        const std::string key = std::to_string(field.state.number);
        if (field.state.number != 0 && toolkit::HasImagePainter(key))
          return new wxStaticBitmap(this, wxID_ANY, toolkit_wx::ListImageBitmap(toolkit::ImageList{key, 48, 48, 1, 0}, 0));
        return new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX));
      }
      case FieldKind::kMeter: return new wxGauge(this, wxID_ANY, 100);
      case FieldKind::kLinkList: {
        console::CHyperLinkListBox* lines = m_model.LinkList(id);
        return lines != nullptr ? new CLinkListWindow(this, m_model, id, *lines, d.multiSelect) : nullptr;
      }
      case FieldKind::kButton: return nullptr;
    }
    return nullptr;
  }

  void Show(int id) {
    if (id == console::kAllFields) {
      ShowAll();
      return;
    }
    const Field* field = m_model.FindField(id);
    auto it = m_widgets.find(id);
    if (field == nullptr || it == m_widgets.end()) return;
    wxWindow* w = it->second;
    const console::FieldState& s = field->state;
    m_showing = true;
    w->Enable(s.enabled);
    if (w->IsShown() != s.visible) {
      w->Show(s.visible);
      m_relayout = true;
    }
    if (auto* own = dynamic_cast<CFieldWindow*>(w)) {
      own->ShowModel(s);
    } else if (auto* text = dynamic_cast<wxTextCtrl*>(w)) {
      if (U(text->GetValue()) != s.text) text->ChangeValue(W(s.text));
    } else if (auto* label = dynamic_cast<wxStaticText*>(w)) {
      // An empty text takes no room.
      if (label->IsShown() != (s.visible && !s.text.empty())) {
        label->Show(s.visible && !s.text.empty());
        m_relayout = true;
      }
      const wxFont font = label->GetFont();
      const wxString wrapped = Wrapped(W(s.text), kTextWidth, &font);
      if (label->GetLabel() != wrapped) {
        label->SetLabel(wrapped);
        m_relayout = true;
        ConsoleTrace("label shown=" + s.text);
      }
    } else if (auto* box = dynamic_cast<wxCheckBox*>(w)) {
      box->SetValue(s.check != 0);
    } else if (dynamic_cast<wxRadioButton*>(w) != nullptr) {
      ShowRadioGroup(field->desc.group);
    } else if (auto* combo = dynamic_cast<wxComboBox*>(w)) {
      combo->Clear();
      for (const std::string& item : s.items) combo->Append(W(item));
      if (s.selection >= 0 && s.selection < int(s.items.size())) combo->SetSelection(s.selection);
      else combo->ChangeValue(W(s.text));
    } else if (auto* checks = dynamic_cast<wxCheckListBox*>(w)) {
      checks->Clear();
      for (const std::string& item : s.items) checks->Append(W(item));
      for (int i : s.selections)
        if (i >= 0 && i < int(s.items.size())) checks->Check(static_cast<unsigned>(i));
      if (s.selection >= 0 && s.selection < int(s.items.size())) checks->SetSelection(s.selection);
    } else if (auto* list = dynamic_cast<wxListBox*>(w)) {
      list->Clear();
      for (const std::string& item : s.items) list->Append(W(item));
      for (int i : s.selections)
        if (i >= 0 && i < int(s.items.size())) list->SetSelection(i);
    } else if (auto* lines = dynamic_cast<CLinkListWindow*>(w)) {
      lines->ShowModel();
    } else if (auto* rows = dynamic_cast<CVirtualList*>(w)) {
      rows->SetItemCount(s.number);
      rows->Refresh();
      ConsoleTrace("rows " + U(wxControl::RemoveMnemonics(Label(field->desc.labelId))) + "=" + std::to_string(s.number));
    } else if (auto* report = dynamic_cast<wxListCtrl*>(w)) {
      report->DeleteAllItems();
      for (size_t r = 0; r < s.rows.size(); ++r) {
        long row = report->InsertItem(long(r), s.rows[r].empty() ? wxString() : W(s.rows[r][0]), -1);
        for (size_t c = 1; c < s.rows[r].size(); ++c) report->SetItem(row, int(c), W(s.rows[r][c]));
      }
      ShowIcons(*report, s);
      FitColumns(*report);
    } else if (auto* tree = dynamic_cast<wxTreeCtrl*>(w)) {
      tree->DeleteAllItems();
      m_treeIndex.clear();
      wxTreeItemId root = tree->AddRoot("");
      std::vector<wxTreeItemId> items;
      for (size_t i = 0; i < s.nodes.size(); ++i) {
        const console::TreeNode& node = s.nodes[i];
        wxTreeItemId parent = node.parent >= 0 && size_t(node.parent) < items.size() ? items[size_t(node.parent)] : root;
        items.push_back(tree->AppendItem(parent, W(node.text)));
        m_treeIndex[items.back().GetID()] = int(i);
      }
      tree->ExpandAll();
    } else if (auto* gauge = dynamic_cast<wxGauge*>(w)) {
      gauge->SetValue(s.number);
    } else if (auto* button = dynamic_cast<wxButton*>(w)) {
      if (!s.text.empty()) button->SetLabel(W(s.text));
    }
    if (w->IsEnabled() && m_model.TakeFocusRequest(id)) w->SetFocus();
    m_showing = false;
    if (m_relayout && !m_batch) Relayout();
  }

  // A field shown or hidden, or a text that changed its size: the panel is
  // laid out again, and its window grows when the panel no longer fits.
  void Relayout() {
    m_relayout = false;
    InvalidateBestSize();
    Layout();
    wxWindow* top = wxGetTopLevelParent(this);
    if (top == nullptr || top->GetSizer() == nullptr || !top->IsShown()) return;
    const wxSize best = GetBestSize();
    const wxSize now = GetSize();
    if (best.x <= now.x && best.y <= now.y) return;
    m_retraceRows = std::getenv("CORVANE_CONSOLE_TRACE") != nullptr;
    top->InvalidateBestSize();
    top->GetSizer()->SetSizeHints(top);
    top->Layout();
  }

  console::CDialogModel& m_model;
  std::map<int, wxWindow*> m_widgets;
  std::map<void*, int> m_treeIndex;
  std::map<wxListCtrl*, std::map<uint32_t, int>> m_iconIndexes;  // icon kind -> image of the list
  std::vector<wxWindow*> m_wide;
  std::map<int, wxRadioButton*> m_radios;    // field id -> its button
  std::map<int, wxRadioButton*> m_noChoice;  // group -> its hidden button
  bool m_showing = false;
  bool m_retraceRows = false;  // the lists traced again once the window has grown
  bool m_relayout = false;
  bool m_batch = false;  // ShowAll: one layout at its end
};
bool CFieldPanel::m_dialogButtons = false;

// The dialog's own OK and Cancel row.
// The buttons made go into `made` (by id) when it is given.
wxSizer* ButtonRow(wxWindow* parent, std::vector<std::pair<int, unsigned>> buttons,
                   const std::function<void(int)>& clicked, std::map<int, wxButton*>* made = nullptr) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  for (const auto& [id, label] : buttons) {
    auto* button = new wxButton(parent, wxID_ANY, Label(label));
    const int buttonId = id;
    button->Bind(wxEVT_BUTTON, [clicked, buttonId](wxCommandEvent&) { clicked(buttonId); });
    row->Add(button, 0, wxLEFT, 6);
    if (buttonId == console::kIdOk) button->SetDefault();
    if (made != nullptr) (*made)[buttonId] = button;
  }
  return row;
}

class CModelDialog : public wxDialog {
 public:
  CModelDialog(wxWindow* parent, console::CDialogModel& model)
      : wxDialog(parent, wxID_ANY, W(model.Caption()), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        m_model(model) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    CFieldPanel::m_dialogButtons = true;
    auto* panel = new CFieldPanel(this, model);
    m_panel = panel;
    CFieldPanel::m_dialogButtons = false;
    column->Add(panel, 1, wxEXPAND);
    std::vector<std::pair<int, unsigned>> buttons;
    for (const Field& f : model.Fields())
      if (f.desc.kind == FieldKind::kButton && f.desc.group >= 100) buttons.emplace_back(f.desc.id, f.desc.labelId);
    std::map<int, wxButton*> made;
    if (!buttons.empty())
      column->Add(ButtonRow(this, buttons, [this](int id) { m_model.OnUserClick(id); }, &made), 0,
                  wxEXPAND | wxALL, 10);
    for (const auto& [id, button] : made) panel->AdoptButton(id, button);
    SetSizerAndFit(column);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { m_model.OnUserClick(console::kIdCancel); });
    // Escape is Cancel (our buttons do not carry the window system's ids,
    // so the dialog's own Escape would find none).
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        ConsoleTrace("escape");
        m_model.OnUserEscape();
        return;
      }
      event.Skip();
    });
    model.SetEndListener([this](int result) {
      m_timer.Stop();
      if (IsModal()) EndModal(result);
      else Destroy();
    });
    if (model.TimerMs() > 0) {
      m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        try {
          m_model.OnTimer();
        } catch (...) {
          LogWrite(kLogError, "The console's dialog failed on its timer");
        }
      });
      m_timer.Start(static_cast<int>(model.TimerMs()));
    }
  }
  CFieldPanel& Panel() { return *m_panel; }
  ~CModelDialog() override {
    m_timer.Stop();
    m_model.SetFieldListener(nullptr);
    m_model.SetEndListener(nullptr);
    m_model.SetFocusListener(nullptr);
  }

 private:
  console::CDialogModel& m_model;
  CFieldPanel* m_panel = nullptr;
  wxTimer m_timer;
};

// The trace line of a dialog's or sheet's window size, for the check that
// no wizard grows wider than the screens it is meant for.
void TraceWindowSize(wxWindow& window, const std::string& caption, const char* kind) {
  const wxSize size = window.GetSize();
  ConsoleTrace("layout dialog=" + caption + " size=" + std::to_string(size.x) + "," + std::to_string(size.y) +
               " kind=" + kind);
}

}  // namespace

void ConsoleTrace(const std::string& line) {
  if (std::getenv("CORVANE_CONSOLE_TRACE") == nullptr) return;
  std::printf("console: %s\n", line.c_str());
  std::fflush(stdout);
}

namespace {

std::string Centre(wxWindow& window, const wxRect& rect) {
  const wxPoint at = window.ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
  return std::to_string(at.x) + "," + std::to_string(at.y);
}

void TraceTreeLevel(wxTreeCtrl& tree, const wxTreeItemId& parent, const std::string& path, const std::string& prefix) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = tree.GetFirstChild(parent, cookie); item.IsOk(); item = tree.GetNextChild(parent, cookie)) {
    const std::string name = path.empty() ? U(tree.GetItemText(item)) : path + "/" + U(tree.GetItemText(item));
    wxRect rect;
    const wxSize client = tree.GetClientSize();
    // Only the items the tree shows: a click elsewhere would miss them.
    if (tree.GetBoundingRect(item, rect, true) && rect.y >= 0 && rect.GetBottom() < client.y)
      ConsoleTrace(prefix + " " + name + "=" + Centre(tree, rect));
    if (tree.IsExpanded(item)) TraceTreeLevel(tree, item, name, prefix);
  }
}

}  // namespace

void TraceTreeItems(wxTreeCtrl& tree, const std::string& prefix) {
  if (std::getenv("CORVANE_CONSOLE_TRACE") == nullptr || !tree.GetRootItem().IsOk()) return;
  tree.OnInternalIdle();  // the tree places its items when it is idle
  TraceTreeLevel(tree, tree.GetRootItem(), "", prefix);
}

void TraceTabs(wxBookCtrlBase& book) {
  if (std::getenv("CORVANE_CONSOLE_TRACE") == nullptr) return;
  // The strip scrolls to the chosen tab when the window system lays it out:
  // that is let happen first (only the window system's own events).
  for (int i = 0; i < 5; ++i) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
    wxMilliSleep(20);
  }
  // The book has no call for a tab's rectangle: each tab is found where the
  // book's own hit test answers it, over the band at the book's top. Tabs
  // scrolled out of the strip are not shown, so they are not traced.
  const wxSize size = book.GetClientSize();
  std::map<int, wxRect> tabs;
  for (int y = 0; y < std::min(size.y, 80); y += 2) {
    for (int x = 0; x < size.x; x += 2) {
      long flags = 0;
      const int page = book.HitTest(wxPoint(x, y), &flags);
      if (page < 0 || (flags & (wxBK_HITTEST_ONICON | wxBK_HITTEST_ONLABEL | wxBK_HITTEST_ONITEM)) == 0) continue;
      auto found = tabs.find(page);
      if (found == tabs.end())
        tabs.emplace(page, wxRect(x, y, 1, 1));
      else
        found->second.Union(wxRect(x, y, 1, 1));
    }
  }
  const wxPoint origin = book.ClientToScreen(wxPoint(0, 0));
  ConsoleTrace("tab strip=" + std::to_string(origin.x) + "," + std::to_string(origin.y) + "," +
               std::to_string(size.x) + "," + std::to_string(size.y));
  for (const auto& [page, rect] : tabs) {
    const std::string caption = U(book.GetPageText(size_t(page)));
    const wxPoint at = book.ClientToScreen(rect.GetTopLeft());
    ConsoleTrace("tab rect " + caption + "=" + std::to_string(at.x) + "," + std::to_string(at.y) + "," +
                 std::to_string(rect.width) + "," + std::to_string(rect.height));
    ConsoleTrace("tab " + caption + "=" + Centre(book, rect));
  }
}

void TraceButtons(wxWindow& window) {
  if (std::getenv("CORVANE_CONSOLE_TRACE") == nullptr) return;
  for (wxWindow* child : window.GetChildren()) {
    if (auto* button = dynamic_cast<wxButton*>(child)) {
      if (!button->IsShown()) continue;  // a hidden button cannot be clicked
      const std::string label = U(wxControl::RemoveMnemonics(button->GetLabel()));
      ConsoleTrace("button " + label + "=" + Centre(*button, wxRect(button->GetClientSize())));
    }
    TraceButtons(*child);
  }
}

namespace {

// The message boxes: GTK's own message dialog shows no icon, so every box
// is a dialog of ours with the desktop's picture of its kind (drawn here
// when the desktop has none) beside the text: the warning's, the error's,
// the question's or the information's.
const char* MessageKindName(unsigned kind) {
  switch (kind) {
    case console::kIconError: return "error";
    case console::kIconExclamation: return "warning";
    case console::kIconQuestion: return "question";
    default: return "information";
  }
}

wxBitmap MessageIcon(unsigned kind) {
  const wxArtID art = kind == console::kIconError         ? wxART_ERROR
                      : kind == console::kIconExclamation ? wxART_WARNING
                      : kind == console::kIconQuestion    ? wxART_QUESTION
                                                          : wxART_INFORMATION;
  wxBitmap bitmap = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX, wxSize(48, 48));
  if (bitmap.IsOk()) return bitmap;
  // A triangle (warning) or a disc (error, question, information) with its
  // mark.
  wxBitmap drawn(48, 48);
  wxMemoryDC dc(drawn);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  dc.SetPen(*wxBLACK_PEN);
  if (kind == console::kIconExclamation) {
    dc.SetBrush(wxBrush(wxColour(245, 194, 17)));
    const wxPoint triangle[] = {{24, 2}, {46, 44}, {2, 44}};
    dc.DrawPolygon(3, triangle);
  } else {
    dc.SetBrush(wxBrush(kind == console::kIconError ? wxColour(204, 0, 0) : wxColour(53, 132, 228)));
    dc.DrawCircle(24, 24, 22);
  }
  if (kind == console::kIconError || kind == console::kIconExclamation) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(22, 14, 5, 18);
    dc.DrawRectangle(22, 35, 5, 5);
  } else {
    wxFont font(wxFontInfo(24).Bold());
    dc.SetFont(font);
    dc.SetTextForeground(*wxWHITE);
    const wxString mark = kind == console::kIconQuestion ? "?" : "i";
    const wxSize extent = dc.GetTextExtent(mark);
    dc.DrawText(mark, 24 - extent.x / 2, 24 - extent.y / 2);
  }
  dc.SelectObject(wxNullBitmap);
  return drawn;
}

int IconMessageBox(wxWindow* parent, const std::string& text, unsigned icon) {
  const unsigned buttons = icon & console::kButtonsMask;
  const unsigned kind = icon & console::kIconMask;
  wxDialog box(parent, wxID_ANY, W(platform::LoadStringResource(console::kStrTitle)));
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  const wxBitmap bitmap = MessageIcon(kind);
  body->Add(new wxStaticBitmap(&box, wxID_ANY, bitmap), 0, wxALL, 12);
  // The text as it stands (an "&" in it is no mnemonic), broken at the
  // box's width, long words too; a text laid out in lines of its own (the
  // set-up checklist) keeps its lines as far as the screen has room. A text
  // taller than the screen scrolls, so the box and its buttons stay on it.
  const wxRect area = (parent != nullptr ? wxDisplay(parent) : wxDisplay()).GetClientArea();
  auto* scroller = new wxScrolledWindow(&box, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
  auto* label = new wxStaticText(scroller, wxID_ANY, wxString());
  const console::TextMeasure measure = [label](const std::string& t) { return label->GetTextExtent(W(t)).x; };
  const int width =
      console::MessageWrapWidth(text, kTextWidth, std::min(kMessageWidest, area.width - kMessageChrome), measure);
  label->SetLabel(wxControl::EscapeMnemonics(W(console::WrapText(text, width, measure))));
  auto* lines = new wxBoxSizer(wxVERTICAL);
  lines->Add(label);
  scroller->SetSizer(lines);
  const wxSize need = label->GetBestSize();
  const int room = std::max(label->GetCharHeight() * 4, area.height - kMessageChrome);
  const bool scrolls = need.y > room;
  scroller->SetScrollRate(0, scrolls ? label->GetCharHeight() : 0);
  scroller->SetMinSize(
      wxSize(need.x + (scrolls ? wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, scroller) + 4 : 0), std::min(need.y, room)));
  body->Add(scroller, 1, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 12);
  column->Add(body, 1, wxEXPAND);
  std::vector<std::pair<int, wxString>> shown;
  if (buttons == console::kButtonsYesNo || buttons == console::kButtonsYesNoCancel) {
    shown = {{wxID_YES, _("&Yes")}, {wxID_NO, _("&No")}};
    if (buttons == console::kButtonsYesNoCancel) shown.emplace_back(wxID_CANCEL, _("Cancel"));
  } else {
    shown = {{wxID_OK, _("OK")}};
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  const size_t defaultIndex = (icon & console::kDefaultButton2) != 0 && shown.size() > 1 ? 1 : 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    auto* button = new wxButton(&box, shown[i].first, shown[i].second);
    button->Bind(wxEVT_BUTTON, [&box, id = shown[i].first](wxCommandEvent&) { box.EndModal(id); });
    row->Add(button, 0, wxLEFT, 6);
    if (i == defaultIndex) {
      button->SetDefault();
      button->SetFocus();
    }
  }
  column->Add(row, 0, wxEXPAND | wxALL, 10);
  // Escape and the window's close answer as No or Cancel would.
  box.SetEscapeId(shown.size() == 1 ? wxID_OK : buttons == console::kButtonsYesNoCancel ? wxID_CANCEL : wxID_NO);
  box.SetSizerAndFit(column);
  box.CentreOnParent();
  // Centred over a frame near the screen's edge it would stand past it.
  wxRect placed = box.GetRect();
  placed.x = std::max(area.x, std::min(placed.x, area.x + area.width - placed.width));
  placed.y = std::max(area.y, std::min(placed.y, area.y + area.height - placed.height));
  box.Move(placed.GetPosition());
  const std::string firstLine = text.substr(0, text.find('\n'));
  const char* kindName = MessageKindName(kind);
  const wxSize size = bitmap.GetSize();
  const std::string defaultName = U(wxControl::RemoveMnemonics(shown[defaultIndex].second));
  box.CallAfter([firstLine, kindName, size, defaultName, &box, label] {
    ConsoleTrace(std::string("message box icon=") + kindName + " " + std::to_string(size.x) + "x" +
                 std::to_string(size.y));
    ConsoleTrace("message box default=" + defaultName);
    // What the window shows, as shown (an "&" stays).
    std::string shownText = U(label->GetLabelText());
    std::replace(shownText.begin(), shownText.end(), '\n', ' ');
    ConsoleTrace("message box shown=" + shownText);
    const wxRect at = box.GetScreenRect();
    ConsoleTrace("message box rect=" + std::to_string(at.x) + "," + std::to_string(at.y) + "," +
                 std::to_string(at.width) + "," + std::to_string(at.height));
    // Its buttons apart from a dialog's ("button <label>=x,y"), which a
    // driver may still click once the box is gone.
    for (wxWindow* child : box.GetChildren())
      if (auto* button = dynamic_cast<wxButton*>(child))
        ConsoleTrace("message box button " + U(wxControl::RemoveMnemonics(button->GetLabel())) + "=" +
                     Centre(*button, wxRect(button->GetClientSize())));
    ConsoleTrace("message box=" + firstLine);
  });
  return box.ShowModal();
}

}  // namespace

int CWxConsoleUi::MessageBox(const std::string& text, unsigned icon) {
  const unsigned buttons = icon & console::kButtonsMask;
  const bool yesNo = buttons == console::kButtonsYesNo || buttons == console::kButtonsYesNoCancel;
  const int result = IconMessageBox(m_parent, text, icon);
  ConsoleTrace("message box closed");
  if (result == wxID_CANCEL && buttons == console::kButtonsYesNoCancel) return console::kIdCancel;
  if (yesNo) return result == wxID_YES ? console::kIdYes : console::kIdNo;
  return console::kIdOk;
}

int CWxConsoleUi::RunModal(console::CDialogModel& dialog) {
  dialog.Initialise();
  if (dialog.IsEnded()) return dialog.Result();
  CModelDialog window(m_parent, dialog);
  window.CentreOnParent();
  const std::string caption = dialog.Caption();
  window.CallAfter([caption, &window] {
    TraceWindowSize(window, caption, "dialog");
    window.Panel().TraceFields();
    TraceButtons(window);
    for (wxWindow* child : window.GetChildren())
      for (wxWindow* grandChild : child->GetChildren())
        if (auto* tree = dynamic_cast<wxTreeCtrl*>(grandChild)) TraceTreeItems(*tree, "item");
    ConsoleTrace("dialog=" + caption);
  });
  window.ShowModal();
  // Told once the parent has taken its own events again (its menu bar
  // redrawn), so a driver knows the parent answers clicks.
  if (m_parent != nullptr) {
    m_parent->CallAfter([caption] { ConsoleTrace("dialog closed=" + caption); });
  } else {
    ConsoleTrace("dialog closed=" + caption);
  }
  return dialog.IsEnded() ? dialog.Result() : console::kIdCancel;
}

namespace {

// The picture at a wizard page's left, painted by the page.
class CPicturePanel : public wxPanel {
 public:
  CPicturePanel(wxWindow* parent, console::CPropertySheetModel& sheet) : wxPanel(parent), m_sheet(sheet) {
    const toolkit::Rect area = console::DialogUnitsToPixels(console::CCWizardPage::PictureRect());
    SetMinSize(wxSize(area.Width(), area.Height()));
    Bind(wxEVT_PAINT, [this, area](wxPaintEvent&) {
      wxPaintDC dc(this);
      try {
        if (auto* page = dynamic_cast<console::CCWizardPage*>(m_sheet.ActivePage())) {
          toolkit_wx::CWxCanvas canvas(dc);
          page->DrawBitmap(canvas, area);
        }
      } catch (...) {
        LogWrite(kLogError, "The console could not paint a wizard's picture");
      }
    });
  }

 private:
  console::CPropertySheetModel& m_sheet;
};

}  // namespace

bool CWxConsoleUi::OpenDocument(const std::string& location) {
  // The caller says it when nothing opens: wxWidgets' own error box stays
  // out (one message, not two).
  wxLogNull quiet;
  // A page or a section of one ("path#name") is for a browser; another
  // file for the desktop's viewer of its type.
  const size_t hash = location.find('#');
  const std::string file = location.substr(0, hash);
  const bool page = hash != std::string::npos || (file.size() > 5 && file.compare(file.size() - 5, 5, ".html") == 0);
  if (page) return wxLaunchDefaultBrowser(W("file://" + location));
  return wxLaunchDefaultApplication(W(location));
}

bool CWxConsoleUi::SetClipboardText(const std::string& text) {
  if (!wxTheClipboard->Open()) return false;
  wxTheClipboard->Clear();
  const bool done = wxTheClipboard->SetData(new wxTextDataObject(W(text)));
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
  return done;
}

int CWxConsoleUi::RunSheet(console::CPropertySheetModel& sheet) {
  // The wizard base's window centres itself on the screen and offers Move
  // and Close only (no size or maximise).
  const bool wizardBase = dynamic_cast<console::CCWizardSheet*>(&sheet) != nullptr;
  wxDialog window(m_parent, wxID_ANY, W(sheet.Caption()), wxDefaultPosition, wxDefaultSize,
                  wizardBase ? wxDEFAULT_DIALOG_STYLE : wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto* column = new wxBoxSizer(wxVERTICAL);
  // A wizard shows one page at a time without tabs and moves with Back,
  // Next and Finish.
  const bool wizard = sheet.IsWizard();
  wxBookCtrlBase* book = wizard ? static_cast<wxBookCtrlBase*>(new wxSimplebook(&window, wxID_ANY))
                                : static_cast<wxBookCtrlBase*>(new wxNotebook(&window, wxID_ANY));
  std::vector<CFieldPanel*> panels;
  for (int i = 0; i < sheet.PageCount(); ++i) {
    console::CPropertyPageModel& page = sheet.Page(i);
    panels.push_back(new CFieldPanel(book, page));
    book->AddPage(panels.back(), W(page.Caption()));
  }
  // A wizard of pictured pages shows the active page's picture at its left.
  CPicturePanel* picture = nullptr;
  if (wizard && sheet.PageCount() > 0 && dynamic_cast<console::CCWizardPage*>(&sheet.Page(0)) != nullptr) {
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    picture = new CPicturePanel(&window, sheet);
    body->Add(picture, 0, wxALL, 8);
    body->Add(book, 1, wxEXPAND | wxALL, 8);
    column->Add(body, 1, wxEXPAND);
  } else {
    column->Add(book, 1, wxEXPAND | wxALL, 8);
  }
  bool syncing = false;
  book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [&](wxBookCtrlEvent& event) {
    if (syncing) return;
    if (!sheet.SetActivePage(event.GetSelection())) event.Veto();
  });
  constexpr int kApply = 3, kBack = 4, kNext = 5, kFinish = 6, kHelp = 7;
  std::vector<std::pair<int, unsigned>> buttons = {
      {console::kIdOk, console::kStrOk}, {console::kIdCancel, console::kStrCancel}, {kApply, console::kStrApply}};
  if (wizard)
    buttons = {{kBack, console::kStrBack}, {kNext, console::kStrNext}, {kFinish, console::kStrFinish},
               {console::kIdCancel, console::kStrCancel}};
  // Help stands last, in a sheet that has a page with help.
  if (sheet.IsHelpShown()) buttons.emplace_back(kHelp, console::kStrHelp);
  std::map<int, wxButton*> made;
  column->Add(ButtonRow(
                  &window, buttons,
                  [&](int id) {
                    if (id == console::kIdOk) sheet.OnOK();
                    if (id == console::kIdCancel) sheet.OnCancel();
                    if (id == kApply && sheet.IsApplyShown()) sheet.Apply();
                    if (id == kBack) sheet.OnBack();
                    if (id == kNext) sheet.OnNext();
                    if (id == kFinish) sheet.OnFinish();
                    if (id == kHelp) sheet.OnHelp();
                  },
                  &made),
              0, wxEXPAND | wxALL, 10);
  // F1 is the Help button's key; in the wizard base's window a context
  // menu request asks for the help too (controls with a menu of their own,
  // the edits, keep theirs).
  window.Bind(wxEVT_CHAR_HOOK, [&sheet](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F1 && event.GetModifiers() == wxMOD_NONE) {
      sheet.OnHelp();
      return;
    }
    // Escape is Cancel, while Cancel is enabled.
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
      ConsoleTrace("escape");
      sheet.OnUserEscape();
      return;
    }
    event.Skip();
  });
  if (wizardBase) window.Bind(wxEVT_CONTEXT_MENU, [&sheet](wxContextMenuEvent&) { sheet.OnHelp(); });
  bool laidOut = false;
  const auto showButtons = [&] {
    if (sheet.IsCancelClose() && made[console::kIdCancel] != nullptr)
      made[console::kIdCancel]->SetLabel(W(platform::LoadStringResource(console::kStrLabelClose)));
    if (made[kHelp] != nullptr) made[kHelp]->Enable(sheet.IsHelpEnabled());
    if (!wizard) {
      made[kApply]->Enable(sheet.IsApplyEnabled());
      return;
    }
    // Each button as the pages' flags leave it: Finish in Next's place or
    // beside it.
    bool moved = false;
    const std::pair<int, console::WizardControl> wizardButtons[] = {{kBack, console::WizardControl::kBack},
                                                                    {kNext, console::WizardControl::kNext},
                                                                    {kFinish, console::WizardControl::kFinish}};
    for (const auto& [id, control] : wizardButtons) {
      const console::WizardButtonState state = sheet.WizardButton(control);
      if (made[id]->IsShown() != state.shown) {
        made[id]->Show(state.shown);
        moved = true;
      }
      made[id]->Enable(state.enabled);
    }
    made[console::kIdCancel]->Enable(sheet.IsCancelEnabled());
    // The row is laid out again in the window's own width (the pages are
    // wider than the buttons).
    if (moved && laidOut) window.Layout();
    if (picture != nullptr) picture->Refresh();
  };
  if (!wizard && !sheet.IsApplyShown()) made[kApply]->Hide();
  showButtons();
  window.SetSizerAndFit(column);
  laidOut = true;
  window.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) { sheet.OnCancel(); });
  const auto tracePage = [&window, &panels, book, wizard, &sheet] {
    const int shown = book->GetSelection();
    TraceWindowSize(window, sheet.Caption(), wizard ? "wizard" : "sheet");
    if (shown >= 0 && size_t(shown) < panels.size()) panels[size_t(shown)]->TraceFields();
    TraceButtons(window);
    if (!wizard) TraceTabs(*book);
    if (shown >= 0) ConsoleTrace(std::string(wizard ? "wizard" : "sheet") + " page=" + sheet.Page(shown).Caption());
  };
  sheet.SetChangeListener([&] {
    if (sheet.IsEnded()) {
      if (window.IsModal()) window.EndModal(sheet.Result());
      return;
    }
    showButtons();
    syncing = true;
    const bool moved = sheet.ActiveIndex() >= 0 && book->GetSelection() != sheet.ActiveIndex();
    if (moved) book->SetSelection(size_t(sheet.ActiveIndex()));
    syncing = false;
    // A page that refused while not shown (Apply reached it) has its
    // refused field take the keys now that it is.
    if (sheet.ActiveIndex() >= 0 && size_t(sheet.ActiveIndex()) < panels.size())
      panels[size_t(sheet.ActiveIndex())]->GiveFocus();
    if (moved && window.IsShown()) window.CallAfter(tracePage);
  });
  sheet.Start();
  if (wizardBase)
    window.CentreOnScreen();
  else
    window.CentreOnParent();
  const std::string caption = sheet.Caption();
  std::string pageNames;
  for (int i = 0; i < sheet.PageCount(); ++i) pageNames += (i > 0 ? "|" : "") + sheet.Page(i).Caption();
  window.CallAfter([caption, pageNames, tracePage] {
    ConsoleTrace("sheet pages=" + pageNames);
    tracePage();
    ConsoleTrace("sheet=" + caption);
  });
  if (!sheet.IsEnded()) window.ShowModal();
  sheet.SetChangeListener(nullptr);
  for (int i = 0; i < sheet.PageCount(); ++i) sheet.Page(i).SetFocusListener(nullptr);
  if (m_parent != nullptr) {
    m_parent->CallAfter([caption] { ConsoleTrace("sheet closed=" + caption); });
  } else {
    ConsoleTrace("sheet closed=" + caption);
  }
  return sheet.IsEnded() ? sheet.Result() : console::kIdCancel;
}

void CWxConsoleUi::ShowModeless(console::CDialogModel& dialog) {
  dialog.Initialise();
  auto* window = new CModelDialog(m_parent, dialog);  // destroys itself when the model ends
  window->Show();
  // The window is mapped and painted before the caller goes on, which may
  // block the thread (the shutdown notice while the engines stop): only
  // the window system's own events are handled meanwhile, no user input.
  for (int i = 0; i < 10; ++i) {
    wxTheApp->SafeYieldFor(window, wxEVT_CATEGORY_UI);
    window->Update();
    wxMilliSleep(20);
  }
  ConsoleTrace("dialog shown=" + U(window->GetTitle()));
}

bool CWxConsoleUi::ChooseFolder(const std::string& title, std::string& folder) {
  wxDirDialog chooser(m_parent, W(title), W(folder));
  if (chooser.ShowModal() != wxID_OK) return false;
  folder = U(chooser.GetPath());
  return true;
}

bool CWxConsoleUi::ChooseFile(bool save, const std::string& filter, std::string& path) {
  // The filter's own form ends in "||"; wx wants the pairs alone.
  std::string wildcard = filter;
  while (!wildcard.empty() && wildcard.back() == '|') wildcard.pop_back();
  const long style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
  wxFileDialog chooser(m_parent, wxFileSelectorPromptStr, wxEmptyString, W(path), W(wildcard), style);
  if (chooser.ShowModal() != wxID_OK) return false;
  path = U(chooser.GetPath());
  return true;
}

}  // namespace console_wx
