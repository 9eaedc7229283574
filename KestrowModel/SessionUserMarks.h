#pragma once

#include "KestrowModel/SessionSummary.h"

#include <optional>
#include <string>

namespace kestrow {

// What the person gave a session under its own key: its name and its pin. The store keeps them
// apart from what the agent saved, so a session whose agent never wrote a conversation has them
// too, and its tab shows them.
struct SessionUserMarks {
    std::optional<std::string> userName{};
    bool isPinned = false;

    // The summary titled with the given name and pinned as marked. Without a name, a summary that
    // showed a given one goes back to `automaticName`; any other keeps its own.
    SessionSummary appliedTo(SessionSummary summary, const std::string& automaticName) const {
        summary.isPinned = isPinned;
        if (userName) {
            summary.displayName = *userName;
            summary.displayNameSource = SessionSummary::DisplayNameSource::userName;
        } else if (summary.displayNameSource == SessionSummary::DisplayNameSource::userName) {
            summary.displayName = automaticName;
            summary.displayNameSource = SessionSummary::DisplayNameSource::fallback;
        }
        return summary;
    }

    friend bool operator==(const SessionUserMarks&, const SessionUserMarks&) = default;
};

}  // namespace kestrow
