#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/FileSystemWatching.h"

#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// One changed path as a project file system reports it: a file or a folder.
struct ProjectFileChange {
    std::string path = {};
    // When the change was delivered.
    Date date = {};
    FileChangeFlags flags = {};

    bool operator==(const ProjectFileChange&) const = default;
};

// One delivery of a watch, every change in the order reported.
struct ProjectFileChanges {
    std::vector<ProjectFileChange> changes = {};
    bool operator==(const ProjectFileChanges&) const = default;
};

// The watch could not run; the sentence says why.
struct ProjectFileWatchFailed {
    std::string reason = {};
    bool operator==(const ProjectFileWatchFailed&) const = default;
};

using ProjectFileEvent = std::variant<ProjectFileChanges, ProjectFileWatchFailed>;

}  // namespace kestrow
