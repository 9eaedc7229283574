#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"
#include "KestrowModel/UserProjectSnapshot.h"

#include <optional>
#include <string>
#include <variant>

namespace kestrow {

// What the window says after a project edit that has something to say, with what its Show
// reveals and what its Undo writes back. Two notices are one when their ids are.
struct ProjectNotice {
    struct ShowProject {
        UserProjectID project;
        bool operator==(const ShowProject&) const = default;
    };
    struct ShowSession {
        SessionSummary session;
        bool operator==(const ShowSession&) const = default;
    };
    struct ShowArchived {
        bool operator==(const ShowArchived&) const = default;
    };
    using Show = std::variant<ShowProject, ShowSession, ShowArchived>;

    // The project as stored before the edit and after it (none: it did not exist there).
    struct Undo {
        UserProjectID id;
        std::optional<UserProjectSnapshot> before{};
        std::optional<UserProjectSnapshot> after{};
        std::string actionName{};
        bool operator==(const Undo&) const = default;
    };

    Uuid id;
    std::string text;
    std::optional<Show> show{};
    Undo undo{};

    bool operator==(const ProjectNotice& other) const { return id == other.id; }
};

}  // namespace kestrow
