/*
 * Splits the project list into recent and earlier sessions and keeps track of which folds are
 * open. listLayout sorts the groups by tier, and drawnGroups, the fold setters and the navigation
 * helpers build on its result. A fold is open if either the user's own state or the one set by
 * navigation says so, which is why closing has to clear both. The setters mark the folds as
 * touched and save the window state, while uncovering a session for navigation does neither.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Settings/AppSettings.h"

#include <algorithm>

namespace kestrow {

namespace {

// The texts name 7 working days whatever the tier rule counts: it is how the list explains
// itself, not the rule's tunable.
constexpr const char* workingDaysTail = "7 working days";

// Zero takes the plural: 0 gives "0 sessions", 1 gives "1 session".
std::string counted(int count, const char* one, const char* many) {
    return count == 1 ? std::string("1 ") + one : std::to_string(count) + " " + many;
}

// Compares activity threads rather than keys, so a session is found through any other of the same
// thread.
template <typename Sessions>
bool holdsThread(const Sessions& sessions, const ActivityThread& thread) {
    return std::any_of(sessions.begin(), sessions.end(),
                       [&](const SessionSummary& s) { return s.activityThread() == thread; });
}

}  // namespace

std::string AppModel::rawValue(EarlierOpenPlace place) {
    // The switcher by the key that opens it here; the log names no key this keyboard lacks.
    return place == EarlierOpenPlace::list ? "the list" : "Ctrl+Shift+K";
}

// The inverse of rawValue; a text that matches neither place gives nothing.
std::optional<AppModel::EarlierOpenPlace> AppModel::earlierOpenPlace(std::string_view raw) {
    if (raw == rawValue(EarlierOpenPlace::list)) return EarlierOpenPlace::list;
    if (raw == rawValue(EarlierOpenPlace::switcher)) return EarlierOpenPlace::switcher;
    return std::nullopt;
}

AppModel::ListLayout AppModel::listLayout() const {
    // The tiers refer to the rows of the browser's shared list: every render asks for the
    // layout, and copying ten thousand summaries into it cost milliseconds each time.
    struct Kept {
        const ProjectGroup* group;
        std::vector<const SessionSummary*> current;
        std::vector<const SessionSummary*> earlier;
    };
    std::vector<Kept> kept;
    std::vector<const ProjectGroup*> dormant;
    // One recent session is enough to keep a group current; a group without one, even an empty
    // one, is dormant.
    for (const auto& group : browser.groups()) {
        Kept split{&group, {}, {}};
        for (const auto& session : group.sessions) {
            (tier(session) == ListTier::recent ? split.current : split.earlier).push_back(&session);
        }
        if (split.current.empty()) {
            dormant.push_back(&group);
        } else {
            kept.push_back(std::move(split));
        }
    }
    // Both sets are filled before any link is made, since a parent may come after its worktree in
    // the list.
    std::set<ProjectKey> currentIDs;
    std::set<ProjectKey> dormantIDs;
    for (const auto& each : kept) currentIDs.insert(each.group->id);
    for (const auto* group : dormant) dormantIDs.insert(group->id);
    // A worktree is drawn under its parent only when both stand in the same section.
    auto linkWithin = [](const ProjectGroup& group, const std::set<ProjectKey>& section) -> std::optional<ProjectKey> {
        if (group.worktreeOf && section.contains(*group.worktreeOf)) return group.worktreeOf;
        return std::nullopt;
    };

    ListLayout layout;
    layout.current.reserve(kept.size());
    for (auto& each : kept) {
        const auto& group = *each.group;
        const auto link = linkWithin(group, currentIDs);
        // A copy, because each.current is still needed for the recent part below.
        auto shownSessions = each.current;
        // With 2 recent and 3 earlier sessions the group shows 2 while its fold is closed and 5
        // when open, the recent ones first.
        if (isEarlierOpen(group.id)) shownSessions.insert(shownSessions.end(), each.earlier.begin(), each.earlier.end());
        // The second group holds every session whatever the fold, so its content does not change
        // when the fold is opened or closed.
        TieredGroup tiered{
            ProjectGroup{group.id, group.project, group.sessions.picked(std::move(shownSessions)), link},
            ProjectGroup{group.id, group.project, group.sessions, link},
            group.sessions.picked(std::move(each.current)),
            group.sessions.picked(std::move(each.earlier)),
        };
        layout.current.push_back(std::move(tiered));
    }
    for (const auto* group : dormant) {
        layout.dormant.push_back(ProjectGroup{group->id, group->project, group->sessions, linkWithin(*group, dormantIDs)});
    }
    return layout;
}

// Dormant folders follow the current groups, and only while their common fold is open.
std::vector<ProjectGroup> AppModel::drawnGroups(const ListLayout& layout) const {
    std::vector<ProjectGroup> drawn;
    for (const auto& each : layout.current) drawn.push_back(each.shown);
    if (isEarlierProjectsOpen()) drawn.insert(drawn.end(), layout.dormant.begin(), layout.dormant.end());
    return drawn;
}

std::string AppModel::projectListTitle() const { return foldsEarlier() ? "Recent Folders" : "All Folders"; }

bool AppModel::isEarlierOpen(const ProjectKey& group) const {
    return openEarlier.get().contains(group) || earlierOpenedByNavigation.get().contains(group);
}

bool AppModel::isEarlierProjectsOpen() const {
    // An unset earlierProjectsOpen counts as closed.
    return earlierProjectsOpenedByNavigation.get() || earlierProjectsOpen.get().value_or(false);
}

bool AppModel::listFoldsSomething() const {
    // Until the tiers have settled, nothing is reported as folded.
    if (!foldsEarlier() || !settledTiers.get()) return false;
    // A session under Earlier stands in a group's fold or in a folder under Earlier Folders,
    // and either is something folded; asked on every render, so no layout is made for it.
    const auto& rows = browser.rows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const SessionSummary& session) { return tier(session) == ListTier::earlier; });
}

std::string AppModel::earlierHelp(int count) {
    return counted(count, "session", "sessions") + " you haven\u2019t used in your last " + workingDaysTail;
}

std::string AppModel::earlierProjectsHelp(int count) {
    return counted(count, "folder", "folders") + " with nothing used in your last " + workingDaysTail;
}

// A session running here outranks one running elsewhere: if the group has both, the mark is
// running.
std::optional<ShownState> AppModel::liveMark(const std::vector<SessionSummary>& among) const {
    if (!runner) return std::nullopt;
    if (std::any_of(among.begin(), among.end(), [&](const SessionSummary& s) { return runner->runningKey(s).has_value(); })) {
        return ShownState::of(ShownState::Kind::running);
    }
    const auto& elsewhere = runner->runningElsewhere.get();
    if (std::any_of(among.begin(), among.end(), [&](const SessionSummary& s) { return elsewhere.contains(s); })) {
        return ShownState::of(ShownState::Kind::runningExternally);
    }
    return std::nullopt;
}

void AppModel::setEarlierOpen(bool open, const ProjectKey& group) {
    // A group opened by navigation already counts as open, so asking to open it leaves it in the
    // navigation set and saves nothing.
    if (open == isEarlierOpen(group)) return;
    earlierFoldsTouched.set(true);
    if (open) {
        openEarlier.modify([&](auto& keys) { keys.insert(group); });
    } else {
        openEarlier.modify([&](auto& keys) { keys.erase(group); });
        // Left in this set, the group would still count as open after the user closed it.
        earlierOpenedByNavigation.modify([&](auto& keys) { keys.erase(group); });
    }
    saveWindowState();
}

// Works on the folds inside groups; the fold of dormant folders has its own flag and stays as it
// is.
void AppModel::setEveryEarlierOpen(bool open) {
    earlierFoldsTouched.set(true);
    if (open) {
        const auto layout = listLayout();
        openEarlier.modify([&](auto& keys) {
            for (const auto& group : layout.current) {
                // Groups with nothing earlier are passed over, so no key is kept for a fold that
                // has no content.
                if (!group.earlier.empty()) keys.insert(group.shown.id);
            }
        });
    } else {
        openEarlier.set({});
        earlierOpenedByNavigation.set({});
    }
    saveWindowState();
}

void AppModel::setEarlierProjectsOpen(bool open) {
    const bool isOpen = earlierProjectsOpenedByNavigation.get() || earlierProjectsOpen.get().value_or(false);
    if (open == isOpen) return;
    earlierFoldsTouched.set(true);
    earlierProjectsOpen.set(open);
    // Either flag keeps the fold open, so closing has to clear this one too.
    if (!open) earlierProjectsOpenedByNavigation.set(false);
    saveWindowState();
}

// Opens the fold that hides the session's thread, if there is one. A session in a current group
// opens that group's fold; one in a dormant folder opens the fold of all dormant folders.
void AppModel::uncoverInList(const std::optional<SessionSummary>& session) {
    if (!session || !foldsEarlier() || tier(*session) == ListTier::recent) return;
    const auto thread = session->activityThread();
    const auto layout = listLayout();
    for (const auto& group : layout.current) {
        if (!holdsThread(group.earlier, thread)) continue;
        const auto& id = group.shown.id;
        if (!openEarlier.get().contains(id) && !earlierOpenedByNavigation.get().contains(id)) {
            // Kept apart from openEarlier, so a fold opened by navigation is not recorded as the
            // user's choice.
            earlierOpenedByNavigation.modify([&](auto& keys) { keys.insert(id); });
        }
        return;
    }
    for (const auto& group : layout.dormant) {
        if (!holdsThread(group.sessions, thread)) continue;
        // The comparison with true treats unset and false alike.
        if (!earlierProjectsOpenedByNavigation.get() && earlierProjectsOpen.get() != true) {
            earlierProjectsOpenedByNavigation.set(true);
        }
        return;
    }
}

// Logs and changes nothing. For a session in a dormant folder opened from the list, the line reads
// "went to a session under Earlier projects from the list".
void AppModel::noteOpen(const SessionSummary& session, EarlierOpenPlace from) const {
    if (!foldsEarlier() || tier(session) == ListTier::recent) return;
    const auto thread = session.activityThread();
    const auto layout = listLayout();
    const bool inDormant = std::any_of(layout.dormant.begin(), layout.dormant.end(),
                                       [&](const ProjectGroup& group) { return holdsThread(group.sessions, thread); });
    Log::ui.notice("went to a session under Earlier{} from {}", inDormant ? " projects" : "", rawValue(from));
}

}  // namespace kestrow
