#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ConversationTurns.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// What an overview card shows of a conversation: the person's latest prompt on one line and the
// end of the agent's reply to it, each with the time it was written. Counts are of characters
// as the person sees them (extended grapheme clusters).
struct OverviewExcerpt {
    static constexpr std::size_t promptLimit = 500;
    static constexpr std::size_t replyLimit = 5000;

    std::optional<std::string> prompt{};
    std::optional<Date> promptAt{};
    std::optional<std::string> reply{};
    std::optional<Date> replyAt{};

    // From the newest turns, newest first: the reply only when the newest turn is the agent's
    // (while the agent works on a new prompt the card shows that prompt and no reply).
    static OverviewExcerpt fromTurns(const ConversationTurns& turns);

    bool isEmpty() const { return !prompt && !reply; }
    // The time of the latest thing said.
    std::optional<Date> saidAt() const { return replyAt ? replyAt : promptAt; }

    // The text's words joined by single spaces, at most 500 characters (the last one "…").
    static std::string oneLine(std::string_view text);
    // The end of the text within `limit` characters, cut at line and then word boundaries, a cut
    // line marked by a leading "…"; blank lines left at the top are dropped.
    static std::string tail(std::string_view text, std::size_t limit);

    // Texts compare by canonical equivalence, dates exactly.
    friend bool operator==(const OverviewExcerpt& a, const OverviewExcerpt& b);
};

}  // namespace kestrow
