#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrow {

// Where a pane of tmux shows its history: `linesBack` lines above its live screen (0 when it
// shows the live screen), of `lines` lines of history tmux keeps.
struct HistoryPlace {
    std::size_t linesBack = 0;
    std::size_t lines = 0;

    bool operator==(const HistoryPlace&) const = default;

    // The format whose answer `fromAnswer` reads.
    static constexpr std::string_view format = "#{scroll_position} #{history_size}";
    // tmux's answer to `format`: the scroll position is empty out of copy mode. None for
    // anything else.
    static std::optional<HistoryPlace> fromAnswer(std::string_view answer);
};

}  // namespace kestrow
