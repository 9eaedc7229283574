#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowCore/Console/ConsoleCommand.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Phone/PhoneConsoleProcess.h"

namespace kestrow {

PhoneConsole::PhoneConsole() : lifetime_(std::make_unique<QObject>()) {}

PhoneConsole::PhoneConsole(Ports ports) : ports_(std::move(ports)), lifetime_(std::make_unique<QObject>()) {}

PhoneConsole::~PhoneConsole() {
    if (hasStarted_ && ports_.settings.exists()) {
        ports_.settings.follow({});
    }
}

void PhoneConsole::start(std::vector<ExecutionID> leftRunning) {
    if (hasStarted_ || !ports_.settings.exists() || !ports_.process) {
        return;
    }
    hasStarted_ = true;
    leftRunning_ = std::move(leftRunning);
    ports_.settings.follow([this](bool on) { switched(on); });
    answerRequests();
    wanted_ = ports_.settings.isOn();
    switching_ = UITask([this](std::stop_token stop) { return reconcile(stop); }, "phone console switch");
}

void PhoneConsole::switched(bool on) {
    if (!hasStarted_) {
        return;
    }
    wanted_ = on;
    if (!on) {
        status.set(Off{});
        ownQuestion.set(std::nullopt);
    }
    if (switching_.isFinished()) {
        switching_ = UITask([this](std::stop_token stop) { return reconcile(stop); }, "phone console switch");
    }
}

QCoro::Task<> PhoneConsole::reconcile(std::stop_token stop) {
    co_await stopLeftRunning(stop);
    // After each wait: a stop means the console is gone, and nothing of it may be touched.
    while (!stop.stop_requested() && wanted_ != isOn_) {
        if (wanted_) {
            co_await turnOn(stop);
        } else {
            co_await turnOff(stop);
        }
    }
}

QCoro::Task<> PhoneConsole::stopLeftRunning(std::stop_token stop) {
    for (const ExecutionID& execution : std::exchange(leftRunning_, {})) {
        auto end = [process = ports_.process, execution] { process->stop(execution); };
        try {
            co_await inBackground(stop, end);
            if (stop.stop_requested()) co_return;
            Log::ui.notice("phone console: stopped the console {} an earlier run left", execution.text());
        } catch (const std::exception& error) {
            Log::ui.error("phone console: the console {} an earlier run left would not stop: {}", execution.text(),
                          error.what());
        }
        if (stop.stop_requested()) co_return;
    }
}

QCoro::Task<> PhoneConsole::turnOn(std::stop_token stop) {
    isOn_ = true;
    // The setting may go off at each wait: what was opened or launched is then undone by the
    // next step, and the status stays off.
    auto show = [this](Status shown) {
        if (wanted_) status.set(std::move(shown));
    };
    show(Starting{});
    if (ports_.listener) {
        auto open = [listener = ports_.listener] { listener->start(); };
        try {
            co_await inBackground(stop, open);
        } catch (const ConsoleListener::StartFailure& failure) {
            if (stop.stop_requested()) co_return;
            show(Unavailable{socketFailurePrefix + failure.description()});
            co_return;
        }
        if (stop.stop_requested()) co_return;
    }
    if (!ports_.helper) {
        show(Unavailable{noHelper});
        co_return;
    }
    if (!wanted_) co_return;
    ConsoleLaunchOptions options;
    options.helper = *ports_.helper;
    options.socket = ports_.socket;
    options.sessionName = ports_.name;
    auto launch = [process = ports_.process, options] { return process->launch(options); };
    try {
        const PhoneConsoleProcess::Started started = co_await inBackground(stop, launch);
        if (stop.stop_requested()) co_return;
        current_ = started.execution;
        if (ports_.listener) {
            ports_.listener->authorize(started.execution, started.token, started.paneProcess);
        }
        Log::ui.notice("phone console: launched the console {}", started.execution.text());
    } catch (const std::exception& error) {
        if (stop.stop_requested()) co_return;
        show(Unavailable{error.what()});
    }
}

QCoro::Task<> PhoneConsole::turnOff(std::stop_token stop) {
    isOn_ = false;
    if (ports_.listener) {
        ports_.listener->revoke();
    }
    if (std::optional<ExecutionID> running = std::exchange(current_, std::nullopt)) {
        auto end = [process = ports_.process, execution = *running] { process->stop(execution); };
        try {
            co_await inBackground(stop, end);
        } catch (const std::exception& error) {
            Log::ui.error("phone console: the console {} would not stop: {}", running->text(), error.what());
        }
        if (stop.stop_requested()) co_return;
    }
    if (ports_.listener) {
        auto close = [listener = ports_.listener] { listener->stop(); };
        co_await inBackground(stop, close);
        if (stop.stop_requested()) co_return;
    }
    if (!wanted_) {
        status.set(Off{});
    }
}

void PhoneConsole::answerRequests() {
    if (!ports_.listener) {
        return;
    }
    bridgeStream<ConsoleListener::Request>(lifetime_.get(), ports_.listener->takeRequests(),
                                           [this](ConsoleListener::Request request) {
                                               // The phone already has the fallback for one whose
                                               // budget ran out: carrying it out now would surprise.
                                               if (!request.isAwaited()) return;
                                               request.respond(respond(request.prompt));
                                           });
}

std::string PhoneConsole::respond(const std::string& message) const {
    const ConsoleCommand command = ConsoleCommand::parse(message);
    if (std::holds_alternative<ConsoleCommand::Help>(command.value)) {
        // Stored as a folder path, ending in "/": written without it, as the settings show it.
        const std::string parent =
            ports_.settings.newFoldersParent ? FilePathText::trimmed(ports_.settings.newFoldersParent().native()) : std::string();
        return ConsoleReplies::help(ConsoleReplies::literalPath(ConsoleReplies::displayPath(parent, ports_.home)));
    }
    return notYetHere;
}

}  // namespace kestrow
