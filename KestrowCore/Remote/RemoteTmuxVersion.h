#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// A machine's tmux release as "tmux -V" prints it ("tmux 3.2a", "tmux next-3.5"), ordered by
// major, then minor, then the patch text.
struct RemoteTmuxVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::string patch{};

    // None for a line that is not "tmux" and one version word.
    static std::optional<RemoteTmuxVersion> fromPrinted(std::string_view line);
    // 3.2a, the oldest release accepted on a machine.
    static RemoteTmuxVersion floor() { return {3, 2, "a"}; }

    auto operator<=>(const RemoteTmuxVersion&) const = default;
    bool operator==(const RemoteTmuxVersion&) const = default;
};

}  // namespace kestrow
