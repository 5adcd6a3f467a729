// toolkit/ox_cool_toolbar.h - COXCoolToolBar: the toolbar of the console's
// windows: flat buttons with a gripper and etched separators, button texts
// of five kinds, drop-down arrows, its own text colours, image lists cached
// by resource id, custom-button windows on separators, customisation by
// the user and state kept in the application profile.
// Contract: user-interface thread only. The model holds the buttons as the
// toolbar control would (TbButton records) and every decision; the renderer
// shows them and forwards clicks, and lays out what CalcSize and
// WrapToolBar answer. The owner hears of customisation steps through the
// notify callback (code 0x8083) and may take them over by answering
// nonzero.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/canvas.h"
#include "toolkit/geometry.h"
#include "toolkit/ox_menu_drag_drop.h"

namespace toolkit {

class CAppProfile;
class CArchiveReader;
class CArchiveWriter;

// Button styles and states, toolbar styles, with the control's values.
inline constexpr uint8_t kTbStyleButton = 0x00;
inline constexpr uint8_t kTbStyleSep = 0x01;
inline constexpr uint8_t kTbStyleCheck = 0x02;
inline constexpr uint8_t kTbStyleDropDown = 0x08;
inline constexpr uint8_t kTbStyleAutoSize = 0x10;
inline constexpr uint8_t kTbStateChecked = 0x01;
inline constexpr uint8_t kTbStatePressed = 0x02;
inline constexpr uint8_t kTbStateEnabled = 0x04;
inline constexpr uint8_t kTbStateHidden = 0x08;
inline constexpr uint8_t kTbStateIndeterminate = 0x10;
inline constexpr uint8_t kTbStateWrap = 0x20;
inline constexpr uint32_t kCcsAdjustable = 0x20;
inline constexpr uint32_t kTbStyleFlat = 0x800;
inline constexpr uint32_t kTbStyleList = 0x1000;
inline constexpr uint32_t kTbStyleTransparent = 0x8000;
inline constexpr uint32_t kWsClipChildren = 0x02000000;
inline constexpr uint32_t kTbStyleExDrawDdArrows = 0x1;
// Docking sides of the bar style.
inline constexpr uint32_t kCbrsAlignLeft = 0x1000;
inline constexpr uint32_t kCbrsAlignTop = 0x2000;
inline constexpr uint32_t kCbrsAlignRight = 0x4000;
inline constexpr uint32_t kCbrsAlignBottom = 0x8000;
inline constexpr uint32_t kCbrsAlignAny = 0xF000;
// Common-controls versions (major << 16 | minor).
inline constexpr uint32_t kComCtl400 = 0x40000;
inline constexpr uint32_t kComCtl471 = 0x40047;
// Customisation notification and commands.
inline constexpr uint32_t kCoolBarNotifyCode = 0x8083;
inline constexpr uint32_t kCustomizeSelectionChanged = 0x807C;
inline constexpr uint32_t kCmdDeleteButton = 0x807D;
inline constexpr uint32_t kCmdButtonProperties = 0x807E;
inline constexpr uint32_t kCmdHideText = 0x807F;
inline constexpr uint32_t kCmdShowText = 0x8080;
inline constexpr uint32_t kCmdSeparatorBefore = 0x8081;
inline constexpr uint32_t kCmdSeparatorAfter = 0x8082;

// One button of the toolbar control. hasText: the button shows a text
// (a string of its own, possibly empty).
struct TbButton {
  int bitmap = -1;  // image index; a separator's width
  uint32_t command = 0;
  uint8_t state = kTbStateEnabled;
  uint8_t style = kTbStyleButton;
  std::string text;
  bool IsSeparator() const { return (style & kTbStyleSep) != 0; }
};

// A custom button's window, as the bar sees it.
struct CustomWindow {
  uint32_t controlId = 0;
  bool exists = false;
  bool visible = false;
  Rect rect;
};

// The owner's object behind a custom button (no class of the toolkit
// implements it; tests and the console do).
class CCustomButtonObject {
 public:
  virtual ~CCustomButtonObject() = default;
  virtual CustomWindow& Window() = 0;
  virtual bool Create(uint32_t controlId, uint32_t windowStyle, uint32_t value, const std::string& className,
                      const std::string& title) = 0;
  // A copy for another bar, or null.
  virtual std::shared_ptr<CCustomButtonObject> CopyForBar() = 0;
  virtual void Release() = 0;
  // true: the object goes with its button, so a state reload does not keep it.
  virtual bool IsReleasedWithButton() = 0;
  virtual void SaveData(CArchiveWriter& out) = 0;
  virtual bool LoadData(CArchiveReader& in) = 0;
};

struct CustomButtonRecord {
  std::shared_ptr<CCustomButtonObject> object;
  uint32_t controlId = 0;
  int32_t width = -1;
  int32_t height = -1;
  uint32_t visibility = 7;  // 1 docked left/right, 2 docked top/bottom, 4 floating
  int32_t hiddenWidth = -1;
};

// The process-wide custom-button templates.
void RegisterCustomButtonTemplate(const CustomButtonRecord& record);
int FindCustomButtonTemplate(uint32_t key);
void ClearCustomButtonTemplates();
// Forgets that the templates were saved and loaded in this process.
void ResetCustomButtonTemplateFlagsForTest();

// The common-controls version the renderer draws like (0: none declared).
void SetCommonControlsVersion(uint32_t version);
// Major and minor of the declared version; 0x80070057 for a null pointer,
// 0x80004005 when no renderer declared one.
long GetComCtlVersion(uint32_t* major, uint32_t* minor);
// The version as the bars use it, probed once: 4.0 when the probe fails.
uint32_t ComCtlVersion();
void ResetComCtlVersionForTest();

class COXCoolToolBar : public CDropMessageWindow {
 public:
  COXCoolToolBar();
  virtual ~COXCoolToolBar();

