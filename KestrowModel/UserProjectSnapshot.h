#pragma once

#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/UserProject.h"

#include <optional>
#include <vector>

namespace kestrow {

// A user project as stored at one moment, with its theme and every membership row of every
// kind, so that an edit between two snapshots can be undone and redone.
struct UserProjectSnapshot {
    UserProject project;
    std::optional<ThemeID> themeID{};
    std::vector<UserProjectMember> members{};  // by key text

    friend bool operator==(const UserProjectSnapshot&, const UserProjectSnapshot&) = default;
};

}  // namespace kestrow
