/*
 * Turns one window's shell commands into calls on the shells shared by the windows, and keeps what
 * belongs to this window: which shell was asked to take the keyboard, where the pane stands, and
 * the questions before busy shells end. A session is first translated to its listed key, the one
 * its shells are filed under. Opening runs from newShell through a folder look to openShellIn,
 * whose callback asks for the keyboard. Closing checks reach, then busy programs, and either sets
 * a question or starts a task that hangs up. After a wait a task must look at the state again,
 * since it may have changed meanwhile.
 */
#include "KestrowUI/Shells/ShellsModel.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Shells/SessionShells.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace kestrow {

namespace {

constexpr std::chrono::milliseconds shellPoll{50};
constexpr std::chrono::seconds launchWait{10};
constexpr std::chrono::seconds endWait{7};

// The error code form does not throw, so a path that cannot be examined counts as no directory and
// the next candidate gets its turn.
bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The sessions whose new shell waits for the look at its folders, by window. Main thread only.
std::set<std::pair<const ShellsModel*, SessionKey>>& shellFolderLooks() {
    // The model's address serves purely as an identity in the pair and is not followed, so an
    // entry may outlast its window. Two windows can each look for the same session, but one window
    // cannot do so twice at once.
    static std::set<std::pair<const ShellsModel*, SessionKey>> looks;
    return looks;
}

// Sleeps one poll; false when the sleep was cancelled, which ends the caller's wait.
QCoro::Task<bool> pollPause(AwaitableClock& clock, std::stop_token stop) {
    try {
        co_await clock.sleep(shellPoll, stop);
    } catch (const CancellationError&) {
        co_return false;
    }
    // A stop can arrive although the sleep ran to its end, so the token is read once more before
    // the caller goes on waiting.
    co_return !stop.stop_requested();
}

}  // namespace

ShellsModel::ShellsModel(std::shared_ptr<SessionShells> shells, std::shared_ptr<AwaitableClock> timers)
    : shells_(std::move(shells)), timers_(std::move(timers)) {
    // Without an application object there is no focus to follow; the connection then stays empty
    // and disconnecting it does nothing.
    if (qApp != nullptr) {
        focusFollowing_ = QObject::connect(qApp, &QApplication::focusChanged,
                                           [this](QWidget*, QWidget* now) { keyboardMoved(now); });
    }
}

// The connected lambda holds a bare this and no receiver object that would end the connection, so
// it has to be cut before the model goes.
ShellsModel::~ShellsModel() { QObject::disconnect(focusFollowing_); }

// -- What the window shows.

SessionKey ShellsModel::listedKey(const SessionSummary& summary) const {
    // The window may list a session under an entry with another key. Shells are opened under that
    // entry's key, so a query with the summary's own key could miss them.
    if (auto listed = window.listedEntry(summary)) return listed->key;
    return summary.key;
}

std::optional<SessionKey> ShellsModel::frontShellOwner() const {
    auto front = window.frontSession();
    if (!front) return std::nullopt;
    return listedKey(*front);
}

bool ShellsModel::showsShells() const {
    auto key = frontShellOwner();
    return key && shells_ && shells_->isShowing(*key);
}

// The order is the preference: the session's own folder, then the one it runs in, then its
// project's. For this computer newShell takes the first that exists, for a machine simply the
// first.
std::vector<std::filesystem::path> ShellsModel::shellFolders(const SessionSummary& summary) const {
    std::vector<std::filesystem::path> candidates;
    if (summary.workingDirectory) candidates.push_back(*summary.workingDirectory);
    if (shells_) {
        if (auto running = window.runningFolder(summary)) candidates.push_back(*running);
    }
    if (summary.project) candidates.push_back(summary.project->path);
    return candidates;
}

std::optional<std::filesystem::path> ShellsModel::firstFolderThere(const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        if (isDirectory(folder)) return folder;
    }
    return std::nullopt;
}

