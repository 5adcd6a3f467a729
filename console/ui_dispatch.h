// console/ui_dispatch.h - work handed to the console's user-interface
// thread from any other thread: the call is queued and the main window is
// told (registered message "HV_CONSOLE_CALL"); the frame runs the queue on
// its thread.
// Contract: PostToUiThread may be called from any thread and never blocks;
// RunPendingUiCalls runs on the user-interface thread only. A call that
// throws is logged and the next one runs. Calls queued while no console
// runs stay queued until one runs them (at most kMaxPendingUiCalls; more
// are dropped and logged).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace console {

inline constexpr size_t kMaxPendingUiCalls = 10000;

// The registered message the main window receives for queued calls.
uint32_t UiCallMessage();
// false when the call was dropped (queue full).
bool PostToUiThread(std::function<void()> call);
// Runs every queued call; the number run.
size_t RunPendingUiCalls();

}  // namespace console
