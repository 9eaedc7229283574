#include "KestrowCore/Indexing/Indexer.h"

#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

#include <set>

namespace kestrow {

namespace {

ProjectRef plainProject(const std::filesystem::path& folder, const std::optional<MachineID>& machine) {
    ProjectRef project;
    project.path = folder;
    project.machine = machine;
    return project;
}

}  // namespace

ResolvedProjects Indexer::projects(const std::vector<std::filesystem::path>& folders,
                                   const std::optional<MachineID>& machine) {
    if (!machine) {
        ResolvedProjects result;
        // The folders a first indexing meets in its first pages are many: git runs for them at once.
        auto found = projects_->projects(folders);
        for (std::size_t index = 0; index < folders.size(); ++index) result[pathKey(folders[index])] = std::move(found[index]);
        return result;
    }
    const auto resolver = machineProjects_ ? machineProjects_->resolver(*machine) : nullptr;
    ResolvedProjects result;
    if (resolver) {
        // The answer may come after the indexer has gone: it reaches the indexer only through
        // the group, which runs nothing once closed and keeps the indexer until it is done.
        result = resolver->projects(
            folders, [this, tasks = tasks_, machine = *machine](const ResolvedProjects& resolved) {
                tasks->runInline([&] { foldersResolved(resolved, machine); });
            });
    }
    for (const auto& folder : folders) result.try_emplace(pathKey(folder), plainProject(folder, machine));
    return result;
}

void Indexer::foldersResolved(const ResolvedProjects& projects, const MachineID& machine) {
    if (projects.empty()) return;
    std::lock_guard lock(mutex_);
    auto& pending = resolvedFolders_[machine];
    for (const auto& [key, project] : projects) pending[key] = project;
    if (resolvedPass_) return;
    const std::uint64_t serial = ++resolvedSerial_;
    resolvedPass_ = spawn([this, serial] {
        if (claimResolvedPass(serial)) refresh(RefreshReason::projectsResolved());
    });
}

bool Indexer::claimResolvedPass(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    if (serial != resolvedSerial_ || !resolvedPass_) return false;
    // From here on a new answer asks for a pass of its own (or folds into this one).
    keepLocked(std::move(resolvedPass_));
    resolvedPass_.reset();
    return true;
}

void Indexer::applyResolvedFolders(const std::vector<Entry>& entries) {
    std::map<MachineID, ResolvedProjects> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(resolvedFolders_);
    }
    if (pending.empty()) return;
    std::set<MachineID> machines;
    for (const auto& entry : entries) {
        if (entry.instance.machine) machines.insert(*entry.instance.machine);
    }
    for (const auto& [machine, projects] : pending) {
        if (!machines.contains(machine)) continue;  // removed: its projects go with it
        try {
            store_->applyProjects(projects, machine);
        } catch (const std::exception& error) {
            Log::indexer.error("a machine's folders could not be written: {}", Private{std::string(error.what())});
            // Kept for the next pass: the machine's resolver will not report these folders again.
            keepPending(machine, projects);
        }
    }
}

void Indexer::keepPending(const MachineID& machine, const ResolvedProjects& projects) {
    std::lock_guard lock(mutex_);
    auto& pending = resolvedFolders_[machine];
    // An answer that arrived while the write failed is newer and stays.
    for (const auto& [key, project] : projects) pending.try_emplace(key, project);
}

}  // namespace kestrow
