/*
 * Gathers the live state of a window into one WindowState, reading its parts without changing
 * them. current copies the settings, folds, frame, files and shells, and for the primary window
 * also walks the tabs. Each tab is offered to unendedEntry first and to savedNothingEntry only
 * when that gives none, so a tab is in at most one of the two lists. WindowRecordRestore reads the
 * same fields back at a later start, so a change to what is written here has to be matched there.
 */
#include "KestrowUI/WindowSessions/WindowRecord.h"

#include "KestrowModel/FileSystemReading.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Overview/WindowOverview.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Sessions/WindowSessionList.h"
#include "KestrowUI/Shells/ShellsModel.h"
#include "KestrowUI/WindowSessions/ForeignViews.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"
#include "KestrowUI/Windows/WindowFrame.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrow {

namespace {

// Sorted as text, so that the same groups give the same record whatever order their container
// holds them in.
std::vector<std::string> sortedRecordTexts(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The session as its tab keeps it; none without an absolute folder, which the tab then cannot
// stand for.
std::optional<WindowState::Held> heldSession(ProviderID provider, const std::filesystem::path& folder) {
    // A relative folder such as src/app gives none, and so does an empty path.
    if (!folder.is_absolute()) return std::nullopt;
    return WindowState::Held{provider, folder};
}

}  // namespace

// The browser and the files are kept by reference, so both have to outlive the record.
WindowRecord::WindowRecord(Parts parts, const SessionBrowserModel& browser, const WorkspaceFiles& files)
    : parts_(std::move(parts)), browser_(browser), files_(files) {}

std::optional<WindowState::Unended> WindowRecord::unendedEntry(const SessionSummary& summary) const {
    const auto& runner = parts_.runner;
    // Checked before anything else, so that a tab with a lost mark gives no entry either while
    // everything is being stopped.
    if (runner && runner->isStoppingAllToQuit.get()) {
        return std::nullopt;
    }
    if (runner) {
        if (auto key = runner->runningKey(summary)) {
            if (auto record = runner->runningRecord(*key)) {
                if (SessionRunner::isHostedByApplication(record->execution)) {
                    // The entry goes by the tab's own key, which may differ from the key the
                    // runner knows the session by, while agent and folder come from the execution.
                    // Restoring looks the entry up by the saved tab key.
                    return WindowState::Unended{summary.key.rawValue(), record->execution.id,
                                                heldSession(record->execution.provider, record->execution.workingDirectory),
                                                runner->unreadTurns.get().contains(record->execution.id)};
                }
                // A running record settles the matter: the lost mark below is not consulted for
                // it. Only a summary without a running key or record gets that far.
                return std::nullopt;
            }
        }
    }
    auto mark = parts_.openSessions->lostMark(summary.key);
    // The mark counts only while the runner gives no held key for the summary; without a runner it
    // counts by itself.
    if (mark && !(runner && runner->heldKey(summary))) {
        const std::optional<std::filesystem::path> folder =
            summary.workingDirectory ? std::optional<std::filesystem::path>(*summary.workingDirectory) : std::nullopt;
        // An unknown or relative folder leaves only the held part empty. The entry is still
        // written, since the execution alone lets a later start mark the tab as lost.
        return WindowState::Unended{summary.key.rawValue(), mark->execution,
                                    folder ? heldSession(summary.provider, *folder) : std::nullopt};
    }
    return std::nullopt;
}

std::optional<WindowState::SavedNothing> WindowRecord::savedNothingEntry(const SessionSummary& summary) const {
    const auto& runner = parts_.runner;
    if (!runner || !summary.workingDirectory) return std::nullopt;
    if (const auto key = runner->runningKey(summary)) {
        // A record that has ended does not stop the entry, and neither does a missing one; only a
        // program still going does.
        if (const auto record = runner->runningRecord(*key); record && !record->hasEnded()) return std::nullopt;
    }
    // The store's answer is passed on with its three states, so that not known yet stays distinct
    // from no.
    if (!runner->savedNothing(summary, window.hasStoredConversation(summary))) return std::nullopt;
    auto held = heldSession(summary.provider, asFolderPath(*summary.workingDirectory));
    // Unlike an unended entry, this one is worth nothing without its folder: the restore builds
    // the whole tab from the agent and folder kept here.
    if (!held) return std::nullopt;
    return WindowState::SavedNothing{summary.key.rawValue(), *held};
}

WindowState WindowRecord::current() const {
    const bool primary = parts_.windowID.isPrimary();
    const auto& tabs = parts_.openSessions->sessions.get();
    const auto& sessionList = *parts_.sessionList;
    WindowState state;
    if (const auto& front = parts_.sessions->openSession()) {
        state.openSession = front->key.rawValue();
    }
    // Written in tab order, which is the order the restore goes through them. In other windows the
    // list keeps its default.
    if (primary) {
        for (const auto& tab : tabs) {
            state.recent.push_back(tab.key.rawValue());
        }
    }
    state.sidebarVisible = window.listShown();
    state.sidebarWidth = window.listWidth();
    // The size is stored as its number, so renumbering the enumeration would change what records
    // already saved mean.
    state.overviewCardSize = static_cast<int>(parts_.overview->overviewCardSize.get());
    if (primary) {
        state.terminalFontSize = parts_.fileServices->textSize.get();
    }
    std::vector<std::string> collapsed;
    std::vector<std::string> expanded;
    // A group set open goes to one list and a group set closed to the other: {A: open, B: closed}
    // gives expanded A and collapsed B. A group without an entry is in neither, which keeps it
    // apart from one that was set.
    for (const auto& [group, open] : sessionList.groupFolds.get()) {
        (open ? expanded : collapsed).push_back(group.rawValue());
    }
    state.collapsedGroups = sortedRecordTexts(std::move(collapsed));
    state.expandedGroups = sortedRecordTexts(std::move(expanded));
    state.filters = WindowState::Filters::from(browser_.filter());
    if (primary) {
        std::vector<std::string> foreign;
        std::vector<WindowState::Unended> unended;
        std::vector<WindowState::SavedNothing> savedNothing;
        for (const auto& tab : tabs) {
            if (parts_.foreignViews->isForeignView(tab)) {
                foreign.push_back(tab.key.rawValue());
            }
            if (auto entry = unendedEntry(tab)) {
                unended.push_back(std::move(*entry));
            } else if (auto nothing = savedNothingEntry(tab)) {
                savedNothing.push_back(std::move(*nothing));
            }
        }
        state.foreignViews = std::move(foreign);
        state.unended = std::move(unended);
        // Left unset when there is nothing to tell, whereas the two lists above are written by the
        // primary window even when empty.
        if (!savedNothing.empty()) state.savedNothing = std::move(savedNothing);
    }
    state.frame = parts_.frame->frame.get();
    state.files = files_.savedState();
    state.shells = WindowState::ShellLayout{parts_.shells->shellPlacement.get(), parts_.shells->shellFraction.get()};
    std::vector<std::string> earlier;
    for (const auto& group : sessionList.openEarlier.get()) {
        earlier.push_back(group.rawValue());
    }
    state.openEarlier = sortedRecordTexts(std::move(earlier));
    state.earlierProjectsOpen = sessionList.earlierProjectsOpen.get();
    std::vector<std::string> used;
    // Keys whose tab is no longer open are dropped and the rest keep their order: a use order of
    // a, b, c with only c and a open is saved as a, c.
    for (const auto& key : parts_.sessions->useOrder.get()) {
        if (parts_.openSessions->contains(key)) used.push_back(key.rawValue());
    }
    state.used = std::move(used);
    return state;
}

}  // namespace kestrow
