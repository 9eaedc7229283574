#pragma once

#include <string>
#include <vector>

namespace kestrow {

// What a machine's tmux can do for sessions held there: it holds them (with what an older
// release lacks), it is too old, it cannot be used (and why), or there is none.
struct RemoteTmuxSupport {
    enum class Kind { holds, tooOld, unusable, missing };
    // In order: hyperlinks, theme queries, the dead-pane line.
    enum class Loss { links, themeQueries, deadPaneLine };

    Kind kind = Kind::missing;
    std::string version{};
    // For holds.
    std::string path{};
    std::vector<Loss> losses{};
    // For unusable.
    std::string reason{};

    static RemoteTmuxSupport holds(std::string version, std::string path, std::vector<Loss> losses) {
        return {Kind::holds, std::move(version), std::move(path), std::move(losses), {}};
    }
    static RemoteTmuxSupport tooOld(std::string version) { return {Kind::tooOld, std::move(version), {}, {}, {}}; }
    static RemoteTmuxSupport unusable(std::string version, std::string reason) {
        return {Kind::unusable, std::move(version), {}, {}, std::move(reason)};
    }
    static RemoteTmuxSupport missing() { return {}; }

    bool operator==(const RemoteTmuxSupport&) const = default;
};

}  // namespace kestrow