bool ShellsModel::canOpenShell(const SessionSummary& summary) const {
    if (!shells_) return false;
    // Without a connection no shell can start on the machine, whatever folders are known. A
    // session on this computer skips this test.
    if (auto machine = summary.machine(); machine && !window.isConnected(*machine)) return false;
    return summary.workingDirectory || summary.project || window.isRunning(summary);
}

bool ShellsModel::canOpenShell() const {
    auto front = window.frontSession();
    return front && canOpenShell(*front);
}

bool ShellsModel::canToggleShells() const {
    auto front = window.frontSession();
    if (!front || !shells_) return false;
    const SessionKey key = listedKey(*front);
    // Shells already held can be shown or hidden even when no new one could be opened, for example
    // while the session's machine is disconnected.
    return shells_->holds(key) || canOpenShell(*front);
}

bool ShellsModel::shellHasKeyboard(const SessionKey& key) const {
    if (!shells_) return false;
    const QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return false;
    for (const auto& shell : shells_->shellsOf(key)) {
        const QWidget* view = shells_->existingView(shell.execution.id);
        // The focused widget may be a child inside the terminal view, so ancestors count too. A
        // shell without a view is passed over.
        if (view != nullptr && (view == focused || view->isAncestorOf(focused))) return true;
    }
    return false;
}

std::optional<ShellsModel::ShownShell> ShellsModel::shownFrontShell() const {
    const auto key = frontShellOwner();
    if (!key || !shells_ || !shells_->isShowing(*key)) return std::nullopt;
    const auto shell = shells_->frontShell(*key);
    if (!shell) return std::nullopt;
    return ShownShell{shell->execution.id, shellHasKeyboard(*key)};
}

// -- Opening and the keyboard.

void ShellsModel::reportShellFailure(const std::string& sentence) {
    shells_->launchFailure.set(KestrowError::message(sentence));
}

void ShellsModel::newShell(const std::optional<SessionSummary>& beside) {
    // The press asks for the keyboard in the shell it makes, which takes it once started unless
    // the person has acted since; the session opened for it does not ask for its own terminal.
    const KeyboardOwner::Act act = KeyboardOwner::act();
    // The session comes to the front before the launch, because the callback in openShellIn gives
    // the keyboard only to a shell whose owner is in front by then.
    if (beside && frontShellOwner() != listedKey(*beside)) {
        window.openBeside(*beside, act);
    }
    std::optional<SessionSummary> target = beside ? beside : window.frontSession();
    if (!target || !shells_) return;
    if (auto machine = target->machine(); machine && !window.isConnected(*machine)) {
        // No badge names machines yet, so the sentence names the computer plainly.
        reportShellFailure("Its computer is not connected, so a terminal can't be opened there.");
        return;
    }
    const auto candidates = shellFolders(*target);
    if (target->machine()) {
        // The folder check reads this computer's disk and says nothing about a machine's, so the
        // first candidate is passed on unchecked. With no candidates, openShellIn reports the
        // missing folder.
        openShellIn(*target, candidates.empty() ? std::nullopt : std::optional(candidates.front()), act);
        return;
    }
    // This computer's folders are looked at off the window's thread: a hung mount holds no one.
    // A second press while the look runs starts nothing, as one while the shell starts.
    const auto looked = std::make_pair(static_cast<const ShellsModel*>(this), listedKey(*target));
    if (!shellFolderLooks().insert(looked).second) return;
    std::weak_ptr<ShellsModel> weak = weak_from_this();
    auto looking = [weak, looked, target = *target, candidates, clock = timers_, act](std::stop_token) -> QCoro::Task<> {
        // Removes the entry however the coroutine ends, by return, exception or destruction. An
        // entry left behind would make each later press for this session in this window do
        // nothing.
        struct LookEnds {
            std::pair<const ShellsModel*, SessionKey> looked;
            ~LookEnds() { shellFolderLooks().erase(looked); }
        } ends{looked};
        // Runs off the main thread, so it works on its own copy of the candidates and touches
        // neither the model nor the shells.
        auto look = [candidates] { return firstFolderThere(candidates); };
        std::optional<std::filesystem::path> folder;
        try {
            // No answer, no existing folder and an exception all leave the folder empty, and
            // openShellIn then tells the person instead of starting a shell somewhere else.
            auto found = co_await inBackgroundWithin(*clock, folderCheckDeadline, look);
            if (found) folder = *found;
        } catch (const std::exception& error) {
            Log::ui.error("a shell's folder could not be looked at: {}", Private{std::string(error.what())});
        }
        if (auto model = weak.lock()) model->openShellIn(target, folder, act);
    };
    detachUITask(UITask(std::move(looking), "shell folder look"));
}

