// core/server_addresses.cpp - primary domain cache, server addresses and
// the domain tests.
#include "core/server_addresses.h"

#include <mutex>
#include <vector>

#include "core/settings.h"

namespace {

constexpr size_t kPrimaryDomainSize = 255;  // longest primary domain read

// Decision: the globals are guarded by one mutex (g_mutex) instead of
// relying on start-up order, since the settings pages change them while
// engine threads read.
std::mutex g_mutex;
std::string g_primaryDomain;
// Kept apart from the text, so that an empty setting also counts as read and is not looked up on
// every call.
bool g_primaryDomainRead = false;
CServerAddress g_postmaster, g_nullSender, g_mailDaemon;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t b = text.find_first_not_of(blanks);
  // A text of blanks only must leave here, since b would be npos in the substr below.
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

// The caller must hold g_mutex. The functions below use this instead of GetPrimaryDomain while
// they hold it, because std::mutex cannot be locked twice by one thread.
std::string PrimaryDomainLocked() {
  if (!g_primaryDomainRead) {
    g_primaryDomain = SettingText("General", "PrimaryDomain", kPrimaryDomainSize);
    g_primaryDomainRead = true;
  }
  return g_primaryDomain;
}

}  // namespace

// out is overwritten even when the result is 0; it is then empty.
int GetPrimaryDomain(std::string& out) {
  std::scoped_lock lock(g_mutex);
  out = PrimaryDomainLocked();
  return out.empty() ? 0 : 1;
}

void SetPrimaryDomain(const std::string& text) {
  std::string domain = Trim(text);
  if (domain.empty()) return;
  std::scoped_lock lock(g_mutex);
  g_primaryDomain = domain;
  g_primaryDomainRead = true;
  // Written under the lock, so that cache and registry take concurrent changes in the same order.
  // The size counts the terminating null. The three server addresses keep their old domain until
  // InitServerAddresses runs again.
  RegWriteSetting("General", "PrimaryDomain", kRegString, domain.c_str(), static_cast<uint32_t>(domain.size() + 1));
}

void ResetPrimaryDomainCache() {
  std::scoped_lock lock(g_mutex);
  g_primaryDomain.clear();
  g_primaryDomainRead = false;
}

int InitServerAddresses() {
  std::scoped_lock lock(g_mutex);
  std::string domain = PrimaryDomainLocked();
  if (domain.empty()) domain = kNoPrimaryDomain;
  g_postmaster = {"postmaster", domain, "postmaster"};
  g_nullSender = {"null", domain, "null"};
  g_mailDaemon = {"mail-daemon", domain, "mail daemon"};
  return 1;
}

const CServerAddress& GetPostmasterCAddress() { return g_postmaster; }
const CServerAddress& GetNullSenderCAddress() { return g_nullSender; }
const CServerAddress& GetMailDaemonCAddress() { return g_mailDaemon; }

std::string MakePostmasterAddress(const std::string& boxDomainName) {
  if (!boxDomainName.empty()) return "postmaster@" + boxDomainName;
  std::string primary;
  GetPrimaryDomain(primary);
  return "postmaster@" + primary;
}

int DomainExists(IDomainLookup& store, const std::string& name) { return store.HasDomain(name) ? 1 : 0; }

int IsLocalDomainOrParent(IDomainLookup& store, const std::string& host) {
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single label, or an empty host, is refused without asking the store, so a bare top-level
  // name never counts as local.
  if (labels.size() < 2) return 0;
  // From the last two labels outward: r.s, q.r.s, p.q.r.s.
  for (size_t first = labels.size() - 2;; --first) {
    std::string name = labels[first];
    for (size_t i = first + 1; i < labels.size(); ++i) name += "." + labels[i];
    if (DomainExists(store, name)) return 1;
    // first is unsigned, so the loop must end here: --first at 0 would wrap round to a huge index.
    if (first == 0) break;
  }
  return 0;
}
