#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

namespace kestrow {

QCoro::Task<std::optional<SessionKey>> SessionRunner::openHere(
    SessionSummary summary, std::string tmuxTarget, ProcessRef process,
    std::optional<ExternalSessionPrompt::Action::Stoppable> proof) {
    // A pane on a machine is viewed through its own connection, which the machines do not offer yet.
    if (process.machine() || !services_.processes || !services_.tmux) {
        co_return std::nullopt;
    }
    auto guard = guardOwner(this);
    struct Opened {
        std::optional<Execution> execution;
        std::shared_ptr<ExecutionIO> io;
        std::optional<KestrowError> failure;
    };
    // The target came from a survey: it reaches tmux only as the argument of -t, after tmux
    // confirmed it names a pane, and the pane must still belong to the surveyed process.
    auto open = [processes = services_.processes, navigator = *services_.tmux, inspector = services_.inspector,
                 target = std::move(tmuxTarget), pid = process.pid(), provider = summary.provider,
                 folder = summary.workingDirectory.value_or(std::filesystem::path("/"))] {
        Opened opened;
        auto resolved = navigator.resolve(target);
        auto parents = [inspector](std::int32_t child) {
            return inspector ? inspector->parent(child) : std::optional<std::int32_t>();
        };
        if (!resolved || navigator.paneAddress(pid, parents) != resolved->address()) {
            opened.failure = KestrowError::launchFailed(provider, "the conversation is no longer in that tmux pane");
            return opened;
        }
        try {
            opened.execution = processes->openView(*resolved, navigator, pid, provider, folder);
            opened.io = processes->io(opened.execution->id);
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
        if (opened.failure) {
            Log::ui.error("a view of another tmux could not be opened: {}", opened.failure->message());
            launchFailure.set(opened.failure);
        }
        co_return std::nullopt;
    }
    (void)proof;  // a local pane is proved by tmux naming the process's own pane
    const Execution execution = *opened.execution;
    if (opened.io) {
        io_[execution.id] = opened.io;
    }
    Running made{summary.key, execution, summary.displayName};
    made.conversationID = summary.conversationID;
    made.userProjects = summary.userProjects;
    if (summary.project) {
        made.project = ProjectKey(std::nullopt, ProjectKey::canonical(summary.project->path));
    }
    record(made, summary.key);
    makeView(execution.id, summary.key);
    co_return summary.key;
}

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
        if (const auto* here = action.as<ExternalSessionPrompt::Action::OpenHere>()) {
            auto opened = co_await openHere(summary, here->target, here->process, std::nullopt);
            co_return opened;
        }
    }
    co_return std::nullopt;
}

}  // namespace kestrow