void ShellsModel::openShellIn(const SessionSummary& target, const std::optional<std::filesystem::path>& folder,
                              KeyboardOwner::Act act) {
    if (!shells_) return;
    if (!folder) {
        reportShellFailure(target.workingDirectory ? "The session's folder is not there any more."
                                                   : "This session has no folder yet.");
        return;
    }
    // A session that is not listed yet is used as it stands. It is listed before the shell is
    // opened, so the shell's session has its tab by the time the shell is filed.
    const SessionSummary entry = window.listedEntry(target).value_or(target);
    window.listForShell(entry);
    std::weak_ptr<ShellsModel> weak = weak_from_this();
    std::weak_ptr<SessionShells> weakShells = shells_;
    // Both pointers are weak because a launch can outlast the window or the shells; the callback
    // then does nothing.
    shells_->open(entry.key, target.provider, *folder, [weak, weakShells, act](std::optional<ExecutionID> shell) {
        auto model = weak.lock();
        if (!shell || !model) return;
        auto shared = weakShells.lock();
        // The owner is asked for afresh instead of using the key given at the launch, since the
        // session may have continued under another key while the shell started.
        auto owner = shared ? shared->owner(*shell) : std::nullopt;
        if (!owner || owner != model->frontShellOwner()) {
            Log::ui.notice("shell focus: the new shell's tab is no longer the one in front; not taking the keyboard");
            return;
        }
        model->focusShell(*shell, act);
    });
}

// With shells there are three cases: hidden ones are shown and focused, visible ones without the
// keyboard get it, and visible ones that have it are hidden. From the session's own terminal, one
// press therefore enters the shell and the next hides the pane.
void ShellsModel::toggleShells() {
    auto front = window.frontSession();
    if (!front || !shells_) return;
    const SessionKey key = listedKey(*front);
    auto& shells = *shells_;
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
    // While a first shell is still starting, another press must not launch a second one.
    if (!shells.starting().contains(key)) newShell(std::nullopt);
}

void ShellsModel::hideShells() {
    auto key = frontShellOwner();
    if (!key || !shells_ || !shells_->hasShells(*key)) return;
    // Read before hiding, because afterwards the focus may already have left the shell. The
    // session's terminal is asked to take the keyboard only if a shell had it, so typing elsewhere
    // is not disturbed.
    const bool hadKeyboard = shellHasKeyboard(*key);
    shells_->setHidden(true, *key);
    if (auto front = window.frontSession(); hadKeyboard && front) window.askForTerminal(front->key);
}

void ShellsModel::focusFrontShell(const SessionKey& key) {
    if (!shells_) return;
    if (auto shell = shells_->frontShell(key)) focusShell(shell->execution.id);
}

void ShellsModel::focusShell(const ExecutionID& id) { focusShell(id, KeyboardOwner::act()); }

