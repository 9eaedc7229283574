#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionKey.h"

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The identity of a user-made project: one text (new ones are lower-case UUID texts).
struct UserProjectID {
    std::string rawValue{};

    auto operator<=>(const UserProjectID&) const = default;
};

// One folder of a user project: sessions begun in it at or after `includedAt` join by rule.
struct ProjectFolderRule {
    ProjectKey folder;
    std::optional<std::string> commonGitDirectory{};  // lets the repository's linked worktrees match
    Date includedAt{};

    // The inclusion date of a rule that also takes in the sessions the folder already had:
    // 1970-01-01 00:00:00 UTC, before every session's start.
    static const Date includesExisting;

    friend bool operator==(const ProjectFolderRule&, const ProjectFolderRule&) = default;
};

inline const Date ProjectFolderRule::includesExisting{};

// A named group the user makes: folders whose sessions join by rule, and sessions added or kept
// out by hand (memberships, kept apart from this value).
struct UserProject {
    UserProjectID id{};
    std::string name{};
    Date createdAt{};
    std::optional<Date> archivedAt{};
    bool foldsOlderSessions = true;
    std::vector<ProjectFolderRule> folders{};
    std::optional<ProjectKey> lastFolder{};

    bool isArchived() const { return archivedAt.has_value(); }

    // Whether a session started in `folder` joins by one of the folder rules: on the rule's
    // computer, the rule's folder itself, a folder below it, or another worktree of the same
    // repository (equal common git directories).
    bool matches(const ProjectKey& folder, const std::optional<std::string>& commonGitDirectory) const;

    // The form in which a typed name is stored and compared: white space and line breaks
    // trimmed from both ends. None when nothing is left.
    static std::optional<std::string> normalizedName(std::string_view name);
    // Whether two names are one project name: equal once normalised, ignoring ASCII letter case
    // (the database's own rule for project names).
    static bool sameName(std::string_view first, std::string_view second);

    friend bool operator==(const UserProject&, const UserProject&) = default;
};

// One session's membership of one user project.
struct UserProjectMember {
    SessionKey key;
    bool isMember = true;  // false keeps the session out
    Date since{};
    std::optional<Date> ruleIncludedAt{};  // set on rows a folder rule made

    friend bool operator==(const UserProjectMember&, const UserProjectMember&) = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::UserProjectID> {
    std::size_t operator()(const kestrow::UserProjectID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
