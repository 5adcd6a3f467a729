// Tests of the composer over a real store: notices land in the in-box with
// one envelope per recipient, the envelope forms read the received message,
// and the pick-up folder fills the in-box.
#include "processing/store_composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/server_addresses.h"
#include "processing/composer_test_store.h"
#include "processing/message_pickup.h"
#include "processing/message_text_reader.h"
#include "processing/system_messages.h"
#include "core/list_test_env.h"
#include "store/address.h"
#include "store/message.h"
#include "store/data_source.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Runs the store composer against a real message store, made afresh under the test folder for each
// test. The fixture opens the store and offers two readers: InBox copies the in-box's envelopes
// into plain entries, and HeaderOf fetches a message's header by its id. Most checks send notices,
// forwards or pick-up files through the composer and compare these copies with what the store
// should hold. One test plays the restart after a kill, and the last builds list rows straight
// from an envelope.
struct InBoxEntry {
  std::string address;
  double messageId;
  unsigned type;
};

class StoreComposerTest : public ListTestEnv {
 protected:
  // The base goes first, as the store's path is built from its folder. The object is opened on
  // that path before the new store is created there; a failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    ListTestEnv::SetUp();
    SetPrimaryDomain("home.test");
    m_path = m_folder.Path("store") + "/";
    m_store.reset(vqGetMessageStore(m_path.c_str()));
    ASSERT_TRUE(m_store);
    ASSERT_EQ(m_store->CreateNewMessageStore(m_path), 1);
    m_sender.SetInternetEmailAddress("daemon@home.test", 1);
  }
  // Undoes SetUp in reverse: the store is let go before the base, whose folder holds its files, is
  // torn down.
  void TearDown() override {
    m_store.reset();
    ResetPrimaryDomainCache();
    ListTestEnv::TearDown();
  }

  std::vector<InBoxEntry> InBox() {
    std::vector<InBoxEntry> out;
    StoreHold<CMessageBox> inbox(m_store.get(), m_store->GetInBox());
    // EXPECT and a plain return, since a fatal ASSERT needs a function that returns void.
    EXPECT_TRUE(inbox);
    if (!inbox) return out;
    StoreHold<CMessageEnvelope> envelope(m_store.get(), inbox->GetFirstEnvelope());
    if (!envelope) return out;
    // The hold already contains the first envelope, so it is copied before the step;
    // GetNextEnvelope moves the same object on, and its false ends the loop. The entries keep the
    // in-box's walking order, which the tests compare by index.
    do {
      out.push_back({envelope->GetInternetEmailAddress(), envelope->GetMessageID(), envelope->GetType()});
    } while (inbox->GetNextEnvelope(envelope.get()));
    return out;
  }
  std::string HeaderOf(double id) {
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    EXPECT_NE(message, nullptr);
    if (message == nullptr) return "";
    const std::string header = message->Header().GetEnvelope();
    return header;
  }
  std::string m_path;
  StoreRootHold m_store;
  CAddress m_sender;
};

