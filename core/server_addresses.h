// core/server_addresses.h - the server's primary domain, the three
// addresses the server sends and receives its notices under (postmaster,
// null sender, mail daemon) and the two tests that ask the store whether a
// name is one of its domains.
// Contract: plain functions over process globals. The first calls happen on
// the main thread at start-up; later threads only read. What is needed of
// the message store is the small IDomainLookup interface, so this file
// stands below the store.
#pragma once
#include <string>

// The parts of a mail address the server's own addresses need.
struct CServerAddress {
  std::string m_box;
  std::string m_domain;
  std::string m_displayName;
  // "box@domain".
  std::string Address() const { return m_box + "@" + m_domain; }
};

// What the domain tests need of a message store: is this one of its
// domains (without regard to letter case)?
class IDomainLookup {
 public:
  virtual ~IDomainLookup() = default;
  virtual bool HasDomain(const std::string& name) = 0;
};

// The primary domain ("General" "PrimaryDomain", read once then cached);
// 1 when it is not empty.
int GetPrimaryDomain(std::string& out);
// Trims both ends; a nonempty result becomes the cached value and is
// written to the registry. Blanks change nothing.
void SetPrimaryDomain(const std::string& text);
// Forgets the cached value (tests; a new start reads the registry again).
void ResetPrimaryDomainCache();

// Sets the three addresses from the primary domain (or kNoPrimaryDomain). 1.
int InitServerAddresses();
inline constexpr const char* kNoPrimaryDomain = "localhost";
const CServerAddress& GetPostmasterCAddress();
const CServerAddress& GetNullSenderCAddress();
const CServerAddress& GetMailDaemonCAddress();

// "postmaster@" + the domain of a box (its domain name), or of the primary
// domain when the box's domain name is empty.
std::string MakePostmasterAddress(const std::string& boxDomainName);

// 1 when the store has a domain of that name.
int DomainExists(IDomainLookup& store, const std::string& name);
// 1 when the host name, or one of its parent domains of two labels or
// more, is a domain of the store.
int IsLocalDomainOrParent(IDomainLookup& store, const std::string& host);
