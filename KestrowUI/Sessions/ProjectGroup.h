#pragma once

#include "KestrowModel/ProjectKey.h"

#include <optional>
#include <string_view>

namespace kestrow {

// A group of the session list: the sessions of one project folder.
struct ProjectGroup {
    // The group of sessions without a project.
    static ProjectKey noProjectID();
    // The key of a saved group text: the no-project text, a file URL of a folder on this
    // computer, or a key's raw value; none for anything else.
    static std::optional<ProjectKey> savedID(std::string_view text);
};

}  // namespace kestrow
