/*
 * Works out what the welcome shows and when. One background question to the store decides whether
 * the install is new; until then the window waits. After that the welcome's numbers, its open
 * folders and the session to continue are computed from the listed rows and the runner, leaving
 * out rows of other machines. The list note and the phone notice share the same flags, and the
 * phone notice gives way to the list note.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Sessions/IndexStatus.h"
#include "KestrowUI/Settings/WelcomeState.h"

#include <algorithm>

namespace kestrow {

// Having finished wins over everything else, so a finished welcome shows no pane even before the
// question to the store is answered.
AppModel::WelcomePane AppModel::welcomePane() const {
    if (welcome->hasFinished.get()) return WelcomePane::none;
    return welcome->isDecided.get() ? WelcomePane::welcome : WelcomePane::waiting;
}

QCoro::Task<> AppModel::decideWelcome() {
    if (welcome->isDecided.get()) co_return;
    WeakOwnerGuard<AppModel> guard(weak_from_this());
    // A shared copy of its own, so the failure path below can still set the flag if the model has
    // gone during the read.
    const std::shared_ptr<WelcomeState> flags = welcome;
    auto asking = [store = store] { return store->hasOpenedAnySession(); };
    bool opened = false;
    try {
        opened = co_await inBackground(asking);
    } catch (const CancellationError&) {
        // Cancellation is passed on apart from real errors; caught below, it would be logged as a
        // failure and skip the welcome.
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("asking whether this install is new failed: {}", Private{std::string(error.what())});
        // A broken database never leaves the window waiting: the welcome is skipped for this run,
        // and a later run that can read the store decides again.
        flags->skipForThisRun();
        co_return;
    }
    // The window may have closed while the store was read, so the members are touched again only
    // after this lock.
    auto model = guard.lock();
    if (!model) co_return;
    // Sessions the runner took back from the private tmux server make an install in use.
    const bool isNewInstall = !opened && (!runner || runner->running.get().empty());
    welcome->decide(isNewInstall);
    openNewestFoldersForWelcome();
}

void AppModel::showWelcome() { welcomeSheetVisible.set(true); }

void AppModel::openNewestFoldersForWelcome() {
    if (!welcome->isDecided.get() || welcome->hasFinished.get()) return;
    std::vector<ProjectGroup> groups;
    for (const auto& tiered : listLayout().current) groups.push_back(tiered.shown);
    std::set<ProjectKey> newest = newestFolders(groups);
    // Writing the value only when it differs spares its observers a change that is none.
    if (newest != welcomeOpenedGroups.get()) welcomeOpenedGroups.set(std::move(newest));
}

// Takes folders in the given order until a limit is met. The first is taken whatever its size, so
// the result is empty only when no local group exists. Groups of 5, 4 and 2 sessions give just the
// first: 5 + 4 = 9 is over 8, and the loop ends there without trying the third.
std::set<ProjectKey> AppModel::newestFolders(const std::vector<ProjectGroup>& groups) {
    constexpr std::size_t mostFolders = 3;
    constexpr std::size_t mostSessions = 8;
    std::set<ProjectKey> taken;
    std::size_t sessions = 0;
    for (const auto& group : groups) {
        if (group.project && group.project->machine) continue;
        if (!taken.empty()) {
            if (taken.size() >= mostFolders) break;
            if (sessions + group.sessions.size() > mostSessions) break;
        }
        sessions += group.sessions.size();
        taken.insert(group.id);
    }
    return taken;
}

std::vector<SessionSummary> AppModel::welcomeRows() const {
    std::vector<SessionSummary> rows;
    for (const auto& row : browser.rows()) {
        if (!row.machine()) rows.push_back(row);
    }
    return rows;
}

namespace {

// The order of the checks matters: an agent being updated shows as updating whatever was last
// found out about it, and a missing entry means the check has not answered yet, not that the agent
// is absent.
WelcomePresentation::Agent agentState(const SessionRunner* runner, ProviderID provider) {
    using Agent = WelcomePresentation::Agent;
    if (!runner) return Agent::checking();
    if (runner->updating.get().contains(provider)) return Agent::updating();
    const auto& availability = runner->availability.get();
    auto found = availability.find(ProviderInstance{std::nullopt, provider});
    if (found == availability.end()) return Agent::checking();
    if (const auto* usable = found->second.usableCase()) return Agent::installed(usable->version);
    if (const auto* unusable = found->second.unusableCase()) return Agent::unusable(unusable->reason);
    return Agent::notFound();
}

}  // namespace

WelcomePresentation AppModel::welcomePresentation() const {
    // Counted where the rows stand: the welcome is drawn again with every list.
    int sessions = 0;
    std::set<ProviderID> providers;
    for (const auto& row : browser.rows()) {
        if (row.machine()) continue;
        ++sessions;
        // Once every provider is in the set, the remaining rows of a long list need no further
        // insertions.
        if (providers.size() < allProviderIDs.size()) providers.insert(row.provider);
    }
    int folders = 0;
    for (const auto& group : browser.groups()) {
        // A worktree's group belongs to another group, so a project with two worktrees counts as
        // one folder.
        if ((!group.project || !group.project->machine) && !group.worktreeOf) ++folders;
    }
    std::map<ProviderID, WelcomePresentation::Agent> agents;
    for (ProviderID provider : allProviderIDs) agents.emplace(provider, agentState(runner.get(), provider));
    const bool hasSettled = !indexStatus || indexStatus->hasSettled();
    return WelcomePresentation(sessions, folders, std::move(providers), hasSettled, agents);
}

bool AppModel::welcomeSessionsOutliveTheApp() const { return !runner || !runner->hostingNotice.get(); }

// Finds the latest local session that can be resumed here, in one pass. The time is compared
// before the runner is asked, so the costlier questions are put only for rows that would win.
std::optional<SessionSummary> AppModel::welcomeContinueTarget() const {
    if (!runner) return std::nullopt;
    const SessionSummary* best = nullptr;
    Date bestAt = Date::min();
    for (const auto& row : browser.rows()) {
        if (row.machine()) continue;
        if (row.lastActivityAt <= bestAt) continue;  // among equal times the first row stays
        if (row.project && row.project->isMissing) continue;
        if (runner->resumeBlockedReason(row)) continue;
        // A session running elsewhere is passed over, unless this runner has it too.
        if (!runner->runningKey(row) && runner->runningElsewhere.get().contains(row)) continue;
        bestAt = row.lastActivityAt;
        best = &row;
    }
    return best ? std::optional<SessionSummary>(*best) : std::nullopt;
}

bool AppModel::showsWelcomeListNote() const {
    if (!welcome->isDecided.get() || welcome->hasFinished.get() || welcome->isListNoteDismissed.get()) return false;
    const auto& rows = browser.rows();
    return std::any_of(rows.begin(), rows.end(), [](const SessionSummary& row) { return !row.machine(); });
}

namespace {

// The pointer leads into the phone's current status, so it must be used at once and not kept
// across a change of that status.
const PhoneConsole::Running* runningConsole(const std::shared_ptr<PhoneConsole>& phone) {
    if (!phone) return nullptr;
    return std::get_if<PhoneConsole::Running>(&phone->status.get());
}

}  // namespace

bool AppModel::showsPhoneNotice() const {
    return welcome->showsPhoneNotice.get() && !showsWelcomeListNote() && runningConsole(phone) != nullptr;
}

std::optional<std::string> AppModel::phoneNoticeText() const {
    const auto* running = runningConsole(phone);
    if (!running) return std::nullopt;
    return "Moorwick is now in your Claude app as " + running->name +
           ". Write \u201clist\u201d to it, on your phone or your computer, to see and resume your sessions. "
           "Settings \u203a Claude App turns it off.";
}

bool AppModel::phoneQuestionWaits() const { return phone && phone->ownQuestion.get().has_value(); }

void AppModel::dismissPhoneNotice() { welcome->dismissPhoneNotice(); }

}  // namespace kestrow
