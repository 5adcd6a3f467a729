// core/settings_reads_test.cpp - every settings read in the server's sources
// names a value of the settings catalogue, and none keeps a default of its
// own beside the read where the catalogue lists one.
// The sources are read as text: each call of a reader is split into its
// arguments; a section or name written as a literal (or as a constant of
// the same file) is held against the catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/settings_catalog.h"

namespace {

namespace fs = std::filesystem;

// A reader: its name, whether it takes the catalogue's default, and for a
// reader of one section (the IMAP plug-in's) that section and the place of
// the name among its arguments.
struct Reader {
  const char* function;
  bool takesCatalogueDefault;
  const char* fixedSection;  // null: the first argument is the section
};

constexpr Reader kReaders[] = {
    {"SettingNumber", true, nullptr},      {"SettingText", true, nullptr},
    {"FindSettingNumber", false, nullptr}, {"FindSettingText", false, nullptr},
    {"RegReadSetting", false, nullptr},    {"ReadSettingText", false, nullptr},
    {"ReadSettingNumber", false, nullptr}, {"SettingAddress", true, nullptr},
};
// The IMAP plug-in reads its section through a helper of its own.
constexpr Reader kImapReader = {"ReadSetting", true, "IMAP"};

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// The arguments of the call whose "(" is at `open`, split at top-level
// commas; false when the call does not close.
bool SplitArguments(const std::string& text, size_t open, std::vector<std::string>& args) {
  int depth = 0;
  std::string current;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      if (depth >= 1) current += text.substr(start, i - start + 1);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        args.push_back(Trim(current));
        return true;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(Trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  return false;
}

// A literal ("General", "SERVICE\\SMTP", or pieces written side by side)
// unescaped; false when the argument is anything else.
bool Literal(const std::string& arg, std::string& out) {
  out.clear();
  size_t i = 0;
  bool any = false;
  while (i < arg.size()) {
    if (std::isspace(static_cast<unsigned char>(arg[i]))) {
      ++i;
      continue;
    }
    if (arg[i] != '"') return false;
    for (++i; i < arg.size() && arg[i] != '"'; ++i) {
      if (arg[i] == '\\' && i + 1 < arg.size()) ++i;
      out += arg[i];
    }
    if (i >= arg.size()) return false;
    ++i;
    any = true;
  }
  return any;
}

// An argument's text when it is a literal or a constant of the file
// ("kSection", "kGeneral"), a ".c_str()" taken off; false when it is made
// at run time.
bool Resolve(const std::string& file, std::string arg, std::string& out) {
  const std::string cstr = ".c_str()";
  if (arg.size() > cstr.size() && arg.compare(arg.size() - cstr.size(), cstr.size(), cstr) == 0)
    arg.resize(arg.size() - cstr.size());
  if (Literal(arg, out)) return true;
  if (arg.empty() || !std::all_of(arg.begin(), arg.end(), IsWordChar)) return false;
  for (size_t at = file.find(arg); at != std::string::npos; at = file.find(arg, at + 1)) {
    if (at > 0 && IsWordChar(file[at - 1])) continue;
    size_t i = at + arg.size();
    while (i < file.size() && file[i] == ' ') ++i;
    if (i >= file.size() || file[i] != '=') continue;
    const size_t end = file.find(';', i);
    if (end == std::string::npos) return false;
    return Literal(Trim(file.substr(i + 1, end - i - 1)), out);
  }
  return false;
}

bool HasListedDefault(const std::string& section, const std::string& name) {
  return SettingNumberDefault(section, name).has_value() || SettingTextDefault(section, name).has_value();
}

// Whether some value of the catalogue has this name (any section; a
// section's "any name" aside), and whether one such has a listed default.
void NameInCatalogue(const std::string& name, bool& known, bool& listed) {
  known = listed = false;
  for (const SettingInfo& info : SettingsCatalog()) {
    if (std::string(info.name) == "*" || !SettingSectionMatches(info.name, name)) continue;
    known = true;
    if (info.source == SettingInfo::Default::kListed) listed = true;
  }
}

int LineOf(const std::string& text, size_t at) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

void CheckCall(const std::string& where, const std::string& file, const Reader& reader,
               const std::vector<std::string>& args, std::vector<std::string>& problems) {
  std::string section, name;
  bool hasSection, hasName;
  if (reader.fixedSection != nullptr) {
    section = reader.fixedSection;
    hasSection = true;
    hasName = !args.empty() && Resolve(file, args[0], name);
  } else {
    if (args.size() < 2) return;  // a declaration or another function of the name
    hasSection = Resolve(file, args[0], section);
    hasName = Resolve(file, args[1], name);
  }
  if (!hasName) return;  // a name made at run time (DNS1, SpamFilter0, a box's id)
  const std::string what = where + ": " + reader.function + " of " + (hasSection ? section : "...") + "\\" + name;
  if (hasSection) {
    if (FindSetting(section, name) == nullptr) {
      problems.push_back(what + " is not in the settings catalogue");
    } else if (reader.takesCatalogueDefault && !HasListedDefault(section, name)) {
      problems.push_back(what + " takes the catalogue's default, which lists none (its reader derives it)");
    } else if (!reader.takesCatalogueDefault && HasListedDefault(section, name)) {
      problems.push_back(what + " keeps a default of its own; the catalogue lists " +
                         FindSetting(section, name)->defaultText);
    }
    return;
  }
  bool known = false, listed = false;
  NameInCatalogue(name, known, listed);
  if (!known) {
    problems.push_back(what + " is not in the settings catalogue under any section");
  } else if (reader.takesCatalogueDefault && !listed) {
    problems.push_back(what + " takes the catalogue's default, which lists none");
  }
}

// The problems of one source file's reads; `where` names it.
std::vector<std::string> ScanReads(const std::string& where, const std::string& file, bool isImapPlugin) {
  std::vector<std::string> problems;
  std::vector<Reader> readers(std::begin(kReaders), std::end(kReaders));
  if (isImapPlugin) readers.push_back(kImapReader);
  for (const Reader& reader : readers) {
    const std::string function = reader.function;
    for (size_t at = file.find(function); at != std::string::npos; at = file.find(function, at + 1)) {
      if (at > 0 && (IsWordChar(file[at - 1]) || file[at - 1] == '.' || file[at - 1] == '>')) continue;
      size_t open = at + function.size();
      while (open < file.size() && file[open] == ' ') ++open;
      if (open >= file.size() || file[open] != '(') continue;
      std::vector<std::string> args;
      if (!SplitArguments(file, open, args)) continue;
      if (!args.empty() && args[0].find("const ") == 0) continue;  // a declaration or definition
      CheckCall(where + ":" + std::to_string(LineOf(file, at)), file, reader, args, problems);
    }
  }
  return problems;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SettingsReads, ScanFindsWhatIsWrong) {
  const struct {
    const char* name;
    const char* source;
    const char* wantProblem;  // a piece of the one problem found; null: none
  } cases[] = {
      {"a value of the catalogue", R"(x = SettingNumber("General", "RouteSchedule");)", nullptr},
      {"sections and names without regard to case", R"(x = SettingNumber("general", "routeschedule");)", nullptr},
      {"a constant of the file", "constexpr const char* kSection = \"VirusScanner\";\n"
                                 "x = SettingText(kSection, \"ScanCommand\", 260);", nullptr},
      {"a numbered section", R"(x = SettingNumber("Services\\Service3\\SMTP", "DisableRelaying");)", nullptr},
      {"a section made at run time", R"(x = SettingNumber(KeyOf(section, "SMTP"), "MustAUTH");)", nullptr},
      {"a name made at run time", R"(RegReadSetting("Delivery", valueName, buffer, 256);)", nullptr},
      {"a derived default read by its own reader", R"(FindSettingNumber("SMTP", "TimeoutSMTPTransport"))", nullptr},
      {"a value the catalogue lacks", R"(x = SettingNumber("General", "NoSuchValue");)", "not in the settings catalogue"},
      {"a misspelt name", R"(x = SettingNumber("Delivery", "ThreadMaxx");)", "not in the settings catalogue"},
      {"a name the catalogue lacks in any section", R"(x = SettingNumber(section, "NoSuchValue");)",
       "under any section"},
      {"a default of its own", R"(uint32_t n = 7; RegReadSetting("Delivery", "ThreadMax", &n, sizeof n);)",
       "keeps a default of its own"},
      {"a fallback of its own", R"(x = FindSettingNumber("Delivery", "ThreadMax").value_or(7);)",
       "keeps a default of its own"},
      {"a derived default taken from the catalogue", R"(x = SettingNumber("SMTP", "TimeoutSMTPTransport");)",
       "lists none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> problems = ScanReads("case.cpp", c.source, false);
    if (c.wantProblem == nullptr) {
      EXPECT_TRUE(problems.empty()) << "got " << (problems.empty() ? "" : problems[0]);
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_NE(problems[0].find(c.wantProblem), std::string::npos) << "got " << problems[0];
    }
  }
  EXPECT_EQ(ScanReads("imap.cpp", R"(ReadSetting("IdleTimeout"); ReadSetting("IdleTimeOut2");)", true).size(), 1u)
      << "the plug-in's own reader reads the section IMAP";
}

// Every read of the server program and the IMAP plug-in (tests and the
// readers themselves aside).
TEST(SettingsReads, EveryReadOfTheServerIsInTheCatalogue) {
  const fs::path root = CORVANE_SOURCE_DIR;
  std::vector<std::string> problems;
  int files = 0;
  for (const char* folder : {"core", "protocols", "processing", "imap", "automation", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& path = entry.path();
      const std::string name = path.filename().string();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      if (name.find("_test") != std::string::npos || name.find("test_env") != std::string::npos) continue;
      const std::string relative = fs::relative(path, root).generic_string();
      if (relative == "core/settings.cpp" || relative == "core/settings.h" || relative.find("core/tools/") == 0 ||
          relative.find("core/testdata/") == 0)
        continue;
      ++files;
      for (std::string& problem : ScanReads(relative, ReadWhole(path), relative == "imap/imap_plugin.cpp"))
        problems.push_back(std::move(problem));
    }
  }
  EXPECT_GT(files, 100) << "the sources were found under " << root;
  std::string all;
  for (const std::string& problem : problems) all += "\n  " + problem;
  EXPECT_TRUE(problems.empty()) << problems.size() << " reads:" << all;
}

}  // namespace
