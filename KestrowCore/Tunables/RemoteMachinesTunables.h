#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <cstdint>

namespace kestrow::RemoteMachinesTunables {

using namespace std::chrono_literals;

// How long a machine's connection waits for its master to answer a probe.
inline constexpr Duration probeDeadline = 5s;
// The connect script: its deadline and the most output read from it.
inline constexpr Duration connectDeadline = 30s;
inline constexpr std::int64_t connectOutputLimit = 8 << 20;
// The tool probe, and each version question it asks on the machine (whole seconds).
inline constexpr Duration toolProbeDeadline = 45s;
inline constexpr std::int64_t toolProbeOutputLimit = 1 << 20;
inline constexpr int versionDeadlineSeconds = 15;
// The questions about one folder and one agent program on a connected machine.
inline constexpr Duration folderDeadline = 10s;
inline constexpr Duration executableCheckDeadline = 30s;
inline constexpr std::int64_t questionOutputLimit = 64 << 10;
// Vetting: asking whether a master is up, starting one, and waiting for the person to sign in.
inline constexpr Duration checkDeadline = 5s;
inline constexpr Duration masterDeadline = 30s;
inline constexpr Duration signInWait = 900s;
inline constexpr Duration signInPoll = 500ms;

}  // namespace kestrow::RemoteMachinesTunables
