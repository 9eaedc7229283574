/*
 * Words git state for display, as plain strings with no state of its own. Live readings go through
 * line for the short form and detail for the long one, which joins the sentences made by changes
 * and upstream. Observations without a status get a label instead, and a session's recorded branch
 * has its own short form in the same style as a live reading.
 */
#include "KestrowUI/Common/GitPresentation.h"

#include "KestrowCore/Files/FilePaths.h"

#include <vector>

namespace kestrow::GitPresentation {

namespace {

// Zero counts are left out and the order is fixed: 2 staged and 1 untracked read "2 staged, 1
// untracked". With no positive count the general wording stands in.
std::string counted(const GitChangeCounts& counts) {
    const std::pair<std::int64_t, const char*> pieces[] = {
        {counts.staged, "staged"},
        {counts.notStaged, "not staged"},
        {counts.untracked, "untracked"},
        {counts.conflicted, "conflicted"},
    };
    std::string text;
    for (const auto& [count, label] : pieces) {
        if (count < 1) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + label;
    }
    return text.empty() ? "Uncommitted changes" : text;
}

// Normalizing folds "." and ".." in the path's text, so "/r/.git/../.git" and "/r/.git" compare
// equal.
std::filesystem::path standardized(const std::filesystem::path& folder) {
    return std::filesystem::path(FilePaths::key(folder.lexically_normal()));
}

}  // namespace

// In a repository's main working tree git's own directory and the common one are the same; a
// linked worktree has its own directory under the common one's "worktrees".
bool isLinkedWorktree(const GitStatus& status) {
    return standardized(status.gitDirectory) != standardized(status.commonGitDirectory);
}

std::string changes(const ChangeState& state) {
    switch (state.kind) {
        case ChangeState::Kind::clean: return "No uncommitted changes";
        case ChangeState::Kind::checking: return "Checking for changes…";
        case ChangeState::Kind::notChecked:
            switch (state.reason.kind) {
                case ChangeState::Reason::Kind::timedOut:
                    return "Changes not checked: git status took too long and was stopped.";
                case ChangeState::Reason::Kind::tooSlow:
                    return "Changes not checked: git status is too slow here, so it runs when you come back to this "
                           "window.";
                case ChangeState::Reason::Kind::message: return "Changes not checked: " + state.reason.message;
            }
            break;
        case ChangeState::Kind::counted:
            if (state.counts.complete) return counted(state.counts);
            return "At least " + counted(state.counts) + " \u2014 git listed more than Moorwick reads";
    }
    // Reached only if a kind or reason matches no case; detail would then show an empty line.
    return {};
}

std::string upstream(const GitUpstream& upstream) {
    const auto& name = upstream.name;
    // Both counts are needed to compare; with either one absent only the name is given.
    if (!upstream.ahead || !upstream.behind) return "Tracking " + name;
    const auto ahead = *upstream.ahead;
    const auto behind = *upstream.behind;
    if (ahead == 0 && behind == 0) return "Up to date with " + name;
    if (behind == 0) return std::to_string(ahead) + " ahead of " + name;
    if (ahead == 0) return std::to_string(behind) + " behind " + name;
    // Ahead 2 and behind 3 of origin/main reads "2 ahead of and 3 behind origin/main".
    return std::to_string(ahead) + " ahead of and " + std::to_string(behind) + " behind " + name;
}

// A repository "app" on "main" with counted changes in a linked worktree gives "app · main* ·
// worktree".
std::string line(const GitStatus& status, bool showsChanges) {
    std::string text = status.repositoryName + " \u00B7 ";
    text += status.head.kind == GitHead::Kind::detached ? "detached at " + status.head.name : status.head.name;
    // The star needs counted changes, so a check still running or not made looks the same here as
    // a clean tree; detail tells them apart.
    if (showsChanges && status.changes.kind == ChangeState::Kind::counted) text += "*";
    if (isLinkedWorktree(status)) text += " \u00B7 worktree";
    return text;
}

std::string detail(const GitStatus& status) {
    std::vector<std::string> lines;
    switch (status.head.kind) {
        case GitHead::Kind::branch: lines.push_back("On branch " + status.head.name); break;
        case GitHead::Kind::unborn: lines.push_back("On branch " + status.head.name + ", with no commits yet"); break;
        case GitHead::Kind::detached: lines.push_back("HEAD detached at " + status.head.name); break;
    }
    lines.push_back(changes(status.changes));
    // The upstream sentence is optional, unlike the changes line above it, so a branch that tracks
    // nothing gets no line.
    if (status.upstream) lines.push_back(upstream(*status.upstream));
    if (isLinkedWorktree(status)) lines.push_back("A linked worktree of " + status.repositoryName);
    if (!status.watchesWorkingTree) lines.push_back("Changes to this folder are checked when you come back to this window.");
    std::string text;
    for (const auto& each : lines) {
        // The break goes before each line but the first, so the text has no trailing newline.
        if (!text.empty()) text += "\n";
        text += each;
    }
    return text;
}

std::optional<std::string> transcriptBranch(const SessionSummary& session) {
    // "HEAD" is what git prints in place of a branch name when the head is detached, so it counts
    // as no branch.
    if (!session.gitBranch || session.gitBranch->empty() || session.gitBranch->str() == "HEAD") return std::nullopt;
    return session.gitBranch->str();
}

// Without a branch there is no line at all, whatever else is known of the session. The name comes
// from the project's repository name, else the last part of its root or path; the working
// directory is used only when there is no project.
std::optional<std::string> transcriptLine(const SessionSummary& session) {
    const auto branch = transcriptBranch(session);
    if (!branch) return std::nullopt;
    std::optional<std::string> name;
    if (const auto& project = session.project) {
        if (auto repository = project->repositoryName()) {
            name = *repository;
        } else {
            name = FilePaths::lastComponent(project->repositoryRoot.value_or(project->path));
        }
    } else if (session.workingDirectory) {
        name = FilePaths::lastComponent(*session.workingDirectory);
    }
    // With no name, or an empty one, the branch stands alone without the separator.
    std::string text = name && !name->empty() ? *name + " \u00B7 " + *branch : *branch;
    if (session.project && session.project->isLinkedWorktree()) text += " \u00B7 worktree";
    return text;
}

// None means there is nothing to label: a status is worded by line and detail, and a missing
// folder suppresses only the "No Git repository" label, not a refusal or an absent git.
std::optional<Label> label(const GitObservation& observation, bool folderIsMissing) {
    switch (observation.kind) {
        case GitObservation::Kind::status: return std::nullopt;
        case GitObservation::Kind::refused: return Label{"Git refused this repository", observation.text};
        case GitObservation::Kind::unavailable: return Label{"Git unavailable", observation.text};
        case GitObservation::Kind::noRepository:
            if (folderIsMissing) return std::nullopt;
            return Label{"No Git repository"};
        case GitObservation::Kind::gitNotFound:
            return Label{"Git not found", "No git was found on your login shell's PATH."};
    }
    return std::nullopt;
}

}  // namespace kestrow::GitPresentation
