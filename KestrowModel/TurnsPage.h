#pragma once

#include "KestrowModel/ConversationTurns.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrow {

// A stretch of one transcript file's turns read backwards from a place in it, so that a long
// conversation is shown a page at a time and never read whole.
struct TurnsPage {
    // A place in a transcript file: the lines that end at or before `end` are older than it. Only
    // bytes before `end` are read from it, so what is appended to the file never moves it.
    struct Place {
        std::uint64_t end = 0;
        // The line that ends at `end` is too long for one read: it is passed over, not shown.
        bool withinLine = false;

        friend bool operator==(const Place&, const Place&) = default;
    };

    // Newest first; each id is the turn's position among the page's decoded lines, 0 for the newest.
    std::vector<ConversationTurn> turns{};
    // Where the page was read from.
    Place from{};
    // Where the lines older than the page end; none once the page reaches the file's start.
    std::optional<Place> older{};

    friend bool operator==(const TurnsPage&, const TurnsPage&) = default;
};

}  // namespace kestrow
