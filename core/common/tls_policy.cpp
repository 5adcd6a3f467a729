// core/common/tls_policy.cpp - the TLS settings read straight from the
// settings file (the IMAP plug-in has no server core to ask).
#include "core/common/tls_policy.h"

#include <vector>

#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace {

constexpr const char* kGeneralKey = "Software\\Halvern Software\\Corvane\\General";
constexpr const char* kQaKey = "Software\\Halvern Software\\Corvane\\QA";

std::string ReadText(const char* keyName, const char* name) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, keyName, key) != platform::ERROR_SUCCESS) return "";
  uint32_t type = 0;
  std::vector<uint8_t> data;
  const bool read = platform::RegQueryValueEx(key, name, type, data) == platform::ERROR_SUCCESS &&
                    type == platform::REG_SZ;
  platform::RegCloseKey(key);
  if (!read) return "";
  std::string text(data.begin(), data.end());
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

uint32_t ReadNumber(const char* keyName, const char* name) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, keyName, key) != platform::ERROR_SUCCESS) return 0;
  uint32_t value = 0;
  uint32_t size = sizeof value;
  const bool read = platform::RegQueryValueEx(key, name, nullptr, &value, &size) == platform::ERROR_SUCCESS &&
                    size == sizeof value;
  platform::RegCloseKey(key);
  return read ? value : 0;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  return folder + name;
}

}  // namespace

TlsFiles ServerTlsFiles(const std::string& spoolFolder) {
  // Decision: relative names are files of the store folder, like the other
  // files the settings name without a folder.
  TlsFiles files;
  files.chain = InFolder(spoolFolder, ReadText(kGeneralKey, "TLSCertificate"));
  files.key = InFolder(spoolFolder, ReadText(kGeneralKey, "TLSKey"));
  return files;
}

std::shared_ptr<platform::TlsContext> ServerTlsContextFromSettings(const std::string& spoolFolder,
                                                                   std::string* error) {
  if (error) error->clear();
  const TlsFiles files = ServerTlsFiles(spoolFolder);
  if (!files.configured()) return nullptr;
  return platform::CachedServerTlsContext(files.chain, files.key, error);
}

bool PlainTextPasswordsAllowed(uint32_t peerAddress, bool overTls) {
  if (overTls) return true;
  if (ReadNumber(kGeneralKey, "AllowPlainTextAuth") == 1) return true;
  const bool loopback = (platform::NetworkToHost32(peerAddress) >> 24) == 127;
  if (!loopback) return false;
  // Decision: a test names one loopback address that counts as remote
  // (QA\TreatAsRemote), so the refusals can be shown without a second
  // network; it never makes a remote address local.
  uint32_t remote = 0;
  const std::string named = ReadText(kQaKey, "TreatAsRemote");
  return named.empty() || !platform::ParseDottedAddress(named, &remote) || remote != peerAddress;
}

bool ServiceSpeaksTlsFirst(int storedTls, int port) {
  // Decision: a record without the value speaks TLS from the first byte on
  // the ports set aside for that (SMTP submission 465, POP3 995, IMAP 993),
  // so settings written before TLS existed serve those ports as clients
  // expect; "TLS" = 0 or 1 says so outright.
  if (storedTls != kTlsValueMissing) return storedTls != 0;
  return port == 465 || port == 995 || port == 993;
}
