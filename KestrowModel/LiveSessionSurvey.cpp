/*
 * Converts session statuses to and from their raw texts, and words a survey's coverage for the
 * user. The two conversions must use the same texts, or a status written by one would not be read
 * back by the other.
 */
#include "KestrowModel/LiveSessionSurvey.h"

#include <fmt/format.h>

namespace kestrow {

std::string_view toString(LiveSessionRecord::Status status) {
    switch (status) {
    case LiveSessionRecord::Status::idle: return "idle";
    case LiveSessionRecord::Status::waiting: return "waiting";
    case LiveSessionRecord::Status::shell: return "shell";
    case LiveSessionRecord::Status::busy: break;
    }
    return "busy";
}

// The match is exact, case included: "Busy" gives none, not a fallback to busy.
template <>
std::optional<LiveSessionRecord::Status> fromString<LiveSessionRecord::Status>(std::string_view text) {
    if (text == "busy") return LiveSessionRecord::Status::busy;
    if (text == "idle") return LiveSessionRecord::Status::idle;
    if (text == "waiting") return LiveSessionRecord::Status::waiting;
    if (text == "shell") return LiveSessionRecord::Status::shell;
    return std::nullopt;
}

std::optional<std::string> LiveSessionSurvey::Coverage::shortfall() const {
    if (const auto* unavailable = std::get_if<Unavailable>(&value)) {
        return unavailable->reason;
    }
    if (const auto* partial = std::get_if<Partial>(&value)) {
        // A partial survey gives a sentence even when no entry is named. With 3 missing of 5 and
        // unread entries a, b and c, the text ends "the entries a and 2 more could not be read".
        const std::string checked = fmt::format("{} of the {} running sessions the agent registers could not be checked",
                                                partial->missing, partial->of);
        const auto& unread = partial->unreadEntries;
        if (unread.empty()) return checked;
        if (unread.size() == 1) return fmt::format("{}: its entry {} could not be read", checked, unread.front());
        return fmt::format("{}: the entries {} and {} more could not be read", checked, unread.front(), unread.size() - 1);
    }
    return std::nullopt;
}

}  // namespace kestrow
