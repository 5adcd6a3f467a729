// protocols/pullwick_session.cpp - the Pullwick fetch session.
#include "protocols/pullwick_session.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

#include "core/address_map.h"
#include "core/common/md5_text.h"
#include "core/common/text_conversions.h"
#include "core/connection_manager.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/message_header.h"
#include "protocols/pullwick_lists.h"
#include "protocols/pullwick_recipients.h"
#include "protocols/smtp_reception.h"
#include "store/envelope_codes.h"
#include "store/message.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/message_text.h"
#include "store/store_hold.h"
#include "store/store_instances.h"

namespace {

void Yield() { platform::SleepMs(0); }

// The store's domains as the recipient rules ask for them.
class CStoreDomains : public IDomainLookup {
 public:
  explicit CStoreDomains(CMessageStore& store) : m_store(store) {}
  bool HasDomain(const std::string& name) override {
    StoreHold<CMessageDomain> domain(&m_store, m_store.FindDomain(name));
    return static_cast<bool>(domain);
  }

 private:
  CMessageStore& m_store;
};

}  // namespace

// What one run of Fetch works with.
struct CPullwickSession::Run {
  Run(CMessageStore& store, const CPullwickAccount& account)
      : store(store), domains(store), rules(account, domains, map) {}
  ~Run() { DropMessage(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The message under way is closed, its files deleted, released.
  void DropMessage() {
    if (!message) return;
    message->Close();
    message->Discard();
    message.Reset();
  }

  CMessageStore& store;
  CStoreDomains domains;
  CAddressMapList map;
  CPullwickRecipientRules rules;
  CPullwickLeaveList leave;
  CPullwickIdList ids;
  bool saveIds = false;     // the walk reached a point where the list is written
  bool idsChanged = false;  // an id was remembered or forgotten in this run
  bool idsSaved = false;
  double runTime = 0;

  // The message under way.
  std::string uniqueId;
  StoreHold<CMessage> message;
  CMessageTextSplitter text;      // its lines in the stored form
  std::string header;             // its header lines, without the empty line
  PullwickHeaderEnd chosen;       // its Message-Id and the recipients its header names
  CAddressArray recipients;       // those it is stored for
  uint64_t bodyBytes = 0;
  bool inHeader = false;
  bool keep = false;  // it stays on the server
  bool loopNotice = false;
  bool headerTooBig = false;
  bool writeFailed = false;
  // Stored, or a copy of a message stored before in this run: it may be
  // deleted on the server. Nothing else is.
  bool mayDelete = false;

  // The lines of the message are read and dropped.
  bool IsDropping() const { return !message || headerTooBig || writeFailed; }
  void StartMessage() {
    // Split as every road splits a text; its trace line goes on top when
    // it is stored.
    text = CMessageTextSplitter();
    header.clear();
    chosen = PullwickHeaderEnd();
    recipients.RemoveAll();
    bodyBytes = 0;
    inHeader = true;
    keep = false;
    loopNotice = false;
    headerTooBig = false;
    writeFailed = false;
    mayDelete = false;
  }
};

CPullwickSession::CPullwickSession() {
  GetPrimaryDomain(m_primaryDomain);
  m_store = OpenStoreRoot(GetSpoolDir());
  if (m_store == nullptr) LogWrite(kLogError, "Pullwick cannot open the message store " + GetSpoolDir());
}

CPullwickSession::~CPullwickSession() {
  Close();
}

int CPullwickSession::SetAccount(const CPullwickAccount& account) {
  m_account = account;
  return 1;
}

bool CPullwickSession::Command(const std::string& text, bool secret) {
  const std::string line = text + "\r\n";
  return Send(line.data(), static_cast<int>(line.size()), !secret) == 1;
}

bool CPullwickSession::ReadReply(std::string& line) {
  line.clear();
  for (;;) {
    std::string piece;
    if (ReadLine(piece) < 0) return false;
    line += piece;
    if (!LineWasCut()) return true;
    if (line.size() > kPullwickMaxReplyLine) {
      Log(kLogDetail, "The POP3 server " + m_account.POP3Server + " sent a reply line of more than " +
                           std::to_string(kPullwickMaxReplyLine) + " bytes");
      return false;
    }
  }
}

int CPullwickSession::Fetch() {
  if (m_store == nullptr) return 0;
  // One instance of those sharing the store fetches an account at a time.
  const std::string claim = "fetch:" + m_account.UserID + "@" + m_account.POP3Server + ":" +
                            std::to_string(m_account.POPPort);
  if (!StoreClaimTake(GetSpoolDir(), claim)) {
    Log(kLogEvent, "Another instance of this store fetches " + CPullwickAccountList::GetDisplayName(m_account) +
                       " now; left to it");
    return 1;
  }
  struct Release {
    std::string claim;
    ~Release() { StoreClaimRelease(GetSpoolDir(), claim); }
  } release{claim};
  try {
    Run run(*m_store, m_account);
    return FetchRun(run);
  } catch (const std::exception& e) {
    LogWrite(kLogError, "The fetch of " + CPullwickAccountList::GetDisplayName(m_account) + " failed: " + e.what());
  } catch (...) {
    LogWrite(kLogError, "The fetch of " + CPullwickAccountList::GetDisplayName(m_account) + " failed");
  }
  return 0;
}

int CPullwickSession::Login(const std::string& greeting) {
  std::string reply;
  if (m_account.APOP != 0) {
    std::string timestamp;
    const size_t open = greeting.find('<');
    const size_t close = open == std::string::npos ? std::string::npos : greeting.find('>', open);
    if (close != std::string::npos) timestamp = greeting.substr(open, close - open + 1);
    char digest[33] = {};
    const std::string text = timestamp + m_account.Password;
    MD5HexString(text.c_str(), digest, sizeof digest);
    Log(kLogProtocol, "APOP " + m_account.UserID);
    return Command("APOP " + m_account.UserID + " " + digest, true) && ReadReply(reply) && !IsError(reply);
  }
  if (!Command("USER " + m_account.UserID) || !ReadReply(reply) || IsError(reply)) return 0;
  Log(kLogProtocol, "PASS ...");
  if (!Command("PASS " + m_account.Password, true) || !ReadReply(reply)) return 0;
  if (IsError(reply)) {
    Log(kLogEvent, platform::FormatStringResource(kIdsPullwickLoginRefused, {m_account.UserID}));
    return 0;
  }
  return 1;
}

int CPullwickSession::FetchRun(Run& run) {
  StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
  if (!inBox) {
    LogWrite(kLogError, "The message store has no in-box: Pullwick fetches nothing");
    return 0;
  }
  run.runTime = platform::OleDateNow();
  run.map.SetName(m_account.UserID.c_str(), m_account.POP3Server.c_str());
  run.map.Load();
  run.leave.SetFileName(m_account.UserID, m_account.POP3Server);
  run.leave.Load();
  run.ids.SetFileName(m_account.UserID, m_account.POP3Server);
  run.ids.Load();
  Yield();

  std::string reply;
  if (!CreateSocket() || !ConnectHost(m_account.POP3Server, m_account.POPPort)) return 0;
  if (!ReadReply(reply) || reply.empty() || IsError(reply)) return 0;
  if (!Login(reply)) return 0;
  Yield();
  Log(kLogEvent, platform::FormatStringResource(kIdsPullwickLoggedIn, {m_account.UserID, m_account.POP3Server}));
  if (!Command("STAT") || !ReadReply(reply) || IsError(reply)) return 0;
  const int count = reply.size() > 4 ? std::atoi(reply.c_str() + 4) : 0;

  Step step = Step::kQuit;
  if (count < 1) {
    run.saveIds = true;
  } else {
    step = Walk(run, count);
  }
  // Decision: ids remembered or forgotten in this run are written however
  // it ends, so a message stored and left on the server is never fetched
  // again because a later step failed.
  auto saveIds = [&run] {
    if (run.idsSaved || !(run.saveIds || run.idsChanged)) return;
    run.idsSaved = true;
    run.ids.Save();
  };
  bool quitSent = false;
  if (step == Step::kQuit) {
    saveIds();
    quitSent = Command("QUIT");
    if (quitSent) ReadReply(reply);
  }
  saveIds();
  Log(kLogEvent, platform::FormatStringResource(kIdsPullwickEnded, {m_account.UserID, m_account.POP3Server}));
  if (run.message) {
    run.DropMessage();
    return 0;
  }
  return quitSent ? 1 : 0;
}

CPullwickSession::Step CPullwickSession::Walk(Run& run, int count) {
  for (int number = 1; number <= count; ++number) {
    if (GetServerState() != 0) return Step::kQuit;
    Yield();
    Log(kLogDetail, platform::FormatStringResource(kIdsPullwickMessageOf, {number, count}));
    const Step step = FetchMessage(run, number);
    if (step != Step::kNext) return step;
  }
  run.saveIds = true;
  return Step::kQuit;
}

CPullwickSession::Step CPullwickSession::FetchMessage(Run& run, int number) {
  run.uniqueId.clear();
  std::string reply;
  if (m_account.LeaveAllOnServer != 0 || m_account.UseLeaveOnList != 0) {
    if (!Command("UIDL " + std::to_string(number)) || !ReadReply(reply)) return Step::kBroken;
    if (IsError(reply)) {
      Log(kLogError, platform::FormatStringResource(kIdsPullwickUidlRefused, {m_account.UserID, m_account.POP3Server}));
    } else {
      const size_t first = reply.find(' ');
      const size_t second = first == std::string::npos ? std::string::npos : reply.find(' ', first + 1);
      if (second != std::string::npos) {
        run.uniqueId = reply.substr(second + 1);
        while (!run.uniqueId.empty() && (run.uniqueId.back() == ' ' || run.uniqueId.back() == '\t')) {
          run.uniqueId.pop_back();
        }
      }
    }
  }
  double fetched = 0;
  if (!run.uniqueId.empty() && run.ids.Lookup(run.uniqueId, fetched)) {
    // Fetched before and left on the server.
    if (m_account.UseDeleteAfterDays == 0) return Step::kNext;
    const double days = std::trunc(run.runTime - fetched);
    if (!(days > m_account.DeleteAfterDays)) return Step::kNext;
    const Step step = Delete(number);
    if (step != Step::kNext) return step;
    run.ids.Remove(run.uniqueId);
    run.idsChanged = true;
    return Step::kNext;
  }
  return Retrieve(run, number);
}

CPullwickSession::Step CPullwickSession::Delete(int number) {
  std::string reply;
  if (!Command("DELE " + std::to_string(number)) || !ReadReply(reply)) return Step::kBroken;
  if (IsError(reply)) return Step::kQuit;
  Yield();
  return Step::kNext;
}

CPullwickSession::Step CPullwickSession::Retrieve(Run& run, int number) {
  Yield();
  std::string reply;
  if (!Command("RETR " + std::to_string(number)) || !ReadReply(reply)) return Step::kBroken;
  if (IsError(reply)) return Step::kNext;  // skipped: it stays on the server
  run.StartMessage();
  run.message = StoreHold<CMessage>(m_store.get(), m_store->NewMessage());
  if (!run.message || !run.message->Create()) {
    LogWrite(kLogError, "Pullwick cannot make a new message in the store for " +
                               CPullwickAccountList::GetDisplayName(m_account) + "; message " + std::to_string(number) +
                               " stays on the server");
    run.message.Reset();
    run.saveIds = true;
    // Its lines are read all the same: QUIT must not meet them.
    const Step step = ReceiveLines(run);
    return step == Step::kNext ? Step::kQuit : step;
  }
  const Step step = ReceiveLines(run);
  if (step != Step::kNext) return step;
  if (run.headerTooBig) {
    // Decision: left on the server, where a client of the account can
    // still read it whole.
    LogWrite(kLogError, "Message " + std::to_string(number) + " of " +
                               CPullwickAccountList::GetDisplayName(m_account) + " has a header of more than " +
                               std::to_string(kPullwickMaxHeader) + " bytes; it is left on the server");
    run.DropMessage();
    return Step::kNext;
  }
  run.text.Finish();
  if (run.inHeader && !run.writeFailed) EndOfHeader(run, false);
  WriteBody(run);
  if (run.writeFailed) {
    LogWrite(kLogError, platform::FormatStringResource(kIdsPullwickNotStored, {run.message->GetPath()}));
    run.DropMessage();
    return Step::kQuit;
  }
  const Step stored = StoreMessage(run, number);
  if (stored != Step::kNext) return stored;
  return AfterMessage(run, number);
}

CPullwickSession::Step CPullwickSession::ReceiveLines(Run& run) {
  bool startsLine = true;
  for (;;) {
    Yield();
    std::string piece;
    const int read = ReadLine(piece);
    if (read < 0) return Step::kBroken;
    const bool complete = static_cast<size_t>(read) == piece.size() + 2;
    // A line that is neither whole nor cut ended with the connection: the
    // message is incomplete.
    if (!complete && !LineWasCut()) return Step::kBroken;
    if (startsLine && !piece.empty() && piece[0] == '.') {
      if (piece.size() == 1 && complete) return Step::kNext;
      piece.erase(0, 1);
    }
    startsLine = complete;
    // After a failure the rest of the message is read and dropped, so the
    // conversation stays in step for QUIT.
    if (run.IsDropping()) continue;
    // Every line is stored ending in CR LF (a bare LF or CR the server sent
    // is a line end), and the header ends at its first empty line however
    // its line ends were written, or before its first line that is no
    // header line.
    run.text.Add(piece);
    if (complete) run.text.Add("\r\n");
    if (run.inHeader) {
      if (run.text.Header().size() + 2 > kPullwickMaxHeader) {
        run.headerTooBig = true;
        continue;
      }
      if (run.text.InHeader()) continue;
      EndOfHeader(run, true);
    }
    WriteBody(run);
  }
}

void CPullwickSession::WriteBody(Run& run) {
  if (run.text.Body().empty() || run.IsDropping()) return;
  std::string text;
  if (run.loopNotice) {
    text = platform::LoadStringResource(kIdsPullwickLoopNotice) + "\r\n";
    run.loopNotice = false;
  }
  text += run.text.TakeBody();
  if (run.message->Write(text) == 0) {
    run.writeFailed = true;
    return;
  }
  run.bodyBytes += text.size();
}

void CPullwickSession::EndOfHeader(Run& run, bool headerEnded) {
  run.inHeader = false;
  run.header = run.text.Header();
  run.message->Header() = run.header;
  std::string from = run.message->GetInternetFrom();
  if (from == "@") from.clear();
  run.message->SetWhoFrom(from);
  Log(kLogEvent, platform::FormatStringResource(kIdsPullwickSender, {from}));
  run.chosen = run.rules.EndOfHeader(run.header, headerEnded);
  run.header += run.chosen.headerTail;
  run.recipients = run.chosen.recipients;
  run.loopNotice = run.chosen.loopNotice;
}

CPullwickSession::Step CPullwickSession::StoreMessage(Run& run, int number) {
  CMessage& message = *run.message;
  message.Header() = WithTraceLines("Received: from " + m_account.POP3Server + " by " + m_primaryDomain +
                                         " via Pullwick ( QZ Pelmora " + GetProgramVersionText() + " ) for <" +
                                         m_account.UserID + "@" + m_account.POP3Server + ">; " + FormatRfc822Date() +
                                         "\r\n",
                                     run.header);
  run.keep = m_account.LeaveAllOnServer != 0;
  const std::string which = "Message " + std::to_string(number) + " of " + CPullwickAccountList::GetDisplayName(m_account);
  if (run.rules.IsDuplicate(run.chosen)) {
    LogWrite(kLogEvent, which + " is a second copy of " + run.chosen.messageId + " for " +
                            run.chosen.recipients.GetAsString() + ", fetched before in this run; it is not stored again");
    run.DropMessage();
    run.mayDelete = true;
    return Step::kNext;
  }
  if (m_account.UseLeaveOnList != 0) {
    CAddressArray delivered;
    for (int i = 0; i < run.recipients.GetCount(); ++i) {
      const CAddress recipient = run.recipients[i];
      PullwickLeaveEntry entry;
      if (run.leave.Find(recipient.GetBox(), recipient.GetDomainName(), entry)) {
        run.keep = true;
        if (entry.deliver == 0) continue;
      }
      delivered.Add(recipient);
    }
    run.recipients = delivered;
  }
  if (run.recipients.GetCount() == 0) {
    // Decision: a message kept for its recipients and stored for nobody is
    // never deleted on the server, also when its unique id is unknown (it
    // is then fetched again at every run): it is those recipients' mail.
    LogWrite(kLogEvent, which + " is only for recipients of the leave list (" + run.chosen.recipients.GetAsString() +
                            "); it stays on the server and is not stored here");
    run.DropMessage();
    return Step::kNext;
  }
  // The message counts as stored only when every byte of it is on the
  // disk and its row and every envelope are written.
  const bool synced = message.Sync() != 0;
  message.Close();
  const double onDisk = message.GetLength() - static_cast<double>(message.Header().GetLength());
  if (!synced || onDisk != static_cast<double>(run.bodyBytes) ||
      !QueueReceivedMessage(*m_store, message, run.recipients, 0, kEnvelopeTypeMail)) {
    LogWrite(kLogError, platform::FormatStringResource(kIdsPullwickNotStored, {message.GetPath()}));
    run.DropMessage();
    return Step::kQuit;
  }
  run.rules.Remember(run.chosen);
  run.mayDelete = true;
  LogWrite(kLogEvent, MessageTrailLine(message.GetMessageIDAsStr(),
                                       "fetched from " + m_account.UserID + "@" + m_account.POP3Server + ", sender <" +
                                           message.GetWhoFrom() + ">, " +
                                           std::to_string(static_cast<long long>(message.GetLength())) + " bytes, " +
                                           std::to_string(run.recipients.GetCount()) + " recipient(s)"));
  RequestRoutePass();  // after the line above: the router's lines follow it
  run.message.Reset();
  return Step::kNext;
}

CPullwickSession::Step CPullwickSession::AfterMessage(Run& run, int number) {
  if (!run.uniqueId.empty() && run.keep) {
    run.ids.Set(run.uniqueId, run.runTime);
    run.idsChanged = true;
    return Step::kNext;
  }
  if (!run.mayDelete) return Step::kNext;
  return Delete(number);
}

// ------------------------------------------------------------ the scheduler's jobs

void PullwickFetchThread(const CPullwickAccount& account) {
  try {
    CPullwickSession session;
    session.SetAccount(account);
    session.Fetch();
  } catch (...) {
    LogWrite(kLogError, "The fetch of " + CPullwickAccountList::GetDisplayName(account) + " could not run");
  }
}

std::vector<std::pair<std::string, std::function<void()>>> PullwickFetchJobs() {
  std::vector<std::pair<std::string, std::function<void()>>> jobs;
  CPullwickAccountList list;
  list.Load();
  if (list.IsEnabled() == 0) return jobs;
  for (int i = 0; i < list.GetCount(); ++i) {
    const CPullwickAccount account = *list.GetAt(i);
    jobs.emplace_back(CPullwickAccountList::GetDisplayName(account), [account] { PullwickFetchThread(account); });
  }
  return jobs;
}
