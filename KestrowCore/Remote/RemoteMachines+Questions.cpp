#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowCore/Remote/RemoteFolderQuestion.h"
#include "KestrowCore/Remote/ToolProbe.h"
#include "KestrowCore/Tunables/RemoteMachinesTunables.h"

namespace kestrow {

// Both questions work from a copy of the entry taken before the run, so a rename or a removal
// meanwhile does not change the answer's words.
RemoteExecutableCheck RemoteMachines::checkExecutable(const std::string& path, ProviderID provider,
                                                      const MachineID& machine) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(machine); found != entries_.end()) entry = found->second;
    }
    if (!entry) return RemoteExecutableCheck::unknown("no such computer");
    if (entry->state.kind != MachineState::Kind::connected || !entry->session) {
        return RemoteExecutableCheck::unknown(entry->machine.name + " is not connected");
    }
    const ToolProbe probe = ToolProbe::checking(path, provider, entry->session->report);
    try {
        SSHCommandRunner runner = entry->connection->runner();
        const RemoteRunResult result = runner.run(probe.script, RemoteMachinesTunables::executableCheckDeadline,
                                                  RemoteMachinesTunables::questionOutputLimit);
        return ToolProbe::check(probe.answers(result.output, result.exitStatus), provider, entry->machine.name);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        return RemoteExecutableCheck::unknown(RemoteFolderQuestion::reasonOf(error));
    }
}

std::shared_ptr<const ProjectFileSystem> RemoteMachines::files(const MachineID& machine) const {
    std::shared_ptr<RemoteProjectFileSystem> files;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(machine);
        if (found == entries_.end() || removing_.contains(machine) || found->second.state.kind == MachineState::Kind::off) {
            return nullptr;
        }
        files = found->second.files;
    }
    // Before its first connect it knows nothing of the machine's tools, not even its home.
    if (!files->hasConnected()) return nullptr;
    return files;
}

RemoteFolderAnswer RemoteMachines::folder(const std::string& path, const MachineID& machine) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(machine); found != entries_.end()) entry = found->second;
    }
    if (!entry) return RemoteFolderAnswer::unknown("no such computer");
    if (entry->state.kind != MachineState::Kind::connected) {
        return RemoteFolderAnswer::unknown(entry->machine.name + " is not connected");
    }
    try {
        SSHCommandRunner runner = entry->connection->runner();
        const RemoteRunResult result = runner.run(RemoteFolderQuestion::script(path), RemoteMachinesTunables::folderDeadline,
                                                  RemoteMachinesTunables::questionOutputLimit);
        return RemoteFolderQuestion::answer(result.output, entry->machine.name);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        return RemoteFolderAnswer::unknown(RemoteFolderQuestion::reasonOf(error));
    }
}

}  // namespace kestrow
