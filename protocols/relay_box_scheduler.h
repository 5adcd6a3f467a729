// protocols/relay_box_scheduler.h - once per route pass, decides for every
// relay mailbox by its own settings whether a delivery of its queue starts
// now: every N minutes, at N queued envelopes, when an envelope is older
// than N minutes, or when one reaches a priority.
// Contract: runs on the route thread only; the next-connection table is
// that thread's. Starting a delivery for a box already in delivery does
// nothing (the starter's list of boxes in delivery). Nothing throws.
#pragma once
#include <functional>
#include <unordered_map>

class CMessageStore;
class CRelayMessageBox;

class CRelayBoxScheduler {
 public:
  // Starts a delivery thread for the box with its force flag.
  using Starter = std::function<void(double boxId, int force)>;
  // The date and time now as an OLE date.
  using Clock = std::function<double()>;

  // Defaults: the server core's relay-box delivery thread, the local clock.
  CRelayBoxScheduler();
  CRelayBoxScheduler(Starter starter, Clock clock);

  // Walks the boxes of the type in store order.
  void Check(CMessageStore& store, unsigned boxType);
  // One box; true when its delivery was started.
  bool CheckBox(CRelayMessageBox& box);

 private:
  bool QueueCallsForDelivery(CRelayMessageBox& box, double now);

  Starter m_starter;
  Clock m_clock;
  std::unordered_map<double, double> m_nextConnection;  // box id -> OLE date
};

// The route pass's call: the process's one scheduler over the store.
void CheckRelayBoxConnections(CMessageStore* store, unsigned boxType);
