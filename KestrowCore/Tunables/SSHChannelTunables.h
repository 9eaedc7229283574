#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <cstddef>

namespace kestrow {

// Sizes and times of a long-lived ssh channel.
struct SSHChannelTunables {
    // Bytes read at once from either of ssh's pipes.
    static constexpr std::size_t readBuffer = 65536;
    // The end of ssh's standard error kept for the last line.
    static constexpr std::size_t errorTail = 16384;
    // Output before the start mark kept while looking for it; beyond it only the mark's length.
    static constexpr std::size_t preambleLimit = 1024 * 1024;
    // Output waiting for a consumer before ssh's pipe is read no more.
    static constexpr std::size_t outputBuffer = 1024 * 1024;
    // How often the child is looked at besides its exit watch.
    static constexpr Duration reapPoll = std::chrono::milliseconds(500);
    // How long pipes that a descendant holds open may keep an exited channel from finishing.
    static constexpr Duration pipeGrace = std::chrono::milliseconds(500);
    // From SIGTERM to SIGKILL when the owner closes.
    static constexpr Duration killGrace = std::chrono::seconds(2);
};

}  // namespace kestrow
