/*
 * Gathers what a quit has to tell the person, then carries the quit out. quitPrompt turns the live
 * sessions into rows of a question, quit acts on the choice, and unstoppedNotice words what stayed
 * behind on other machines after a stop of everything. The process manager's work runs through
 * inBackground on a copied handle, so that job itself does not touch the runner.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Common/SessionNames.h"

#include <map>

namespace kestrow {

namespace {

// RemoteForeignTmux is not in this list, so such a session gets no row in the quit prompt.
// restartableKey tests for the same four hosts; a new kind of host has to be weighed in both
// places.
bool isApplicationsSession(const Execution& execution) {
    return execution.host.is<ExecutionHost::Tmux>() || execution.host.is<ExecutionHost::RemoteTmux>() ||
           execution.host.is<ExecutionHost::RemoteDirect>() || execution.host.is<ExecutionHost::Direct>();
}

bool outlivesTheApp(const Execution& execution) {
    return execution.host.is<ExecutionHost::Tmux>() || execution.host.is<ExecutionHost::RemoteTmux>();
}

}  // namespace

std::optional<QuitPrompt> SessionRunner::quitPrompt(const std::vector<SessionSummary>& shown, const FolderNaming& folderName) const {
    // try_emplace keeps the first summary when two lead to the same key. The pointers point into
    // shown, which outlives the map.
    std::map<SessionKey, const SessionSummary*> shownSummaries;
    for (const auto& summary : shown) {
        if (auto key = runningKey(summary)) shownSummaries.try_emplace(*key, &summary);
    }
    std::vector<QuitPrompt::Session> sessions;
    // Same-named sessions say their folders.
    std::vector<NamedSession> named;
    for (const auto& record : liveSessions()) {
        if (!isApplicationsSession(record.execution)) continue;
        // A stop under way is finished before the application goes (or, in tmux, left to its
        // server): that session does not run on.
        if (stopsAsked.get().contains(record.execution.id)) continue;
        QuitPrompt::Session session;
        if (const auto found = shownSummaries.find(record.session); found != shownSummaries.end()) {
            named.push_back({found->second->displayName, found->second->project});
        } else {
            named.push_back({record.displayName, ProjectRef{record.execution.workingDirectory}});
        }
        const auto& all = availability.get();
        if (auto found = all.find(record.instance()); found != all.end() && found->second.usableCase()) {
            session.isReachableElsewhere =
                found->second.usableCase()->capabilities.contains(ProviderCapabilities::remoteControl);
        }
        session.outlivesTheApp = outlivesTheApp(record.execution);
        if (record.session.machine()) session.machine = machineName(record.session.machine());
        // Only a session that runs on after the quit can count as unreachable. For a RemoteTmux
        // one this means its machine is not connected, because canStop then says no.
        session.isUnreachable = session.outlivesTheApp && !canStop(record);
        sessions.push_back(std::move(session));
    }
    const auto names = sessionNamesToldApart(named, folderName);
    // Each kept record pushed one entry to named and one to sessions, so the index pairs them. A
    // continue placed between the two pushes would give sessions each other's names.
    for (std::size_t at = 0; at < sessions.size(); ++at) sessions[at].name = names[at];
    return QuitPrompt::make(sessions, hostingNotice.get(), shells.liveCount(), shells.busyProgramsEndingWithTheApp());
}

std::optional<UnstoppedNotice> SessionRunner::unstoppedNotice(const std::vector<Execution>& unstopped) const {
    std::map<ExecutionID, std::string> names;
    for (const auto& record : liveSessions()) names.emplace(record.execution.id, record.displayName);
    std::vector<UnstoppedNotice::Program> programs;
    for (const Execution& execution : unstopped) {
        const auto machine = execution.host.machine();
        // Local executions are left out of the notice: it speaks only of programs on other
        // machines.
        if (!machine) continue;
        UnstoppedNotice::Program program;
        program.isTerminal = execution.role == ExecutionRole::shell;
        if (const auto named = names.find(execution.id); named != names.end()) program.name = named->second;
        if (program.name.empty()) program.name = std::string(displayName(execution.provider)) + " session";
        program.machine = machineName(machine);
        // Tells a machine that is connected, yet left the program unstopped, from one that is not
        // connected at all.
        program.didNotAnswer = isConnected(*machine);
        programs.push_back(std::move(program));
    }
    return UnstoppedNotice::make(programs);
}

// False comes back only for cancel. A stop that failed is told to the person but does not hold the
// quit back.
QCoro::Task<bool> SessionRunner::quit(QuitPrompt::Choice choice) {
    if (choice == QuitPrompt::Choice::cancel) co_return false;
    const bool includingHosted = choice == QuitPrompt::Choice::stopAllAndQuit;
    // Set before the first wait, so it already holds while the stops run.
    if (includingHosted) isStoppingAllToQuit.set(true);
    auto guard = guardOwner(this);
    if (services_.processes) {
        auto stopAll = [processes = services_.processes, includingHosted] {
            std::vector<Execution> unstopped = processes->stopAll(includingHosted);
            processes->releaseEndedHostedSessions();
            return unstopped;
        };
        const std::vector<Execution> unstopped = co_await inBackground(stopAll);
        // The runner may be destroyed during any wait, so the guard is asked before a member is
        // touched again.
        if (guard.gone()) co_return true;
        // Asked to stop everything: what a computer did not take the stop for is said before the
        // application goes, never left running without a word.
        if (includingHosted) {
            if (const auto notice = unstoppedNotice(unstopped)) {
                const std::vector<std::string> buttons{"OK"};
                co_await ModalAlert::ask(notice->title, notice->body, buttons, "Quit Moorwick");
                if (guard.gone()) co_return true;
            }
        }
    }
    if (onQuitting) {
        // The copy keeps the callable alive through the wait, even if onQuitting is replaced or
        // the runner goes.
        auto hook = onQuitting;
        co_await hook();
    }
    co_return true;
}

QCoro::Task<> SessionRunner::finishStops() {
    if (!services_.processes) co_return;
    auto finish = [processes = services_.processes] { processes->finishStops(); };
    co_await inBackground(finish);
}

}  // namespace kestrow
