#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowCore/Remote/ControlDirectory.h"
#include "KestrowCore/Remote/MachineConnectReading.h"
#include "KestrowCore/Remote/MachineServiceError.h"
#include "KestrowCore/Tunables/RemoteMachinesTunables.h"
#include "KestrowModel/FilePathText.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kestrow {

namespace {

using Continuation = Stream<MachineCheckEvent>::Continuation;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The computer without its account: every account of this computer is this computer.
std::string hardwareText(const RemoteIdentity& identity) {
    return std::string(identity.kind == RemoteIdentity::Kind::darwin ? "darwin" : "linux") + ":" + identity.hardware;
}

}  // namespace

Stream<MachineCheckEvent> RemoteMachines::check(const std::string& destination) {
    auto [stream, events] = Stream<MachineCheckEvent>::make(StreamBuffering::unbounded());
    // A named copy: clang 14 cannot capture a structured binding.
    Stream<MachineCheckEvent>::Continuation continuation = events;
    std::weak_ptr<RemoteMachines> weak = weak_from_this();
    auto task = std::make_shared<Task>(Task::unparented(
        [weak, destination, continuation] {
            if (auto self = weak.lock()) {
                self->runCheck(destination, continuation);
            } else {
                continuation.finish();
            }
        },
        "machine check"));
    continuation.setOnTermination([task] { task->cancelAndDetach(); });
    return std::move(stream);
}

