#pragma once

#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One user project's block in the sidebar: the project and the sessions of it that the window
// lists.
struct ProjectSection {
    UserProject project;
    // In the order of the project members' list.
    std::vector<SessionSummary> sessions{};
    // The window's list filter hid at least one of the project's sessions.
    bool hidesSome = false;
    // The listed sessions come from more than one folder.
    bool spansFolders = false;

    bool operator==(const ProjectSection&) const = default;

    // Whether rows of a machine may show (this computer always may).
    using Shows = std::function<bool(const std::optional<MachineID>&)>;
    // `members`: every session of any user project, archived ones included. Of the list filter
    // only the archived toggle and the computer scope apply.
    static ProjectSection make(const UserProject& project, const SessionList& members,
                               const SessionFilter& filter, const Shows& shows);
    // The sections of distinct projects, in their order, from one pass over the members: the
    // sidebar asks for every project's block on each render, over thousands of member rows.
    static std::vector<ProjectSection> makeAll(const std::vector<UserProject>& projects, const SessionList& members,
                                               const SessionFilter& filter, const Shows& shows);
    // What tells a session's folder from another's: its project folder's key, else its start
    // folder on its computer, else nothing (the empty text).
    static std::string folderText(const SessionSummary& session);
};

// A block's sessions on either side of its Earlier fold (nothing under it: the block does not fold).
struct ProjectSessions {
    std::vector<SessionSummary> current{};
    std::vector<SessionSummary> earlier{};

    bool operator==(const ProjectSessions&) const = default;
};

}  // namespace kestrow
