#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionSummary.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// One conversation split over several session rows: the rows of one machine that share a
// conversation id. A session without a conversation id belongs to no thread.
struct SessionThread {
    std::optional<MachineID> machine{};  // none for this computer
    std::string conversationID{};

    // The thread of a summary, none when it has no conversation id.
    static std::optional<SessionThread> of(const SessionSummary& summary);

    // Plain text order for sorting (never for display): Unicode code points of the canonically
    // composed texts, not the locale's order. Stored keys and ids compare the same way anywhere.
    static bool textPrecedes(std::string_view first, std::string_view second);

    friend bool operator==(const SessionThread&, const SessionThread&) = default;
    // By machine text (this computer's is the empty text), then by conversation id, both in
    // textPrecedes order.
    friend bool operator<(const SessionThread& first, const SessionThread& second);
    friend bool operator>(const SessionThread& first, const SessionThread& second) { return second < first; }
    friend bool operator<=(const SessionThread& first, const SessionThread& second) { return !(second < first); }
    friend bool operator>=(const SessionThread& first, const SessionThread& second) { return !(first < second); }
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::SessionThread> {
    std::size_t operator()(const kestrow::SessionThread& thread) const noexcept {
        return kestrow::detail::combineHash(kestrow::detail::hashOfMachine(thread.machine),
                                            std::hash<std::string>{}(thread.conversationID));
    }
};
