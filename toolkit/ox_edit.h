// toolkit/ox_edit.h - COXEdit: an edit whose text is a fixed literal
// prefix, the user's input and a fixed literal suffix taken from a mask
// ("#" marks the input, "##" is a literal "#"). The caret and every edit
// stay inside the input; insert or overtype mode; own colours.
// Contract: user-interface thread only. The renderer forwards key-downs,
// characters, clicks, clipboard commands and focus, and writes the model's
// window text and selection back into its widget after each event.
// Positions are offsets in the window text (prefix + input + suffix).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/geometry.h"
#include "toolkit/window_model.h"

namespace toolkit {

// Edit styles and notifications, with the window system's values.
inline constexpr uint32_t kEsMultiline = 0x0004;
inline constexpr uint32_t kEsReadOnly = 0x0800;
inline constexpr uint32_t kEsWantReturn = 0x1000;
inline constexpr uint32_t kEsNumber = 0x2000;
inline constexpr int kEnChange = 0x0300;
inline constexpr int kEnUpdate = 0x0400;

// Virtual keys.
inline constexpr int kVkBack = 0x08;
inline constexpr int kVkEnd = 0x23;
inline constexpr int kVkHome = 0x24;
inline constexpr int kVkLeft = 0x25;
inline constexpr int kVkUp = 0x26;
inline constexpr int kVkRight = 0x27;
inline constexpr int kVkDown = 0x28;
inline constexpr int kVkInsert = 0x2D;
inline constexpr int kVkDelete = 0x2E;

struct EditColors {
  ColorRef text;
  ColorRef background;
};

class COXEdit : public CWindowModel {
 public:
  COXEdit();
  ~COXEdit() override = default;

  bool SetMask(const std::string& mask);
  const std::string& GetMask() const { return m_mask; }
  void SetInsertMode(bool insert) { m_insertMode = insert; }
  bool GetInsertMode() const { return m_insertMode; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  void SetTextLimit(size_t limit) { m_textLimit = limit; }

  // Writes prefix + input + suffix as the window text; a caret of 0 or more
  // moves to the next input position from there.
  void Update(int caret);
  // ValidateInput, then the text limit: input past it goes back to this
  // control's last accepted input. Answers ValidateInput's result.
  int Validate();

  // The selection [start, end); the caret is the start when empty.
  int SelStart() const { return m_selStart; }
  int SelEnd() const { return m_selEnd; }
  void SetSel(int start, int end);

  // Events from the renderer. shift and ctrl: the modifier keys held.
  void OnKeyDown(int key, bool shift, bool ctrl);
  void OnChar(char ch);
  void OnLButtonDown(int position);
  void OnSetFocus();
  void OnCut();
  void OnCopy();
  void OnPaste();
  void OnClear();
  // Text set from outside (WM_SETTEXT): becomes the input.
  void SetWindowText(const std::string& text) override;
  // The regional settings changed.
  void OnSettingChange();
  // The colours the renderer draws with.
  virtual EditColors CtlColor() const;

  // The parent hears EN_UPDATE and EN_CHANGE (and the renderer may listen).
  void SetNotifyListener(std::function<void(int code)> listener) { m_notifyListener = std::move(listener); }

  // The overridable steps, in the order of the class's virtual table.
  virtual std::string GetInputData() const;
  virtual bool SetInputData(const std::string& text, int position);
  virtual void EmptyData(bool inputOnly);
  virtual void ValidationError();
  virtual bool UpdateLocaleSettings() { return true; }
  virtual bool Initialize();
  virtual int ValidateInput() { return 0; }
  virtual void ClearAll();
  virtual bool IsInputPosition(int position) const;
  bool IsInputPositionOrEnd(int position) const;
  virtual int DeleteRange(int start, int end);
  virtual int InsertAt(int position, char ch);
  virtual int ReplaceAt(int position, char ch);
  int GetNextInputPosition(int position) const;
  int GetPrevInputPosition(int position) const;

  const std::string& Prefix() const { return m_prefix; }
  const std::string& Suffix() const { return m_suffix; }
  const std::string& Input() const { return m_input; }
  bool IsInitialised() const { return m_initialised; }

  ColorRef m_textColor;
  ColorRef m_backColor;
  ColorRef m_readOnlyBackColor;
  ColorRef m_readOnlyTextColor;
  std::string m_toolTipText;

 protected:
  int PrefixLength() const { return int(m_prefix.size()); }
  int InputEnd() const { return int(m_prefix.size() + m_input.size()); }
  void NotifyParent(int code);

  std::string m_mask = "#";
  std::string m_prefix;
  std::string m_suffix;
  std::string m_input;
  bool m_insertMode = true;

 private:
  void ApplyMaskText(const std::string& prefix, const std::string& suffix);
  void PutAtCaret(char ch);

  int m_updateDepth = 0;
  bool m_notify = true;
  bool m_initialised = false;
  bool m_enabled = true;
  size_t m_textLimit = 30000;
  // The last input Validate accepted: this control's own, so one control's
  // rollback never takes another's text.
  std::string m_lastInput;
  int m_selStart = 0;
  int m_selEnd = 0;
  std::function<void(int)> m_notifyListener;
};

}  // namespace toolkit
