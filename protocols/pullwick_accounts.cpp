// protocols/pullwick_accounts.cpp - the Pullwick account list and its files.
#include "protocols/pullwick_accounts.h"

#include <utility>

#include "core/common/text_conversions.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/file.h"
#include "core/list_files.h"
#include "platform/profile.h"

namespace {

// Keeps the account list in memory and moves it to and from disk. Load reads the enabled flag from
// the settings, then takes the accounts from the numbered sections of the file, or from the older
// settings keys when there is no file. Save writes the flag back to the settings and the accounts
// to the file only, so a list read from the older form comes from the file at the next Load. Both
// number the accounts from 0 without gaps, because reading stops at the first number that is
// missing.
constexpr const char* kFileName = "Pullwick.dat";
constexpr std::size_t kTextLimit = 256;

std::string Limited(std::string text) {
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  return text;
}

// Load passes the working account's present field as the fallback, so a value missing from one
// entry keeps the text of the entry before it.
std::string ReadRegistryText(const std::string& section, const char* value, const std::string& fallback) {
  std::string text;
  if (ReadSettingText(section, value, text) != 1) return fallback;
  return Limited(text);
}

}  // namespace

// The postmaster's address is taken when the account is built. It lasts for accounts of the older
// form, which has no such value; the file form overwrites it.
CPullwickAccount::CPullwickAccount() : UnknownTo(GetPostmasterCAddress().Address()) {}

CPullwickAccountList::CPullwickAccountList(std::string storeFolder) : m_folder(std::move(storeFolder)) {}

std::string CPullwickAccountList::FilePath() const {
  if (m_folder.empty()) return SpoolPath(kFileName);
  return JoinPath(m_folder, kFileName);
}

// The pointer leads into the vector, so a later Add or Load can leave it dangling.
const CPullwickAccount* CPullwickAccountList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_accounts[static_cast<std::size_t>(index)];
}

std::string CPullwickAccountList::GetDisplayName(const CPullwickAccount& account) {
  return account.UserID + "@" + account.POP3Server;
}

int CPullwickAccountList::Load() {
  m_enabled = static_cast<int>(SettingNumber("General", "PullwickEnabled"));
  // Emptied first, so a second Load replaces the list instead of adding to it.
  m_accounts.clear();
  const std::string path = FilePath();
  const std::string found = platform::FindFileNoCase(path);
  if (platform::FileExists(found)) {
    // "Entries" is not trusted: the sections themselves say how many.
    for (int i = 0;; ++i) {
      const std::string section = "Pullwick" + std::to_string(i);
      auto text = [&found, &section](const char* key) {
        return Limited(platform::GetPrivateProfileText(section, key, "", found));
      };
      auto number = [&found, &section](const char* key) {
        return platform::GetPrivateProfileInt(section.c_str(), key, 0, found.c_str());
      };
      // This key marks a section as present, and text of any kind will do. A section without it
      // ends the list even when later numbers exist, which is why Save writes "True" into each
      // one.
      if (text("Pullwick").empty()) break;
      // A new account for each section, yet the defaults of the fields read below don't last: a
      // section without POPPort gets 0, not 110.
      CPullwickAccount account;
      account.Enabled = number("Enabled");
      account.UserID = text("UserID");
      account.Password = text("Password");
      TrimText(account.Password);
      account.POP3Server = text("POP3Server");
      account.DeliverTo = text("DeliverTo");
      account.POPPort = number("POPPort");
      account.LeaveCopy = number("LeaveCopy");
      account.APOP = number("APOP");
      account.UnknownTo = text("UnknownTo");
      account.UseDeleteAfterDays = number("UseDeleteAfterDays");
      account.DeleteAfterDays = number("DeleteAfterDays");
      account.UseLeaveOnList = number("UseLeaveOnList");
      account.UseMapToList = number("UseMapToList");
      account.LeaveAllOnServer = number("LeaveAllOnServer");
      m_accounts.push_back(std::move(account));
    }
    return 1;
  }
  // The older form: one working account, reused from entry to entry.
  CPullwickAccount account;
  for (int i = 0;; ++i) {
    const std::string section = "Pullwick\\Pullwick" + std::to_string(i);
    uint32_t value = 0;
    // Being able to read the value is what counts, not the value itself: an account with Enabled 0
    // is still added, and the first number without one ends the list.
    if (RegReadSetting(section.c_str(), "Enabled", &value, sizeof value) != 1) break;
    account.Enabled = int(value);
    account.UserID = ReadRegistryText(section, "UserID", account.UserID);
    account.Password = ReadRegistryText(section, "Password", account.Password);
    account.POP3Server = ReadRegistryText(section, "POP3Server", account.POP3Server);
    account.DeliverTo = ReadRegistryText(section, "DeliverTo", account.DeliverTo);
    if (RegReadSetting(section.c_str(), "POPPort", &value, sizeof value) == 1) account.POPPort = int(value);
    if (RegReadSetting(section.c_str(), "LeaveCopy", &value, sizeof value) == 1) account.LeaveCopy = int(value);
    if (RegReadSetting(section.c_str(), "APOP", &value, sizeof value) == 1) account.APOP = int(value);
    // Pushes a copy, since the next turn still needs the working account's values.
    m_accounts.push_back(account);
  }
  return 1;
}

int CPullwickAccountList::Save() {
  const uint32_t enabled = static_cast<uint32_t>(m_enabled);
  const int flagWritten = RegWriteSetting("General", "PullwickEnabled", kRegNumber, &enabled, sizeof enabled);
  // Decision: the file is built beside the old one and renamed over it, so
  // a failed write never leaves the accounts half deleted.
  std::vector<ProfileSection> sections;
  // The count is for information only; Load never reads it.
  sections.push_back({"General", {{"Version", "1"}, {"Entries", std::to_string(m_accounts.size())}}});
  for (std::size_t i = 0; i < m_accounts.size(); ++i) {
    const CPullwickAccount& a = m_accounts[i];
    auto n = [](int v) { return std::to_string(v); };
    sections.push_back({"Pullwick" + std::to_string(i),
                        {{"Pullwick", "True"},
                         {"Enabled", n(a.Enabled)},
                         {"UserID", a.UserID},
                         {"Password", a.Password},
                         {"POP3Server", a.POP3Server},
                         {"DeliverTo", a.DeliverTo},
                         {"POPPort", n(a.POPPort)},
                         {"LeaveCopy", n(a.LeaveCopy)},
                         {"APOP", n(a.APOP)},
                         {"UnknownTo", a.UnknownTo},
                         {"UseDeleteAfterDays", n(a.UseDeleteAfterDays)},
                         {"DeleteAfterDays", n(a.DeleteAfterDays)},
                         {"UseLeaveOnList", n(a.UseLeaveOnList)},
                         {"UseMapToList", n(a.UseMapToList)},
                         {"LeaveAllOnServer", n(a.LeaveAllOnServer)}}});
  }
  // The path goes through the same case-blind lookup as in Load, so both work on the same file.
  if (WriteFreshProfileFile(platform::FindFileNoCase(FilePath()), sections) != 1) return 0;
  return flagWritten == 1 ? 1 : 0;
}
