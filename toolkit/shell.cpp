// toolkit/shell.cpp - the desktop services over the platform launcher.
#include "toolkit/shell.h"

#include <cctype>
#include <filesystem>

#include "core/common/text_conversions.h"
#include "platform/launch.h"
#include "platform/registry.h"

namespace toolkit {

namespace {

int ResultOf(platform::LaunchResult result) {
  switch (result) {
    case platform::LaunchResult::kStarted:
      return 42;
    case platform::LaunchResult::kNotFound:
      return 2;
    case platform::LaunchResult::kAccessDenied:
      return 5;
    case platform::LaunchResult::kNoResources:
      return 8;
    case platform::LaunchResult::kFailed:
      break;
  }
  return 31;
}

// A target with a scheme ("http:", "mailto:") is no file to look for.
bool HasScheme(const std::string& target) {
  size_t colon = target.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = target[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

CDesktopServices g_default;
CDesktopServices* g_services = nullptr;

}  // namespace

int CDesktopServices::ShellExecute(const std::string& verb, const std::string& file, const std::string&,
                                   const std::string& directory, int) {
  // Decision: the desktop's one verb is "open" (xdg-open, which takes the
  // target alone, so parameters are not passed); other verbs have no
  // program and answer 31, as a file type without that verb does.
  if (verb != "open" && !verb.empty()) return 31;
  if (file.empty()) return 2;
  if (!HasScheme(file)) {
    std::error_code error;
    std::filesystem::path path(file);
    if (path.is_relative() && !directory.empty()) path = std::filesystem::path(directory) / path;
    if (!std::filesystem::exists(path, error)) {
      bool folderExists = !path.has_parent_path() || std::filesystem::exists(path.parent_path(), error);
      return folderExists ? 2 : 3;
    }
  }
  return ResultOf(platform::LaunchProgram({"xdg-open", file}, directory));
}

int CDesktopServices::RunCommandLine(const std::string& commandLine, int showCommand) {
  return RunArguments(SplitCommandLine(commandLine), showCommand);
}

int CDesktopServices::RunArguments(const std::vector<std::string>& arguments, int) {
  if (arguments.empty()) return 2;
  return ResultOf(platform::LaunchProgram(arguments, ""));
}

bool CDesktopServices::ReadRegisteredOpenCommand(const std::string& scheme, std::string& command) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, scheme + "\\shell\\open\\command", key) !=
      platform::ERROR_SUCCESS)
    return false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (platform::RegQueryValueEx(key, "", type, data) != platform::ERROR_SUCCESS) return false;
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return false;
  // The buffer of the original read held 260 bytes.
  if (data.size() > 260) data.resize(260);
  command.assign(data.begin(), data.end());
  if (size_t zero = command.find('\0'); zero != std::string::npos) command.resize(zero);
  return true;
}

void CDesktopServices::MessageBeep(unsigned) {}

void CDesktopServices::MessageBox(const std::string&, unsigned) {}

CDesktopServices& Desktop() { return g_services ? *g_services : g_default; }

void SetDesktopServices(CDesktopServices* services) { g_services = services; }

}  // namespace toolkit
