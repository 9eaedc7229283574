/*
 * Decides which parts of the session list stand open, and splits its groups by tier into current
 * ones and dormant ones. What navigation opened is kept apart from the folds that were set, so a
 * jump to a session can open a fold without rewriting the stored choice. `listLayout` makes the
 * split, `drawnGroups` puts it in drawing order, and stepping, uncovering and logging work from
 * that same layout. The setters for groups and Earlier folds mark the folds as touched, change
 * them and then save the window.
 */
#include "KestrowUI/Sessions/WindowSessionList.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"

#include <algorithm>

namespace kestrow {

namespace {

// The texts name 7 working days whatever the tier rule counts: it is how the list explains
// itself, not the rule's tunable.
constexpr const char* listWorkingDaysTail = "7 working days";

std::string listCounted(int count, const char* one, const char* many) {
    return count == 1 ? std::string("1 ") + one : std::to_string(count) + " " + many;
}

template <typename Sessions>
bool listHoldsThread(const Sessions& sessions, const ActivityThread& thread) {
    return std::any_of(sessions.begin(), sessions.end(),
                       [&](const SessionSummary& s) { return s.activityThread() == thread; });
}

}  // namespace

// A stored fold counts only while there are tabs, or none, as when it was set. Expanded with two
// tabs open, it is ignored once both close and counts again when one opens, unless it was set anew
// meanwhile. Otherwise the list is closed beside tabs, and open without them once the window has
// restored.
bool WindowSessionList::isSessionListExpanded() const {
    const bool withTabs = !openSessions_->sessions.get().empty();
    if (const auto& fold = sessionListFold.get(); fold && fold->withSessionsOpen == withTabs) {
        return fold->isExpanded;
    }
    return !withTabs && window_.hasRestored();
}

void WindowSessionList::setSessionListExpanded(bool expanded) {
    sessionListFold.set(SessionListFold{expanded, !openSessions_->sessions.get().empty()});
}

// The first rule that answers wins: opened by navigation, then the stored fold, then the defaults.
// The stored value means "expanded", hence the negation. With no stored fold a group is open if
// the welcome opened it or if it holds a session running here, one running elsewhere or the front
// one. With nothing in front, the last rule leaves it collapsed.
bool WindowSessionList::isCollapsed(const ProjectGroup& group) const {
    if (openedByNavigation.contains(group.id)) {
        return false;
    }
    if (auto fold = groupFolds.get().find(group.id); fold != groupFolds.get().end()) {
        return !fold->second;
    }
    if (window_.welcomeOpened(group.id) || runningCount(group) >= 1) {
        return false;
    }
    if (running_.anyElsewhere && running_.anyElsewhere()) {
        const bool outside = std::any_of(group.sessions.begin(), group.sessions.end(), [&](const SessionSummary& s) {
            return !running_.here(s) && running_.elsewhere(s);
        });
        if (outside) return false;
    }
    const auto& front = window_.front();
    if (!front) {
        return true;
    }
    return std::none_of(group.sessions.begin(), group.sessions.end(),
                        [&](const SessionSummary& s) { return s.key == front->key; });
}

// A group may be open only because it holds the front session, and would then collapse when
// another comes to the front. Marking it as opened by navigation prevents that, provided this runs
// while the old front is still in place. A group already collapsed stays so.
void WindowSessionList::keepFrontsGroupOpen() {
    const auto& front = window_.front();
    if (!front) return;
    for (const auto& group : browser_.groups()) {
        const bool holdsFront = std::any_of(group.sessions.begin(), group.sessions.end(),
                                            [&](const SessionSummary& s) { return s.key == front->key; });
        if (holdsFront && !isCollapsed(group)) openedByNavigation.insert(group.id);
    }
}

void WindowSessionList::setExpanded(bool expanded, const ProjectGroup& group) {
    if (isCollapsed(group) == !expanded) {
        return;
    }
    foldsTouched.set(true);
    // `isCollapsed` asks navigation before the stored fold, so without this erase the group would
    // stay open despite the `false` stored below.
    if (!expanded) {
        openedByNavigation.erase(group.id);
    }
    groupFolds.modify([&](auto& folds) { folds[group.id] = expanded; });
    window_.save();
}

void WindowSessionList::toggleCollapsed(const ProjectGroup& group) { setExpanded(isCollapsed(group), group); }

// Carries a single selection over the edge of its group into the neighbouring one, and gives none
// when the selected row is not at the edge the step points to. With groups of 3 and 2 sessions,
// the row at position 2 of the first and a step of 1, 2 + 1 equals 3, so the first session of the
// second group is picked. Going up picks the last session of the group above.
std::optional<SessionKey> WindowSessionList::stepAcrossGroups(int step) {
    const auto& selection = window_.listSelection();
    if (selection.size() != 1) {
        return std::nullopt;
    }
    const SessionKey selected = *selection.begin();
    // The groups as the list draws them: folded Earlier sessions left out, the folders under
    // Earlier Folders last and only while that fold is open.
    const auto groups = drawnGroups(listLayout());
    std::optional<std::size_t> from;
    std::size_t position = 0;
    for (std::size_t g = 0; g < groups.size() && !from; ++g) {
        const auto& sessions = groups[g].sessions;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i].key == selected) {
                from = g;
                position = i;
                break;
            }
        }
    }
    if (!from) {
        return std::nullopt;
    }
    const auto& origin = groups[*from];
    const bool up = step < 1;
    if (up ? position != 0 : position + 1 != origin.sessions.size()) {
        return std::nullopt;
    }
    // Signed, so that a step of -1 from group 0 gives -1 and fails the range test instead of
    // wrapping round to a huge index.
    const auto target = static_cast<std::ptrdiff_t>(*from) + step;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(groups.size())) {
        return std::nullopt;
    }
    const auto& next = groups[static_cast<std::size_t>(target)];
    // Whether it is collapsed is asked of the whole group, as the browser has it.
    const auto& whole = browser_.groups();
    // The drawn group may lack the very session that keeps the group open, such as a running one
    // folded under Earlier, so asking about the drawn part alone could wrongly find it collapsed.
    const auto wholeNext = std::find_if(whole.begin(), whole.end(), [&](const ProjectGroup& g) {
        return g.id.rawValue() == next.id.rawValue();
    });
    if (!isCollapsed(wholeNext != whole.end() ? *wholeNext : next) || next.sessions.empty()) {
        return std::nullopt;
    }
    const SessionSummary picked = up ? next.sessions.back() : next.sessions.front();
    // Both are marked before the reveal: the group being left may be open only for its front
    // session, and would collapse if the front moved to the picked one.
    openedByNavigation.insert(next.id);
    openedByNavigation.insert(origin.id);
    window_.reveal(picked);
    return picked.key;
}

