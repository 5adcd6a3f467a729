// core/common/settings_catalog.cpp - the table of the settings the server reads.
// Decision: the table sits in core/common, the lowest layer that the
// server's readers (core/ and every engine above it, and the IMAP plug-in,
// which does not link core/) and the settings tool all stand on.
#include "core/common/settings_catalog.h"

#include <cctype>
#include <charconv>

namespace {

using K = SettingKind;
constexpr SettingInfo::Default D = SettingInfo::Default::kDerived;

const std::vector<SettingInfo> kCatalog = {
    // General
    {"General", "SpoolDir", K::kText, "./ (the current folder)", "the store folder", D},
    {"General", "InstanceName", K::kText, "", "this server's name among several sharing the store: its control channel, its log lines"},
    {"General", "PrimaryDomain", K::kText, "", "the server's own domain (postmaster, mail-daemon, Received lines)"},
    {"General", "AsService", K::kNumber, "0", "1: the program runs as the service would (written by -Service)"},
    {"General", "Language", K::kNumber, "9", "language of the texts (9 English)"},
    {"General", "LogToFile", K::kNumber, "0", "1: log lines also go to the log file"},
    {"General", "LogFileDir", K::kText, "the store folder", "folder of the log files", D},
    {"General", "LogFileType", K::kNumber, "1", "1 one file pelmora.log, 2 one per day, 3 one per week"},
    {"General", "EventLevel", K::kNumber, "2", "1 debug, 2 normal, 3 verbose, 4 errors only; refusals always"},
    {"General", "NumEventLines", K::kNumber, "250", "log lines kept in memory for Remote monitors"},
    {"General", "RouteSchedule", K::kNumber, "15000", "milliseconds between the router's passes"},
    {"General", "NoRoute", K::kNumber, "0", "1: the router does not run"},
    {"General", "Priority", K::kNumber, "0", "priority of the engine threads"},
    {"General", "MaxReceived", K::kNumber, "25", "most Received lines before a message is a loop"},
    {"General", "EnableImport", K::kNumber, "0", "1: message files in ImportPath are taken in"},
    {"General", "ImportPath", K::kText, "", "pick-up folder of .eml and .env files"},
    {"General", "PullwickEnabled", K::kNumber, "0", "1: remote POP3 accounts are fetched"},
    {"General", "CheckFreeSpace", K::kNumber, "1", "1: the disk watchdog watches the store's disk"},
    {"General", "ShutDownServices", K::kNumber, "1", "1: pause the server when the disk is nearly full"},
    {"General", "ShutServiceAmt", K::kNumber, "1000", "free kilobytes under which the server pauses"},
    {"General", "WarnPostmaster", K::kNumber, "0", "1: warn the postmaster when the disk runs low"},
    {"General", "WarnPostmasterAmt", K::kNumber, "1500", "free kilobytes under which the postmaster is warned"},
    {"General", "DNSCacheSize", K::kNumber, "500", "entries of the address cache"},
    {"General", "DNSCacheLife", K::kNumber, "604800", "seconds an address stays cached"},
    {"General", "MXCacheSize", K::kNumber, "500", "entries of the MX cache"},
    {"General", "MXCacheLife", K::kNumber, "604800", "seconds an MX answer stays cached"},
    {"General", "NTAccount", K::kText, "", "system account the server logs on as"},
    {"General", "NTPwd", K::kSecret, "", "that account's password"},
    {"General", "BackupType", K::kNumber, "0", "kind of the store backup: 0 a copy beside the running server, 1 the server held meanwhile"},
    {"General", "BackupPath", K::kText, "", "folder of the store backups"},
    {"General", "BackupVersions", K::kNumber, "1", "backups kept"},
    {"General", "BackupRegistry", K::kNumber, "0", "1: the settings are saved with the backup"},
    {"General", "BackupWait", K::kNumber, "0", "minutes the backup waits for the delivery to pause"},
    {"General", "BackupLastVersion", K::kNumber, "0", "number of the last backup (kept by the server)"},
    {"General", "BackupLast", K::kBinary, "", "date of the last backup (kept by the server)"},
    {"General", "HouseKeepingDT", K::kBinary, "", "date of the last housekeeping (kept by the server)"},
    {"General", "Administrator", K::kText, "", "MD5 text of the administrator's password (none: every login refused, the console's window lets anyone in)"},
    {"General", "VirusScanWait", K::kNumber, "500", "milliseconds the on-access virus check watches a file"},
    {"General", "Application", K::kText, "", "the program's version text (written at start)"},
    {"General", "Version", K::kNumber, "", "the program's version number (written at start)", D},
    {"General", "TLSCertificate", K::kText, "", "PEM file of the server's certificate chain (its own first; a relative name is in the store folder); with TLSKey every service offers TLS"},
    {"General", "TLSKey", K::kText, "", "PEM file of that certificate's private key"},
    {"General", "AllowPlainTextAuth", K::kNumber, "0", "1: passwords are taken without TLS from any address (else only from loopback addresses)"},
    // Compression at start
    {"Compress", "OnStartup", K::kNumber, "1", "1: the store is compressed (or re-indexed) at start"},
    {"Compress", "OnStartupHeavy", K::kNumber, "1", "2: re-index at start instead of compressing"},
    // Connection
    {"Connection", "InternalThread", K::kNumber, "0", "priority of the connection threads"},
    {"Connection", "ExternalThread", K::kNumber, "0", "priority of the delivery threads"},
    {"Connection", "Dialup", K::kNumber, "0", "1: dial before connecting"},
    {"Connection", "RASEntry", K::kText, "", "dial-up entry"},
    {"Connection", "OnlyActive", K::kNumber, "0", "1: connect only while a dial-up line is up"},
    {"Connection", "DialCommand", K::kText, "pon", "command that dials"},
    {"Connection", "HangUpCommand", K::kText, "poff", "command that hangs up"},
    {"Connection", "UseProxy", K::kNumber, "0", "1: outbound connections go through a SOCKS4 proxy"},
    {"Connection", "Proxy", K::kText, "", "the proxy host"},
    {"Connection", "ProxyPort", K::kNumber, "1080", "the proxy port"},
    {"Connection", "ProxyUser", K::kText, "", "the proxy user"},
    {"Connection", "UseAdvanced", K::kNumber, "0", "1: the schedule file connection.sch decides when to connect"},
    // Delivery
    {"Delivery", "Method", K::kNumber, "2", "1 through the smart host SMTPServer, 2 to each domain's MX hosts"},
    {"Delivery", "SMTPServer", K::kText, "", "the smart host"},
    {"Delivery", "SMTPPort", K::kNumber, "25", "the smart host's port"},
    {"Delivery", "TLSVerify", K::kNumber, "0", "1: deliveries over TLS check the receiver's certificate (else any is taken; STARTTLS is used wherever offered)"},
    {"Delivery", "SMTPAccount", K::kText, "", "AUTH account at the smart host"},
    {"Delivery", "SMTPAccountPwd", K::kSecret, "", "its password"},
    {"Delivery", "ThreadMax", K::kNumber, "5", "delivery threads at once"},
    {"Delivery", "Timeout", K::kNumber, "360", "seconds a network wait lasts"},
    {"Delivery", "ReturnToSender", K::kNumber, "1", "2: failed mail goes through the return server"},
    {"Delivery", "ReturnToSenderDays", K::kNumber, "5", "days (or tries) before undeliverable mail is returned"},
    {"Delivery", "ReturnToSenderMethod", K::kNumber, "0", "0 counts days, 1 counts tries"},
    {"Delivery", "ReturnToSenderWarnDays", K::kNumber, "1 or 2", "days (or tries) before a delay warning", D},
    {"Delivery", "ReturnSMTPServer", K::kText, "", "the return server"},
    {"Delivery", "ReturnSMTPPort", K::kNumber, "25", "the return server's port"},
    {"Delivery", "POPConnect", K::kNumber, "0", "1: fetch the designated account before sending"},
    {"Delivery", "Pullwick", K::kText, "", "the designated fetch account"},
    {"Delivery", "DNS1", K::kText, "", "first name server (none: the system's)"},
    {"Delivery", "DNS2", K::kText, "", "second name server"},
    {"Delivery", "DNS3", K::kText, "", "third name server"},
    {"Delivery", "DNS4", K::kText, "", "fourth name server"},
    {"Delivery", "DNS5", K::kText, "", "fifth name server"},
    // Sending schedule
    {"Schedule", "UseAllways", K::kNumber, "0", "1: send at once whenever mail waits"},
    {"Schedule", "UseOldest", K::kNumber, "0", "1: send when the oldest mail waited OldMin minutes"},
    {"Schedule", "OldMin", K::kNumber, "0", "minutes for UseOldest"},
    {"Schedule", "UseNumMsgs", K::kNumber, "0", "1: send when Waiting messages wait"},
    {"Schedule", "Waiting", K::kNumber, "0", "messages for UseNumMsgs"},
    {"Schedule", "UseEveryMin", K::kNumber, "1", "1: send every EveryMin minutes"},
    {"Schedule", "EveryMin", K::kNumber, "30", "minutes for UseEveryMin"},
    {"Schedule", "Priority", K::kNumber, "-1", "send at once for mail of this priority or higher (-1: never)"},
    // SMTP, client and server side
    {"SMTP", "TimeoutSMTPTransport", K::kNumber, "Delivery\\Timeout", "seconds a delivery wait lasts", D},
    {"SMTP", "UseRecipsPerMsg", K::kNumber, "0", "1: at most RecipsPerMsg recipients per transaction"},
    {"SMTP", "RecipsPerMsg", K::kNumber, "-1", "recipients per transaction"},
    {"SMTP", "UseSMTPSpoof", K::kNumber, "0", "1: greet remote hosts with SMTPSpoofName"},
    {"SMTP", "SMTPSpoofName", K::kText, "", "the greeting name"},
    {"SMTP", "RequireValidDomain", K::kNumber, "0", "1: a sender's domain must resolve"},
    {"SMTP", "RequireValidErrorType", K::kNumber, "501", "reply code for a refused sender"},
    {"SERVICE", "NoSoftID", K::kNumber, "0", "1: greetings name no program"},
    {"SERVICE\\SMTP", "ForceDate", K::kNumber, "0", "1: a message without Date: gets one"},
    {"SERVICE\\SMTP", "ForceFrom", K::kNumber, "0", "1: a message without From: gets the sender"},
    // Decision: 1,000 recipients per transaction by default: a list server
    // sends in batches far smaller, and a client naming more is refused
    // each further one with 452 (never fewer than 100, RFC 5321 4.5.3.1.8).
    {"SERVICE\\SMTP", "MaxRecipients", K::kNumber, "1000", "recipients one SMTP transaction may name (at least 100)"},
    // Decision: fifty SMTP sessions at once from one address (a relaying
    // server sends to one host over twenty or so, a submitting application
    // over a few dozen); a further connection is told to try later (421).
    {"SERVICE\\SMTP", "MaxSessionsPerAddress", K::kNumber, "50", "SMTP sessions one client address may hold at once"},
    // Decision: each protocol's sessions in all are bounded, so that a flood
    // of connections from many addresses cannot take every thread and
    // descriptor of the machine: a session holds one thread and a few
    // descriptors, and a thousand of them is far below what a machine
    // serving mail carries (the server raises its open-file limit at
    // start). A connection past the bound is told to try later at once.
    {"SERVICE\\SMTP", "MaxSessions", K::kNumber, "1000", "SMTP sessions the server runs at once, all addresses together"},
    {"SERVICE\\SMTP", "POPAuthRelayTimeout", K::kNumber, "360", "seconds a POP3 login allows relaying"},
    {"POP3", "DelOnQuit", K::kNumber, "0", "1: retrieved messages are deleted at QUIT"},
    // Decision: as for IMAP, twenty POP3 sessions at once from one address.
    {"POP3", "MaxSessionsPerAddress", K::kNumber, "20", "POP3 sessions one client address may hold at once"},
    // Decision: half SMTP's: a POP3 session is short, one per box at a time.
    {"POP3", "MaxSessions", K::kNumber, "500", "POP3 sessions the server runs at once, all addresses together"},
    {"GroupBox\\*", "LastRecip", K::kNumber, "0", "per group box (its id): the member whose turn it is (kept by the server)"},
    {"GroupBox\\*", "LastMsg", K::kNumber, "0", "per group box: messages that member had (kept by the server)"},
    {"PopBox", "*", K::kBinary, "", "per box (its id): the last message POP3 retrieved (kept by the server)"},
    // Administration by mail, refused hosts
    {"RemoteAdmin", "UseEmail", K::kNumber, "0", "1: the command boxes' mail is carried out"},
    {"Refuse", "RefuseAnon", K::kNumber, "0", "1: clients whose address has no name are refused"},
    {"Refuse\\Refuse#", "Host", K::kText, "", "a refused host pattern"},
    // Hosts whose mail is fetched (a list: a record ends it when HostPort is missing)
    {"Get\\Get#", "HostPort", K::kNumber, "25", "the host's SMTP port"},
    {"Get\\Get#", "HostName", K::kText, "", "the host"},
    {"Get\\Get#", "OurAlias", K::kText, "", "the name the server gives itself there"},
    {"Get\\Get#", "UseSMTPPickup", K::kNumber, "0", "1: the host's mail is picked up by SMTP"},
    {"Get\\Get#", "UseETRN", K::kNumber, "0", "1: by ETRN"},
    {"Get\\Get#", "UseFINGER", K::kNumber, "0", "1: by FINGER"},
    {"Get\\Get#", "UseTURN", K::kNumber, "0", "1: by TURN"},
    {"Get\\Get#", "UseWait", K::kNumber, "0", "1: the server waits for the host to connect"},
    {"Get\\Get#", "UseATRN", K::kNumber, "0", "1: by ATRN"},
    {"Get\\Get#", "ATRNName", K::kText, "", "the ATRN account"},
    {"Get\\Get#", "ATRNPassword", K::kText, "", "its password"},
    {"Get\\Get#", "KickTimeout", K::kNumber, "360", "seconds the server waits for the host"},
    // Senders never answered automatically (a list: a record ends it when Domain is missing)
    {"MatchList\\Match#", "Domain", K::kText, "", "a sender's domain pattern"},
    {"MatchList\\Match#", "BoxID", K::kText, "", "a sender's box pattern"},
    // The virus scanner (read at each pass of the router)
    {"VirusScanner", "EnableScan", K::kNumber, "0", "1: waiting mail is scanned"},
    {"VirusScanner", "ID", K::kNumber, "0", "1 the scanner command ScanCommand, 2 a resident on-access scanner"},
    {"VirusScanner", "ScanCommand", K::kText, "", "the scanner command; $FILE$ stands for the file (exit 1: infected)"},
    {"VirusScanner", "ScanTimeout", K::kNumber, "60000", "milliseconds one file may take"},
    {"VirusScanner", "Action", K::kNumber, "0", "2: an infected message is kept in QuaranteenPath"},
    {"VirusScanner", "QuaranteenPath", K::kText, "", "the quarantine folder"},
    {"VirusScanner", "ScanTempPath", K::kText, "ScanTemp/ in the store folder", "the folder of the files scanned", D},
    {"VirusScanner", "WarnPostmaster", K::kNumber, "0", "1: PostmasterMailTo is warned of infected mail"},
    {"VirusScanner", "PostmasterMailTo", K::kText, "", "the address warned"},
    {"VirusScanner", "WarnSender", K::kNumber, "0", "1: the sender of infected mail is warned"},
    {"VirusScanner", "WarnRecipient", K::kNumber, "0", "1: its recipients are warned"},
    // The IMAP plug-in (read once at its start)
    {"IMAP", "IdleTimeout", K::kNumber, "1800", "seconds an IMAP session waits for the next command"},
    {"IMAP", "CommandTimeout", K::kNumber, "60", "seconds a command line may take from its first byte (its literals apart)"},
    {"IMAP", "LiteralTimeout", K::kNumber, "600", "seconds the bytes of one literal may take, and one more per kilobyte come"},
    // Decision: twenty sessions at once from one address by default: a mail
    // program opens a few per account, an office behind one address a few
    // per person.
    {"IMAP", "MaxSessionsPerAddress", K::kNumber, "20", "IMAP sessions one client address may hold at once"},
    // Decision: as SMTP's: mail programs keep their IMAP sessions open for
    // hours (IDLE), a few per person.
    {"IMAP", "MaxSessions", K::kNumber, "1000", "IMAP sessions the server runs at once, all addresses together"},
    // What the running server publishes for its monitors (kept by the server)
    {"Status", "DiskUsage", K::kNumber, "0", "per cent of the store's disk in use"},
    {"Status", "*", K::kText, "", "a service's state, the connection type, the version text"},
    {"QA", "FakeOutMX", K::kText, "", "test use: every delivery goes to this host"},
    {"QA", "TreatAsRemote", K::kAddressText, "", "test use: this loopback address is refused passwords in plain text as a remote one"},
    // The server's own address, kept from older stores
    {"Ports\\Ports#", "Enabled", K::kNumber, "0", "present: SMTPIPAdrr is the server's own address"},
    {"Ports\\Ports#", "SMTPIPAdrr", K::kText, "", "the server's own address (none: the host name's)"},
    // Listening services
    {"Services\\Service#", "Type", K::kNumber, "0", "1 POP3, 2 SMTP, 4 HTTP, 5 a plug-in; 0 none"},
    {"Services\\Service#", "Port", K::kNumber, "", "the port (required)", D},
    {"Services\\Service#", "IP", K::kAddress, "0.0.0.0", "the address listened on (0.0.0.0: every address)"},
    {"Services\\Service#", "Disabled", K::kNumber, "0", "1: not opened"},
    {"Services\\Service#", "PrimaryDomain", K::kText, "General\\PrimaryDomain", "the domain this service answers for", D},
    {"Services\\Service#", "UseIPList", K::kNumber, "0", "1: only addresses of the service's list connect"},
    {"Services\\Service#", "ConnectionTimeout", K::kNumber, "360", "seconds an idle connection lasts"},
    {"Services\\Service#", "OnlyPrimaryAccounts", K::kNumber, "0", "1: only boxes of PrimaryDomain log in"},
    {"Services\\Service#", "UsePasswordList", K::kNumber, "0", "1: the service's password list is used"},
    {"Services\\Service#", "TLS", K::kNumber, "1 on ports 465, 995 and 993, else 0", "1: TLS from the first byte; 0: plain text, STARTTLS offered when a certificate is set", D},
    {"Services\\Service#\\SMTP", "UseSMTPMsgSize", K::kNumber, "0", "1: messages over SMTPMsgSize are refused"},
    {"Services\\Service#\\SMTP", "SMTPMsgSize", K::kNumber, "1500", "largest message in kilobytes"},
    {"Services\\Service#\\SMTP", "SMTPNoIDSender", K::kNumber, "0", "1: the Received line names no client"},
    {"Services\\Service#\\SMTP", "SendSMTPWelcome", K::kNumber, "0", "1: the greeting is sent"},
    {"Services\\Service#\\SMTP", "DisableRelaying", K::kNumber, "1", "1: no relaying at all"},
    {"Services\\Service#\\SMTP", "RequireLocalUserAccount", K::kNumber, "1", "1: senders must be local boxes"},
    {"Services\\Service#\\SMTP", "UsePOPAuthenticatedRelay", K::kNumber, "0", "1: a POP3 login allows relaying"},
    {"Services\\Service#\\SMTP", "TimeoutPOPAuthenticatedRelay", K::kNumber, "360", "minutes it does"},
    {"Services\\Service#\\SMTP", "RequireAUTHRelay", K::kNumber, "0", "1: relaying needs AUTH"},
    {"Services\\Service#\\SMTP", "MustAUTH", K::kNumber, "0", "1: every client must AUTH"},
    {"Services\\Service#\\SMTP", "UseApprovedServerList", K::kNumber, "0", "1: listed servers may relay"},
    {"Services\\Service#\\SMTP", "UseLocalIPRelayList", K::kNumber, "0", "1: listed addresses may relay"},
    {"Services\\Service#\\SMTP", "NotifyPostmasterSpamList", K::kNumber, "0", "1: tell the postmaster of block-list refusals"},
    {"Services\\Service#\\SMTP", "SpamFilter#", K::kText, "", "a DNS block list: zone, reply, web page"},
    {"Services\\Service#\\POP3", "UseAPOP", K::kNumber, "0", "1: POP3 logins must use APOP"},
    {"Services\\Service#\\Extention", "Index", K::kNumber, "-1 (Service2 to Service9: 0 to 7)", "the plug-in of a type 5 service (-1: none); the standard records 2 to 9 serve the plug-ins in order", D},
    // Plug-ins
    {"Providers\\*", "Name", K::kText, "", "the plug-in's name"},
    {"Providers\\*", "DLL", K::kText, "", "the plug-in's library file"},
    {"Providers\\*", "Type", K::kNumber, "0", "1: a service plug-in"},
    {"Providers\\*", "ServiceType", K::kNumber, "0", "the service type it serves (5)"},
    {"Providers\\*", "DefaultServicePort", K::kNumber, "0", "its usual port"},
    // Remote POP3 accounts
    {"Pullwick\\Pullwick#", "Enabled", K::kNumber, "0", "1: the account is fetched"},
    {"Pullwick\\Pullwick#", "POP3Server", K::kText, "", "the POP3 server"},
    {"Pullwick\\Pullwick#", "POPPort", K::kNumber, "110", "its port"},
    {"Pullwick\\Pullwick#", "UserID", K::kText, "", "the account"},
    {"Pullwick\\Pullwick#", "DeliverTo", K::kText, "", "the local box that receives its mail"},
    {"Pullwick\\Pullwick#", "Password", K::kSecret, "", "its password"},
    {"Pullwick\\Pullwick#", "LeaveCopy", K::kNumber, "0", "1: messages stay on the server"},
    {"Pullwick\\Pullwick#", "APOP", K::kNumber, "0", "1: log in with APOP"},
};

// "#" matches one or more digits, "*" one key name (no backslash); the
// rest without regard to case.
bool Matches(const char* pattern, const char* text) {
  for (; *pattern != '\0'; ++pattern) {
    if (*pattern == '#') {
      if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
      while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
    } else if (*pattern == '*') {
      if (*text == '\0' || *text == '\\') return false;
      while (*text != '\0' && *text != '\\') ++text;
    } else {
      if (std::toupper(static_cast<unsigned char>(*pattern)) != std::toupper(static_cast<unsigned char>(*text)))
        return false;
      ++text;
    }
  }
  return *text == '\0';
}

// An address default as the server reads it: network order, the first
// part in the lowest byte.
std::optional<uint32_t> DottedQuad(const char* text) {
  const char* last = text + std::char_traits<char>::length(text);
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text, last, value);
    if (error != std::errc() || value > 255 || end == text) return std::nullopt;
    address |= static_cast<uint32_t>(value) << (8 * part);
    text = end;
    if (part < 3 && (text == last || *text++ != '.')) return std::nullopt;
  }
  if (text != last) return std::nullopt;
  return address;
}

}  // namespace

