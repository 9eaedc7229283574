#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Git/GitWorktreeLocation.h"
#include "KestrowModel/GitObservation.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kestrow {

// One answer of git's status in porcelain format version 2 with NUL-terminated records and the
// branch headers: the commit and branch HEAD names, the upstream with its counts, and the four
// counts of changed entries. Only counts are kept, never paths.
struct GitPorcelain {
    // "branch.oid"; none for "(initial)" or without the header.
    std::optional<std::string> commit{};
    // "branch.head"; none for "(detached)" or without the header.
    std::optional<std::string> branch{};
    // Only when a "branch.upstream" header was read; "branch.ab" gives its counts.
    std::optional<GitUpstream> upstream{};
    GitChangeCounts counts{};

    // Reads the raw answer. Malformed records are skipped; `isTruncated` (the runner cut the
    // output at its limit) drops a last record that does not end in NUL and marks the counts
    // incomplete. Never fails.
    static GitPorcelain parse(const Bytes& output, bool isTruncated);

    // Whether this answer was taken under the given head: same branch (no branch when detached)
    // and the same commit (both absent counts as the same; an unborn head wants no commit).
    bool agrees(const GitHeadAnswer& answer) const;

    bool operator==(const GitPorcelain&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::GitPorcelain> {
    std::size_t operator()(const kestrow::GitPorcelain& porcelain) const noexcept;
};
