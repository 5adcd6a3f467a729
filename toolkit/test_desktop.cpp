/*
 * Records each request to open or run something in a public list and answers with a preset code,
 * so a test starts no program; commands registered for a scheme are answered from a map the test
 * fills.
 */
#include "toolkit/test_desktop.h"

namespace toolkit {

int CTestDesktop::ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                               const std::string& directory, int showCommand) {
  opens.push_back(Open{verb, file, parameters, directory, showCommand});
  return shellResult;
}

int CTestDesktop::RunCommandLine(const std::string& commandLine, int) {
  commandLines.push_back(commandLine);
  return commandResult;
}

int CTestDesktop::RunArguments(const std::vector<std::string>& arguments, int) {
  argumentLists.push_back(arguments);
  return commandResult;
}

bool CTestDesktop::ReadRegisteredOpenCommand(const std::string& scheme, std::string& command) {
  auto it = registered.find(scheme);
  // An unlisted scheme fails and leaves command untouched.
  if (it == registered.end()) return false;
  command = it->second;
  return true;
}

}  // namespace toolkit
