#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include <QApplication>
#include <QWidget>

#include <set>
#include <typeinfo>
#include <utility>

namespace kestrow {

namespace {

constexpr std::chrono::milliseconds shellPoll{50};
constexpr std::chrono::seconds launchWait{10};
constexpr std::chrono::seconds endWait{7};

bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The sessions whose new shell waits for the look at its folders, by window model. Main thread only.
std::set<std::pair<const AppModel*, SessionKey>>& shellFolderLooks() {
    static std::set<std::pair<const AppModel*, SessionKey>> looks;
    return looks;
}

// Sleeps one poll; false when the sleep was cancelled, which ends the caller's wait.
QCoro::Task<bool> pollPause(AwaitableClock& clock, std::stop_token stop) {
    try {
        co_await clock.sleep(shellPoll, stop);
    } catch (const CancellationError&) {
        co_return false;
    }
    co_return !stop.stop_requested();
}

}  // namespace

// -- What the window shows.

SessionKey AppModel::listedKey(const SessionSummary& summary) const {
    if (auto listed = listedEntry(summary)) return listed->key;
    return summary.key;
}

std::optional<SessionKey> AppModel::frontShellOwner() const {
    if (!openSession()) return std::nullopt;
    return listedKey(*openSession());
}

bool AppModel::showsShells() const {
    auto key = frontShellOwner();
    return key && runner && runner->shells.isShowing(*key);
}

std::vector<std::filesystem::path> AppModel::shellFolders(const SessionSummary& summary) const {
    std::vector<std::filesystem::path> candidates;
    if (summary.workingDirectory) candidates.push_back(*summary.workingDirectory);
    if (runner) {
        if (auto held = runner->heldKey(summary)) {
            if (auto record = runner->runningRecord(*held)) candidates.push_back(record->execution.workingDirectory);
        }
    }
    if (summary.project) candidates.push_back(summary.project->path);
    return candidates;
}

std::optional<std::filesystem::path> AppModel::firstFolderThere(const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        if (isDirectory(folder)) return folder;
    }
    return std::nullopt;
}

bool AppModel::canOpenShell(const SessionSummary& summary) const {
    if (!runner) return false;
    if (auto machine = summary.machine(); machine && (!machines || !runner->isConnected(*machine))) return false;
    return summary.workingDirectory || summary.project || runner->runningKey(summary);
}

bool AppModel::canOpenShell() const { return openSession() && canOpenShell(*openSession()); }

bool AppModel::canToggleShells() const {
    if (!openSession() || !runner) return false;
    const SessionKey key = listedKey(*openSession());
    return runner->shells.holds(key) || canOpenShell(*openSession());
}

bool AppModel::shellHasKeyboard(const SessionKey& key) const {
    if (!runner) return false;
    const QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return false;
    for (const auto& shell : runner->shells.shellsOf(key)) {
        const QWidget* view = runner->shells.existingView(shell.execution.id);
        if (view != nullptr && (view == focused || view->isAncestorOf(focused))) return true;
    }
    return false;
}

std::optional<KestrowError> AppModel::launchFailureShown() const {
    if (!runner) return std::nullopt;
    if (runner->launchFailure.get()) return runner->launchFailure.get();
    return runner->shells.launchFailure.get();
}

void AppModel::dismissLaunchFailure() {
    if (!runner) return;
    if (runner->launchFailure.get()) {
        runner->launchFailure.set(std::nullopt);
    } else {
        runner->shells.launchFailure.set(std::nullopt);
    }
}

// -- Opening and the keyboard.

void AppModel::reportShellFailure(const std::string& sentence) {
    runner->shells.launchFailure.set(KestrowError::message(sentence));
}

