/*
 * Works out what one window's welcome shows from the shared flags, the window's hooks and, where
 * there is one, the session runner. The task set off by start asks the store whether a session was
 * ever opened, records the verdict in the flags, then unfolds the newest folders and counts the
 * stored sessions. The pane and sheet read the rest through queries that look at the current rows
 * and states on each call. Store reads go through inBackground and hold the model only weakly, so
 * it is locked again before its members are used.
 */
#include "KestrowUI/Settings/WelcomeModel.h"

#include "KestrowModel/Log.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Settings/WelcomeState.h"

#include <QUrl>

#include <algorithm>

namespace kestrow {

// Null flags are replaced by a WelcomeState of this model's own, so the other methods read flags
// without a null check. The runner, phone console and machines may be missing and are tested where
// they are used.
WelcomeModel::WelcomeModel(std::shared_ptr<WelcomeState> welcomeFlags, std::shared_ptr<SessionStore> store,
                           std::optional<Runner> runner, std::shared_ptr<PhoneConsole> phoneConsole,
                           std::shared_ptr<MachinesModel> machines, Window window)
    : flags(welcomeFlags ? std::move(welcomeFlags) : std::make_shared<WelcomeState>(nullptr)),
      phone(std::move(phoneConsole)),
      store_(std::move(store)),
      runner_(std::move(runner)),
      machines_(std::move(machines)),
      window_(std::move(window)) {}

WelcomeModel::WelcomePane WelcomeModel::welcomePane() const {
    // Finished is tested first: a finished welcome gives none even if isDecided is not set.
    if (flags->hasFinished.get()) return WelcomePane::none;
    return flags->isDecided.get() ? WelcomePane::welcome : WelcomePane::waiting;
}

void WelcomeModel::start() {
    // The decision holds this model only weakly: a window that goes first leaves it to the next.
    decision_ = UITask([this](std::stop_token) -> QCoro::Task<> { co_await decideWelcome(); }, "welcome decision");
}

QCoro::Task<> WelcomeModel::decideWelcome() {
    if (flags->isDecided.get()) co_return;
    // What is needed during the wait is taken beforehand: the flags and the store by shared
    // pointer, the model weakly. The window may be gone when co_await returns, so the error path
    // uses `decided` and no member is read until the guard locks.
    WeakOwnerGuard<WelcomeModel> guard(weak_from_this());
    const std::shared_ptr<WelcomeState> decided = flags;
    auto asking = [store = store_] { return store->hasOpenedAnySession(); };
    bool opened = false;
    try {
        opened = co_await inBackground(asking);
    } catch (const CancellationError&) {
        // Cancellation is passed on ahead of the general handler, so it is neither logged as a
        // failure nor skips the welcome for this run.
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("asking whether this install is new failed: {}", Private{std::string(error.what())});
        // A broken database never leaves the window waiting: the welcome is skipped for this run,
        // and a later run that can read the store decides again.
        decided->skipForThisRun();
        co_return;
    }
    auto model = guard.lock();
    if (!model) co_return;
    // Sessions the runner took back from the private tmux server make an install in use.
    const bool isNewInstall = !opened && (!runner_ || !runner_->holdsSessions());
    // The verdict is recorded first because openNewestFoldersForWelcome does nothing while
    // isDecided is false.
    flags->decide(isNewInstall);
    openNewestFoldersForWelcome();
    recountStoredSessions();
}

void WelcomeModel::showWelcome() {
    // Set before the recount, which returns early when the welcome has finished and the sheet is
    // not visible.
    welcomeSheetVisible.set(true);
    recountStoredSessions();
}

void WelcomeModel::recountStoredSessions() {
    // Counting costs a read of the store: only while the pane or the sheet can show the count.
    if (flags->hasFinished.get() && !welcomeSheetVisible.get()) return;
    WeakOwnerGuard<WelcomeModel> guard(weak_from_this());
    counting_ = UITask(
        [guard, store = store_](std::stop_token) -> QCoro::Task<> {
            auto counting = [store] {
                SessionFilter filter;
                // Limited to this computer, like the row count in welcomePresentation that this
                // total is compared with.
                filter.machine = MachineScope::thisComputer();
                return static_cast<int>(store->sessions(filter).size());
            };
            std::optional<int> stored;
            try {
                stored = co_await inBackground(counting);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                // The list's own rows are counted meanwhile.
                Log::ui.error("counting the stored sessions for the welcome failed: {}",
                              Private{std::string(error.what())});
                // storedSessions_ keeps its value: none before the first successful count,
                // otherwise the last total read.
                co_return;
            }
            auto model = guard.lock();
            if (model && model->storedSessions_.get() != stored) model->storedSessions_.set(stored);
        },
        "welcome session count");
}

void WelcomeModel::openNewestFoldersForWelcome() {
    // Returning here leaves welcomeOpenedGroups as it stands; it is not cleared when the welcome
    // finishes.
    if (!flags->isDecided.get() || flags->hasFinished.get()) return;
    std::set<ProjectKey> newest = newestFolders(window_.shownGroups());
    if (newest != welcomeOpenedGroups.get()) welcomeOpenedGroups.set(std::move(newest));
}

// Takes groups from the front, so the caller's order decides which are newest. The first local
// group is taken whatever its size; the limits apply from the second on. Local groups of 5, 3 and
// 1 sessions give the first two, since 5 + 3 = 8 fits and 9 does not. Groups of 20 and 1 give just
// the first.
std::set<ProjectKey> WelcomeModel::newestFolders(const std::vector<ProjectGroup>& groups) {
    constexpr std::size_t mostFolders = 3;
    constexpr std::size_t mostSessions = 8;
    std::set<ProjectKey> taken;
    std::size_t sessions = 0;
    for (const auto& group : groups) {
        // A remote group uses up neither limit. A group without a project counts as local.
        if (group.project && group.project->machine) continue;
        if (!taken.empty()) {
            if (taken.size() >= mostFolders) break;
            // Stops instead of skipping: a smaller group further down never takes the place of one
            // that did not fit.
            if (sessions + group.sessions.size() > mostSessions) break;
        }
        sessions += group.sessions.size();
        taken.insert(group.id);
    }
    return taken;
}

std::vector<SessionSummary> WelcomeModel::welcomeRows() const {
    std::vector<SessionSummary> rows;
    for (const auto& row : window_.rows()) {
        if (!row.machine()) rows.push_back(row);
    }
    return rows;
}

// The order of the tests matters: an update under way hides whatever availability was last found.
// No runner and no entry for the provider both read as checking; notFound needs an entry that is
// neither usable nor unusable.
WelcomePresentation::Agent WelcomeModel::agentState(ProviderID provider) const {
    using Agent = WelcomePresentation::Agent;
    if (!runner_) return Agent::checking();
    if (runner_->updating->get().contains(provider)) return Agent::updating();
    const auto& availability = runner_->availability->get();
    auto found = availability.find(ProviderInstance{std::nullopt, provider});
    if (found == availability.end()) return Agent::checking();
    if (const auto* usable = found->second.usableCase()) return Agent::installed(usable->version);
    if (const auto* unusable = found->second.unusableCase()) return Agent::unusable(unusable->reason);
    return Agent::notFound();
}

bool WelcomeModel::isWelcomeDue() const { return welcomePane() == WelcomePane::welcome; }

// The session count is the larger of the local rows and the stored total. 40 rows with 120 stored
// give 120; 41 rows against a total of 40 read earlier give 41.
WelcomePresentation WelcomeModel::welcomePresentation() const {
    // Counted where the rows stand: the welcome is drawn again with every list.
    int sessions = 0;
    std::set<ProviderID> providers;
    for (const auto& row : window_.rows()) {
        if (row.machine()) continue;
        ++sessions;
        // Once every known provider is in the set, further inserts are skipped, while the sessions
        // are still counted to the end of the list.
        if (providers.size() < allProviderIDs.size()) providers.insert(row.provider);
    }
    // The stored total, once read: the list may hold only part of it.
    if (const auto stored = storedSessions_.get()) sessions = std::max(sessions, *stored);
    int folders = 0;
    for (const auto& group : window_.groups()) {
        // Groups with worktreeOf set are left out: a local project with two such groups beside it
        // counts as one folder.
        if ((!group.project || !group.project->machine) && !group.worktreeOf) ++folders;
    }
    std::map<ProviderID, WelcomePresentation::Agent> agents;
    for (ProviderID provider : allProviderIDs) agents.emplace(provider, agentState(provider));
    return WelcomePresentation(sessions, folders, std::move(providers), window_.indexHasSettled(), agents);
}

// A hosting notice means that sessions end with the application. Without a runner there is no
// notice, and the answer is true.
bool WelcomeModel::sessionsOutliveTheApp() const { return !runner_ || !runner_->hostingNotice->get(); }

std::optional<SessionSummary> WelcomeModel::continueTarget() const {
    if (!runner_) return std::nullopt;
    const SessionSummary* best = nullptr;
    // The comparison below is strict, so a row whose time is Date::min() itself is never chosen.
    Date bestAt = Date::min();
    for (const auto& row : window_.rows()) {
        if (row.machine()) continue;
        if (row.lastActivityAt <= bestAt) continue;  // among equal times the first row stays
        if (row.project && row.project->isMissing) continue;
        if (!runner_->resumesHere(row)) continue;
        // Moved on only after every test has passed, so a newer row that cannot be resumed does
        // not hide an older one. With times 30 (not resumable here), 20 and 25, the row at 25
        // wins.
        bestAt = row.lastActivityAt;
        best = &row;
    }
    // `best` points into the window's list, so the row is copied out before returning.
    return best ? std::optional<SessionSummary>(*best) : std::nullopt;
}

bool WelcomeModel::showsWelcomeListNote() const {
    if (!flags->isDecided.get() || flags->hasFinished.get() || flags->isListNoteDismissed.get()) return false;
    const auto& rows = window_.rows();
    // An empty list, or one with remote rows alone, gets no note.
    return std::any_of(rows.begin(), rows.end(), [](const SessionSummary& row) { return !row.machine(); });
}

namespace {

// Null without a console and in any status but Running. The pointer leads into the value the
// status holds, so use it at once and do not keep it across a status change.
const PhoneConsole::Running* runningConsole(const std::shared_ptr<PhoneConsole>& phone) {
    if (!phone) return nullptr;
    return std::get_if<PhoneConsole::Running>(&phone->status.get());
}

}  // namespace

bool WelcomeModel::showsPhoneNotice() const {
    return flags->showsPhoneNotice.get() && !showsWelcomeListNote() && runningConsole(phone) != nullptr;
}

// Gives the text whenever the console runs; whether the notice is due is for showsPhoneNotice to
// say.
std::optional<std::string> WelcomeModel::phoneNoticeText() const {
    const auto* running = runningConsole(phone);
    if (!running) return std::nullopt;
    return "Moorwick is now in your Claude app as " + running->name +
           ". Write \u201clist\u201d to it, on your phone or your computer, to see and resume your sessions. "
           "Settings \u203a Claude App turns it off.";
}

bool WelcomeModel::phoneQuestionWaits() const { return phone && phone->ownQuestion.get().has_value(); }

void WelcomeModel::dismissPhoneNotice() { flags->dismissPhoneNotice(); }

bool WelcomeModel::isSidebarVisible() const { return window_.isSidebarVisible(); }

// An unset hook reads as not waiting. The other hooks are called without this test and must be
// set.
bool WelcomeModel::waitsForList() const { return window_.waitsForList && window_.waitsForList(); }

std::optional<std::string> WelcomeModel::phoneConsoleName() const {
    const auto* running = runningConsole(phone);
    if (!running) return std::nullopt;
    return running->name;
}

bool WelcomeModel::knowsMachines() const { return machines_ && !machines_->orderedBadges().empty(); }

void WelcomeModel::resume(const SessionSummary& session) { window_.resume(session); }

void WelcomeModel::showNewSession() { window_.showNewSession(); }

void WelcomeModel::openLink(const QUrl& link) { window_.openLink(link); }

}  // namespace kestrow
