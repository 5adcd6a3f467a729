// protocols/relay_box_scheduler.cpp - when relay mailboxes connect.
#include "protocols/relay_box_scheduler.h"

#include <cmath>
#include <thread>

#include "core/delivery_scheduler.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/ole_date.h"
#include "platform/thread.h"
#include "store/box_kinds.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

constexpr double kMinutesPerDay = 24.0 * 60.0;
constexpr unsigned kQueuedState = 0;

}  // namespace

CRelayBoxScheduler::CRelayBoxScheduler()
    : CRelayBoxScheduler([](double boxId, int force) { StartRelayBoxDeliveryThread(boxId, force); },
                         [] { return platform::OleDateNow(); }) {}

CRelayBoxScheduler::CRelayBoxScheduler(Starter starter, Clock clock)
    : m_starter(std::move(starter)), m_clock(std::move(clock)) {}

void CRelayBoxScheduler::Check(CMessageStore& store, unsigned boxType) {
  StoreHold<CMessageBox> box(&store, store.GetFirstBox(boxType));
  if (!box) return;
  do {
    if (GetServerState() != 0) return;
    if (auto* relay = dynamic_cast<CRelayMessageBox*>(box.get())) CheckBox(*relay);
  } while (store.GetNextBox(boxType, box.get()));
}

bool CRelayBoxScheduler::CheckBox(CRelayMessageBox& box) {
  if (box.GetPeerIPStatus()) return false;  // the remote site fetches its mail itself
  const double now = m_clock();
  const double boxId = box.GetID();
  if (box.GetEveryMinuteStatus()) {
    const double interval = box.GetEveryMinuteValue() / kMinutesPerDay;
    auto entry = m_nextConnection.find(boxId);
    if (entry == m_nextConnection.end()) entry = m_nextConnection.emplace(boxId, now + interval).first;
    if (now >= entry->second) {
      m_starter(boxId, box.GetForceConnectionStatus());
      entry->second = now + interval;
      return true;
    }
  }
  if (!QueueCallsForDelivery(box, now)) return false;
  m_starter(boxId, box.GetForceConnectionStatus());
  return true;
}

bool CRelayBoxScheduler::QueueCallsForDelivery(CRelayMessageBox& box, double now) {
  const bool byPriority = box.GetPriorityStatus() != 0;
  const bool byCount = box.GetOutboundStatus() != 0;
  const bool byAge = box.GetOldestMsgStatus() != 0;
  if (!byPriority && !byCount && !byAge) return false;
  StoreHold<CMessageEnvelope> envelope(&box, box.GetFirstEnvelope(kQueuedState));
  if (!envelope) return false;
  int count = 0;
  do {
    platform::YieldProcessor();
    ++count;
    if (byPriority && envelope->GetPriority() >= box.GetPriorityValue()) return true;
    if (byCount && count >= box.GetOutboundValue()) return true;
    const double ageMinutes = std::floor((now - envelope->GetCreateDate()) * kMinutesPerDay + 1e-6);
    if (byAge && ageMinutes > box.GetOldestMsgValue()) return true;
  } while (box.GetNextEnvelope(kQueuedState, envelope.get()));
  return false;
}

void CheckRelayBoxConnections(CMessageStore* store, unsigned boxType) {
  // The route thread is the only caller, so the table needs no lock.
  static CRelayBoxScheduler scheduler;
  if (store == nullptr) return;
  try {
    scheduler.Check(*store, boxType);
  } catch (...) {
    LogWrite(kLogError, "The relay mailbox check ended on an internal error");
  }
}