void AppModel::newShell(const std::optional<SessionSummary>& beside) {
    // The press asks for the keyboard in the shell it makes, which takes it once started unless
    // the person has acted since; the session opened for it does not ask for its own terminal.
    const KeyboardOwner::Act act = KeyboardOwner::act();
    if (beside && frontShellOwner() != listedKey(*beside)) {
        open(*beside, true, act);
        terminalToFocus.set(std::nullopt);
    }
    std::optional<SessionSummary> target = beside ? beside : openSession();
    if (!target || !runner) return;
    if (auto machine = target->machine(); machine && (!machines || !runner->isConnected(*machine))) {
        // No badge names machines yet, so the sentence names the computer plainly.
        reportShellFailure("Its computer is not connected, so a terminal can't be opened there.");
        return;
    }
    const auto candidates = shellFolders(*target);
    if (target->machine()) {
        openShellIn(*target, candidates.empty() ? std::nullopt : std::optional(candidates.front()), act);
        return;
    }
    // This computer's folders are looked at off the window's thread: a hung mount holds no one.
    // A second press while the look runs starts nothing, as one while the shell starts.
    const auto looked = std::make_pair(static_cast<const AppModel*>(this), listedKey(*target));
    if (!shellFolderLooks().insert(looked).second) return;
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto looking = [weak, looked, target = *target, candidates, clock = timers, act](std::stop_token) -> QCoro::Task<> {
        struct LookEnds {
            std::pair<const AppModel*, SessionKey> looked;
            ~LookEnds() { shellFolderLooks().erase(looked); }
        } ends{looked};
        auto look = [candidates] { return firstFolderThere(candidates); };
        std::optional<std::filesystem::path> folder;
        try {
            auto found = co_await inBackgroundWithin(*clock, folderCheckDeadline, look);
            if (found) folder = *found;
        } catch (const std::exception& error) {
            Log::ui.error("a shell's folder could not be looked at: {}", Private{std::string(error.what())});
        }
        if (auto model = weak.lock()) model->openShellIn(target, folder, act);
    };
    detachUITask(UITask(std::move(looking), "shell folder look"));
}

void AppModel::openShellIn(const SessionSummary& target, const std::optional<std::filesystem::path>& folder,
                           KeyboardOwner::Act act) {
    if (!runner) return;
    if (!folder) {
        reportShellFailure(target.workingDirectory ? "The session's folder is not there any more."
                                                   : "This session has no folder yet.");
        return;
    }
    const SessionSummary entry = listedEntry(target).value_or(target);
    listForShell(entry);
    std::weak_ptr<AppModel> weak = weak_from_this();
    std::weak_ptr<SessionRunner> weakRunner = runner;
    runner->shells.open(entry.key, target.provider, *folder, [weak, weakRunner, act](std::optional<ExecutionID> shell) {
        auto model = weak.lock();
        if (!shell || !model) return;
        auto shared = weakRunner.lock();
        auto owner = shared ? shared->shells.owner(*shell) : std::nullopt;
        if (!owner || owner != model->frontShellOwner()) {
            Log::ui.notice("shell focus: the new shell's tab is no longer the one in front; not taking the keyboard");
            return;
        }
        model->focusShell(*shell, act);
    });
}

void AppModel::toggleShells() {
    if (!openSession() || !runner) return;
    const SessionKey key = listedKey(*openSession());
    auto& shells = runner->shells;
    if (shells.hasShells(key)) {
        if (shells.hidden.get().contains(key)) {
            shells.setHidden(false, key);
            focusFrontShell(key);
        } else if (shellHasKeyboard(key)) {
            hideShells();
        } else {
            focusFrontShell(key);
        }
        return;
    }
    if (!shells.starting().contains(key)) newShell(std::nullopt);
}

void AppModel::hideShells() {
    auto key = frontShellOwner();
    if (!key || !runner || !runner->shells.hasShells(*key)) return;
    const bool hadKeyboard = shellHasKeyboard(*key);
    runner->shells.setHidden(true, *key);
    if (hadKeyboard) askForTerminal(openSession()->key);
}

void AppModel::focusFrontShell(const SessionKey& key) {
    if (!runner) return;
    if (auto shell = runner->shells.frontShell(key)) focusShell(shell->execution.id);
}

void AppModel::focusShell(const ExecutionID& id) { focusShell(id, KeyboardOwner::act()); }

void AppModel::focusShell(const ExecutionID& id, KeyboardOwner::Act act) {
    // The shells pane hands the request to the window's keyboard owner, which decides when.
    shellToFocus.set(KeyboardAsk<ExecutionID>{id, act});
}

void AppModel::selectShell(const ExecutionID& id) {
    if (runner) runner->shells.select(id);
    focusShell(id);
}

void AppModel::shellTookFocus(const ExecutionID& id) {
    if (const auto& asked = shellToFocus.get(); asked && asked->key == id) shellToFocus.set(std::nullopt);
}

void AppModel::toggleShellPlacement() {
    setShellPlacement(shellPlacement.get() == WorkspaceFiles::Placement::below ? WorkspaceFiles::Placement::beside
                                                                              : WorkspaceFiles::Placement::below);
}

