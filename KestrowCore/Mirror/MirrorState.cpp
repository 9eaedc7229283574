#include "KestrowCore/Mirror/MirrorState.h"

#include "KestrowCore/Mirror/MirrorPath.h"

#include <cmath>

namespace kestrow {

std::vector<std::string> MirrorState::Pattern::folderComponents() const {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        std::string piece = folder.substr(start, slash - start);
        if (!piece.empty() && piece != ".") parts.push_back(std::move(piece));
        start = slash + 1;
    }
    return parts;
}

bool MirrorState::Entry::isCaughtUp() const {
    if (kind == "small") return small.has_value();
    if (!listed || !copy) return false;
    if (copy->remoteInode != listed->inode || copy->bytes != listed->size) return false;
    if (kind == "appendOnly") return true;
    const double copyTime = copy->remoteModified.value_or(copy->modified);
    return std::floor(copyTime) == std::floor(listed->modified);
}

MirrorState MirrorState::fresh(const std::string& machine) {
    MirrorState state;
    state.machine = machine;
    return state;
}

bool MirrorState::isDenied(const std::string& path) const {
    for (const std::string& folder : deniedFolders) {
        if (path == folder) return true;
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') return true;
    }
    return false;
}

static bool liesUnder(const std::vector<std::string>& path, const std::string& root) {
    const auto rootParts = MirrorPath::components(root);
    if (path.size() < rootParts.size()) return false;
    for (std::size_t i = 0; i < rootParts.size(); ++i) {
        if (path[i] != rootParts[i]) return false;
    }
    return true;
}

bool MirrorState::isRetired(const std::string& path) const {
    if (retiredRoots.empty()) return false;
    const auto parts = MirrorPath::components(path);
    bool inRetired = false;
    for (const Root& root : retiredRoots) inRetired = inRetired || liesUnder(parts, root.path);
    if (!inRetired) return false;
    for (const Root& root : roots) {
        if (liesUnder(parts, root.path)) return false;
    }
    return true;
}

MirrorProgress MirrorState::progress() const {
    MirrorProgress progress;
    for (const auto& [path, entry] : files) {
        if (entry.copy) progress.bytesOnDisk += entry.copy->bytes;
        if (entry.incoming) progress.bytesOnDisk += entry.incoming->bytes;
        if (entry.kind == "small" || !entry.listed || isRetired(path)) continue;
        ++progress.filesTotal;
        if (entry.isCaughtUp()) ++progress.filesDone;
    }
    progress.hasCompleteListing = hasCompleteListing;
    progress.isFirstSyncDone = isFirstSyncDone;
    return progress;
}

}  // namespace kestrow
