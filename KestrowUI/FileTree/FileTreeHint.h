#pragma once

#include "KestrowModel/ProjectFileEvent.h"

#include <optional>
#include <set>
#include <string>

namespace kestrow {

// What one batch of changes asks a file tree to read again: everything, and the relative keys of
// the folders whose listings changed. No Qt.
struct FileTreeHint {
    bool everything = false;
    std::set<std::string> folderKeys;
    bool operator==(const FileTreeHint&) const = default;

    // The hint of one event of a local watch: the keys of the changed entries' folders below
    // `root` (given in its comparison form), everything for the root itself or a rescan; none
    // when nothing of the tree changed.
    static std::optional<FileTreeHint> of(const ProjectFileEvent& event, const std::string& root, bool folding);
};

}  // namespace kestrow
