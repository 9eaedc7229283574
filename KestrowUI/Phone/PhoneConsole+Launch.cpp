/*
 * Starts the console's own process or takes back one that is already running, then watches it
 * until it is up. launch opens the socket and looks for running consoles: any found go to
 * takeBack, otherwise a new process is started. Both paths make the process current with own,
 * authorize its token with the listener and begin the start-up watch. replace runs stopAll and
 * launches only if everything ended. Process calls run through inBackground, so current_,
 * isLaunching_ and isOn() are tested again after waits.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Phone/PhoneConsoleProcess.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

#include <algorithm>
#include <cctype>

namespace kestrow {

namespace {

// A pid is given only for a local process; for others the listener is authorized without one.
std::optional<std::int32_t> paneOf(const Execution& execution) {
    if (execution.process && execution.process->isLocal()) return execution.process->pid();
    return std::nullopt;
}

std::vector<ExecutionID> idsOf(const std::vector<Execution>& executions) {
    std::vector<ExecutionID> ids;
    for (const Execution& execution : executions) ids.push_back(execution.id);
    return ids;
}

bool isNameCharacter(char character) {
    // The casts keep isalnum from getting a negative value, which is undefined. Bytes from 0x80 up
    // count as part of a name, so a UTF-8 letter after the folder's name doesn't pass for its end.
    return std::isalnum(static_cast<unsigned char>(character)) || character == '-' || character == '_' || character == '.' ||
           static_cast<unsigned char>(character) >= 0x80;
}

// The text names the folder itself, not one whose name merely begins with its name.
bool namesFolder(const std::string& text, const std::string& folder) {
    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
        std::size_t after = at + folder.size();
        // One slash may follow the name. For /srv/app, "/srv/app/" and "/srv/app?" match, but
        // "/srv/app-old" and "/srv/app/src" don't, as a name character comes next.
        if (after < text.size() && text[after] == '/') ++after;
        if (after == text.size() || !isNameCharacter(text[after])) return true;
    }
    return false;
}

}  // namespace

// Keeps the first running console and stops the others, provided the console is on, has no current
// process and the first one's token can be read. When it is off, everything found is stopped; in
// the other cases replace takes over.
QCoro::Task<> PhoneConsole::takeBack(std::vector<HostedSurvey::Adoption> adoptions, std::stop_token stop) {
    const std::vector<Execution> left = consoles(adoptions);
    if (!isOn()) {
        for (const Execution& console : left) {
            auto end = [process = ports_.process, id = console.id] { process->stop(id); };
            co_await inBackground(stop, end);
            if (stop.stop_requested()) co_return;
        }
        status.set(Off{});
        co_return;
    }
    if (left.empty() || current_ || isLaunching_) {
        // With nothing left this amounts to a plain launch. With a current console the extra ones
        // are stopped and launch returns at its first test.
        co_await replace(idsOf(left), stop);
        co_return;
    }
    const Execution& first = left.front();
    auto lookup = [process = ports_.process, id = first.id] { return process->token(id); };
    const std::optional<std::string> token = co_await inBackground(stop, lookup);
    if (stop.stop_requested()) co_return;
    // Without its token the socket could not let it in: it is replaced, never taken back.
    if (!token || current_ || isLaunching_) {
        co_await replace(idsOf(left), stop);
        co_return;
    }
    // Starts at 1: the console at 0 is the one being kept.
    for (std::size_t at = 1; at < left.size(); ++at) {
        auto end = [process = ports_.process, id = left[at].id] { process->stop(id); };
        co_await inBackground(stop, end);
        if (stop.stop_requested()) co_return;
    }
    // Stopping the others took time, in which the console may have been switched off or another
    // one started.
    if (current_ || isLaunching_ || !isOn()) co_return;
    Current taken{.execution = first.id};
    // The running process began under the saved build and helper, so those are recorded, not
    // today's.
    if (savedState_) {
        taken.promptBuild = savedState_->build;
        taken.helper = savedState_->helper;
    }
    own(taken);
    status.set(Starting{});
    if (ports_.listener) ports_.listener->authorize(first.id, *token, paneOf(first));
    if (!co_await isStillCurrent(first.id, stop)) co_return;
    if (stop.stop_requested()) co_return;
    // Only a console with a saved session is marked for a restart, since that is the conversation
    // to go on with.
    if (savedState_ && savedState_->sessionID) {
        const bool buildChanged = ports_.build && savedState_->build != ports_.build;
        const std::optional<std::string> helper =
            ports_.helper ? std::optional(ports_.helper->native()) : std::nullopt;
        // A helper that was never saved doesn't count as changed, but a saved one does when there
        // is no helper now.
        const bool helperChanged = savedState_->helper && savedState_->helper != helper;
        // Instructions or a helper of another build: restarted, same conversation, when idle.
        if ((buildChanged || helperChanged) && current_) current_->restartWhenIdle = true;
    }
    watchStartup(first.id);
}

QCoro::Task<> PhoneConsole::replace(std::vector<ExecutionID> executions, std::stop_token stop) {
    const bool stopped = co_await stopAll(std::move(executions), stop);
    // If one of them would not end, no new console is started beside it; stopAll has already set
    // the status.
    if (stop.stop_requested() || !stopped) co_return;
    co_await launch(stop);
}

QCoro::Task<> PhoneConsole::launch(std::stop_token stop) {
    // Makes overlapping calls harmless: a second one returns here while the first opens the
    // socket, launches or already has a console.
    if (!isOn() || current_ || isLaunching_ || isOpeningSocket_) co_return;
    if (!co_await openSocket(stop)) co_return;
    if (stop.stop_requested() || !isOn() || current_ || isLaunching_) co_return;
    if (const std::optional<std::string> notice = ports_.sessions->hostingNotice()) {
        status.set(Unavailable{noTmuxPrefix + *notice});
        co_return;
    }
    if (!ports_.helper) {
        status.set(Unavailable{noHelper});
        co_return;
    }
    // Raised before the first background call, so another launch that comes in during that wait
    // turns back.
    isLaunching_ = true;
    status.set(Starting{});
    auto adopt = [process = ports_.process] { return process->adoptConsoles(); };
    std::optional<std::vector<HostedSurvey::Adoption>> found;
    try {
        found = co_await inBackground(stop, adopt);
    } catch (const std::exception&) {
        found.reset();
    }
    if (stop.stop_requested()) co_return;
    // A failed look is not the same as finding none. Starting now could put a second console
    // beside one that couldn't be seen, so this reports the failure instead.
    if (!found) {
        isLaunching_ = false;
        if (isOn()) {
            failed(unreadableTmux);
        } else {
            status.set(Off{});
            co_await closeSocketWhileOff(stop);
        }
        co_return;
    }
    if (!found->empty()) {
        // Lowered first: takeBack would otherwise see a launch under way and replace the consoles
        // it could have kept.
        isLaunching_ = false;
        co_await takeBack(std::move(*found), stop);
        co_return;
    }

    std::optional<ProviderSessionID> resume;
    // Starting anew leaves resume empty, and it is announced only if there was a saved session to
    // leave behind.
    if (startAnewNext_) {
        if (savedState_ && savedState_->sessionID) {
            startedAnew.set(true);
            if (ports_.defaults) ports_.defaults->set(PhoneConsoleLog::startedAnewKey, true);
        }
    } else if (savedState_) {
        resume = savedState_->sessionID;
    }
    // The wish holds for one launch and is used up here, even if the process then fails to start.
    startAnewNext_ = false;

    ConsoleLaunchOptions options;
    options.helper = *ports_.helper;
    options.socket = ports_.socket;
    options.sessionName = ports_.name;
    options.resumeID = resume;
    auto start = [process = ports_.process, options] { return process->launch(options); };
    std::optional<PhoneConsoleProcess::Started> launchedAs;
    try {
        launchedAs = co_await inBackground(stop, start);
    } catch (const std::exception& error) {
        if (!stop.stop_requested()) {
            isLaunching_ = false;
            if (!isOn()) {
                status.set(Off{});
            } else {
                launchFailed(error);
            }
        }
    }
    if (stop.stop_requested()) co_return;
    if (!launchedAs) {
        co_await closeSocketWhileOff(stop);
        co_return;
    }
    const PhoneConsoleProcess::Started started = *launchedAs;
    Current launched{.execution = started.execution};
    launched.resumed = resume.has_value();
    // A resumed conversation keeps the build its instructions came from. Saved under build 5 and
    // resumed under 6 it records 5, and cameUp then sees the difference; a fresh one records 6.
    launched.promptBuild = resume ? (savedState_ ? savedState_->build : std::nullopt) : ports_.build;
    launched.helper = ports_.helper->native();
    own(launched);
    isLaunching_ = false;
    // Switched off while the process was starting. It is already owned by now, and is stopped
    // without being authorized.
    if (!isOn()) {
        co_await stopConsole(started.execution, stop);
        co_return;
    }
    if (ports_.listener) ports_.listener->authorize(started.execution, started.token, started.paneProcess);
    if (!co_await isStillCurrent(started.execution, stop)) co_return;
    if (stop.stop_requested()) co_return;
    watchStartup(started.execution);
}

// Sorts a failed start: the unavailable and notInstalled kinds set the status to Unavailable, and
// the rest go to failed with the most specific text there is, an underlying error before the
// message.
void PhoneConsole::launchFailed(const std::exception& error) {
    const auto* known = dynamic_cast<const KestrowError*>(&error);
    if (known && known->kind() == KestrowError::Kind::unavailable) {
        status.set(Unavailable{ConsoleReplies::sentence(known->text())});
    } else if (known && known->kind() == KestrowError::Kind::notInstalled) {
        status.set(Unavailable{noClaude});
    } else if (known) {
        failed(known->underlying().value_or(known->message()));
    } else {
        failed(error.what());
    }
}

void PhoneConsole::watchStartup(const ExecutionID& execution) {
    // An earlier watch is ended first, so two don't write the same status and question. The start
    // time is reset with it, as watch measures from there.
    startupTask_.cancel();
    startedAt_ = now();
    startupScreen.set(std::nullopt);
    startupTask_ = UITask([this, execution](std::stop_token stop) { return watch(execution, stop); },
                          "phone console start-up watch");
}

// Polls until the console has a bridge, is no longer current or the watch is stopped. Passing
// upWithin doesn't end it: the pauses change to lateWatchPause and a late start is still noticed.
QCoro::Task<> PhoneConsole::watch(ExecutionID execution, std::stop_token stop) {
    std::optional<Instant> trustSeen;
    int trustPressed = 0;
    while (!stop.stop_requested()) {
        if (!co_await isStillCurrent(execution, stop)) co_return;
        if (stop.stop_requested()) co_return;
        if (const auto live = ports_.sessions->consoleState(execution); live && live->hasBridge()) {
            cameUp(execution);
            co_return;
        }
        const Duration elapsed = now() - startedAt_;
        const Duration wait = elapsed < upWithin ? watchPause : lateWatchPause;
        // Noted before the screen is read. If the count has moved by the time the read returns,
        // the screen is out of date and is thrown away.
        const int answers = ownAnswers_;
        if (isPressingOwnAnswer_) {
            co_await pause(wait, stop);
            continue;
        }
        auto read = [process = ports_.process, execution] { return process->screen(execution); };
        const std::optional<std::string> screen = co_await inBackground(stop, read);
        if (stop.stop_requested()) co_return;
        // A screen read before the person's answer began shows the question that answer takes.
        if (!screen || answers != ownAnswers_ || isPressingOwnAnswer_) {
            co_await pause(wait, stop);
            continue;
        }
        const StartupQuestionScreen::Reading reading = StartupQuestionScreen::read(*screen);
        const StartupMenu* menu = reading.menu ? &*reading.menu : nullptr;
        if (!menu) {
            ownQuestion.set(std::nullopt);
            // No menu and the time is up: the raw screen is shown so that the person can see where
            // it hangs.
            if (elapsed >= upWithin) {
                startupScreen.set(*screen);
                status.set(NotUp{});
            }
        } else if (trustPressed < trustPresses && isOwnFolderTrust(*menu)) {
            if (!trustSeen) trustSeen = now();
            // The trust question must have been known for trustPressAfter before it is answered
            // here.
            if (now() - *trustSeen >= trustPressAfter) {
                auto press = [presser = presser(execution), menu = *menu] { return presser.choose(trustLabel, menu); };
                const StartupQuestionPresser::Outcome outcome = co_await inBackground(stop, press);
                if (stop.stop_requested()) co_return;
                // After a press the clock starts over, so a question still on show gets that time
                // again. A failed try keeps the clock and is repeated at the next pass.
                if (outcome.kind == StartupQuestionPresser::Outcome::Kind::pressed) trustSeen.reset();
                // Failed tries count as well. After trustPresses of them the question falls to the
                // branch below and is shown to the person.
                ++trustPressed;
            }
        } else {
            // Set only when the question differs, so a redraw of the same one leaves the value
            // alone.
            if (!ownQuestion.get() || !ownQuestion.get()->isSameQuestion(*menu)) ownQuestion.set(*menu);
            startupScreen.set(std::nullopt);
        }
        co_await pause(wait, stop);
    }
}

// Says whether a menu asks to trust this console's folder: it must be a single choice, offer the
// trust option and name the folder.
bool PhoneConsole::isOwnFolderTrust(const StartupMenu& menu) const {
    if (menu.kind != StartupMenu::Kind::singleChoice) return false;
    const bool offersTrust = std::any_of(menu.options.begin(), menu.options.end(),
                                         [](const StartupMenu::Option& option) { return option.label == trustLabel; });
    // An empty folder has to be refused, because an empty string is found in any text.
    if (!offersTrust || ports_.folder.empty()) return false;
    // Only the console's own folder is trusted unasked: a question about any other goes to the
    // person.
    const std::string folder = FilePathText::trimmed(ports_.folder.native());
    std::vector<std::string> forms{folder};
    // The menu may write the folder in full or shortened from the home folder, so both forms are
    // looked for when they differ.
    if (std::string shortened = FilePathText::homeAbbreviated(folder, ports_.home); shortened != folder) {
        forms.push_back(std::move(shortened));
    }
    return std::any_of(forms.begin(), forms.end(), [&](const std::string& form) { return namesFolder(menu.words, form); });
}

void PhoneConsole::cameUp(const ExecutionID& execution) {
    // A console counts as having come up once; a repeated call must not move upAt or save again.
    if (!isCurrent(execution) || current_->isUp) return;
    current_->isUp = true;
    current_->upAt = now();
    ownQuestion.set(std::nullopt);
    startupScreen.set(std::nullopt);
    status.set(Running{ports_.name});
    // The conversation was started with the instructions of another build, or of an unknown one,
    // and is marked to be cleared.
    if (ports_.build && current_->promptBuild != ports_.build) current_->wantsClear = true;
    saveState(execution);
}

// Looks, pauses, and looks one last time after the final pause: 40 looks mean up to 41 checks and
// 40 pauses. A stop also gives false, so callers test for it before they believe the process is
// still alive.
QCoro::Task<bool> PhoneConsole::waitForEnd(ExecutionID execution, int looks, std::stop_token stop) {
    auto live = [process = ports_.process, execution] { return process->isLive(execution); };
    for (int look = 0; look < looks; ++look) {
        if (!co_await inBackground(stop, live)) co_return true;
        if (stop.stop_requested()) co_return false;
        co_await pause(endLook, stop);
        if (stop.stop_requested()) co_return false;
    }
    const bool stillLive = co_await inBackground(stop, live);
    co_return !stillLive;
}

// Ends the executions one after another, first with stop and a longer wait, then with kill and a
// shorter one. A stop returns false before leftRunning_ is touched; otherwise the list is
// replaced, and is empty when everything ended.
QCoro::Task<bool> PhoneConsole::stopAll(std::vector<ExecutionID> executions, std::stop_token stop) {
    std::vector<ExecutionID> stuck;
    for (const ExecutionID& execution : executions) {
        auto hangUp = [process = ports_.process, execution] { process->stop(execution); };
        co_await inBackground(stop, hangUp);
        if (stop.stop_requested()) co_return false;
        if (co_await waitForEnd(execution, 40, stop)) continue;
        // A false from waitForEnd may only mean that the task was stopped, and the kill must not
        // follow from that.
        if (stop.stop_requested()) co_return false;
        auto kill = [process = ports_.process, execution] { process->kill(execution); };
        co_await inBackground(stop, kill);
        if (stop.stop_requested()) co_return false;
        const bool ended = co_await waitForEnd(execution, 10, stop);
        if (stop.stop_requested()) co_return false;
        if (!ended) stuck.push_back(execution);
    }
    leftRunning_ = stuck;
    if (!stuck.empty()) status.set(GaveUp{wouldNotStop});
    co_return stuck.empty();
}

StartupQuestionPresser PhoneConsole::presser(const ExecutionID& execution) const {
    StartupQuestionPresser presser;
    // Both functions hold copies of the process and the execution and not this object, so the
    // presser can run in the background.
    presser.read = [process = ports_.process, execution] { return process->screen(execution); };
    presser.press = [process = ports_.process, execution](TerminalKey key) {
        return process->press({key}, execution);
    };
    presser.deadline = std::chrono::seconds(5);
    presser.settle = std::chrono::milliseconds(120);
    return presser;
}

}  // namespace kestrow