  // The control's window: style bits, extended style, parent kind.
  bool Create(bool parentIsMdiChild, uint32_t style, uint32_t id);
  uint32_t GetStyle() const { return m_style; }
  void ModifyStyle(uint32_t remove, uint32_t add) { m_style = (m_style & ~remove) | add; }
  uint32_t GetBarStyle() const { return m_barStyle; }
  void SetBarStyle(uint32_t style) { m_barStyle = style; }
  uint32_t GetControlId() const { return m_controlId; }
  bool IsFlat() const { return (m_style & kTbStyleFlat) != 0; }

  // Buttons (the control's messages).
  int GetButtonCount() const { return int(m_buttons.size()); }
  const TbButton& Button(int index) const { return m_buttons[size_t(index)]; }
  int CommandToIndex(uint32_t command) const;
  void SetButtons(std::vector<TbButton> buttons);
  bool InsertButton(int index, const TbButton& button);
  bool DeleteButton(int index);
  bool MoveButton(int from, int to);
  void SetButtonInfo(int index, uint32_t command, uint8_t style, int bitmap);
  void SetButtonText(int index, const std::string& text);
  void SetState(int index, uint8_t state);
  Size GetButtonSize() const { return m_buttonSize; }
  Size GetImageSize() const { return m_imageSize; }
  void SetSizes(Size button, Size image);
  int GetTextRows() const { return m_textRows; }
  void SetMaxTextRows(int rows) { m_textRows = rows; }
  // false: refused (the control keeps the old values).
  bool SetIndent(int indent);
  bool SetButtonWidth(int minWidth, int maxWidth);

  ImageList* LoadImageList(uint32_t resourceId, int imageWidth, ColorRef mask);
  // The images the buttons show, and those of the button under the pointer
  // (the hot images); lists from LoadImageList's cache, null for none. A
  // bar with hot images only shows them in both states.
  void SetImageList(ImageList* list) { m_imageList = list; }
  ImageList* GetImageList() const { return m_imageList; }
  void SetHotImageList(ImageList* list) { m_hotImageList = list; }
  ImageList* GetHotImageList() const { return m_hotImageList; }
  // The list a button is drawn from (hot: under the pointer), or null.
  ImageList* ImagesFor(bool hot) const;
  void SetDropDownArrow(bool on);
  bool IsDropDownArrow() const;
  int DropDownArrowWidth() const { return m_dropDownWidth; }
  void SetDropDownArrowWidth(int width) { m_dropDownWidth = width; }
  void SetButtonsTextType(uint32_t firstId, uint32_t lastId, int type);
  int GetTextType() const { return m_textType; }
  // The text of a command's menu item in the main window (text type 2).
  void SetMenuTextLookup(std::function<std::string(uint32_t)> lookup) { m_menuText = std::move(lookup); }
  void RedrawToolBar(bool recalc, bool frameChanged);
  int RedrawCount() const { return m_redraws; }

