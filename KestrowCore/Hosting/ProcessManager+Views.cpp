/*
 * Opens and ends views of panes in the person's own tmux. Opening holds an entry, attaches a
 * viewer, arms the exit watch and posts the start only once a terminal is there. The end of a view
 * on this computer is recorded under mutex_ first; the tmux call, the buffer's finish and the
 * event follow without the lock. Closing a tab takes that same path, or endForeignView for a pane
 * on a machine.
 */
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"

#include <csignal>

namespace kestrow {

Execution ProcessManager::openView(const TmuxNavigator::Target& target, const TmuxNavigator& navigator,
                                   std::int32_t pid, ProviderID provider, const std::filesystem::path& workingDirectory) {
    const ExecutionID id = ExecutionID::random();
    const std::string address = target.address();
    Execution execution{
        .id = id,
        .provider = provider,
        .workingDirectory = asFolderPath(workingDirectory),
        .startedAt = clock_->now(),
        .isView = true,
        .process = ProcessRef::local(pid),
        .exitStatus = std::nullopt,
        .host = {ExecutionHost::ForeignTmux{address}},
        .role = ExecutionRole::agent,
    };
    hold(execution, Hosted::Foreign{navigator, target}, "", std::nullopt, HistoryControl::foreign(navigator, address),
         std::nullopt);
    // The entry is held first because attaching and the exit watch look it up by id. Success is
    // read from the entry's terminal below, which also covers an entry removed while the lock was
    // free.
    attach(id);
    armExitWatch(id);
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.terminal) {
            if (found != entries_.end()) {
                // A watch may be armed although no viewer came, so it is cancelled before its
                // entry goes. No end is posted, since no start was.
                if (found->second.hosted && found->second.hosted->exitWatch) {
                    found->second.hosted->exitWatch->cancel();
                }
                if (found->second.escalation) {
                    found->second.escalation->cancel();
                }
                entries_.erase(found);
            }
            throw KestrowError::launchFailed(provider, "tmux would not show " + address);
        }
    }
    Log::process.info("showing {} from the person's tmux", address);
    postStarted(execution);
    return execution;
}

void ProcessManager::foreignProcessExited(const ExecutionID& id, const std::string& viewSession,
                                          const TmuxNavigator& navigator) {
    // Copies taken under the lock, so that the steps after it do not depend on the entry still
    // being there.
    std::optional<Execution> ended;
    std::shared_ptr<OutputBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive()) {
            return;
        }
        Entry& entry = found->second;
        if (entry.escalation) {
            entry.escalation->cancel();
            entry.escalation = nullptr;
        }
        if (entry.hosted) {
            if (entry.hosted->exitWatch) {
                entry.hosted->exitWatch->cancel();
                entry.hosted->exitWatch = nullptr;
            }
            entry.hosted->releasing = true;
        }
        // Written before the view session is removed, so that a second end of the same view
        // finds the exit status and does nothing.
        entry.execution = entry.execution.ended(ExitStatus::unknown());
        ended = entry.execution;
        buffer = entry.buffer;
        if (entry.terminal) {
            entry.terminal->signal(SIGKILL);
        }
    }
    // The event comes last, so that whoever hears it finds the exit status set and the output
    // finished.
    navigator.closeView(viewSession);
    buffer->finish();
    Log::process.info("{}, shown from the person's tmux, ended", id.text());
    postEnded(*ended);
}

void ProcessManager::closeView(const ExecutionID& id) {
    std::optional<TmuxNavigator> navigator;
    std::string session;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted) {
            return;
        }
        if (auto foreign = std::get_if<Hosted::Foreign>(&found->second.hosted->kind)) {
            // Copied because foreignProcessExited takes the lock itself, and a reference into the
            // entry could dangle by then. It checks again that the execution is live, so an end
            // that slips in between is not handled twice.
            navigator = foreign->navigator;
            session = found->second.hosted->session;
        } else if (!std::holds_alternative<Hosted::RemoteForeign>(found->second.hosted->kind)) {
            return;
        }
    }
    if (navigator) {
        foreignProcessExited(id, session, *navigator);
    } else {
        endForeignView(id);
    }
}

}  // namespace kestrow
