#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// All files of a project folder, for the Open File finder: relative paths, whether the list is
// whole, and a sentence to show with it. The empty listing is complete and has no notice.
struct ProjectFileListing {
    std::vector<std::string> paths = {};
    bool isComplete = true;
    std::optional<std::string> notice = std::nullopt;

    bool operator==(const ProjectFileListing&) const = default;
};

}  // namespace kestrow
