#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/ListedSessions.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionSummary.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// A group of the session list: the sessions of one project folder, in the store's order. A
// linked git worktree whose main repository also has a group is its own group, placed right
// under that repository's (worktreeOf names it).
//
// Groups are ordered by their latest use (the newest of their sessions' creation and last
// activity), then by name as a file browser sorts
// names (case ignored, digits by value), then by path and raw key; the group without a project
// comes last among its siblings.
struct ProjectGroup {
    ProjectKey id;
    std::optional<ProjectRef> project{};
    // Rows of the list the group was made from, not copies.
    ListedSessions sessions{};
    std::optional<ProjectKey> worktreeOf{};

    // The group of sessions without a project.
    static ProjectKey noProjectID();
    // The key of a saved group text: the no-project text, a file URL of a folder on this
    // computer, or a key's raw value; none for anything else.
    static std::optional<ProjectKey> savedID(std::string_view text);
    // The key a session is grouped under.
    static ProjectKey keyOf(const SessionSummary& session);
    // Groups the summaries, which keep their order inside each group; the groups refer to the
    // list's rows. Safe on any thread.
    static std::vector<ProjectGroup> group(const SessionList& summaries);

    // "No folder"; a worktree's own folder name; else the project's name.
    std::string displayName() const;
    bool isLinkedWorktree() const { return worktreeOf.has_value(); }

    bool operator==(const ProjectGroup&) const = default;
};

// A list of groups made once and shared by the models that read it.
using SharedProjectGroups = std::shared_ptr<const std::vector<ProjectGroup>>;

}  // namespace kestrow
