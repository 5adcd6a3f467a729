// Tests of the relay mailbox scheduler: when each setting starts a
// delivery, on a store of its own with a hand-moved clock.
#include "protocols/relay_box_scheduler.h"

#include <gtest/gtest.h>

#include "protocols/delivery_test_env.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_domain.h"

namespace {

constexpr double kMinute = 1.0 / (24 * 60);
constexpr double kStart = 46000.5;  // an OLE date

class RelaySchedulerTest : public DeliveryTestEnv {
 protected:
  void SetUp() override {
    DeliveryTestEnv::SetUp();
    if (HasFatalFailure()) return;
    m_domain = StoreHold<CMessageDomain>(m_store.get(), m_store->NewDomain());
    m_domain->SetName("relay.test");
    ASSERT_EQ(m_store->AddDomain(m_domain.get()), 1);
  }
  void TearDown() override {
    m_domain.Reset();
    DeliveryTestEnv::TearDown();
  }
  // A relay box added to the domain.
  StoreHold<CRelayMessageBox> AddRelayBox(const std::string& name) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeRelay));
    box->SetBox(name);
    EXPECT_EQ(m_domain->AddBox(box.get(), false), 1);
    EXPECT_NE(dynamic_cast<CRelayMessageBox*>(box.get()), nullptr);
    return StoreHold<CRelayMessageBox>(m_store.get(), static_cast<CRelayMessageBox*>(box.Release()));
  }
  void AddEnvelope(CRelayMessageBox* box, int priority, double created) {
    StoreHold<CMessageEnvelope> envelope(m_store.get(), box->NewEnvelope());
    envelope->SetMessageID(1);
    EXPECT_EQ(envelope->SetInternetEmailAddress("someone@far.test"), 1);
    envelope->SetPriority(priority);
    envelope->SetCreateDate(created);
    ASSERT_EQ(box->AddEnvelope(envelope.get()), 1);
  }
  CRelayBoxScheduler Scheduler() {
    return CRelayBoxScheduler([this](double id, int force) { m_started.push_back({id, force}); },
                              [this] { return m_now; });
  }

  StoreHold<CMessageDomain> m_domain;
  double m_now = kStart;
  std::vector<std::pair<double, int>> m_started;
};

TEST_F(RelaySchedulerTest, EveryMinuteConnectsOneIntervalAfterFirstSeen) {
  StoreHold<CRelayMessageBox> box = AddRelayBox("every");
  box->SetEveryMinuteStatus(1);
  box->SetEveryMinuteValue(10);
  box->SetForceConnectionStatus(1);
  ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
  const double id = box->GetID();
  box.Reset();
  CRelayBoxScheduler scheduler = Scheduler();
  const struct {
    double minutes;
    size_t wantStarted;
  } steps[] = {{0, 0}, {9, 0}, {10, 1}, {15, 1}, {20, 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.minutes);
    m_now = kStart + step.minutes * kMinute;
    scheduler.Check(*m_store, kBoxTypeRelay);
    EXPECT_EQ(m_started.size(), step.wantStarted);
  }
  ASSERT_FALSE(m_started.empty());
  EXPECT_EQ(m_started[0], std::make_pair(id, 1));
}

struct QueueCase {
  const char* name;
  int outbound;  // 0: switch off
  int oldest;
  int priority;
  bool peerIp;
  std::vector<std::pair<int, double>> envelopes;  // priority, age in minutes
  bool wantStarted;
};

TEST_F(RelaySchedulerTest, QueueSettingsDecideTheConnection) {
  const QueueCase cases[] = {
      {"two of three envelopes", 3, 0, 0, false, {{0, 1}, {0, 1}}, false},
      {"three of three envelopes", 3, 0, 0, false, {{0, 1}, {0, 1}, {0, 1}}, true},
      {"priority reached by one", 0, 0, 5, false, {{0, 1}, {6, 1}}, true},
      {"priority not reached", 0, 0, 5, false, {{4, 1}, {4, 1}, {4, 1}}, false},
      {"older than the limit", 0, 30, 0, false, {{0, 31}}, true},
      {"exactly at the limit", 0, 30, 0, false, {{0, 30}}, false},
      {"peer fetches its own mail", 1, 0, 0, true, {{0, 1}}, false},
      {"no switch on", 0, 0, 0, false, {{9, 100}}, false},
  };
  int n = 0;
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHold<CRelayMessageBox> box = AddRelayBox("q" + std::to_string(n++));
    box->SetOutboundStatus(c.outbound != 0);
    box->SetOutboundValue(c.outbound);
    box->SetOldestMsgStatus(c.oldest != 0);
    box->SetOldestMsgValue(c.oldest);
    box->SetPriorityStatus(c.priority != 0);
    box->SetPriorityValue(c.priority);
    box->SetPeerIPStatus(c.peerIp);
    for (const auto& [priority, age] : c.envelopes) AddEnvelope(box.get(), priority, kStart - age * kMinute);
    m_started.clear();
    CRelayBoxScheduler scheduler = Scheduler();
    EXPECT_EQ(scheduler.CheckBox(*box), c.wantStarted);
    EXPECT_EQ(m_started.size(), c.wantStarted ? 1u : 0u);
  }
}

}  // namespace
