#pragma once

#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"

#include <cstddef>
#include <optional>
#include <unordered_map>

namespace kestrow {

// Ends of executions that the process manager reported before the launch that made them was
// recorded; the launch claims its own when it records the session.
struct PendingExits {
    static constexpr std::size_t limit = 32;

    std::unordered_map<ExecutionID, Execution> exits;

    // Keeps the ended execution; past the limit the ones that started earliest go, but never the
    // one just noted: it is the exit a launch under way is about to claim.
    void note(const Execution& execution);
    std::optional<Execution> claim(const ExecutionID& id);

    bool operator==(const PendingExits&) const = default;
};

}  // namespace kestrow
