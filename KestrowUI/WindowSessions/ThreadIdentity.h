#pragma once

#include "KestrowBase/Hash.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionSummary.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// One conversation thread: the conversation id of a session on this computer or on a machine.
// The sessions of one conversation share it, whatever their keys.
struct ThreadIdentity {
    std::optional<MachineID> machine{};
    std::string conversationID;

    // The thread of a summary; none for a summary without a conversation id.
    static std::optional<ThreadIdentity> of(const SessionSummary& summary) {
        if (!summary.conversationID) {
            return std::nullopt;
        }
        return ThreadIdentity{summary.machine(), *summary.conversationID};
    }

    bool operator==(const ThreadIdentity&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ThreadIdentity> {
    std::size_t operator()(const kestrow::ThreadIdentity& thread) const noexcept {
        return kestrow::detail::combineHash(kestrow::detail::hashOfMachine(thread.machine),
                                            std::hash<std::string>{}(thread.conversationID));
    }
};
