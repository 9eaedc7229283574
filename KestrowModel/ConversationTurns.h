#pragma once

#include "KestrowBase/Time.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One exchange of a conversation, as the preview and the overview cards show it.
struct ConversationTurn {
    enum class Role { user, assistant };

    int id = 0;  // position among the decoded lines of its file, 0 for the newest
    Role role = Role::user;
    std::string text{};  // trimmed, at most 20,000 characters and "…"
    std::optional<Date> timestamp{};
    int segment = 0;  // position of its transcript file among its conversation's files

    friend bool operator==(const ConversationTurn&, const ConversationTurn&) = default;
};

// The newest turns of a transcript, newest first.
struct ConversationTurns {
    std::vector<ConversationTurn> turns{};
    // Every turn of the file is in the list: the scan reached its first byte under the limit.
    bool isComplete = false;

    // A transcript with nothing to show (no file, or an empty one): nothing is left out of it.
    static ConversationTurns none() { return ConversationTurns{{}, true}; }

    friend bool operator==(const ConversationTurns&, const ConversationTurns&) = default;
};

}  // namespace kestrow