TEST_F(StoreComposerTest, NoticeLandsInTheInBoxOncePerRecipient) {
  CAddressArray recipients;
  for (const char* a : {"a@home.test", "b@home.test", "c@far.test"}) recipients.AddInternetEmailAddress(a);
  CStoreComposer composer(*m_store);
  // The first template line becomes the subject, as the header check below expects.
  CMessageTextReader reader{std::string("Hello\r\nText\r\n")};
  ASSERT_EQ(SendTemplateMessage(composer, m_sender, recipients, reader, nullptr, nullptr, nullptr, true,
                                kEnvelopeTypeServerNotice),
            1);
  const std::vector<InBoxEntry> entries = InBox();
  ASSERT_EQ(entries.size(), 3u);
  // The in-box walks by domain, then box.
  const char* const walked[] = {"c@far.test", "a@home.test", "b@home.test"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].address, walked[i]);
    EXPECT_EQ(entries[i].messageId, entries[0].messageId);
    EXPECT_EQ(entries[i].type, unsigned(kEnvelopeTypeServerNotice));
  }
  const std::string header = HeaderOf(entries[0].messageId);
  // The leading CR LF ties the match to the start of a header line.
  EXPECT_NE(header.find("\r\nSubject: Hello\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("\r\nAuto-Submitted: auto-replied\r\n"), std::string::npos) << header;
}

TEST_F(StoreComposerTest, EnvelopeFormsReadTheReceivedMessage) {
  CStoreComposer composer(*m_store);
  // An auto-generated report to joe is the received message.
  ASSERT_EQ(SendTextMessage(composer, "joe@home.test", "bounce@far.test", "Report", "text", 0), 1);
  StoreHold<CMessageBox> inbox(m_store.get(), m_store->GetInBox());
  ASSERT_TRUE(inbox);
  StoreHold<CMessageEnvelope> received(m_store.get(), inbox->GetFirstEnvelope());
  ASSERT_TRUE(received);

  CAddressArray to;
  to.AddInternetEmailAddress("joe@home.test");
  CMessageTextReader skipped{std::string("Re: $SUBJECT$\r\n")};
  // The result is 1 although nothing is queued: skipAutoReplies is true and the received message
  // is an automatic one, so the in-box keeps its single envelope.
  ASSERT_EQ(SendTemplateMessage(m_store.get(), m_sender, to, skipped, nullptr, received.get(), nullptr, true, 1), 1);
  EXPECT_EQ(InBox().size(), 1u) << "an automatic message gets no automatic answer";

  CMessageTextReader answered{std::string("Re: $SUBJECT$\r\n")};
  ASSERT_EQ(SendTemplateMessage(m_store.get(), m_sender, to, answered, nullptr, received.get(), nullptr, false, 1),
            1);
  std::vector<InBoxEntry> entries = InBox();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(HeaderOf(entries[1].messageId).find("\r\nSubject: Re: Report\r\n"), std::string::npos);

  // The return goes to the received message's sender, about its envelope.
  m_folder.WriteFile("ret.tpl", "Returned\r\nFor $ENVELOPE_TO$\r\n");
  ASSERT_EQ(ForwardAsAttachmentFromFile(m_folder.Path("ret.tpl"), m_store.get(), nullptr, nullptr, *received.get()), 1);
  entries = InBox();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].address, "bounce@far.test") << "far.test walks before home.test";
  EXPECT_EQ(TemplateEnvelopeOf(*received.get()).address, "joe@home.test");
}

