// console/console_context.h - the one way the console's pages, dialogs and
// views reach the world: the settings, the store folder and program
// folder, the store, the running server (IServerControl) and the
// administrator's screen (IConsoleUi).
// Contract: user-interface thread only, except the settings helpers, which
// any thread may call. A context outlives every dialog and view that holds
// it. Setting reads leave the caller's value as it was when the value is
// missing (the member's default stays); texts are read into buffers of the
// given size (256 by default), so a text of up to size - 1 characters
// comes back whole; writes store numbers as REG_DWORD of 4 bytes and texts
// as REG_SZ with their terminating zero counted.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/store_hold.h"

class CMessageStore;

namespace console {

class CDialogModel;
class CPropertySheetModel;
class IServerControl;

// What the console shows on the administrator's screen: the renderer gives
// one, tests give a scripted one.
class IConsoleUi {
 public:
  virtual ~IConsoleUi() = default;
  // A message box with an OK button; its result (kIdOk).
  virtual int MessageBox(const std::string& text, unsigned icon) = 0;
  // Runs the dialog modally: its result (kIdOk, kIdCancel, ...).
  virtual int RunModal(CDialogModel& dialog) = 0;
  virtual int RunSheet(CPropertySheetModel& sheet) = 0;
  // Shows a modeless dialog (it lives until it ends or its owner closes it).
  virtual void ShowModeless(CDialogModel& dialog) = 0;
  // The system's folder chooser: true with the folder (no trailing
  // separator added) when one was chosen.
  virtual bool ChooseFolder(const std::string& title, std::string& folder) = 0;
  // The system's file chooser, to save (with an overwrite prompt) or to
  // open; `path` brings the proposed name and takes the chosen path. The
  // filter is written as "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||".
  virtual bool ChooseFile(bool save, const std::string& filter, std::string& path) = 0;
  // Puts the text on the system's clipboard; false (nothing copied) when
  // there is none.
  virtual bool SetClipboardText(const std::string& text) {
    (void)text;
    return false;
  }
  // Opens a document (a file path, with "#section" for a section of it)
  // in the desktop's viewer; false when there is none.
  virtual bool OpenDocument(const std::string& location) {
    (void)location;
    return false;
  }
};

// A window can open: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDisplay();

// The store as the console holds it: released through the store library.
using StorePtr = StoreRootHold;

// Settings, by section of the product key.
bool ReadSettingNumberInto(const std::string& section, const std::string& name, int32_t& value);
bool ReadSettingTextInto(const std::string& section, const std::string& name, std::string& value,
                         size_t bufferSize = 256);
bool WriteSettingNumber(const std::string& section, const std::string& name, int32_t value);
bool WriteSettingText(const std::string& section, const std::string& name, const std::string& value);

class CConsoleContext {
 public:
  CConsoleContext(IServerControl& server, IConsoleUi& ui, bool remote);
  IServerControl& Server() { return m_server; }
  IConsoleUi& Ui() { return m_ui; }
  // Started with "Remote": the server runs in another process.
  bool IsRemote() const { return m_remote; }

  // The store folder joined with a name; the program folder joined with a
  // name.
  std::string SpoolPath(const std::string& name) const;
  std::string ProgramPath(const std::string& name) const;
  // A store object of its own over the store folder; null when it cannot
  // be opened.
  StorePtr OpenStore() const;

  // Runs a dialog or sheet modally in this context.
  int DoModal(CDialogModel& dialog);
  int DoModal(CPropertySheetModel& sheet);

  // Says that the console changed the store (a domain, a box, a folder or
  // messages): the store-changed event is pulsed for other programs and
  // the observer (the frame, which has its views read the store again
  // once the running command is over) is told. Every change the console
  // makes to the store ends with this call.
  void StoreChanged();
  void SetStoreChangedObserver(std::function<void()> observer) { m_storeChanged = std::move(observer); }

 private:
  IServerControl& m_server;
  IConsoleUi& m_ui;
  bool m_remote;
  std::function<void()> m_storeChanged;
};

}  // namespace console
