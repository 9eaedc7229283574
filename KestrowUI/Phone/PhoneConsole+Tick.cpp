/*
 * Keeps the phone's console process running and ready for messages. Each tick checks that the
 * current execution is alive, reads its state, and then at most escapes an old prompt, stops the
 * console for a restart or clears it. An end goes through ended, which resets the shared state and
 * then closes, relaunches or calls failed; failed schedules a delayed restart or gives up.
 * current_ can change during any co_await, so the execution is checked again before its state is
 * touched.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Phone/PhoneConsoleProcess.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

namespace kestrow {

namespace {

// none is kept apart from idle so that a console whose activity is unknown is left alone: tick
// types, clears and restarts only on idle.
enum class Activity { none, idle, busy, attention };

Activity activityOf(const std::optional<ReportedActivity>& activity) {
    if (!activity) return Activity::none;
    // A permission, a question or a failure waits on someone at the desk.
    if (activity->request) return Activity::attention;
    return activity->state == SessionState::waitingForInput ? Activity::idle : Activity::busy;
}

}  // namespace

QCoro::Task<> PhoneConsole::tick(std::stop_token stop) {
    if (!current_) co_return;
    // A copy, because current_ may be reset while this coroutine waits.
    const Current cur = *current_;
    if (!co_await isStillCurrent(cur.execution, stop)) co_return;
    if (stop.stop_requested()) co_return;
    const std::optional<PhoneConsoleSessions::LiveState> live = ports_.sessions->consoleState(cur.execution);
    if (!live) {
        waitingSince_.reset();
        co_return;
    }
    if (!cur.isUp && live->hasBridge()) cameUp(cur.execution);
    const std::optional<ProviderSessionID> sessionID = live->sessionID();
    // The clear counts as done only when both ids are known and differ. current_ is read here
    // instead of the copy, since cameUp has just had the chance to change it.
    if (isCurrent(cur.execution) && current_->clearedFrom && sessionID && *sessionID != *current_->clearedFrom) {
        // The session id changed: the clear took, and the instructions are this build's.
        current_->clearedFrom.reset();
        current_->clearTypedAt.reset();
        current_->clearTries = 0;
        current_->promptBuild = ports_.build;
    }
    // Comes after the check for a finished clear, so the state written has the new session id
    // together with the build it belongs to.
    if (current_ && current_->isUp) saveState(cur.execution);
    // Nothing is pressed, typed or restarted while the console waits for an answer from here.
    if (isAnswering_) {
        waitingSince_.reset();
        co_return;
    }
    const Activity activity = activityOf(live->activity);
    if (activity == Activity::attention) {
        // The wait is measured across ticks: the first one that sees the prompt stores the time
        // and later ones compare with it. Any tick that finds something else resets it, so only an
        // unbroken wait leads to the escape key.
        if (!waitingSince_) {
            waitingSince_ = now();
        } else if (now() - *waitingSince_ >= attentionWait) {
            // A prompt waiting for someone at the desk would hold every message from the phone.
            waitingSince_.reset();
            // The wait was reset before this press, so a prompt that survives it gets another full
            // attentionWait before the next.
            auto escape = [process = ports_.process, execution = cur.execution] {
                return process->press({TerminalKey::escape}, execution);
            };
            co_await inBackground(stop, escape);
        }
        co_return;
    }
    waitingSince_.reset();
    if (activity != Activity::idle) co_return;

    if (!isCurrent(cur.execution)) co_return;
    // A fresh copy, as the steps above may have changed the clear fields since the first one was
    // taken.
    const Current c = *current_;
    const Instant t = now();
    // A restart goes first and ends the tick, so no clear is typed into a console that is about to
    // stop.
    if (c.restartWhenIdle) {
        co_await stopConsole(cur.execution, stop);
        co_return;
    }
    // An unset upAt counts as no time up at all, because t - t is zero.
    if (c.wantsClear && t - c.upAt.value_or(t) >= wantedClearAfter) {
        current_->wantsClear = false;
        co_await clear(cur.execution, stop);
        co_return;
    }
    // A clear is pending from its first typing until it is seen to take or given up, also when the
    // session id it began from is unknown: such a one is typed again, never confirmed.
    if (c.clearTypedAt && t - *c.clearTypedAt >= clearCheckAfter) {
        // Gives up on this clear and forgets it. commandsSinceClear_ went back to zero when it was
        // typed, so a later routine clear starts afresh once enough commands have passed.
        if (c.clearTries >= clearTries) {
            current_->clearedFrom.reset();
            current_->clearTypedAt.reset();
            current_->clearTries = 0;
            co_return;
        }
        co_await clear(cur.execution, stop);
        co_return;
    }
    if (commandsSinceClear_ >= routineClearAfter && !c.clearTypedAt) co_await clear(cur.execution, stop);
}

// More than a question: when the process turns out to be dead, this also reports its end through
// ended. The execution is compared again after the wait, because another may have become current
// meanwhile.
QCoro::Task<bool> PhoneConsole::isStillCurrent(ExecutionID execution, std::stop_token stop) {
    if (!isCurrent(execution)) co_return false;
    auto live = [process = ports_.process, execution] { return process->isLive(execution); };
    const bool alive = co_await inBackground(stop, live);
    if (stop.stop_requested()) co_return false;
    if (alive) co_return isCurrent(execution);
    ended(execution, std::nullopt);
    co_return false;
}

void PhoneConsole::saveState(const ExecutionID& execution) {
    // One write runs at a time. A change that arrives during a write is not queued; a later tick
    // compares again and picks it up.
    if (!isCurrent(execution) || isSavingState_) return;
    const std::optional<PhoneConsoleSessions::LiveState> live = ports_.sessions->consoleState(execution);
    if (!live) return;
    const std::optional<ProviderSessionID> sessionID = live->sessionID();
    if (!sessionID) return;
    const PhoneConsoleState state{sessionID, current_->promptBuild, current_->helper};
    if (state == savedState_) return;
    isSavingState_ = true;
    auto write = [state, folder = ports_.folder] { state.write(folder); };
    // Kept only once written, so a state still on its way is never taken for the saved one. A
    // failed write is not tried again until the state changes.
    spawn("phone console state", [this, write, state](std::stop_token stop) -> QCoro::Task<> {
        // The inner coroutine receives all it needs as parameters, which are copied into its
        // frame. Captures live in the lambda object instead and would dangle if that were
        // destroyed while the coroutine is suspended.
        return [](PhoneConsole* console, decltype(write) writing, PhoneConsoleState saved,
                  std::stop_token stop) -> QCoro::Task<> {
            co_await inBackground(stop, writing);
            if (stop.stop_requested()) co_return;
            console->savedState_ = saved;
            console->isSavingState_ = false;
        }(this, write, state, stop);
    });
}

// Types the command and presses enter as two steps with a pause between them. It does not learn
// whether the clear took; tick finds that out from a changed session id and calls this again if
// none shows up in time.
QCoro::Task<> PhoneConsole::clear(ExecutionID execution, std::stop_token stop) {
    // Reset before the typing, so the routine clear in tick does not fire again while this one is
    // under way.
    commandsSinceClear_ = 0;
    if (isCurrent(execution) && !current_->clearTypedAt) {
        const auto live = ports_.sessions->consoleState(execution);
        current_->clearedFrom = live ? live->sessionID() : std::nullopt;
        // A new clear begins its own count of tries; a retry keeps the id of the first.
        current_->clearTries = 0;
    }
    if (isCurrent(execution)) {
        current_->clearTypedAt = now();
        ++current_->clearTries;
    }
    auto type = [process = ports_.process, execution] { return process->typeLiterally("/clear", execution); };
    const bool typed = co_await inBackground(stop, type);
    // Enter is not pressed when the typing failed. clearTypedAt is set by then, so tick tries
    // again after clearCheckAfter.
    if (stop.stop_requested() || !typed) co_return;
    co_await pause(enterAfterClear, stop);
    if (stop.stop_requested()) co_return;
    auto enter = [process = ports_.process, execution] { return process->press({TerminalKey::enter}, execution); };
    co_await inBackground(stop, enter);
}

QCoro::Task<> PhoneConsole::stopConsole(ExecutionID execution, std::stop_token stop) {
    // Set before the process is stopped, so that ended takes the exit as intended and relaunches
    // instead of counting a failure.
    if (isCurrent(execution)) isStopping_ = true;
    auto end = [process = ports_.process, execution] { process->stop(execution); };
    try {
        co_await inBackground(stop, end);
    } catch (const std::exception&) {
        // Its end, or its staying, shows below and in the process events.
    }
    if (stop.stop_requested() || !isCurrent(execution)) co_return;
    auto live = [process = ports_.process, execution] { return process->isLive(execution); };
    const bool alive = co_await inBackground(stop, live);
    if (stop.stop_requested()) co_return;
    if (!alive) ended(execution, std::nullopt);
}

// The discard happens for any execution, but the rest only for the current one. A second report of
// the same end, from a tick and a process event for example, therefore changes no state.
void PhoneConsole::ended(const ExecutionID& execution, const std::optional<ExitStatus>& exit) {
    spawn("phone console discard", [this, execution](std::stop_token stop) -> QCoro::Task<> {
        return [](std::shared_ptr<PhoneConsoleProcess> process, ExecutionID ended, std::stop_token stop) -> QCoro::Task<> {
            auto discard = [process, ended] { process->discard(ended); };
            co_await inBackground(stop, discard);
        }(ports_.process, execution, stop);
    });
    if (!isCurrent(execution)) return;
    // Copied before the reset because the check for a resumed conversation further down still
    // needs it.
    const Current cur = *current_;
    current_.reset();
    startupTask_.cancel();
    ownQuestion.set(std::nullopt);
    startupScreen.set(std::nullopt);
    waitingSince_.reset();
    if (ports_.listener) ports_.listener->revoke();
    // Tested before isStopping_, so a console switched off during a planned stop is closed and not
    // relaunched.
    if (!isOn()) {
        isStopping_ = false;
        status.set(Off{});
        spawn("phone console close", [this](std::stop_token stop) { return closeSocketWhileOff(stop); });
        return;
    }
    if (isStopping_) {
        isStopping_ = false;
        spawn("phone console relaunch", [this](std::stop_token stop) { return launch(stop); });
        return;
    }
    // A resumed conversation that never came up is not resumed again.
    if (cur.resumed && !cur.isUp) startAnewNext_ = true;
    failed(describe(exit));
}

void PhoneConsole::failed(const std::string& reason) {
    if (!isOn()) {
        status.set(Off{});
        return;
    }
    const Instant t = now();
    // Failures older than the window are forgotten, so after a long good run the delays begin
    // again from the first.
    std::erase_if(failures_, [&](Instant failure) { return t - failure >= failureWindow; });
    failures_.push_back(t);
    lastFailure_ = reason;
    // The nth failure within the window waits for delay n, and one failure more than there are
    // delays gives up. With three delays, the third failure would use index 2 and the fourth would
    // end in GaveUp.
    if (failures_.size() > restartDelays.size()) {
        status.set(GaveUp{gaveUpPrefix + ConsoleReplies::sentence(reason)});
        return;
    }
    status.set(Restarting{ConsoleReplies::sentence(reason)});
    const Duration delay = restartDelays[failures_.size() - 1];
    restartTask_ = UITask(
        [this, delay](std::stop_token stop) -> QCoro::Task<> {
            return [](PhoneConsole* console, Duration wait, std::stop_token stop) -> QCoro::Task<> {
                co_await console->pause(wait, stop);
                if (stop.stop_requested()) co_return;
                co_await console->launch(stop);
            }(this, delay, stop);
        },
        "phone console restart");
}

// Does nothing while the console is off, running or launching. It empties the failure list so the
// delays start over, and cancels the pending restart so that it does not launch alongside this
// attempt.
void PhoneConsole::tryAgain() {
    if (!isOn() || current_ || isLaunching_) return;
    failures_.clear();
    lastFailure_.reset();
    restartTask_.cancel();
    spawn("phone console try again", [this](std::stop_token stop) { return replace(leftRunning_, stop); });
}

void PhoneConsole::dismissStartedAnew() {
    if (!startedAnew.get()) return;
    startedAnew.set(false);
    if (ports_.defaults) ports_.defaults->set(PhoneConsoleLog::startedAnewKey, false);
}

// An exit code is preferred to a signal. The checks in this code pass no exit status, since they
// learn only that the process is gone, and so get the general wording.
std::string PhoneConsole::describe(const std::optional<ExitStatus>& exit) {
    if (exit && exit->code()) {
        return *exit->code() == 0 ? "Claude Code quit" : "Claude Code exited with status " + std::to_string(*exit->code());
    }
    if (exit && exit->signal()) return "Claude Code was stopped by signal " + std::to_string(*exit->signal());
    return "Claude Code ended";
}

}  // namespace kestrow
