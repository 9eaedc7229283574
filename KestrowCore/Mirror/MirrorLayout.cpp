#include "KestrowCore/Mirror/MirrorLayout.h"

#include "KestrowCore/Mirror/MirrorPath.h"

#include <fnmatch.h>

#include <algorithm>

namespace kestrow {

static bool beginsWith(const std::vector<std::string>& parts, const std::vector<std::string>& prefix, std::size_t count) {
    return std::equal(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(count), parts.begin());
}

static bool matches(const MirrorState::Pattern& pattern, const std::vector<std::string>& rest) {
    const auto folder = pattern.folderComponents();
    if (pattern.depth < 1) return false;
    if (rest.size() != folder.size() + static_cast<std::size_t>(pattern.depth)) return false;
    if (!beginsWith(rest, folder, folder.size())) return false;
    return fnmatch(pattern.name.c_str(), rest.back().c_str(), 0) == 0;
}

std::optional<MirrorLayout::Match> MirrorLayout::match(const std::string& path) const {
    for (const auto& root : roots) {
        const auto rest = MirrorPath::relative(path, root.path);
        if (!rest || rest->empty()) continue;
        for (const auto& pattern : root.patterns) {
            if (matches(pattern, *rest)) return Match{root, pattern};
        }
    }
    return std::nullopt;
}

bool MirrorLayout::mayContain(const std::string& folder) const {
    for (const auto& root : roots) {
        const auto rest = MirrorPath::relative(folder, root.path);
        if (!rest) continue;
        if (rest->empty()) return true;
        for (const auto& pattern : root.patterns) {
            const auto components = pattern.folderComponents();
            if (pattern.depth < 0) continue;
            if (rest->size() >= components.size() + static_cast<std::size_t>(pattern.depth)) continue;
            const std::size_t shared = std::min(rest->size(), components.size());
            if (std::equal(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(shared), rest->begin())) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace kestrow