int WindowSessionList::runningTotal() const {
    return running_.total ? running_.total() : 0;
}

int WindowSessionList::runningCount(const ProjectGroup& group) const {
    // Saves walking the sessions when nothing runs, and keeps `running_.here` from being called
    // when no `total` is set.
    if (runningTotal() == 0) return 0;
    return static_cast<int>(std::count_if(group.sessions.begin(), group.sessions.end(),
                                          [&](const SessionSummary& s) { return running_.here(s); }));
}

std::string WindowSessionList::rawValue(EarlierOpenPlace place) {
    // The switcher by the key that opens it here; the log names no key this keyboard lacks.
    return place == EarlierOpenPlace::list ? "the list" : "Ctrl+Shift+K";
}

// Compares with what `rawValue` gives, so the two directions cannot drift apart when a text
// changes.
std::optional<WindowSessionList::EarlierOpenPlace> WindowSessionList::earlierOpenPlace(std::string_view raw) {
    if (raw == rawValue(EarlierOpenPlace::list)) return EarlierOpenPlace::list;
    if (raw == rawValue(EarlierOpenPlace::switcher)) return EarlierOpenPlace::switcher;
    return std::nullopt;
}

// A group with at least one recent session goes to `current`, one with none, even an empty one, to
// `dormant`; both keep the browser's order. Of 5 sessions with 2 recent, `shown` holds those 2, or
// all 5 with the recent ones first once the group's Earlier fold is open.
WindowSessionList::ListLayout WindowSessionList::listLayout() const {
    // The tiers refer to the rows of the browser's shared list: every render asks for the
    // layout, and copying ten thousand summaries into it cost milliseconds each time.
    struct Kept {
        const ProjectGroup* group;
        std::vector<const SessionSummary*> current;
        std::vector<const SessionSummary*> earlier;
    };
    std::vector<Kept> kept;
    std::vector<const ProjectGroup*> dormant;
    for (const auto& group : browser_.groups()) {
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
    // Both sets are filled before any link is made, because a worktree may come before its parent
    // in the list.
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
        // A copy, since `each.current` is still needed for the group's recent part below.
        auto shownSessions = each.current;
        if (isEarlierOpen(group.id)) shownSessions.insert(shownSessions.end(), each.earlier.begin(), each.earlier.end());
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

std::vector<ProjectGroup> WindowSessionList::drawnGroups(const ListLayout& layout) const {
    std::vector<ProjectGroup> drawn;
    for (const auto& each : layout.current) drawn.push_back(each.shown);
    if (isEarlierProjectsOpen()) drawn.insert(drawn.end(), layout.dormant.begin(), layout.dormant.end());
    return drawn;
}

std::string WindowSessionList::projectListTitle() const { return foldsEarlier() ? "Recent Folders" : "All Folders"; }

bool WindowSessionList::isEarlierOpen(const ProjectKey& group) const {
    return openEarlier.get().contains(group) || earlierOpenedByNavigation.get().contains(group);
}

bool WindowSessionList::isEarlierProjectsOpen() const {
    return earlierProjectsOpenedByNavigation.get() || earlierProjectsOpen.get().value_or(false);
}

bool WindowSessionList::listFoldsSomething() const {
    if (!foldsEarlier() || !settledTiers.get()) return false;
    // A session under Earlier stands in a group's fold or in a folder under Earlier Folders,
    // and either is something folded; asked on every render, so no layout is made for it.
    const auto& rows = browser_.rows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const SessionSummary& session) { return tier(session) == ListTier::earlier; });
}

