// console/console_test_env.h - tests of the console: a settings file and
// store folder of their own, a fake server control that records what it
// was asked, and a scripted screen that answers dialogs and message boxes.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/dialog_model.h"
#include "console/property_sheet.h"
#include "console/server_control.h"
#include "platform/test_folder.h"

namespace console_test {

// A slider's or spin's range, and a slider's page step and tick distance.
struct FieldRange {
  int32_t low, high, pageSize, tickFrequency;
  friend bool operator==(const FieldRange&, const FieldRange&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FieldRange& r) {
    return out << r.low << ".." << r.high << " page " << r.pageSize << " tick " << r.tickFrequency;
  }
};
inline FieldRange RangeOf(const console::FieldState& s) {
  return FieldRange{s.low, s.high, s.pageSize, s.tickFrequency};
}

class FakeServerControl : public console::IServerControl {
 public:
  bool HasServer() const override { return hasServer; }
  bool ConnectNow() override {
    calls.push_back("ConnectNow");
    if (!hasServer) return false;
    connectPending = true;
    return true;
  }
  bool IsConnectNowPending() const override { return connectPending; }
  bool Interrupt() override {
    calls.push_back("Interrupt");
    if (!hasServer) return false;
    interrupt = 1;
    return true;
  }
  int InterruptState() const override { return interrupt; }
  void StopServer() override { calls.push_back("StopServer"); }
  bool HoldRouting(uint32_t) override {
    calls.push_back("HoldRouting");
    if (!routingFree) return false;
    routingHeld = true;
    return true;
  }
  void ReleaseRouting() override {
    calls.push_back("ReleaseRouting");
    routingHeld = false;
  }
  bool IsRoutingBusy() override { return routingBusy.load(); }
  bool ConnectionModuleInit() override {
    calls.push_back("ConnectionModuleInit");
    return true;
  }
  void RequestRoutePass() override { calls.push_back("RequestRoutePass"); }
  int GetListenerState(int kind) const override {
    if (kind == console::kListenerPop3) return pop3;
    if (kind == console::kListenerSmtp) return smtp;
    return plugin;
  }
  bool IsServerStopping() const override { return stopping.load(); }
  bool IsServerPaused() const override { return paused.load(); }
  std::vector<LogLineCopy> LogLinesAfter(uint32_t) override { return {}; }
  void Log(int level, const std::string& text) override { logged.push_back(std::to_string(level) + " " + text); }
  bool ReloadSettings(Reload what) override {
    calls.push_back("Reload" + std::to_string(static_cast<int>(what)));
    return hasServer;
  }
  bool ClearDnsCache(bool mx) override {
    calls.push_back(mx ? "ClearMxCache" : "ClearDnsCache");
    return hasServer;
  }
  // The flood calls go to a detector of the test's own (none: no server).
  bool GetFloodState(FloodState& state) override {
    calls.push_back("GetFloodState");
    if (floodDetector == nullptr) return false;
    state = console::ReadFloodState(*floodDetector);
    return true;
  }
  bool ChangeFlood(const FloodChange& change) override {
    calls.push_back("ChangeFlood");
    return floodDetector != nullptr && console::ApplyFloodChange(*floodDetector, change);
  }

  bool hasServer = true;
  bool connectPending = false;
  int interrupt = 0;
  bool routingFree = true;
  bool routingHeld = false;
  std::atomic<bool> routingBusy{false};
  int pop3 = 1, smtp = 1, plugin = 1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> paused{false};
  std::vector<std::string> calls;
  std::vector<std::string> logged;
  CDoSDetector* floodDetector = nullptr;
};

// Answers each modal dialog with the next script step (which may type into
// fields and press buttons); a dialog with no step left is cancelled.
class ScriptedUi : public console::IConsoleUi {
 public:
  using Step = std::function<void(console::CDialogModel&)>;
  int MessageBox(const std::string& text, unsigned icon) override {
    messages.push_back(text);
    icons.push_back(icon);
    if ((icon & console::kButtonsMask) == 0) return console::kIdOk;
    if (answers.empty()) return DefaultAnswer(icon);
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  int RunModal(console::CDialogModel& dialog) override;
  int RunSheet(console::CPropertySheetModel& sheet) override;
  void ShowModeless(console::CDialogModel& dialog) override {
    dialog.Initialise();
    modeless.push_back(&dialog);
  }
  bool ChooseFolder(const std::string&, std::string& folder) override {
    if (chosenFolder.empty()) return false;
    folder = chosenFolder;
    return true;
  }
  // The file chooser: the proposed names are kept; the answer is the
  // chosen file (empty: cancelled).
  bool ChooseFile(bool, const std::string&, std::string& path) override {
    proposedFiles.push_back(path);
    if (chosenFile.empty()) return false;
    path = chosenFile;
    return true;
  }
  std::vector<Step> steps;
  std::function<void(console::CPropertySheetModel&)> sheetStep;
  std::vector<std::string> messages;
  std::vector<unsigned> icons;
  // Yes/No questions; when none is left the box's default button answers
  // (Yes, or No when the second button is the default), as Return would.
  std::vector<int> answers;
  static int DefaultAnswer(unsigned icon) {
    return (icon & console::kDefaultButton2) != 0 ? console::kIdNo : console::kIdYes;
  }
  std::vector<unsigned> opened;  // template ids of the dialogs run
  std::vector<console::CDialogModel*> modeless;
  std::string chosenFolder;
  std::string chosenFile;
  std::vector<std::string> proposedFiles;
  // OpenDocument: the locations asked for (always opened).
  bool OpenDocument(const std::string& location) override {
    documents.push_back(location);
    return true;
  }
  std::vector<std::string> documents;
};

// A settings file and store folder of the test's own.
class ConsoleTestEnv : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void WriteText(const std::string& section, const std::string& name, const std::string& text);
  void WriteNumber(const std::string& section, const std::string& name, uint32_t value);
  // The value as the settings file holds it; false when missing.
  bool ReadText(const std::string& section, const std::string& name, std::string& text);
  bool ReadNumber(const std::string& section, const std::string& name, uint32_t& value);
  // Makes a store in the folder with a domain and a user box.
  void MakeStore(const std::string& domain, const std::string& box);

  platform::TestFolder m_folder;
  FakeServerControl m_server;
  ScriptedUi m_ui;
  console::CConsoleContext m_context{m_server, m_ui, false};
};

}  // namespace console_test
