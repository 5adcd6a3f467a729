// processing/router_test_env.h - tests of the routing pass and of what
// runs inside it: a store with the domain "home.test" and its box "joe",
// notice templates in the program folder, a router with a fixed clock, and
// helpers that queue mail and tell where each envelope lies.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "processing/mail_router.h"
#include "processing/router_test_util.h"
#include "protocols/delivery_test_env.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_domain.h"

// One envelope wherever it lies.
struct Placed {
  // Queue entries read "in" or "out"; for a box it is the address, with " Inbox" added when the
  // envelope lies in that folder.
  std::string where;  // "in", "out" or the box address and folder
  std::string to;
  unsigned state = 0;
  unsigned tries = 0;
  unsigned type = 0;
  // Several envelopes can share one message id, so the id alone does not tell them apart.
  double messageId = 0;
  // Stays empty when the envelope's message cannot be opened; the envelope is still listed.
  std::string subject;
};

// A test queues mail with Queue, runs Pass, then asks Where, WhereSubject or NoticesTo what became
// of it. Those three read the store afresh through All, so they show the state at the time of the
// call.
class RouterTestEnv : public DeliveryTestEnv {
 protected:
  void SetUp() override {
    DeliveryTestEnv::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // lines below would go on with a store that may not be there.
    if (HasFatalFailure()) return;
    // Hooks are set outside the fixture, so they are cleared here and again in TearDown; otherwise
    // the hooks of one test would act in the next.
    SetRouterHooks({});
    const std::pair<const char*, const char*> templates[] = {
        {"DSN.tpl", "Failed: $SUBJECT$"},        {"warndelv.tpl", "Delayed: $SUBJECT$"},
        {"hops.tpl", "Loop: $SUBJECT$"},         {"undel.tpl", "Unknown: $SUBJECT$"},
        {"quota.tpl", "Quota: $SUBJECT$"},
    };
    for (const auto& [name, subject] : templates) {
      // Each template is a subject line, a blank line and a body. The differing first words
      // ("Failed", "Delayed", "Loop") let a test tell from the subject which notice was made.
      m_folder.WriteFile(std::string("program/") + name, std::string(subject) + "\r\n\r\n$COMMENT$\r\n");
    }
    AddDomain("home.test");
    AddBox("home.test", "joe", kBoxTypeUser);
  }
  void TearDown() override {
    SetRouterHooks({});
    DeliveryTestEnv::TearDown();
  }

  std::unique_ptr<CMailRouter> Router() {
    // The clock reads m_now at each call, so a test can move time between passes of one router. It
    // captures the fixture, which therefore has to outlive the router.
    return std::make_unique<CMailRouter>(MakeRouterNotices(), [this] { return m_now; });
  }
  void Pass(int passes = 1) {
    // One router serves all passes of a call, while a second call of Pass starts with a new one. A
    // failed ASSERT leaves Pass only, not the test that called it.
    std::unique_ptr<CMailRouter> router = Router();
    for (int i = 0; i < passes; ++i) ASSERT_EQ(router->RoutePass(), 1);
  }

