// core/views_notify.h - status codes for the server's views (session
// begins and ends, listener opened, disk pause), posted to the main window
// as HV_UPDATE_SERVER_VIEWS with the code in wParam and its argument in
// lParam. Posting never blocks and is dropped while the server stops.
#pragma once
#include <cstdint>

// Session and listener codes, with the activity kinds they carry.
inline constexpr uint32_t kViewsActivityBegins = 200;
inline constexpr uint32_t kViewsActivityEnds = 201;
inline constexpr int kActivitySmtpSession = 3;
inline constexpr int kActivityPop3Session = 4;
inline constexpr int kActivityPluginSession = 8;

void NotifyViews(uint32_t code, intptr_t argument);

// Replaces the main window as the receiver (tests); null restores it.
using ViewsPoster = void (*)(uint32_t code, intptr_t argument);
void SetViewsPoster(ViewsPoster poster);