TEST_F(StoreComposerTest, PickupFillsTheInBox) {
  const FarPickupClock clock;
  std::filesystem::create_directories(m_folder.Path("pickup"));
  m_folder.WriteFile("pickup/a.EML", "From: jane@far.test\r\nSubject: Hi\r\n\r\nHello\r\n");
  m_folder.WriteFile("pickup/a.env", "joe@home.test\r\nann@home.test\r\n");
  ASSERT_EQ(ImportMessageFiles(m_store.get(), m_folder.Path("pickup"), nullptr), 0);
  const std::vector<InBoxEntry> entries = InBox();
  ASSERT_EQ(entries.size(), 2u);
  // ann comes first although the envelope file names joe first: the in-box walks by box within the
  // domain.
  EXPECT_EQ(entries[0].address, "ann@home.test");
  EXPECT_EQ(entries[1].address, "joe@home.test");
  // An exact match shows that the pick-up adds no header line of its own; the text after the blank
  // line is not part of the header.
  EXPECT_EQ(HeaderOf(entries[0].messageId), "From: jane@far.test\r\nSubject: Hi\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path("pickup")));
}

// A kill after the message's row and its first envelope: the next pass
// queues the recipients of the kept envelope file that have none, each
// once, and then removes the work files.
TEST_F(StoreComposerTest, PickupCompletesAMessageAKillLeftHalfQueued) {
  const FarPickupClock clock;
  std::filesystem::create_directories(m_folder.Path("pickup"));
  const std::string text = "From: jane@far.test\r\nSubject: Half\r\n\r\nHello\r\n";
  CStoreComposer composer(*m_store);
  ComposerMessagePtr message = NewComposerMessage(composer);
  ASSERT_TRUE(message);
  CMemDataSource source(text);
  ASSERT_EQ(message->ImportRFC822(source), 1);
  message->Close();
  // From here the state after the kill is built by hand: the message row is added, then an
  // envelope for joe alone, though the envelope file below lists three recipients.
  ASSERT_EQ(composer.AddMessage(*message), 1);
  const double id = message->GetMessageID();
  CAddress joe;
  ASSERT_EQ(joe.SetInternetEmailAddress("joe@home.test", 1), 1);
  ASSERT_EQ(composer.OpenQueue(nullptr)->Add(joe, id, 0, std::string()), 1);
  message.reset();
  // The work file's name carries the message id, which ties it to the row already stored. The id
  // is a double, so it is cast first: 12 gives a.eml.12.claimed, where to_string of the double
  // would give 12.000000.
  const std::string work = "pickup/a.eml." + std::to_string(static_cast<long long>(id)) + ".claimed";
  m_folder.WriteFile(work, text);
  m_folder.WriteFile(work + "-env", "ann@home.test\r\njoe@home.test\r\nbob@home.test\r\n");
  // The first pass adds ann and bob; the second finds an empty folder and has to leave the three
  // envelopes as they are.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(ImportMessageFiles(m_store.get(), m_folder.Path("pickup"), nullptr), 0);
    std::vector<std::string> queued;
    ASSERT_TRUE(composer.FindQueuedAddresses(id, queued));
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"ann@home.test", "bob@home.test", "joe@home.test"}));
    EXPECT_EQ(InBox().size(), 3u) << "no other message is stored";
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path("pickup")));
  }
  std::vector<std::string> none;
  EXPECT_FALSE(composer.FindQueuedAddresses(id + 1000, none)) << "a message the store does not hold";
}

TEST_F(StoreComposerTest, MessageListRowsFromEnvelopesWithAndWithoutTheirMessage) {
  CStoreComposer composer(*m_store);
  ASSERT_EQ(SendTextMessage(composer, "joe@home.test", "jane@far.test", "Row", "text", 0), 1);
  StoreHold<CMessageBox> inbox(m_store.get(), m_store->GetInBox());
  ASSERT_TRUE(inbox);
  StoreHold<CMessageEnvelope> envelope(m_store.get(), inbox->GetFirstEnvelope());
  ASSERT_TRUE(envelope);
  // Set on the object in memory, which is what the list row reads.
  envelope->SetPriority(3);
  StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(envelope->GetMessageID()));
  ASSERT_NE(message, nullptr);

  const CMessageListItem full(*envelope.get(), message.get());
  EXPECT_EQ(full.recipient.GetInternetEmailAddress(), "joe@home.test");
  EXPECT_EQ(full.sender.GetInternetEmailAddress(), "jane@far.test");
  EXPECT_EQ(full.priority, 3);
  EXPECT_EQ(full.state, envelope->GetState());
  EXPECT_EQ(full.created, envelope->GetCreateDate());
  EXPECT_GT(full.length, 0);
  EXPECT_EQ(full.messageId, message->GetMessageID());

  // Without the message, recipient, state, date and id still come from the envelope, while the
  // sender is empty and the length 0. Priority is 0 too, although the envelope carries 3: the row
  // shows it only when a message is given.
  const CMessageListItem bare(*envelope.get(), nullptr);
  EXPECT_EQ(bare.recipient.GetInternetEmailAddress(), "joe@home.test");
  EXPECT_EQ(bare.sender.GetInternetEmailAddress(), "");
  EXPECT_EQ(bare.state, envelope->GetState()) << "the envelope is found again by its state";
  EXPECT_EQ(bare.priority, 0);
  EXPECT_EQ(bare.length, 0);
  EXPECT_EQ(bare.created, envelope->GetCreateDate());
  EXPECT_EQ(bare.messageId, envelope->GetMessageID());
}

}  // namespace