  double AddDomain(const std::string& name, unsigned undeliverable = 0, double undeliverableId = 0) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
    domain->SetName(name);
    domain->SetUndeliverable(undeliverable);
    domain->SetUndeliverableBoxID(undeliverableId);
    // EXPECT is used because the ASSERT macros need a function that returns void, and this one
    // returns the id.
    EXPECT_EQ(m_store->AddDomain(domain.get()), 1) << name;
    return domain->GetID();
  }
  void SetUndeliverable(const std::string& name, unsigned undeliverable, double undeliverableId) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(name));
    ASSERT_TRUE(domain) << name;
    domain->SetUndeliverable(undeliverable);
    domain->SetUndeliverableBoxID(undeliverableId);
    // The changed copy has to be written back through the store, as the setters work on the object
    // found here.
    ASSERT_EQ(m_store->ReplaceDomain(domain.get(), false), 1);
  }
  double AddBox(const std::string& domainName, const std::string& name, unsigned type) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
    EXPECT_TRUE(domain);
    // EXPECT_TRUE only records the failure, so this return keeps the lines below from using a null
    // domain. The domain has to be added before its boxes.
    if (!domain) return 0;
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(type));
    box->SetBox(name);
    box->SetName(name);
    EXPECT_EQ(domain->AddBox(box.get(), false), 1) << name;
    return box->GetID();
  }

  // A message from the sender with the subject (and more header lines),
  // and its envelope for the recipient in the in-box; the message id.
  double Queue(const std::string& to, const std::string& from, const std::string& subject, unsigned state = 0,
               unsigned tries = 0, double created = 0, unsigned type = 0, const std::string& headers = "",
               const std::string& body = "Hello\r\n") {
    // The extra header lines follow the subject directly, so each needs its own CRLF, for example
    // "Precedence: bulk\r\n".
    const double id = StoreMessage(from, "From: <" + from + ">\r\nSubject: " + subject + "\r\n" + headers, body);
    EXPECT_NE(id, 0);
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->NewEnvelope());
    envelope->SetMessageID(id);
    EXPECT_EQ(envelope->SetInternetEmailAddress(to), 1);
    envelope->SetState(state);
    envelope->SetTries(tries);
    envelope->SetType(type);
    // Zero stands for m_now. OLE dates count in days, so a test queues mail that is two days old
    // with m_now - 2.
    envelope->SetCreateDate(created != 0 ? created : m_now);
    EXPECT_EQ(inBox->AddEnvelope(envelope.get()), 1);
    return id;
  }

  // Adds to the list and never clears it, so All can gather many folders in one vector.
  void Collect(CMessageFolder* folder, const std::string& where, std::vector<Placed>& out) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->GetFirstEnvelope());
    if (!envelope) return;
    // GetNextEnvelope moves the same envelope object on to the next record. An empty folder gives
    // no first envelope, which is why the null test comes before the loop.
    do {
      Placed p{where, envelope->GetInternetEmailAddress(), envelope->GetState(), envelope->GetTries(),
               envelope->GetType(), envelope->GetMessageID(), ""};
      // The message is held through the envelope it came from, and the hold ends before that
      // envelope moves on.
      if (StoreHold<CMessage> message(envelope.get(), envelope->GetMessageA()); message) {
        p.subject = message->GetFromInternetHeader("Subject:");
      }
      out.push_back(p);
    } while (folder->GetNextEnvelope(envelope.get()));
  }
  // Every envelope of the queues and of every box.
  std::vector<Placed> All() {
    std::vector<Placed> out;
    {
      // The inner scope releases both queue boxes before the walk over the domains begins.
      StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
      Collect(inBox.get(), "in", out);
      StoreHold<CMessageBox> outBox(m_store.get(), m_store->GetOutBox());
      Collect(outBox.get(), "out", out);
    }
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->GetFirstDomain());
    if (!domain) return out;
    do {
      CMessageBox* first = domain->GetFirstBox();
      // In a do-while loop, continue jumps to the condition, so a domain without boxes still moves
      // on to the next domain.
      if (first == nullptr) continue;
      StoreHold<CMessageBox> box(m_store.get(), first);
      do {
        const std::string address = box->GetInternetEmailAddress();
        Collect(box.get(), address, out);
        // Of a box's subfolders only "Inbox" is read; an envelope filed in another subfolder does
        // not appear in the list.
        StoreHold<CMessageFolder> inbox(m_store.get(), box->FindFolder(std::string("Inbox")));
        if (inbox) Collect(inbox.get(), address + " Inbox", out);
      } while (domain->GetNextBox(box.get()));
    } while (m_store->GetNextDomain(domain.get()));
    return out;
  }
  // Where the envelopes the test picks lie: "joe@home.test Inbox", "out 0".
  template <typename Pick>
  std::vector<std::string> WhereOf(Pick pick) {
    std::vector<std::string> out;
    for (const Placed& p : All()) {
      if (!pick(p)) continue;
      // The state is shown for the queues only: a retry in the in-box reads "in " and its state
      // number, while delivered mail shows just its place.
      const bool isQueue = p.where == "in" || p.where == "out";
      out.push_back(isQueue ? p.where + " " + std::to_string(p.state) : p.where);
    }
    // Sorting makes the result independent of the store's order. Duplicates stay, so two envelopes
    // in one place give two entries.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Where the message's envelopes lie.
  std::vector<std::string> Where(double messageId) {
    return WhereOf([messageId](const Placed& p) { return p.messageId == messageId; });
  }
  // Where the messages with the subject lie (a message and the copies made
  // of it).
  std::vector<std::string> WhereSubject(const std::string& subject) {
    // The subject has to match exactly, so a notice "Failed: Hi" is not counted for "Hi".
    return WhereOf([&subject](const Placed& p) { return p.subject == subject; });
  }
  // The notices to the address: "where|subject".
  std::vector<std::string> NoticesTo(const std::string& address) {
    std::vector<std::string> out;
    for (const Placed& p : All()) {
      if (p.to == address) out.push_back(p.where + "|" + p.subject);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string ExportText(double id) {
    // Binary mode keeps the CRLF line ends as exported. A file that does not open gives an empty
    // string.
    std::ifstream in(Export(id), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Moves the out-box envelope back as the delivery client's requeue does.
  void Requeue(double messageId, const std::string& to) {
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    StoreHold<CMessageBox> outBox(m_store.get(), m_store->GetOutBox());
    CAddress address;
    address.SetInternetEmailAddress(to, 0);
    // The recipient is part of the search because one message can have an envelope for each of
    // several recipients.
    StoreHold<CMessageEnvelope> envelope(m_store.get(), outBox->FindEnvelope(messageId, 0, &address));
    ASSERT_TRUE(envelope) << to;
    envelope->SetState(kEnvelopeStateRetry);
    // The state, the count (2 becomes 3) and the reason are set before the move, so that the
    // envelope handed to MoveEnvelope already carries them.
    envelope->SetTries(envelope->GetTries() + 1);
    envelope->SetRetryReason(0x30400);
    ASSERT_EQ(outBox->MoveEnvelope(envelope.get(), inBox.get()), 1);
  }

  // A fixed noon, so results do not depend on the day of the test run; a test may change it
  // between passes.
  double m_now = OleDate(2024, 3, 6, 12, 0);
};
