/*
 * Starts the phone console, follows its on/off setting, opens and closes its socket, and keeps the
 * tick running while a console is owned. start wires the setting, the process events and the
 * socket's requests, then hands over to begin, which reads the saved state, opens the socket and
 * only then takes back consoles. Work that may block goes through inBackground with copies of what
 * it needs, while the members are changed between the waits. After such a wait the coroutines look
 * at their stop token before touching a member again.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowCore/Console/ConsoleCommand.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Phone/PhoneConsoleProcess.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace kestrow {

// With default ports there is no process, so start returns early, switched then does nothing, and
// the status stays Off.
PhoneConsole::PhoneConsole() : lifetime_(std::make_unique<QObject>()) {}

PhoneConsole::PhoneConsole(Ports ports) : ports_(std::move(ports)), lifetime_(std::make_unique<QObject>()) {
    log.set(PhoneConsoleLog::read(ports_.defaults.get()));
    // Without stored defaults, or without a value under the key, the notice stays hidden.
    startedAnew.set(ports_.defaults && ports_.defaults->boolean(PhoneConsoleLog::startedAnewKey).value_or(false));
}

PhoneConsole::~PhoneConsole() {
    // Only a completed start gave the settings a callback that captures this, so only then is an
    // empty one put in its place.
    if (hasStarted_ && ports_.settings.exists()) {
        ports_.settings.follow({});
    }
}

void PhoneConsole::spawn(const char* name, std::function<QCoro::Task<>(std::stop_token)> body) {
    // Finished tasks are dropped here, on the next spawn, so the list does not grow with each
    // switch or answer.
    std::erase_if(chores_, [](const UITask& task) { return task.isFinished(); });
    chores_.emplace_back(std::move(body), name);
}

void PhoneConsole::start(std::vector<HostedSurvey::Adoption> adopting) {
    // A start refused for a missing port leaves hasStarted_ false, so a later call may still
    // succeed.
    if (hasStarted_ || !ports_.settings.exists() || !ports_.process || !ports_.sessions) {
        return;
    }
    // Set before the setting is followed, because switched ignores changes until this is true.
    hasStarted_ = true;
    ports_.settings.follow([this](bool on) { switched(on); });
    followEvents();
    answerRequests();
    spawn("phone console start", [this, adopting = std::move(adopting)](std::stop_token stop) {
        return begin(adopting, stop);
    });
}

QCoro::Task<> PhoneConsole::begin(std::vector<HostedSurvey::Adoption> adopting, std::stop_token stop) {
    auto read = [folder = ports_.folder] { return PhoneConsoleState::read(folder); };
    std::optional<PhoneConsoleState> saved = co_await inBackground(stop, read);
    if (stop.stop_requested()) co_return;
    savedState_ = std::move(saved);
    // While the setting is off the socket stays closed; the take-back then stops what was left.
    if (isOn() && !co_await openSocket(stop)) {
        // openSocket gives false both for a stop and for a socket that would not open. Past this
        // check it is the latter: the consoles left on this computer are stopped one after
        // another, takeBack is skipped, and the status stays Unavailable.
        if (stop.stop_requested()) co_return;
        for (const Execution& console : consoles(adopting)) {
            auto end = [process = ports_.process, id = console.id] { process->stop(id); };
            co_await inBackground(stop, end);
            if (stop.stop_requested()) co_return;
        }
        co_return;
    }
    if (stop.stop_requested()) co_return;
    co_await takeBack(std::move(adopting), stop);
}

QCoro::Task<bool> PhoneConsole::openSocket(std::stop_token stop) {
    // Having no listener counts as success, so a console can still be taken back without a socket.
    if (!ports_.listener || socketOpen_) co_return true;
    isOpeningSocket_ = true;
    auto open = [listener = ports_.listener] { listener->start(); };
    try {
        co_await inBackground(stop, open);
    } catch (const ConsoleListener::StartFailure& failure) {
        if (stop.stop_requested()) co_return false;
        isOpeningSocket_ = false;
        status.set(Unavailable{socketFailurePrefix + failure.description()});
        co_return false;
    }
    if (stop.stop_requested()) co_return false;
    isOpeningSocket_ = false;
    socketOpen_ = true;
    co_return true;
}

QCoro::Task<> PhoneConsole::closeSocketWhileOff(std::stop_token stop) {
    // The socket stays open while a console is owned or being launched, even with the setting off.
    if (!ports_.listener || !socketOpen_ || isOn() || current_ || isLaunching_) co_return;
    socketOpen_ = false;
    auto close = [listener = ports_.listener] { listener->stop(); };
    co_await inBackground(stop, close);
}

void PhoneConsole::followEvents() {
    // The bridge hangs on lifetime_, which is declared last in the class and so destroyed first:
    // the callback is gone before the members it uses.
    bridgeStream<ProcessEvent>(lifetime_.get(), ports_.process->events(), [this](ProcessEvent event) {
        if (const auto* end = event.as<ProcessEvent::ConsoleEnded>()) {
            ended(end->execution.id, end->execution.exitStatus);
        }
    });
}

void PhoneConsole::answerRequests() {
    if (!ports_.listener) {
        return;
    }
    bridgeStream<ConsoleListener::Request>(lifetime_.get(), ports_.listener->takeRequests(),
                                           [this](ConsoleListener::Request request) {
                                               // Requests queue in arrival order, and a new answer
                                               // task starts only when the previous one has
                                               // finished, so two never answer at once.
                                               queued_.push_back(std::move(request));
                                               if (!answerTask_.isFinished()) return;
                                               answerTask_ = UITask([this](std::stop_token stop) {
                                                   return answerQueued(stop);
                                               }, "phone console answers");
                                           });
}

void PhoneConsole::own(Current console) {
    current_ = std::move(console);
    // The tick has nothing to do without a console: it runs while one is owned, so nothing sleeps
    // on the clock while the console is off.
    if (ports_.ticks && tickTask_.isFinished()) {
        tickTask_ = UITask([this](std::stop_token stop) { return tickLoop(stop); }, "phone console tick");
    }
}

QCoro::Task<> PhoneConsole::tickLoop(std::stop_token stop) {
    // The loop asks only whether some console is owned, so it carries on when one replaces
    // another. The pause follows the tick: a tick that takes 1 s makes a round of about 3 s.
    while (!stop.stop_requested() && current_) {
        co_await tick(stop);
        if (stop.stop_requested()) co_return;
        co_await pause(tickPause, stop);
    }
}

QCoro::Task<> PhoneConsole::pause(Duration duration, std::stop_token stop) {
    try {
        co_await ports_.clock->sleep(duration, stop);
    } catch (const CancellationError&) {
        // The caller looks at its stop after each pause.
    }
}

void PhoneConsole::switched(bool on) {
    if (!hasStarted_) {
        return;
    }
    // Both directions forget earlier failures and cancel a pending restart, so switching off and
    // on begins with a fresh count.
    failures_.clear();
    lastFailure_.reset();
    restartTask_.cancel();
    if (on) {
        if (current_ || isLaunching_) return;
        spawn("phone console launch", [this](std::stop_token stop) { return launch(stop); });
        return;
    }
    status.set(Off{});
    ownQuestion.set(std::nullopt);
    letGoOfLaunches();
    if (ports_.listener) ports_.listener->revoke();
    std::optional<ExecutionID> running;
    // The id is copied now, so the task stops the console owned at the moment of switching,
    // whatever current_ holds later.
    if (current_) running = current_->execution;
    spawn("phone console stop", [this, running](std::stop_token stop) -> QCoro::Task<> {
        // The inner lambda captures nothing and takes its values as parameters. Those are copied
        // into the coroutine's frame and stay valid across its waits, whereas captures would live
        // only as long as the closure.
        return [](PhoneConsole* console, std::optional<ExecutionID> execution, std::stop_token stop) -> QCoro::Task<> {
            if (execution) {
                co_await console->stopConsole(*execution, stop);
                if (stop.stop_requested()) co_return;
            }
            co_await console->closeSocketWhileOff(stop);
        }(this, running, stop);
    });
}

std::optional<std::string> PhoneConsole::nameInCodeList() const {
    if (const auto* running = std::get_if<Running>(&status.get())) return running->name;
    return std::nullopt;
}

void PhoneConsole::note(const std::string& text) {
    log.set(PhoneConsoleLog::adding(text, ports_.date(), log.get()));
    PhoneConsoleLog::write(log.get(), ports_.defaults.get());
}

void PhoneConsole::answerOwnQuestion(const OwnAnswer& answer) {
    if (!current_ || !ownQuestion.get()) return;
    const ExecutionID execution = current_->execution;
    // Copied before the question is cleared on the next line, since the press still needs the menu
    // it answers.
    const StartupMenu menu = *ownQuestion.get();
    ownQuestion.set(std::nullopt);
    isPressingOwnAnswer_ = true;
    ++ownAnswers_;
    auto press = [presser = presser(execution), answer, menu] {
        if (const auto* choose = std::get_if<Choose>(&answer)) return presser.choose(choose->label, menu);
        if (const auto* tick = std::get_if<Tick>(&answer)) return presser.tick(tick->labels, menu);
        return presser.rejectAll(menu);
    };
    spawn("phone console own answer", [this, press](std::stop_token stop) -> QCoro::Task<> {
        return [](PhoneConsole* console, decltype(press) pressing, std::stop_token stop) -> QCoro::Task<> {
            // What it did shows at the watch's next look; the outcome itself is not reported.
            try {
                co_await inBackground(stop, pressing);
            } catch (const std::exception&) {
            }
            if (stop.stop_requested()) co_return;
            // Also reached when the press threw, so a failed press does not leave the flag set.
            console->isPressingOwnAnswer_ = false;
        }(this, press, stop);
    });
}

std::string PhoneConsole::thisComputerName(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo);
    for (std::string line; std::getline(file, line);) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        // Only a matching pair of quotes is removed: "Desk" in quotes gives Desk, while a lone
        // quote is kept. An empty value is passed over and reading goes on, ending at the host
        // name if no later line has one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) return value;
    }
    // Zero-filled and offered one byte short, so the name is terminated even when it is cut at 255
    // characters.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
    return "this Mac";
}

std::vector<Execution> PhoneConsole::consoles(const std::vector<HostedSurvey::Adoption>& adoptions) {
    std::vector<Execution> found;
    for (const HostedSurvey::Adoption& adoption : adoptions) {
        const Execution& execution = adoption.execution;
        // An execution that names a machine runs elsewhere and is left out.
        if (execution.isLive() && execution.role == ExecutionRole::console && !execution.host.machine()) {
            found.push_back(execution);
        }
    }
    // Later starts come first; consoles with equal start times keep the order of the adoptions.
    std::stable_sort(found.begin(), found.end(),
                     [](const Execution& one, const Execution& other) { return one.startedAt > other.startedAt; });
    return found;
}

}  // namespace kestrow
