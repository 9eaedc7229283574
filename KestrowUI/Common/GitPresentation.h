#pragma once

#include "KestrowModel/GitObservation.h"
#include "KestrowModel/SessionSummary.h"

#include <optional>
#include <string>

namespace kestrow {

// The words for what git reports about a session's folder: the status bar's line and its help,
// the changes and upstream sentences, the label when git gave no status, and a line made from
// the branch the agent's transcript recorded. Pure; callable from any thread.
namespace GitPresentation {

struct Label {
    std::string text;
    std::optional<std::string> detail{};
    bool operator==(const Label&) const = default;
};

std::string changes(const ChangeState& state);
std::string upstream(const GitUpstream& upstream);
// "website · main*", "website · detached at 1a2b3c4 · worktree".
std::string line(const GitStatus& status, bool showsChanges);
// The head, the changes, the upstream, the worktree and the watch, one a line.
std::string detail(const GitStatus& status);
// The branch the session's transcript names. None when it names none, or only "HEAD": an agent
// writes that outside a repository and on a detached head, and neither is a branch.
std::optional<std::string> transcriptBranch(const SessionSummary& session);
std::optional<std::string> transcriptLine(const SessionSummary& session);
// None for a status (its line is shown) and for no repository in a folder that is missing.
std::optional<Label> label(const GitObservation& observation, bool folderIsMissing);
// Whether the status is a linked worktree's: its own git folder differs from the common one.
bool isLinkedWorktree(const GitStatus& status);

}  // namespace GitPresentation

}  // namespace kestrow