// Remembers for the front session whether its shells or its own terminal last had the keyboard,
// which keyboardBackToShell uses later. Focus on anything else, such as a button, leaves the
// memory as it was.
void ShellsModel::keyboardMoved(const QWidget* now) {
    const auto key = frontShellOwner();
    if (!key || now == nullptr || !shells_) return;
    // Only a move inside the window that shows the front session's shells (not another window's).
    bool inThisWindow = false;
    for (const auto& shell : shells_->shellsOf(*key)) {
        const QWidget* view = shells_->existingView(shell.execution.id);
        if (view == nullptr) continue;
        if (view == now || view->isAncestorOf(now)) {
            keyboardInShell_.insert(*key);
            return;
        }
        // One shell view sharing the focused widget's window is enough. Without any such view the
        // move is ignored, so a session with no shell views keeps its entry.
        inThisWindow = inThisWindow || view->window() == now->window();
    }
    if (!inThisWindow) return;
    // A terminal that is none of its shells: the front session's own.
    for (const QObject* focused = now; focused != nullptr; focused = focused->parent()) {
        if (qobject_cast<const TerminalView*>(focused) != nullptr) {
            keyboardInShell_.erase(*key);
            return;
        }
    }
}

// Returns true only when a shell was asked to take the keyboard. The caller learns from false that
// the shell was not last in use, is not showing or has no front, and that nothing was asked.
bool ShellsModel::keyboardBackToShell(const SessionSummary& session, KeyboardOwner::Act act) {
    const SessionKey key = listedKey(session);
    if (!keyboardInShell_.contains(key) || !shells_ || !shells_->isShowing(key)) return false;
    const auto shell = shells_->frontShell(key);
    if (!shell) return false;
    focusShell(shell->execution.id, act);
    return true;
}

void ShellsModel::focusShell(const ExecutionID& id, KeyboardOwner::Act act) {
    // The shells pane hands the request to the window's keyboard owner, which decides when.
    shellToFocus.set(KeyboardAsk<ExecutionID>{id, act});
}

void ShellsModel::selectShell(const ExecutionID& id) {
    if (shells_) shells_->select(id);
    focusShell(id);
}

void ShellsModel::shellTookFocus(const ExecutionID& id) {
    // Clears only the request for this very shell. If the person has meanwhile asked for another
    // one, that newer request stays.
    if (const auto& asked = shellToFocus.get(); asked && asked->key == id) shellToFocus.set(std::nullopt);
}

void ShellsModel::toggleShellPlacement() {
    setShellPlacement(shellPlacement.get() == WorkspaceFiles::Placement::below ? WorkspaceFiles::Placement::beside
                                                                                : WorkspaceFiles::Placement::below);
}

void ShellsModel::setShellPlacement(WorkspaceFiles::Placement placement) {
    if (shellPlacement.get() == placement) return;
    shellPlacement.set(placement);
    window.saveWindowState();
}

void ShellsModel::setShellFraction(double fraction) {
    const double kept = std::clamp(fraction, narrowestShellFraction, widestShellFraction);
    // Compared after clamping, so pushing past a limit already reached saves nothing. Within the
    // limits, going from 0.400 to 0.4005 is dropped, while going to 0.402 is kept and saved.
    if (std::abs(kept - shellFraction.get()) <= 0.001) return;
    shellFraction.set(kept);
    window.saveWindowState();
}

void ShellsModel::dragShellFraction(double fraction) {
    shellFraction.set(fraction);
    window.saveWindowState();
}

std::function<bool(const std::string&)> ShellsModel::shellLinkOpener(const ExecutionID& shell) {
    return window.linkOpener(shell);
}

std::function<void()> ShellsModel::shellDropRefusal(const ExecutionID& shell) { return window.dropRefusal(shell); }

std::optional<RemoteSessionWording::Overlay> ShellsModel::shellOverlay(const ExecutionID& shell) const {
    if (!shells_) return std::nullopt;
    const auto found = shells_->shell(shell);
    return found ? window.shellOverlay(found->execution) : std::nullopt;
}