  // Layout.
  // The width of a button at an index (-1: a button not on the bar).
  int ButtonWidth(const TbButton& button, int index = -1) const;
  Size CalcSize(const std::vector<TbButton>& buttons) const;
  // Wrap bits for a width; the number of rows.
  int WrapToolBar(std::vector<TbButton>& buttons, int width) const;
  // Lays the bar out for a width (wrap bits written back); its size.
  Size CalcLayout(int width);
  // Text colour of a button as custom draw sets it (hot: under the mouse).
  ColorRef ButtonTextColor(int index, bool hot) const;

  // Command-UI update: every button (a separator only when it holds a
  // custom button) is offered to the handler, which may enable or check it.
  class CmdUI {
   public:
    CmdUI(COXCoolToolBar& bar, int index) : m_bar(bar), m_index(index) {}
    uint32_t Id() const { return m_bar.Button(m_index).command; }
    int Index() const { return m_index; }
    void Enable(bool on);
    // 0 unchecked, 1 checked, 2 indeterminate.
    void SetCheck(int check);
    bool IsEnableHandled() const { return m_enableHandled; }

   private:
    COXCoolToolBar& m_bar;
    int m_index;
    bool m_enableHandled = false;
  };
  void OnUpdateCmdUI(const std::function<void(CmdUI&)>& update);

  // The bar was moved: a change of the floating state, else of the dock
  // side, is handed on; both ask for the custom windows to be placed again
  // at idle time.
  void OnWindowPosChanged(bool floating, uint32_t dockSide);
  virtual void OnFloatStatusChanged();
  virtual void OnDockSideChanged();
  // Idle time: pending bit 0 redraws with a frame recalculation, bit 1
  // places the custom windows again; both are cleared.
  void OnIdleUpdate(bool visible);
  unsigned PendingUpdates() const { return m_pending; }

