/*
 * Answers the phone console's questions and requests through the session runner, the machines
 * model and the process manager, and turns what comes back into the console's own types. The
 * coroutines that wait on the runner first copy its shared pointer into their own frame, so it
 * stays alive until the answer is there. The runner holds the machines model weakly, so each use
 * locks it again and answers with none, false or an unknown folder when the model is gone.
 */
#include "KestrowUI/Runner/RunnerPhoneConsoleSessions.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/MachineService.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {

std::optional<std::string> RunnerPhoneConsoleSessions::machineName(const MachineID& machine) const {
    auto model = runner_->machines.lock();
    if (!model) return std::nullopt;
    // An empty name from the model counts as no name, so a caller never has to tell an empty
    // string from none.
    std::string name = model->name(machine);
    return name.empty() ? std::nullopt : std::optional(std::move(name));
}

QCoro::Task<ConsoleResumeOutcome> RunnerPhoneConsoleSessions::resumeIfClear(SessionSummary summary) {
    // The runner outlives no answer that holds it.
    std::shared_ptr<SessionRunner> runner = runner_;
    SessionRunner::ResumeOutcome answered = co_await runner->resumeIfClear(std::move(summary));
    co_return outcome(answered);
}

QCoro::Task<PhoneConsoleSessions::Start> RunnerPhoneConsoleSessions::start(std::filesystem::path folder,
                                                                           std::optional<MachineID> machine,
                                                                           std::vector<UserProjectID> projects) {
    std::shared_ptr<SessionRunner> runner = runner_;
    // The provider is fixed to Claude; the machine, if there is one, travels inside the instance.
    SessionRunner::StartOutcome started =
        co_await runner->startReporting(std::move(folder), ProviderInstance{std::move(machine), ProviderID::claude},
                                        std::move(projects));
    co_return Start{started.key, started.error};
}

QCoro::Task<std::optional<std::string>> RunnerPhoneConsoleSessions::screen(SessionKey key) {
    std::shared_ptr<SessionRunner> runner = runner_;
    co_return co_await runner->screen(std::move(key));
}

std::optional<PhoneConsoleSessions::Pane> RunnerPhoneConsoleSessions::pane(const SessionKey& key) const {
    auto record = runner_->runningRecord(key);
    // There is no pane for a session without a record, for one that has ended, or when no process
    // manager was given.
    if (!record || record->hasEnded() || !processes_) return std::nullopt;
    std::weak_ptr<ProcessManager> weak = processes_;
    const ExecutionID id = record->execution.id;
    // Both functions hold the execution's ID and a weak pointer, not the runner or this object. A
    // kept pane therefore does not prolong the process manager's life, and it stays with this
    // execution even if the key is launched again. Once the manager is gone, reading gives none
    // and pressing gives false.
    auto read = [weak, id]() -> std::optional<std::string> {
        auto processes = weak.lock();
        return processes ? processes->screen(id) : std::nullopt;
    };
    auto pressKey = [weak, id](TerminalKey key) {
        auto processes = weak.lock();
        return processes && processes->press({key}, id);
    };
    return Pane{read, pressKey};
}

QCoro::Task<bool> RunnerPhoneConsoleSessions::submit(SessionKey key, std::string text) {
    std::shared_ptr<SessionRunner> runner = runner_;
    co_return co_await runner->submit(std::move(key), std::move(text));
}

QCoro::Task<> RunnerPhoneConsoleSessions::abandonLaunch(SessionKey key) {
    std::shared_ptr<SessionRunner> runner = runner_;
    co_await runner->abandonLaunch(std::move(key));
}

void RunnerPhoneConsoleSessions::closeTab(const SessionKey& key) {
    if (closeTab_) closeTab_(key);
}

bool RunnerPhoneConsoleSessions::hasMachines() const { return runner_->machines.lock() != nullptr; }

bool RunnerPhoneConsoleSessions::showsMachine(const MachineID& machine) const {
    auto model = runner_->machines.lock();
    return model && model->shows(machine);
}

bool RunnerPhoneConsoleSessions::isConnected(const MachineID& machine) const {
    auto model = runner_->machines.lock();
    return model && model->isConnected(machine);
}

std::optional<std::string> RunnerPhoneConsoleSessions::machineHome(const MachineID& machine) const {
    auto model = runner_->machines.lock();
    if (!model) return std::nullopt;
    // A local copy of the table, so that the iterator found in it stays valid until the answer is
    // built.
    const auto homes = model->homes.get();
    auto found = homes.find(machine);
    return found == homes.end() ? std::nullopt : std::optional(found->second);
}

QCoro::Task<RemoteFolderAnswer> RunnerPhoneConsoleSessions::folder(std::string path, MachineID machine) {
    auto model = runner_->machines.lock();
    if (!model || !model->service) co_return RemoteFolderAnswer::unknown("the machine can't be asked");
    // Runs in the background, so it owns the service pointer and the arguments and touches neither
    // this object nor the model.
    auto ask = [service = model->service, path, machine] { return service->folder(path, machine); };
    co_return co_await inBackground(ask);
}

ConsoleResumeOutcome RunnerPhoneConsoleSessions::outcome(const SessionRunner::ResumeOutcome& outcome) {
    using From = SessionRunner::ResumeOutcome::Kind;
    using To = ConsoleResumeOutcome::Kind;
    ConsoleResumeOutcome result;
    result.key = outcome.key;
    result.reason = outcome.reason;
    result.error = outcome.error;
    // Each kind maps to the one of the same name. The prompt that comes with runningElsewhere is
    // not carried over; for an unanswered machine only its place is kept, as the machine's name.
    switch (outcome.kind) {
        case From::alreadyRunning: result.kind = To::alreadyRunning; break;
        case From::blocked: result.kind = To::blocked; break;
        case From::runningElsewhere: result.kind = To::runningElsewhere; break;
        case From::machineDidNotAnswer:
            result.kind = To::machineDidNotAnswer;
            if (outcome.unanswered) result.machineName = outcome.unanswered->place();
            break;
        case From::launched: result.kind = To::launched; break;
        case From::failed: result.kind = To::failed; break;
    }
    return result;
}

}  // namespace kestrow
