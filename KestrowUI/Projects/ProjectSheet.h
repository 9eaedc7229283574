#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Projects/ProjectFolderCandidate.h"

#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// Which project sheet the window is to show, with what it starts from: a new project of chosen
// sessions (with the name offered for them), a project made from a folder, the rename of a
// project, or a folder added to a project.
struct ProjectSheet {
    struct New {
        std::vector<SessionKey> sessions{};
        std::string name{};
        bool operator==(const New&) const = default;
    };
    struct Make {
        ProjectFolderCandidate folder;
        bool operator==(const Make&) const = default;
    };
    struct Rename {
        UserProjectID project;
        bool operator==(const Rename&) const = default;
    };
    struct Include {
        ProjectFolderCandidate folder;
        UserProjectID into;
        bool operator==(const Include&) const = default;
    };

    std::variant<New, Make, Rename, Include> kind;

    // "new" (whatever sessions it carries), "make:<folder key>", "rename:<id>",
    // "include:<id>:<folder key>".
    std::string id() const;

    bool operator==(const ProjectSheet&) const = default;
};

}  // namespace kestrow
