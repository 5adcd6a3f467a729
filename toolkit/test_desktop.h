// toolkit/test_desktop.h - desktop services for the tests: records what
// the window classes asked and answers as told.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "toolkit/shell.h"

namespace toolkit {

// The clipboard calls are not overridden, so they keep the base class's text in memory.
class CTestDesktop : public CDesktopServices {
 public:
  struct Open {
    std::string verb, file, parameters, directory;
    int show = 0;
  };
  // Constructing the object is enough to route Desktop() to it. Use one at a time: the destructor
  // puts the default services back, not whatever was installed before.
  CTestDesktop() { SetDesktopServices(this); }
  ~CTestDesktop() override { SetDesktopServices(nullptr); }

  int ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                   const std::string& directory, int showCommand) override;
  int RunCommandLine(const std::string& commandLine, int showCommand) override;
  int RunArguments(const std::vector<std::string>& arguments, int showCommand) override;
  bool ReadRegisteredOpenCommand(const std::string& scheme, std::string& command) override;
  void MessageBeep(unsigned kind) override { beeps.push_back(kind); }
  void MessageBox(const std::string& text, unsigned icon) override { boxes.push_back({text, icon}); }

  // 42 is above 32 and so means started; a test sets 2, for example, to play a missing file.
  // commandResult answers both RunCommandLine and RunArguments.
  int shellResult = 42;
  int commandResult = 42;
  std::map<std::string, std::string> registered;  // scheme -> command
  std::vector<Open> opens;
  std::vector<std::string> commandLines;
  std::vector<std::vector<std::string>> argumentLists;
  std::vector<unsigned> beeps;
  std::vector<std::pair<std::string, unsigned>> boxes;
};

}  // namespace toolkit
