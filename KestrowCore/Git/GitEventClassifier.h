#pragma once

#include "KestrowModel/GitObservation.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kestrow {

// What a changed path of a followed worktree asks for: read the head again, run status again,
// rebuild the watch, or (when there is an upstream) run status because an upstream reference
// moved. Built once per batch of changes from the worktree's path keys and upstream.
struct GitEventClassifier {
    // An option set in one byte.
    struct Targets {
        std::uint8_t rawValue = 0;

        static const Targets head;      // HEAD or a reference may have moved
        static const Targets changes;   // the index or a working-tree file changed
        static const Targets watch;     // the root's ignore rules changed: rebuild the watch
        static const Targets upstream;  // an upstream reference, or the packed references, changed

        constexpr bool contains(Targets other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr bool isEmpty() const { return rawValue == 0; }
        constexpr Targets operator|(Targets other) const {
            return Targets{static_cast<std::uint8_t>(rawValue | other.rawValue)};
        }
        constexpr Targets& operator|=(Targets other) { return *this = *this | other; }
        constexpr bool operator==(const Targets&) const = default;
    };

    std::string root{};
    std::string gitDirectory{};
    std::string commonGitDirectory{};
    std::set<std::string> upstreamReferences{};

    // The targets of one changed path (its path key); exact, case-sensitive comparisons.
    Targets classify(const std::string& path) const;

    // "refs/remotes/<name>" and "refs/heads/<name>" for an upstream; nothing without one.
    static std::set<std::string> upstreamReferencesFor(const std::optional<GitUpstream>& upstream);
};

inline constexpr GitEventClassifier::Targets GitEventClassifier::Targets::head{1};
inline constexpr GitEventClassifier::Targets GitEventClassifier::Targets::changes{2};
inline constexpr GitEventClassifier::Targets GitEventClassifier::Targets::watch{4};
inline constexpr GitEventClassifier::Targets GitEventClassifier::Targets::upstream{8};

}  // namespace kestrow