void AppModel::setShellPlacement(WorkspaceFiles::Placement placement) {
    if (shellPlacement.get() == placement) return;
    shellPlacement.set(placement);
    saveWindowState();
}

void AppModel::keepShellChore(UITask task) {
    std::erase_if(shellChores_, [](const UITask& each) { return each.isFinished(); });
    if (!task.isFinished()) shellChores_.push_back(std::move(task));
}

// -- Closing.

bool AppModel::holdsShells(const SessionSummary& summary) const {
    return runner && runner->shells.holds(listedKey(summary));
}

std::vector<std::string> AppModel::busyShellPrograms(const SessionSummary& summary) const {
    if (!runner) return {};
    return runner->shells.busyPrograms(listedKey(summary));
}

QCoro::Task<std::vector<std::string>> AppModel::busyShellProgramsAsking(SessionSummary summary) {
    if (!runner) co_return std::vector<std::string>{};
    auto shared = runner;
    co_return co_await shared->shells.busyProgramsAsking(listedKey(summary));
}

bool AppModel::isOutOfReach(const Execution& execution) const {
    if (!SessionShells::isOnMachine(execution.host) || !execution.isLive()) return false;
    auto machine = execution.host.machine();
    return machine && (!machines || !runner || !runner->isConnected(*machine));
}

bool AppModel::hasShellsOutOfReach(const SessionKey& key) const {
    if (!runner) return false;
    for (const auto& shell : runner->shells.shellsOf(key)) {
        if (isOutOfReach(shell.execution)) return true;
    }
    return false;
}

void AppModel::refuse() {
    if (beep) {
        beep();
    } else {
        QApplication::beep();
    }
}

void AppModel::closeShell(const ExecutionID& id) {
    if (!runner) return;
    auto& shells = runner->shells;
    if (auto shell = shells.shell(id); shell && isOutOfReach(shell->execution)) {
        refuse();
        return;
    }
    if (auto program = shells.busyProgram(id)) {
        closingShells.set(ShellClosing{.scope = ShellClosing::Shell{id}, .programs = {*program}});
        return;
    }
    auto shell = shells.shell(id);
    const bool onMachine = shell && SessionShells::isOnMachine(shell->execution.host);
    std::weak_ptr<AppModel> weak = weak_from_this();
    std::shared_ptr<SessionRunner> shared = runner;
    auto body = [weak, shared, id, onMachine](std::stop_token) -> QCoro::Task<> {
        if (onMachine) {
            auto program = co_await shared->shells.busyProgramAsking(id);
            if (program) {
                if (auto model = weak.lock()) {
                    model->closingShells.set(ShellClosing{.scope = ShellClosing::Shell{id}, .programs = {*program}});
                }
                co_return;
            }
        }
        co_await shared->shells.close(id);
    };
    keepShellChore(UITask(std::move(body), "shell close"));
}

void AppModel::closeWithShells(const SessionSummary& summary) {
    const SessionKey key = listedKey(summary);
    if (!runner || !runner->shells.holds(key)) {
        close(summary);
        return;
    }
    if (hasShellsOutOfReach(key)) {
        refuse();
        return;
    }
    auto programs = runner->shells.busyPrograms(key);
    if (!programs.empty()) {
        closingShells.set(ShellClosing{.scope = ShellClosing::Session{summary}, .programs = std::move(programs)});
        return;
    }
    const auto list = runner->shells.shellsOf(key);
    const bool anyOnMachine = std::any_of(list.begin(), list.end(), [](const auto& shell) {
        return SessionShells::isOnMachine(shell.execution.host);
    });
    auto self = shared_from_this();
    std::weak_ptr<AppModel> weak = self;
    auto body = [weak, summary, anyOnMachine](std::stop_token stop) -> QCoro::Task<> {
        if (anyOnMachine) {
            auto model = weak.lock();
            if (!model) co_return;
            auto asked = co_await model->busyShellProgramsAsking(summary);
            if (!asked.empty()) {
                model->closingShells.set(ShellClosing{.scope = ShellClosing::Session{summary}, .programs = std::move(asked)});
                co_return;
            }
        }
        auto model = weak.lock();
        if (model) co_await model->closeWithShellsNow(summary, stop);
    };
    keepShellChore(UITask(std::move(body), "close with shells"));
}

