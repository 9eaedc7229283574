#pragma once

#include "KestrowUI/Common/ProjectGroup.h"

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow {

// The list's folders under the name each shows, made once for each new list of groups: naming a
// folder apart from the others of its name then looks at those alone, not at every group, which
// costs a window with hundreds of tabs and thousands of folders a pass over all of them for each
// tab it draws.
class ListedFolderNames {
public:
    ListedFolderNames() = default;
    explicit ListedFolderNames(const std::vector<ProjectGroup>& groups);

    // The folder's own name, with the part of its parent path that tells it apart from the
    // listed folders of that name; a linked worktree keeps its name.
    std::string nameOf(const ProjectRef& project) const;

private:
    // The paths of the listed folders (linked worktrees aside) that show each name, in the
    // groups' order.
    std::unordered_map<std::string, std::vector<std::filesystem::path>> pathsByName_;
};

}  // namespace kestrow
