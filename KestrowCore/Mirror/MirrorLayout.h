#pragma once

#include "KestrowCore/Mirror/MirrorState.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Which remote files the mirrored roots cover, and which folders lie on the way to them.
struct MirrorLayout {
    struct Match {
        MirrorState::Root root;
        MirrorState::Pattern pattern;
    };

    std::vector<MirrorState::Root> roots;

    // The first root and pattern the file path falls under: `depth` components below the
    // pattern's folder, the last matching its name under fnmatch with no flags.
    std::optional<Match> match(const std::string& path) const;
    // The folder is a root or lies on the way down to some pattern's files.
    bool mayContain(const std::string& folder) const;
};

}  // namespace kestrow