  // The non-client borders the bar gives up on each side (horizontal: docked
  // at the top or bottom), and the drawing of gripper, separator and icon.
  struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Insets&, const Insets&) = default;
  };
  Insets NonClientInsets(bool horizontal) const;
  // The free area after the gripper.
  Rect DrawGripper(Canvas& canvas, const Rect& rect, bool horizontal, bool hasDockContext) const;
  void DrawSeparator(Canvas& canvas, const Rect& separator, bool horizontal) const;
  // The icon's rectangle (remembered); the free area starts after it.
  Rect DrawIcon(Canvas& canvas, const Rect& rect, bool horizontal);
  void SetIcon(bool hasIcon) { m_hasIcon = hasIcon; }

  // Customisation.
  bool IsCustomizable(bool advanced) const;
  void SetCustomizable(bool customizable, bool advanced);
  void SetCustomizePalette(std::vector<uint32_t> commands) { m_palette = std::move(commands); }
  void SetCustomizeMode(bool on) { m_customizeMode = on; }
  void SetCustomizedButton(int index);
  int GetCustomizedButton() const { return m_customizedButton; }
  void SetNotify(std::function<intptr_t(uint32_t command, intptr_t parameter)> notify) { m_notify = std::move(notify); }
  intptr_t NotifyCustomize(uint32_t command, intptr_t parameter);
  std::string GetSavedButtonText(uint32_t command) const;
  struct MenuEntry {
    uint32_t command = 0;  // 0: separator
    unsigned textId = 0;
    bool checked = false;
    bool grayed = false;
  };
  // The context menu of a button.
  std::vector<MenuEntry> ShowCustomizeMenu(int index) const;
  void OnCustomizeCommand(uint32_t command);
  // A mouse button in customise mode, with the control's hit test answer.
  void OnCustomizeButtonDown(int hitTest);
  // Standard customisation: the palette item, or false past its end.
  bool GetButtonInfo(int item, TbButton& button, std::string& text) const;

  // Custom buttons.
  bool InsertCustomButton(int index, int templateIndex, uint32_t windowStyle, uint32_t value,
                          const std::string& className, const std::string& title);
  bool CreateCustomButton(int templateIndex, CustomButtonRecord& record, uint32_t windowStyle, uint32_t value,
                          const std::string& className, const std::string& title);
  int FindCustomButtonIndex(uint32_t controlId) const;
  bool IsCustomButtonCtrlID(uint32_t controlId) const { return FindCustomButtonIndex(controlId) >= 0; }
  bool IsCustomButton(int index) const { return m_customButtons.count(index) != 0; }
  const std::map<int, CustomButtonRecord>& CustomButtons() const { return m_customButtons; }
  void PositionCustomButtons(int first, int last);
  bool PositionCustomButton(int index);
  // The item rectangle of a button as the renderer laid it out.
  void SetItemRect(int index, const Rect& rect);
  Rect GetItemRect(int index) const;
  void SetFloating(bool floating) { m_floating = floating; }

  // Drag and drop: the bar's drop target forwards enter, over, leave and
  // drop here. With advanced customisation the bar answers them and takes
  // no drop; otherwise it answers nothing.
  intptr_t OnDropMessage(uint32_t message, void* block) override;
  bool IsDragging() const { return m_dragging; }
  int InsertMark() const { return m_insertMark; }
  COXMenuDropTarget& DropTarget() { return m_dropTarget; }
  COXMenuDropSource& GetDropSource() {
    m_dropSource.SetWindow(this);
    return m_dropSource;
  }

  // Saved state in the application profile.
  virtual bool SaveBarState(CAppProfile& profile, const std::string& profileName, const std::string& barName,
                            bool properties);
  virtual bool LoadBarState(CAppProfile& profile, const std::string& profileName, const std::string& barName,
                            bool properties);

  bool m_cool = false;
  bool m_gripper = true;
  bool m_separator = true;
  ColorRef m_defaultTextColor;
  ColorRef m_hotTextColor;

 private:
  void RedrawButton(int index);
  std::vector<uint8_t> SaveControlState() const;
  bool RestoreControlState(const std::vector<uint8_t>& state);

  uint32_t m_style = 0;
  uint32_t m_extendedStyle = 0;
  uint32_t m_barStyle = kCbrsAlignTop;
  uint32_t m_controlId = 0;
  std::vector<TbButton> m_buttons;
  std::vector<Rect> m_itemRects;
  Size m_buttonSize{23, 22};
  Size m_imageSize{16, 15};
  int m_textRows = 1;
  int m_dropDownWidth = 0;
  int m_textType = 3;
  bool m_dropDownArrowFlag = false;
  int m_indent = 0;
  int m_minButtonWidth = -1;
  int m_maxButtonWidth = -1;
  int m_customizedButton = -1;
  bool m_advancedCustomization = false;
  bool m_customizeMode = false;
  bool m_floating = false;
  int m_dragIndex = -1;
  bool m_dragging = false;
  bool m_dropPending = false;
  int m_insertMark = -1;
  COXMenuDropTarget m_dropTarget;
  COXMenuDropSource m_dropSource;
  std::vector<uint32_t> m_palette;
  std::map<uint32_t, std::unique_ptr<ImageList>> m_imageLists;
  ImageList* m_imageList = nullptr;
  ImageList* m_hotImageList = nullptr;
  std::map<uint32_t, std::string> m_savedTexts;
  std::map<int, CustomButtonRecord> m_customButtons;
  bool m_internalChange = false;
  unsigned m_pending = 0;
  int m_lastFloating = 3;  // neither true nor false: the first move counts
  int m_lastDockSide = -1;
  bool m_hasIcon = false;
  Rect m_iconRect;
  int m_redraws = 0;
  std::function<intptr_t(uint32_t, intptr_t)> m_notify;
  std::function<std::string(uint32_t)> m_menuText;
};

}  // namespace toolkit