const std::vector<SettingInfo>& SettingsCatalog() { return kCatalog; }

bool SettingSectionMatches(const std::string& pattern, const std::string& section) {
  return Matches(pattern.c_str(), section.c_str());
}

const SettingInfo* FindSetting(const std::string& section, const std::string& name) {
  for (const SettingInfo& info : kCatalog) {
    if (Matches(info.section, section.c_str()) && Matches(info.name, name.c_str())) return &info;
  }
  return nullptr;
}

std::optional<uint32_t> SettingNumberDefault(const std::string& section, const std::string& name) {
  const SettingInfo* info = FindSetting(section, name);
  if (info == nullptr || info->source != SettingInfo::Default::kListed) return std::nullopt;
  if (info->kind == SettingKind::kAddress) return DottedQuad(info->defaultText);
  if (info->kind != SettingKind::kNumber) return std::nullopt;
  const char* first = info->defaultText;
  const char* last = first + std::char_traits<char>::length(first);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<std::string> SettingTextDefault(const std::string& section, const std::string& name) {
  const SettingInfo* info = FindSetting(section, name);
  if (info == nullptr ||
      (info->kind != SettingKind::kText && info->kind != SettingKind::kSecret && info->kind != SettingKind::kAddressText) ||
      info->source != SettingInfo::Default::kListed)
    return std::nullopt;
  return std::string(info->defaultText);
}

const char* SettingKindName(SettingKind kind) {
  switch (kind) {
    case SettingKind::kNumber: return "number";
    case SettingKind::kAddress: return "address";
    case SettingKind::kAddressText: return "address text";
    case SettingKind::kText: return "text";
    case SettingKind::kSecret: return "secret";
    case SettingKind::kBinary: return "binary";
  }
  return "";
}
