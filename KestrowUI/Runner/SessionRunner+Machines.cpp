/*
 * Keeps the runner in step with sessions hosted on other computers. noteRemoteEvent() queues
 * events and a single watcher task passes them to handle() in order: an answer marks the machine
 * as reached, and an adoption goes to adoptRemote(), which turns surveyed sessions into running
 * records and then refreshes attach commands, shells and agent availability. Blocking calls run in
 * the background, and the owner guard is checked after them before state is touched.
 * stopRemoteView() and closeView() work the other way, ending an agent or a view from here.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {

// A view of a foreign tmux on a machine counts too, so adoptRemote() asks for the attach command
// of such views as well as of the application's own remote hosts.
bool SessionRunner::isOnMachine(const Execution& execution) {
    return execution.host.is<ExecutionHost::RemoteTmux>() || execution.host.is<ExecutionHost::RemoteForeignTmux>() ||
           execution.host.is<ExecutionHost::RemoteDirect>();
}

bool SessionRunner::isConnected(const MachineID& machine) const {
    auto model = machines.lock();
    return model && model->isConnected(machine);
}

std::string SessionRunner::machineName(const std::optional<MachineID>& machine) const {
    auto model = machines.lock();
    if (!model || !machine) return "another computer";
    return model->name(*machine);
}

void SessionRunner::noteRemoteEvent(RemoteHostingEvent event) {
    pendingRemoteEvents_.push_back(std::move(event));
    // One watcher at a time. While it runs, queueing is enough, since its loop looks at the queue
    // again after each event; it ends when the queue is empty, and the next event then starts a
    // new one.
    if (!remoteWatcher_.isFinished()) return;
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    remoteWatcher_ = UITask([this, weak](std::stop_token stop) { return watchRemoteEvents(weak, stop); }, "remote events");
}

// One event is handled whole before the next is taken, in the order they came.
QCoro::Task<> SessionRunner::watchRemoteEvents(std::weak_ptr<SessionRunner> weak, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto runner = weak.lock();
        if (!runner || runner->pendingRemoteEvents_.empty()) co_return;
        RemoteHostingEvent event = std::move(runner->pendingRemoteEvents_.front());
        runner->pendingRemoteEvents_.pop_front();
        auto handling = runner->handle(std::move(event), stop);
        // The strong reference is dropped before the wait, or the loop would keep the runner alive
        // for as long as a slow machine takes. handle() has a guard of its own for a runner that
        // goes meanwhile.
        runner.reset();
        co_await std::move(handling);
    }
}

// Whatever is not Answered is read as Adopted through std::get, which throws
// std::bad_variant_access for another kind, so a new kind of event needs its own branch before
// that.
QCoro::Task<> SessionRunner::handle(RemoteHostingEvent event, std::stop_token stop) {
    if (const auto* answered = event.as<RemoteHostingEvent::Answered>()) {
        const MachineID machine = answered->machine;
        if (!answeredMachines.get().contains(machine)) {
            answeredMachines.modify([&](auto& all) { all.insert(machine); });
        }
        if (answered->listedCompletely && !listedMachines.get().contains(machine)) {
            listedMachines.modify([&](auto& all) { all.insert(machine); });
        }
        if (onMachineAnswered) {
            // Called through a copy, so a hook that replaces onMachineAnswered does not destroy
            // the function it is running in.
            auto hook = onMachineAnswered;
            hook(machine);
        }
        co_return;
    }
    const auto& adopted = std::get<RemoteHostingEvent::Adopted>(event.kind);
    const MachineID machine = adopted.machine;
    const HostedSurvey survey = adopted.survey;
    auto guard = guardOwner(this);
    co_await adoptRemote(survey, machine, stop);
    if (guard.gone() || stop.stop_requested()) co_return;
    // A survey that fell short ends here, with the shortfall stored if it is new or different. A
    // later survey without one clears the entry and goes on to the listing question below.
    if (survey.shortfall) {
        const auto& shortfalls = hostingShortfalls.get();
        auto found = shortfalls.find(machine);
        if (found == shortfalls.end() || found->second != *survey.shortfall) {
            hostingShortfalls.modify([&](auto& all) { all.insert_or_assign(machine, *survey.shortfall); });
        }
        co_return;
    }
    if (hostingShortfalls.get().contains(machine)) {
        hostingShortfalls.modify([&](auto& all) { all.erase(machine); });
    }
    // The question is for a machine that has answered but is not yet in listedMachines. A definite
    // yes adds it and runs the hook; a no and a missing answer both leave it out, so a later
    // survey without a shortfall asks again.
    if (!answeredMachines.get().contains(machine) || listedMachines.get().contains(machine) || !services_.processes) {
        co_return;
    }
    auto ask = [processes = services_.processes, machine] { return processes->holdsSessionsInTmux(machine); };
    const std::optional<bool> inTmux = co_await inBackground(ask);
    if (guard.gone() || inTmux != true) co_return;
    listedMachines.modify([&](auto& all) { all.insert(machine); });
    if (onMachineAnswered) {
        auto hook = onMachineAnswered;
        hook(machine);
    }
}

// Each of a machine's many sessions takes a few calls of the core and a render: a quit, which
// makes them pointless, ends it between two.
QCoro::Task<> SessionRunner::adoptRemote(HostedSurvey survey, MachineID machine, std::stop_token stop) {
    auto guard = guardOwner(this);
    for (const auto& adoption : survey.adopted) {
        if (stop.stop_requested()) co_return;
        const Execution execution = adoption.execution;
        const SessionKey key = adoption.session.value_or(SessionKey::launch(execution.id, machine));
        // A survey can name sessions that are already recorded. A live record is left as it is; an
        // ended one is released and replaced below.
        if (auto known = runningRecord(key); known && !known->hasEnded()) continue;
        co_await releaseEndedExecution(key);
        if (guard.gone() || stop.stop_requested()) co_return;
        std::optional<std::string> thread;
        if (services_.launcher) {
            auto lookup = [launcher = services_.launcher, key] { return launcher->thread(key); };
            thread = co_await inBackground(lookup);
            if (guard.gone() || stop.stop_requested()) co_return;
        }
        auto io = co_await fetchIO(execution.id);
        if (guard.gone() || stop.stop_requested()) co_return;
        Running made{key, execution, SessionWording::unwrittenName(execution.provider)};
        made.conversationID = thread;
        made.project = projectKey(execution.workingDirectory, machine);
        recordRunning(made, key, io);
    }

    // The ids are gathered first because noteAttachCommand() suspends, and running may change
    // during the wait and invalidate a loop over it. They cover the live executions on this
    // machine, not just those adopted now.
    std::vector<ExecutionID> onThisMachine;
    for (const auto& [key, record] : running.get()) {
        if (!record.hasEnded() && isOnMachine(record.execution) && record.execution.host.machine() == machine) {
            onThisMachine.push_back(record.execution.id);
        }
    }
    for (const ExecutionID& id : onThisMachine) {
        co_await noteAttachCommand(id);
        if (guard.gone() || stop.stop_requested()) co_return;
    }
    if (!survey.adopted.empty()) {
        co_await refreshSurvey();
        if (guard.gone() || stop.stop_requested()) co_return;
    }
    if (!survey.shells.empty()) {
        co_await shells.adopt(survey.shells);
        if (guard.gone() || stop.stop_requested()) co_return;
    }
    if (!services_.launcher) co_return;
    for (ProviderID provider : {ProviderID::claude, ProviderID::codex}) {
        const ProviderInstance instance{machine, provider};
        auto probe = [launcher = services_.launcher, instance] {
            launcher->forgetAvailability(instance);
            return launcher->availability(instance);
        };
        ProviderAvailability answer = co_await inBackground(probe);
        if (guard.gone() || stop.stop_requested()) co_return;
        const auto& all = availability.get();
        // Compared before storing, because setAvailability() also tells the format watch and
        // retries the waiting counts. A first answer is stored even when it says the agent is not
        // usable.
        if (auto found = all.find(instance); found == all.end() || !(found->second == answer)) {
            setAvailability(instance, std::move(answer));
        }
    }
}

QCoro::Task<> SessionRunner::noteAttachCommand(ExecutionID execution) {
    if (!services_.processes) co_return;
    auto guard = guardOwner(this);
    auto ask = [processes = services_.processes, execution] { return processes->attachCommand(execution); };
    const std::optional<std::string> command = co_await inBackground(ask);
    if (guard.gone()) co_return;
    const auto& all = remoteAttachCommands.get();
    auto found = all.find(execution);
    // Leaves the map unmodified when nothing changed. With "a" stored, the answer "a" returns
    // here, "b" replaces it and no answer erases it; with nothing stored, no answer returns here
    // too.
    if (found == all.end() ? !command : (command && found->second == *command)) co_return;
    remoteAttachCommands.modify([&](auto& commands) {
        if (command) {
            commands.insert_or_assign(execution, *command);
        } else {
            commands.erase(execution);
        }
    });
}

// Stops the agent itself and then closes the view of it. This needs the proof openHere() kept for
// the execution; without one, without a launcher or with the machine not connected, it declines
// and returns false. A record that has no machine passes the connection test.
QCoro::Task<bool> SessionRunner::stopRemoteView(Running record) {
    const ExecutionID id = record.execution.id;
    auto proof = viewProofs_.find(id);
    const auto machine = record.session.machine();
    const bool reachable = !machine || isConnected(*machine);
    if (proof == viewProofs_.end() || !reachable || !services_.launcher) {
        Log::ui.notice("declined to stop {}: its machine or its start is not known", id.text());
        co_return false;
    }
    auto guard = guardOwner(this);
    // The proof is copied into the job, since viewProofs_ may change during the wait and leave the
    // iterator dangling.
    auto stopIt = [launcher = services_.launcher, found = proof->second] {
        return launcher->stopExternal(found.process, found.startedAt, found.startTicks);
    };
    const bool stopped = co_await inBackground(stopIt);
    if (guard.gone() || !stopped) co_return false;
    co_await closeView(record.session);
    co_return true;
}

QCoro::Task<> SessionRunner::closeView(SessionKey key) {
    auto record = runningRecord(key);
    if (!record || record->hasEnded() || !record->execution.host.is<ExecutionHost::RemoteForeignTmux>() ||
        !services_.processes) {
        co_return;
    }
    const ExecutionID id = record->execution.id;
    auto guard = guardOwner(this);
    auto closeIt = [processes = services_.processes, id] { processes->closeView(id); };
    co_await inBackground(closeIt);
    if (guard.gone()) co_return;
    // The id goes along with the key because a key can be given a new execution once the old one
    // has ended, as adoptRemote() and openHere() do.
    co_await waitForEnd(key, id, std::chrono::seconds(5));
}

}  // namespace kestrow