std::optional<MachineBadge> ShellsModel::shellMachineBadge(const ExecutionID& shell) const {
    if (!shells_) return std::nullopt;
    const auto found = shells_->shell(shell);
    // A shell that is gone and one running on this computer both end up without a machine, hence
    // without a badge.
    const auto machine = found ? found->execution.host.machine() : std::nullopt;
    return machine ? window.machineBadge(*machine) : std::nullopt;
}

void ShellsModel::connectShellMachine(const ExecutionID& shell) {
    if (!shells_) return;
    const auto found = shells_->shell(shell);
    if (!found) return;
    if (const auto machine = found->execution.host.machine()) window.connectMachine(*machine);
}

void ShellsModel::acknowledgeShellInput(const ExecutionID& shell) {
    window.acknowledgeInput(shell);
}

void ShellsModel::keepShellChore(UITask task) {
    // Finished chores are swept whenever another is added, so the list does not grow with each
    // closed shell. A task that is already finished is not stored at all.
    std::erase_if(shellChores_, [](const UITask& each) { return each.isFinished(); });
    if (!task.isFinished()) shellChores_.push_back(std::move(task));
}

// -- Closing.

bool ShellsModel::holdsShells(const SessionSummary& summary) const {
    return shells_ && shells_->holds(listedKey(summary));
}

std::size_t ShellsModel::shellCount(const SessionSummary& summary) const {
    return shells_ ? shells_->shellsOf(listedKey(summary)).size() : 0;
}

std::vector<std::string> ShellsModel::busyShellPrograms(const SessionSummary& summary) const {
    if (!shells_) return {};
    return shells_->busyPrograms(listedKey(summary));
}

QCoro::Task<std::vector<std::string>> ShellsModel::busyShellProgramsAsking(SessionSummary summary) {
    if (!shells_) co_return std::vector<std::string>{};
    // The copy keeps the shells alive through the wait even if the model goes. The key is worked
    // out before the wait, so nothing of the model is read after it.
    auto shared = shells_;
    co_return co_await shared->busyProgramsAsking(listedKey(summary));
}

bool ShellsModel::isOutOfReach(const Execution& execution) const {
    // Shells on this computer and those already ended are never out of reach. A live one on a
    // machine is, as soon as the window has no connection to it.
    if (!SessionShells::isOnMachine(execution.host) || !execution.isLive()) return false;
    auto machine = execution.host.machine();
    return machine && (!shells_ || !window.isConnected(*machine));
}

bool ShellsModel::hasShellsOutOfReach(const SessionKey& key) const {
    if (!shells_) return false;
    for (const auto& shell : shells_->shellsOf(key)) {
        if (isOutOfReach(shell.execution)) return true;
    }
    return false;
}

void ShellsModel::refuse() {
    if (beep) {
        beep();
    } else {
        QApplication::beep();
    }
}

void ShellsModel::closeShell(const ExecutionID& id) {
    if (!shells_) return;
    auto& shells = *shells_;
    // Reach is tested before busy programs, so that no question is asked about a shell that could
    // not be closed after the answer.
    if (auto shell = shells.shell(id); shell && isOutOfReach(shell->execution)) {
        refuse();
        return;
    }
    // This answer comes without waiting. For a shell on a machine an empty answer is not final, so
    // the task below asks the machine before it hangs up.
    if (auto program = shells.busyProgram(id)) {
        closingShells.set(ShellClosing{.scope = ShellClosing::Shell{id}, .programs = {*program}});
        return;
    }
    auto shell = shells.shell(id);
    const bool onMachine = shell && SessionShells::isOnMachine(shell->execution.host);
    std::weak_ptr<ShellsModel> weak = weak_from_this();
    std::shared_ptr<SessionShells> shared = shells_;
    auto body = [weak, shared, id, onMachine](std::stop_token) -> QCoro::Task<> {
        if (onMachine) {
            auto program = co_await shared->busyProgramAsking(id);
            if (program) {
                if (auto model = weak.lock()) {
                    model->closingShells.set(ShellClosing{.scope = ShellClosing::Shell{id}, .programs = {*program}});
                }
                // Leaves even when the model is gone and no question could be set: a busy shell is
                // not ended without the person's answer.
                co_return;
            }
        }
        co_await shared->close(id);
    };
    keepShellChore(UITask(std::move(body), "shell close"));
}

