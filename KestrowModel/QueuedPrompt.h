#pragma once

#include "KestrowBase/Time.h"

#include <optional>
#include <string>

namespace kestrow {

// A prompt the person typed while the agent was busy, still waiting in the agent's queue.
struct QueuedPrompt {
    int id = 0;  // its position in the queue, from 0
    std::string text{};
    std::optional<Date> queuedAt{};

    friend bool operator==(const QueuedPrompt&, const QueuedPrompt&) = default;
};

}  // namespace kestrow
