/*
 * Defines when two menu states count as the same. The front session is first reduced to the few
 * values in Shown, and the remaining fields are compared directly, so a summary that differs only
 * elsewhere leaves the states equal.
 */
#include "KestrowUI/Windows/MenuState.h"

#include <filesystem>
#include <tuple>

namespace kestrow {

namespace {

// What the menus can show of a session: its key, pin and archive marks, project and
// conversation.
struct Shown {
    SessionKey key;
    bool isPinned = false;
    bool isArchived = false;
    std::optional<std::filesystem::path> project;
    std::optional<std::filesystem::path> worktreeParent;
    std::optional<std::string> conversationID;

    // Without a project both paths stay empty. The worktree parent is compared as well as the
    // path, so a change in either makes the states differ.
    static Shown of(const SessionSummary& summary) {
        Shown shown{summary.key, summary.isPinned, summary.isArchived, std::nullopt, std::nullopt, summary.conversationID};
        if (summary.project) {
            shown.project = summary.project->path;
            shown.worktreeParent = summary.project->worktreeParent();
        }
        return shown;
    }
    bool operator==(const Shown&) const = default;
};

// Two absent sessions compare equal, while an absent and a present one differ.
std::optional<Shown> shownOf(const std::optional<SessionSummary>& summary) {
    return summary ? std::optional<Shown>(Shown::of(*summary)) : std::nullopt;
}

}  // namespace

// The fields are listed by hand: one added to MenuState must be added here too, or a change in it
// alone would not count as a difference. Equal states may still hold different openSession
// summaries.
bool MenuState::operator==(const MenuState& other) const {
    return std::tie(hasRunner, sidebarVisible, canGrowTerminalFont, canShrinkTerminalFont, isDefaultTerminalFontSize) ==
               std::tie(other.hasRunner, other.sidebarVisible, other.canGrowTerminalFont, other.canShrinkTerminalFont,
                        other.isDefaultTerminalFontSize) &&
           recentNames == other.recentNames && recentKeys == other.recentKeys &&
           shownOf(openSession) == shownOf(other.openSession) &&
           std::tie(openSessionIsLive, canStopOpenSession, canRestartOpenSession, canCopyAttachCommand,
                    hasSessionWaitingForPerson, gridTargetCount) ==
               std::tie(other.openSessionIsLive, other.canStopOpenSession, other.canRestartOpenSession,
                        other.canCopyAttachCommand, other.hasSessionWaitingForPerson, other.gridTargetCount) &&
           restartRefusal == other.restartRefusal && files == other.files && shells == other.shells && overview == other.overview;
}

}  // namespace kestrow
