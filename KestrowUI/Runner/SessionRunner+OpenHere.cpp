/*
 * Opens a view here of a conversation that runs in a tmux the application does not host, on this
 * computer or on a machine. openHere() checks a local target against the surveyed process, refuses
 * a conversation that already has a live record, opens the view in the background and records it
 * through recordRunning() like a launch. reopenForeignView() gets a current target and process
 * from launchGuard() and then calls openHere(). For a view on a machine, a matching proof is kept
 * in viewProofs_, where stopRemoteView() looks for it.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <QDir>

namespace kestrow {

namespace {

// The working folder of a view on this computer: the session's own, else the person's home.
std::filesystem::path localFolder(const SessionSummary& summary) {
    if (summary.workingDirectory) return *summary.workingDirectory;
    return std::filesystem::path(QDir::homePath().toStdString());
}

std::optional<ProjectKey> projectOf(const SessionSummary& summary) {
    if (!summary.project) return std::nullopt;
    return SessionRunner::projectKey(summary.project->path, summary.project->machine);
}

}  // namespace

// Takes the first folder known: the session's own, its project's, then the machine's home if that
// is not empty. A session with neither folder nor project, on a machine whose home is unknown,
// gets "/".
std::filesystem::path SessionRunner::remoteFolder(const SessionSummary& summary) const {
    if (summary.workingDirectory) return *summary.workingDirectory;
    if (summary.project) return summary.project->path;
    if (auto model = machines.lock(); model && summary.machine()) {
        const auto& homes = model->homes.get();
        if (auto home = homes.find(*summary.machine()); home != homes.end() && !home->second.empty()) {
            return home->second;
        }
    }
    return "/";
}

QCoro::Task<std::optional<SessionKey>> SessionRunner::openHere(
    SessionSummary summary, std::string tmuxTarget, ProcessRef process,
    std::optional<ExternalSessionPrompt::Action::Stoppable> proof) {
    if (!services_.processes) co_return std::nullopt;
    const bool onMachine = process.machine().has_value();
    if (!onMachine && !services_.tmux) co_return std::nullopt;
    auto guard = guardOwner(this);

    std::optional<TmuxNavigator::Target> resolved;
    if (!onMachine) {
        // The target came from a survey: it reaches tmux only as the argument of -t, and the
        // pane tmux names must still belong to the surveyed process.
        auto resolve = [navigator = *services_.tmux, inspector = services_.inspector, target = tmuxTarget,
                        pid = process.pid()]() -> std::optional<TmuxNavigator::Target> {
            auto found = navigator.resolve(target);
            if (!found) return std::nullopt;
            // tmux knows a pane by the first process in it, which may be an ancestor of the agent,
            // hence the way to look up parents. Without an inspector no parent is found.
            auto parents = [inspector](std::int32_t child) {
                return inspector ? inspector->parent(child) : std::optional<std::int32_t>();
            };
            // If the target resolves to one pane while pid 812 now sits in another, or in none,
            // the addresses differ and the view is refused.
            if (navigator.paneAddress(pid, parents) != found->address()) return std::nullopt;
            return found;
        };
        resolved = co_await inBackground(resolve);
        if (guard.gone()) co_return std::nullopt;
        if (!resolved) {
            launchFailure.set(KestrowError::launchFailed(summary.provider, "the conversation is no longer in that tmux pane"));
            co_return std::nullopt;
        }
    }

    // Checked after the wait above, so a session recorded in the meantime is noticed too.
    if (auto held = runningRecord(summary.key); held && !held->hasEnded()) {
        launchFailure.set(KestrowError::launchFailed(
            summary.provider, summary.displayName +
                                  " is already running in Moorwick. Close its view first, or stop it from the Session "
                                  "menu, and then open the one in your terminal."));
        co_return std::nullopt;
    }

    // Carries the outcome out of the background job. openIt either returns and fills execution or
    // throws and fills failure, so failure can be read whenever execution is empty.
    struct Opened {
        std::optional<Execution> execution;
        std::optional<KestrowError> failure;
    };
    std::function<Execution()> openIt;
    if (onMachine) {
        openIt = [processes = services_.processes, target = tmuxTarget, process, provider = summary.provider,
                  folder = remoteFolder(summary).string()] {
            return processes->openRemoteView(target, process, provider, folder);
        };
    } else {
        // resolved has a value on this branch, since the local path returned above without one.
        openIt = [processes = services_.processes, navigator = *services_.tmux, target = *resolved, pid = process.pid(),
                  provider = summary.provider, folder = localFolder(summary)] {
            return processes->openView(target, navigator, pid, provider, folder);
        };
    }
    auto open = [openIt, provider = summary.provider] {
        Opened opened;
        try {
            opened.execution = openIt();
        } catch (const KestrowError& error) {
            opened.failure = error;
        } catch (const std::exception& error) {
            opened.failure = KestrowError::launchFailed(provider, error.what());
        }
        return opened;
    };
    Opened opened = co_await inBackground(open);
    if (guard.gone()) co_return std::nullopt;
    if (!opened.execution) {
        Log::ui.error("a view of another tmux could not be opened: {}", opened.failure->message());
        launchFailure.set(opened.failure);
        co_return std::nullopt;
    }
    const Execution execution = *opened.execution;
    // Only a view on a machine keeps a proof: a pane here is proved by tmux naming its process.
    if (onMachine && proof && proof->process.machine() == process.machine() && proof->process.pid() == process.pid()) {
        viewProofs_.insert_or_assign(execution.id, *proof);
    }

    co_await releaseEndedExecution(summary.key);
    if (guard.gone()) co_return std::nullopt;
    auto io = co_await fetchIO(execution.id);
    if (guard.gone()) co_return std::nullopt;
    Running made{summary.key, execution, summary.displayName};
    made.conversationID = summary.conversationID;
    made.project = projectOf(summary);
    if (summary.project) made.parentProject = summary.project->worktreeParentKey();
    // Recorded under the conversation's own key, so a later openHere() for it finds this live
    // record and refuses a second view.
    recordRunning(made, summary.key, io);
    co_return summary.key;
}

// Returns nothing, and sets no failure of its own, when the conversation already has a live record
// or launchGuard() offers no way to open it here. Failures inside openHere() still reach
// launchFailure.
QCoro::Task<std::optional<SessionKey>> SessionRunner::reopenForeignView(SessionSummary summary) {
    if (auto held = runningRecord(summary.key); held && !held->hasEnded()) {
        co_return std::nullopt;
    }
    auto guard = guardOwner(this);
    LaunchGuardAnswer answered = co_await launchGuard(summary, std::nullopt);
    if (guard.gone()) co_return std::nullopt;
    const auto* prompt = answered.as<ExternalSessionPrompt>();
    if (!prompt) co_return std::nullopt;
    for (const auto& action : prompt->actions) {
        // The first such action decides, even if opening it fails. here points into answered,
        // which stays in the coroutine frame during the wait.
        if (const auto* here = action.as<ExternalSessionPrompt::Action::OpenHere>()) {
            const auto proof = prompt->proof(here->process);
            auto opened = co_await openHere(summary, here->target, here->process, proof);
            co_return opened;
        }
    }
    co_return std::nullopt;
}

}  // namespace kestrow