std::string WindowSessionList::earlierHelp(int count) {
    return listCounted(count, "session", "sessions") + " you haven\u2019t used in your last " + listWorkingDaysTail;
}

std::string WindowSessionList::earlierProjectsHelp(int count) {
    return listCounted(count, "folder", "folders") + " with nothing used in your last " + listWorkingDaysTail;
}

// Running here outranks running elsewhere: one session here among several elsewhere still gives
// `running`.
std::optional<ShownState> WindowSessionList::liveMark(const std::vector<SessionSummary>& among) const {
    if (!running_.here) return std::nullopt;
    if (std::any_of(among.begin(), among.end(), [&](const SessionSummary& s) { return running_.here(s); })) {
        return ShownState::of(ShownState::Kind::running);
    }
    if (std::any_of(among.begin(), among.end(), [&](const SessionSummary& s) { return running_.elsewhere(s); })) {
        return ShownState::of(ShownState::Kind::runningExternally);
    }
    return std::nullopt;
}

void WindowSessionList::setEarlierOpen(bool open, const ProjectKey& group) {
    // A fold that navigation opened already counts as open, so a request to open it ends here and
    // is not added to `openEarlier`.
    if (open == isEarlierOpen(group)) return;
    earlierFoldsTouched.set(true);
    if (open) {
        openEarlier.modify([&](auto& keys) { keys.insert(group); });
    } else {
        openEarlier.modify([&](auto& keys) { keys.erase(group); });
        // Either set alone keeps the fold open, so closing has to clear the key from both.
        earlierOpenedByNavigation.modify([&](auto& keys) { keys.erase(group); });
    }
    window_.save();
}

// Opening adds only the current groups that have earlier sessions, and leaves the Earlier Folders
// fold alone. Closing empties both sets, including keys of groups no longer listed. With no test
// for a change, each call marks the folds as touched and saves.
void WindowSessionList::setEveryEarlierOpen(bool open) {
    earlierFoldsTouched.set(true);
    if (open) {
        const auto layout = listLayout();
        openEarlier.modify([&](auto& keys) {
            for (const auto& group : layout.current) {
                if (!group.earlier.empty()) keys.insert(group.shown.id);
            }
        });
    } else {
        openEarlier.set({});
        earlierOpenedByNavigation.set({});
    }
    window_.save();
}

void WindowSessionList::setEarlierProjectsOpen(bool open) {
    const bool isOpen = earlierProjectsOpenedByNavigation.get() || earlierProjectsOpen.get().value_or(false);
    if (open == isOpen) return;
    earlierFoldsTouched.set(true);
    earlierProjectsOpen.set(open);
    if (!open) earlierProjectsOpenedByNavigation.set(false);
    window_.save();
}

// Opens the one fold that hides the session, through the navigation state only: nothing is saved
// or marked as touched here.
void WindowSessionList::uncoverInList(const std::optional<SessionSummary>& session) {
    if (!session || !foldsEarlier() || tier(*session) == ListTier::recent) return;
    // Matched by thread and not by key, so another row of the same conversation also leads to the
    // right fold.
    const auto thread = session->activityThread();
    const auto layout = listLayout();
    for (const auto& group : layout.current) {
        if (!listHoldsThread(group.earlier, thread)) continue;
        const auto& id = group.shown.id;
        if (!openEarlier.get().contains(id) && !earlierOpenedByNavigation.get().contains(id)) {
            earlierOpenedByNavigation.modify([&](auto& keys) { keys.insert(id); });
        }
        return;
    }
    for (const auto& group : layout.dormant) {
        if (!listHoldsThread(group.sessions, thread)) continue;
        // An unset fold and a stored `false` both differ from `true`, so either lets navigation
        // open the section.
        if (!earlierProjectsOpenedByNavigation.get() && earlierProjectsOpen.get() != true) {
            earlierProjectsOpenedByNavigation.set(true);
        }
        return;
    }
}

// Changes no fold. A session in a dormant folder opened from the switcher logs "went to a session
// under Earlier projects from Ctrl+Shift+K"; one in a current group leaves out "projects".
void WindowSessionList::noteOpen(const SessionSummary& session, EarlierOpenPlace from) const {
    if (!foldsEarlier() || tier(session) == ListTier::recent) return;
    const auto thread = session.activityThread();
    const auto layout = listLayout();
    const bool inDormant = std::any_of(layout.dormant.begin(), layout.dormant.end(),
                                       [&](const ProjectGroup& group) { return listHoldsThread(group.sessions, thread); });
    Log::ui.notice("went to a session under Earlier{} from {}", inDormant ? " projects" : "", rawValue(from));
}

}  // namespace kestrow
