// protocols/notice_templates.cpp - notice templates from the program's
// folder, with the shipped texts built in for a file that is missing.
#include "protocols/notice_templates.h"

#include "core/common/text_conversions.h"
#include "core/list_files.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/profile.h"
#include "protocols/notice_templates_builtin.h"
#include "store/data_source.h"

namespace {

constexpr unsigned kTemplateBuffer = 4096;

// Clears text only after the file has opened, then appends blocks of up to 4096 bytes until a read
// returns 0. After a read error text may hold the blocks read so far, so the caller must not use
// it on false.
bool ReadWholeFile(const std::string& path, std::string& text) {
  CFileDataSource file(path, kTemplateBuffer);
  if (!file.Open(kOpenRead | kShareDenyNone)) return false;
  text.clear();
  char block[kTemplateBuffer];
  for (;;) {
    const unsigned got = file.Read(block, sizeof block);
    // Tested before the append, which would otherwise take the error value for a length.
    if (got == kDataSourceError) return false;
    if (got == 0) break;
    text.append(block, got);
  }
  file.Close();
  return true;
}

// Cuts after the last separator of either kind, so "program/DSN.tpl" gives "DSN.tpl"; a path
// without one is returned whole.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BuiltInNoticeTemplate(const std::string& name) {
  for (unsigned i = 0; i < kBuiltInNoticeTemplateCount; ++i) {
    if (EqualsNoCase(kBuiltInNoticeTemplates[i].name, name)) return kBuiltInNoticeTemplates[i].text;
  }
  return std::string();
}

std::vector<std::string> ShippedNoticeTemplates() {
  std::vector<std::string> names;
  for (unsigned i = 0; i < kBuiltInNoticeTemplateCount; ++i) names.emplace_back(kBuiltInNoticeTemplates[i].name);
  return names;
}

bool ReadNoticeTemplateFile(const std::string& path, std::string& text) {
  try {
    // An empty file still counts as read: the built-in text replaces a file that cannot be read,
    // not one without content.
    if (ReadWholeFile(platform::FindFileNoCase(path), text)) {
      // Templates are edited as text files: a line may end in a bare LF.
      ConvertLFToCRLF(text);
      return true;
    }
    // Overwrites whatever a failed read left in text.
    text = BuiltInNoticeTemplate(FileNameOf(path));
    if (text.empty()) {
      LogWrite(kLogError, "The notice template " + path + " cannot be read, and none is shipped with the program");
      return false;
    }
    LogWrite(kLogError, "The notice template " + path + " cannot be read; the built-in text is used");
    return true;
  } catch (...) {
    // An exception may come after part of the file was read; clearing keeps the promise that false
    // goes with an empty text.
    text.clear();
    return false;
  }
}

bool ReadNoticeTemplate(const std::string& name, std::string& text) {
  std::string path;
  GetProgramPath(path, name.c_str());
  return ReadNoticeTemplateFile(path, text);
}