void ShellsModel::closeWithShells(const SessionSummary& summary) {
    const SessionKey key = listedKey(summary);
    if (!shells_ || !shells_->holds(key)) {
        window.close(summary);
        return;
    }
    // One shell out of reach refuses the whole closing before any other is hung up, so a session
    // is not left with half of its shells.
    if (hasShellsOutOfReach(key)) {
        refuse();
        return;
    }
    auto programs = shells_->busyPrograms(key);
    if (!programs.empty()) {
        closingShells.set(ShellClosing{.scope = ShellClosing::Session{summary}, .programs = std::move(programs)});
        return;
    }
    const auto list = shells_->shellsOf(key);
    const bool anyOnMachine = std::any_of(list.begin(), list.end(), [](const auto& shell) {
        return SessionShells::isOnMachine(shell.execution.host);
    });
    auto self = shared_from_this();
    std::weak_ptr<ShellsModel> weak = self;
    auto body = [weak, summary, anyOnMachine](std::stop_token stop) -> QCoro::Task<> {
        // The list above was empty, but shells on a machine may still be busy, so they are asked
        // before anything ends. Sessions whose shells all run here skip this wait.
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

void ShellsModel::confirmClosingShells() {
    auto question = closingShells.get();
    if (!question) return;
    // Cleared before acting, so a second confirmation finds no question. The copy taken above
    // still carries the scope.
    closingShells.set(std::nullopt);
    std::weak_ptr<ShellsModel> weak = weak_from_this();
    if (const auto* session = std::get_if<ShellClosing::Session>(&question->scope)) {
        auto body = [weak, summary = session->summary](std::stop_token stop) -> QCoro::Task<> {
            // Busy programs are not asked about again, since the person has just agreed to end
            // them; reach is still checked inside the call.
            if (auto model = weak.lock()) co_await model->closeWithShellsNow(summary, stop);
        };
        keepShellChore(UITask(std::move(body), "close with shells"));
        return;
    }
    const ExecutionID id = std::get<ShellClosing::Shell>(question->scope).id;
    if (!shells_) return;
    if (auto shell = shells_->shell(id); shell && isOutOfReach(shell->execution)) {
        refuse();
        return;
    }
    std::shared_ptr<SessionShells> shared = shells_;
    auto body = [shared, id](std::stop_token) -> QCoro::Task<> { co_await shared->close(id); };
    keepShellChore(UITask(std::move(body), "shell close"));
}

QCoro::Task<> ShellsModel::closeWithShellsNow(SessionSummary summary, std::stop_token stop) {
    // Keeps the model, and with it the clock that endShells refers to, alive across the waits even
    // if the window lets go of it.
    auto self = shared_from_this();
    const SessionKey key = listedKey(summary);
    // Checked again because a connection can drop between the press or the question and this step.
    if (hasShellsOutOfReach(key)) {
        refuse();
        co_return;
    }
    const bool ended = co_await endShells(key, stop);
    // The session closes only once its shells are gone. If some remain after the wait, it stays
    // open with them.
    if (ended) window.close(summary);
}

QCoro::Task<bool> ShellsModel::endShells(SessionKey key, std::stop_token stop) {
    if (!shells_) co_return true;
    std::shared_ptr<SessionShells> shared = shells_;
    AwaitableClock& clock = *timers_;
    auto& shells = *shared;
    if (!shells.holds(key)) co_return true;
    // A shell still starting may not be filed yet and would escape the hang-up, so launches get up
    // to ten seconds first. At one poll every 50 milliseconds that is about 200 polls at most.
    const auto launchDeadline = clock.now() + launchWait;
    bool waiting = true;
    while (waiting && shells.starting().contains(key) && clock.now() < launchDeadline) {
        waiting = co_await pollPause(clock, stop);
    }
    // Reached after a cancelled or expired wait as well, so shells already filed are still hung
    // up. A cancellation then skips the second wait, and the result tells what is left at that
    // moment.
    co_await shells.closeAll(key);
    const auto endDeadline = clock.now() + endWait;
    // A hang-up removes nothing by itself; a shell leaves when its end is reported. Hence up to
    // seven seconds of polling before the result is read.
    while (waiting && shells.holds(key) && clock.now() < endDeadline) {
        waiting = co_await pollPause(clock, stop);
    }
    co_return !shells.holds(key);
}

// -- The stop question's shells.

void ShellsModel::askToStop(const SessionSummary& summary, std::vector<std::string> busyShells) {
    // Stored before the window is told, because the change of the stopping session can lead to
    // noteStoppingShells, which takes the answer and empties it. The list is copied here since it
    // may still be needed below.
    stoppingShellsAnswer = StoppingShellsAnswer{summary.key, busyShells};
    window.setStoppingSession(summary);
    // The same session asked again keeps its question, so the answer is applied here.
    if (stoppingShellsAnswer) {
        stoppingShellsAnswer.reset();
        if (stoppingShellPrograms.get() != busyShells) stoppingShellPrograms.set(std::move(busyShells));
    }
}

void ShellsModel::noteStoppingShells() {
    const auto setPrograms = [this](std::vector<std::string> programs) {
        if (stoppingShellPrograms.get() != programs) stoppingShellPrograms.set(std::move(programs));
    };
    // Lets go of the asking for the previous question before anything else, on each path,
    // including the one where no question is left.
    stoppingShellsAsking_ = UITask();
    const auto stopping = window.stoppingSession();
    if (!stopping) {
        stoppingShellsAnswer.reset();
        setPrograms({});
        return;
    }
    // An answer already gathered for this session is used once and spares asking its machines
    // again. One left for another session is thrown away below.
    if (stoppingShellsAnswer && stoppingShellsAnswer->key == stopping->key) {
        auto programs = std::move(stoppingShellsAnswer->programs);
        stoppingShellsAnswer.reset();
        setPrograms(std::move(programs));
        return;
    }
    stoppingShellsAnswer.reset();
    // Shows at once what is known without waiting. If a shell runs on a machine, the later answer
    // replaces this whole list: with “vim” known here and “top” on the machine, the list grows
    // from one name to both.
    setPrograms(busyShellPrograms(*stopping));
    if (!shells_) return;
    const auto list = shells_->shellsOf(listedKey(*stopping));
    const bool anyOnMachine = std::any_of(list.begin(), list.end(), [](const auto& shell) {
        return SessionShells::isOnMachine(shell.execution.host);
    });
    if (!anyOnMachine) return;
    std::weak_ptr<ShellsModel> weak = weak_from_this();
    auto asking = [weak, summary = *stopping](std::stop_token) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model) co_return;
        auto reading = model->busyShellProgramsAsking(summary);
        // QCoro tasks start running when called, so the call has already read what it needs from
        // the model and holds its own copy of the shells. Letting go here keeps a slow machine
        // from holding a closed window's model alive.
        model.reset();
        auto programs = co_await std::move(reading);
        model = weak.lock();
        // An answer for a question since closed or moved to another session is dropped.
        if (!model) co_return;
        const auto asked = model->window.stoppingSession();
        if (!asked || asked->key != summary.key) co_return;
        if (model->stoppingShellPrograms.get() != programs) model->stoppingShellPrograms.set(std::move(programs));
    };
    stoppingShellsAsking_ = UITask(std::move(asking), "stop question's shells");
}

}  // namespace kestrow
