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
// The folder question and the check of one agent program the person named.
inline constexpr Duration folderDeadline = 10s;
inline constexpr std::int64_t folderOutputLimit = 64 << 10;
inline constexpr Duration executableCheckDeadline = 20s;
inline constexpr std::int64_t executableCheckOutputLimit = 64 << 10;

}  // namespace kestrow::RemoteMachinesTunables
