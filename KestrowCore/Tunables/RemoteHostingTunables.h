#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <cstdint>

// The time and output limits of the hosting scripts on a machine.
namespace kestrow::RemoteHostingTunables {

using namespace std::chrono_literals;

inline constexpr Duration launchDeadline = 30s;
inline constexpr std::int64_t launchOutputLimit = 65536;
// Stop, clear, sweep and launch-folder removal.
inline constexpr Duration tidyDeadline = 15s;
inline constexpr std::int64_t tidyOutputLimit = 4096;
inline constexpr Duration paneListingDeadline = 10s;
inline constexpr std::int64_t paneListingOutputLimit = 4 << 20;
inline constexpr Duration processStartDeadline = 10s;
// The alive and foreground questions.
inline constexpr Duration questionDeadline = 5s;
inline constexpr std::int64_t shortOutputLimit = 4096;
inline constexpr Duration preparationDeadline = 30s;
inline constexpr std::int64_t preparationOutputLimit = 65536;
// The removal script's report, stop and delete steps.
inline constexpr Duration removalReportDeadline = 10s;
inline constexpr Duration removalStopDeadline = 33s;
inline constexpr Duration removalDeleteDeadline = 20s;
inline constexpr std::int64_t removalOutputLimit = 65536;
// The stopper's wait before each escalation, and the removal's wait per step, in seconds.
inline constexpr int stopGraceSeconds = 5;
inline constexpr int removalWaitSeconds = 5;
// How long a removal waits for launches in flight, polling.
inline constexpr Duration launchesSettleWait = 35s;
inline constexpr Duration launchesSettlePoll = 50ms;
// After a direct session's connection ended: how long a program still alive there is asked
// about again, and how often, before it counts as cut off with the connection.
inline constexpr Duration endedAskingWait = 3s;
inline constexpr Duration endedAskingPause = 250ms;

}  // namespace kestrow::RemoteHostingTunables