void AppModel::confirmClosingShells() {
    auto question = closingShells.get();
    if (!question) return;
    closingShells.set(std::nullopt);
    std::weak_ptr<AppModel> weak = weak_from_this();
    if (const auto* session = std::get_if<ShellClosing::Session>(&question->scope)) {
        auto body = [weak, summary = session->summary](std::stop_token stop) -> QCoro::Task<> {
            if (auto model = weak.lock()) co_await model->closeWithShellsNow(summary, stop);
        };
        keepShellChore(UITask(std::move(body), "close with shells"));
        return;
    }
    const ExecutionID id = std::get<ShellClosing::Shell>(question->scope).id;
    if (!runner) return;
    if (auto shell = runner->shells.shell(id); shell && isOutOfReach(shell->execution)) {
        refuse();
        return;
    }
    std::shared_ptr<SessionRunner> shared = runner;
    auto body = [shared, id](std::stop_token) -> QCoro::Task<> { co_await shared->shells.close(id); };
    keepShellChore(UITask(std::move(body), "shell close"));
}

QCoro::Task<> AppModel::closeWithShellsNow(SessionSummary summary, std::stop_token stop) {
    auto self = shared_from_this();
    const SessionKey key = listedKey(summary);
    if (hasShellsOutOfReach(key)) {
        refuse();
        co_return;
    }
    const bool ended = co_await endShells(key, stop);
    if (ended) close(summary);
}

QCoro::Task<bool> AppModel::endShells(SessionKey key, std::stop_token stop) {
    if (!runner) co_return true;
    std::shared_ptr<SessionRunner> shared = runner;
    AwaitableClock& clock = *timers;
    auto& shells = shared->shells;
    if (!shells.holds(key)) co_return true;
    const auto launchDeadline = clock.now() + launchWait;
    bool waiting = true;
    while (waiting && shells.starting().contains(key) && clock.now() < launchDeadline) {
        waiting = co_await pollPause(clock, stop);
    }
    co_await shells.closeAll(key);
    const auto endDeadline = clock.now() + endWait;
    while (waiting && shells.holds(key) && clock.now() < endDeadline) {
        waiting = co_await pollPause(clock, stop);
    }
    co_return !shells.holds(key);
}

}  // namespace kestrow

namespace kestrow {

void AppModel::askToStop(const SessionSummary& summary, std::vector<std::string> busyShells) {
    stoppingShellsAnswer = StoppingShellsAnswer{summary.key, busyShells};
    setStoppingSession(summary);
    // The same session asked again keeps its question, so the answer is applied here.
    if (stoppingShellsAnswer) {
        stoppingShellsAnswer.reset();
        if (stoppingShellPrograms.get() != busyShells) stoppingShellPrograms.set(std::move(busyShells));
    }
}

void AppModel::noteStoppingShells() {
    const auto setPrograms = [this](std::vector<std::string> programs) {
        if (stoppingShellPrograms.get() != programs) stoppingShellPrograms.set(std::move(programs));
    };
    stoppingShellsAsking = UITask();
    const auto& stopping = stoppingSession();
    if (!stopping) {
        stoppingShellsAnswer.reset();
        setPrograms({});
        return;
    }
    if (stoppingShellsAnswer && stoppingShellsAnswer->key == stopping->key) {
        auto programs = std::move(stoppingShellsAnswer->programs);
        stoppingShellsAnswer.reset();
        setPrograms(std::move(programs));
        return;
    }
    stoppingShellsAnswer.reset();
    setPrograms(busyShellPrograms(*stopping));
    if (!runner) return;
    const auto list = runner->shells.shellsOf(listedKey(*stopping));
    const bool anyOnMachine = std::any_of(list.begin(), list.end(), [](const auto& shell) {
        return SessionShells::isOnMachine(shell.execution.host);
    });
    if (!anyOnMachine) return;
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto asking = [weak, summary = *stopping](std::stop_token) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model) co_return;
        auto reading = model->busyShellProgramsAsking(summary);
        model.reset();
        auto programs = co_await std::move(reading);
        model = weak.lock();
        // An answer for a question since closed or moved to another session is dropped.
        if (!model || !model->stoppingSession() || model->stoppingSession()->key != summary.key) co_return;
        if (model->stoppingShellPrograms.get() != programs) model->stoppingShellPrograms.set(std::move(programs));
    };
    stoppingShellsAsking = UITask(std::move(asking), "stop question's shells");
}

}  // namespace kestrow
