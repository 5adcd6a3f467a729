// store/store_changed_test_util.h - whether a pulse of the store-changed
// event wakes a process waiting on it (the store's tests and the program's
// wiring test).
#pragma once
#include <functional>

#include "platform/process.h"
#include "platform/sync.h"

// Starts a child that waits on "_HV_MSGSTORE_DIRTY_", then pulses until the
// child ends (it may not be waiting yet when it says it is ready). true when
// the child woke within its bound.
inline bool PulseWakesAWaiterInAnotherProcess(const std::function<void()>& pulse) {
  platform::ChildProcess child;
  const bool started = child.Start([](platform::ChildChannel& channel) {
    platform::NamedEvent event;
    if (!event.Open("_HV_MSGSTORE_DIRTY_", false)) return 2;
    channel.Ready();
    return event.Wait(20000) ? 0 : 1;
  });
  if (!started || !child.WaitReady(20000)) return false;
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    pulse();
    ended = child.Wait(50, &status);
  }
  return ended && status == 0;
}