// Every way out finishes the stream once, with `finished` last.
void RemoteMachines::runCheck(const std::string& destination, const Continuation& events) {
    const std::string suggested = SSHTransport::suggestedName(destination);
    const auto send = [&](MachineCheck line) { events.yield(MachineCheckEvent::line(std::move(line))); };
    const auto endEarly = [&](std::string lastLine) {
        send(MachineCheck::unreachable(std::move(lastLine), false));
        events.yield(MachineCheckEvent::finished(false, std::nullopt, suggested));
        events.finish();
    };
    try {
        for (const MachineCheck::Item item : MachineCheck::allItems) send(MachineCheck::pending(item));
        if (!SSHTransport::isUsableDestination(destination)) {
            return endEarly("\u201c" + destination + "\u201d is not a destination ssh can be given");
        }
        try {
            ControlDirectory::prepare(configuration_.controlDirectory);
        } catch (const ControlDirectory::Refusal& refusal) {
            return endEarly(FilePathText::trimmed(configuration_.controlDirectory.string()) + " " + refusal.what());
        }
        const SSHTransport transport{configuration_.ssh, destination, configuration_.controlDirectory, loginEnvironment()};
        const ContinuousClock& continuous = *continuousClock_;
        const auto started = continuous.now();
        if (!MachineConnection::masterAnswers(transport, *local_, RemoteMachinesTunables::checkDeadline)) {
            const MachineConnection::MasterStart start =
                MachineConnection::startMaster(transport, *local_, RemoteMachinesTunables::masterDeadline);
            if (start.kind == MachineConnection::MasterStart::Kind::failed) return endEarly(start.reason);
            if (start.kind == MachineConnection::MasterStart::Kind::needsSignIn) {
                send(MachineCheck::unreachable(start.reason, true));
                events.yield(MachineCheckEvent::needsSignIn(start.reason));
                const auto deadline = continuous.now() + RemoteMachinesTunables::signInWait;
                while (true) {
                    if (Task::isCancelled() || continuous.now() >= deadline) {
                        events.yield(MachineCheckEvent::finished(false, std::nullopt, suggested));
                        events.finish();
                        return;
                    }
                    if (MachineConnection::masterAnswers(transport, *local_, RemoteMachinesTunables::checkDeadline)) break;
                    try {
                        sleep_(RemoteMachinesTunables::signInPoll);
                    } catch (const CancellationError&) {
                        // Ends the pause; the next round sees the cancellation.
                    }
                }
            }
        }
        const Duration elapsed = std::chrono::duration_cast<Duration>(continuous.now() - started);
        const SSHCommandRunner runner(transport, local_);
        const Answer<ConnectReading> reading = readMachine(runner, std::nullopt, ConnectScript::Reach::lookOnly(), {});
        if (const std::string* reason = std::get_if<std::string>(&reading)) return endEarly(*reason);
        const RemoteConnectReport& report = std::get<ConnectReading>(reading).report;

        const std::optional<std::string> home =
            report.home ? std::optional<std::string>(FilePathText::trimmed(*report.home)) : std::nullopt;
        send(MachineCheck::reachable(report.user.value_or(""), elapsed, home));
        send(MachineConnectReading::systemLine(report));

        std::optional<std::string> identity;
        bool isOtherComputer = false;
        bool isNotAdded = false;
        if (!report.identity) {
            send(MachineCheck::thisComputerUnknown("the computer did not say which computer it is"));
            send(MachineCheck::notAddedYet());
        } else {
            identity = report.identity->description();
            const std::optional<std::string> own = thisComputerText();
            if (!own) {
                send(MachineCheck::thisComputerUnknown("this Mac's own hardware id could not be read"));
            } else if (equalIgnoringCase(hardwareText(*report.identity), *own)) {
                send(MachineCheck::isThisComputer());
            } else {
                isOtherComputer = true;
                send(MachineCheck::notThisComputer());
            }
            std::vector<Machine> machines;
            try {
                machines = store_->machines();
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                // Taken as none: adding reads the store again.
            }
            const auto added = std::find_if(machines.begin(), machines.end(),
                                            [&](const Machine& machine) { return machine.identity == *identity; });
            if (added != machines.end()) {
                send(MachineCheck::alreadyAdded(added->id));
            } else {
                isNotAdded = true;
                send(MachineCheck::notAddedYet());
            }
        }

        const bool usable = !MachineConnectReading::systemRefusal(report) && report.identity;
        std::map<ProviderID, RemoteTool> tools;
        if (usable) {
            SSHCommandRunner remote = runner;
            const Answer<ToolAnswers> probed = probeTools(remote, report, {});
            if (const std::string* reason = std::get_if<std::string>(&probed)) return endEarly(*reason);
            tools = std::get<ToolAnswers>(probed).tools;
        }
        const Date now = clock_->now();
        const auto git = report.toolPaths.find("git");
        const MachineFacts facts{MachineConnectReading::systemName(report),
                                 report.systemName.value_or(""),
                                 report.user.value_or(""),
                                 home.value_or(""),
                                 MachineConnectReading::tmuxSupport(report),
                                 tools,
                                 git == report.toolPaths.end() ? std::nullopt : std::optional<std::string>(git->second),
                                 report.clockSkew(std::get<ConnectReading>(reading).answeredAt).value_or(0),
                                 now};
        for (MachineCheck& line : MachineConnectReading::checklist(facts, report)) send(std::move(line));

        const bool canAdd = usable && isOtherComputer && isNotAdded;
        if (identity) {
            std::lock_guard lock(mutex_);
            checked_[destination] = Checked{*identity, canAdd};
        }
        events.yield(MachineCheckEvent::finished(canAdd, identity, suggested));
        events.finish();
    } catch (const CancellationError&) {
        events.yield(MachineCheckEvent::finished(false, std::nullopt, suggested));
        events.finish();
    }
}

std::optional<std::string> RemoteMachines::thisComputerText() {
    {
        std::lock_guard lock(mutex_);
        if (cachedThisComputer_) return cachedThisComputer_;
    }
    std::optional<std::string> answer = thisComputer_();
    if (!answer) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!cachedThisComputer_) cachedThisComputer_ = std::move(answer);
    return cachedThisComputer_;
}

MachineID RemoteMachines::add(const std::string& destination, const std::string& name, const std::string& icon) {
    std::optional<Checked> vetted;
    {
        std::lock_guard lock(mutex_);
        if (auto found = checked_.find(destination); found != checked_.end()) vetted = found->second;
    }
    if (!vetted || !vetted->canAdd) throw MachineServiceError::notChecked(destination);
    for (const Machine& stored : store_->machines()) {
        if (stored.identity == vetted->identity) throw MachineServiceError::alreadyAdded(stored.id);
    }
    const Machine machine{MachineID::fromIdentity(vetted->identity), vetted->identity, name, destination, icon, true, {},
                          clock_->now()};
    store_->saveMachine(machine);
    {
        std::lock_guard lock(mutex_);
        checked_.erase(destination);
    }
    makeEntry(machine);
    publish();
    connect(machine.id);
    return machine.id;
}

}  // namespace kestrow
