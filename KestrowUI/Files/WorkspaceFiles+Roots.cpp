/*
 * Keeps the shown root, its tree and the open editors in step with machines that connect, answer
 * and are removed. Connection changes arrive by observation: each new state is compared with the
 * connect times stored last, and machines that count as fresh get a missing root file system
 * fetched and their failed tabs loaded again. Slow work runs in coroutines, so a fetched file
 * system is checked against the current root before it is taken. Callbacks that outlive a call
 * hold the relay weakly and go through its owner, so they do nothing once either is gone.
 */
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspaceRelay.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <algorithm>

namespace kestrow {

// Returns true while the root still has no file system, whether the root is new or was already
// current. A root visited before reuses the file system of its kept tree, so it can return false
// at once.
bool WorkspaceFiles::followMachineRoot(const FileLocation& location) {
    const FileKey key = rootKey(location);
    if (currentRootKey() == key) {
        rootProblem.set(std::nullopt);
    } else {
        std::shared_ptr<const ProjectFileSystem> kept;
        if (auto tree = trees_.find(key); tree != trees_.end()) kept = tree->second->fileSystem();
        followRoot(location, std::nullopt, kept, std::nullopt);
        // Has to come after followRoot, because the flag depends on whether that call left the
        // root with a file system.
        isAskingForFileSystem.set(rootFileSystem_ == nullptr);
    }
    return rootFileSystem_ == nullptr;
}

void WorkspaceFiles::found(std::shared_ptr<const ProjectFileSystem> fileSystem, const FileLocation& location) {
    // Compared by root key: "/p" and "/p/" are one root, so the fetch one of them started counts.
    const auto root = currentRootKey();
    if (!root || *root != rootKey(location)) return;
    // Cleared even when the fetch came back null, so that a later connection may ask again. An
    // answer for a root no longer shown has already returned and leaves the flag alone.
    isAskingForFileSystem.set(false);
    if (fileSystem && !rootFileSystem_) take(std::move(fileSystem));
}

// Returns the machines that were not in the set passed last time, then stores the new set. After
// {A, B}, a call with {B, C} returns {C}; A is then forgotten and counts as new when it comes
// back.
std::set<MachineID> WorkspaceFiles::machinesConnected(const std::set<MachineID>& connected) {
    std::set<MachineID> fresh;
    std::set_difference(connected.begin(), connected.end(), connectedMachines_.begin(), connectedMachines_.end(),
                        std::inserter(fresh, fresh.begin()));
    connectedMachines_ = connected;
    return fresh;
}

// Matches on the machine alone, not the path, and unlike found it takes the new file system even
// if the root already has one. A null answer changes nothing, the asking flag included.
void WorkspaceFiles::machineAnswered(const MachineID& machine, std::shared_ptr<const ProjectFileSystem> fileSystem) {
    const auto& root = rootLocation.get();
    if (!root || root->machine != machine || !fileSystem) return;
    isAskingForFileSystem.set(false);
    take(std::move(fileSystem));
}

std::map<MachineID, Date> WorkspaceFiles::connected(const MachinesModel& model) {
    std::map<MachineID, Date> times;
    const auto& since = model.connectedAt.get();
    for (const MachineID& machine : model.connected.get()) {
        auto found = since.find(machine);
        // A connected machine without a recorded time still gets an entry. When its real time
        // appears, the value differs from Date::min() and the machine counts as fresh.
        times[machine] = found == since.end() ? Date::min() : found->second;
    }
    return times;
}

void WorkspaceFiles::followMachines(const std::shared_ptr<MachinesModel>& model) {
    if (!model || machines_.lock() == model) return;
    // Must run before machines_ changes, since it finds the old model through machines_ to erase
    // the handler there.
    stopFollowingMachines();
    machines_ = model;
    if (services_) services_->buffers()->follow(model);
    const Uuid key = Uuid::random();
    model->removalHandlers[key] = [weak = std::weak_ptr<Relay>(relay_)](const MachineID& machine) {
        if (auto relay = weak.lock(); relay && relay->owner) relay->owner->machineRemoved(machine);
    };
    machineRemovals_ = key;
    // Stored before tracking starts, so machines that are already connected are not taken for
    // fresh ones on the first pass.
    machineConnects_ = connected(*model);
    trackMachineConnections();
}

void WorkspaceFiles::stopFollowingMachines() {
    if (!machineRemovals_) return;
    if (auto model = machines_.lock()) model->removalHandlers.erase(*machineRemovals_);
    machineRemovals_.reset();
}

// Calls itself again after each change, which both renews the observation and compares the new
// state with the stored one.
void WorkspaceFiles::trackMachineConnections() {
    auto model = machines_.lock();
    if (!model) return;
    std::map<MachineID, Date> now;
    std::weak_ptr<Relay> weak = relay_;
    withObservationTracking([&] { now = connected(*model); },
                            [weak] {
                                // Runs inside the write that changed the statuses: look again on the next turn.
                                QTimer::singleShot(0, [weak] {
                                    if (auto relay = weak.lock(); relay && relay->owner) relay->owner->trackMachineConnections();
                                });
                            });
    std::vector<MachineID> fresh;
    for (const auto& [machine, since] : now) {
        auto known = machineConnects_.find(machine);
        // Comparing times as well as names catches a quick reconnect. If a machine goes from 10:00
        // to 10:05 between two passes, it is in both maps, yet it is fresh because the times
        // differ.
        if (known == machineConnects_.end() || known->second != since) fresh.push_back(machine);
    }
    if (now != machineConnects_) machineConnects_ = std::move(now);
    for (const MachineID& machine : fresh) {
        // A root of the machine shown while it was away (as after a restart with its session in
        // front) gets the machine's files now: the panel follows the connection, not the moment
        // the root was first shown.
        const auto& root = rootLocation.get();
        // The asking flag keeps a second fetch from starting while one is under way.
        if (root && root->machine == machine && !rootFileSystem_ && !isAskingForFileSystem.get() && services_) {
            isAskingForFileSystem.set(true);
            auto fetching = [weak, services = services_, location = *root](std::stop_token) -> QCoro::Task<> {
                auto fileSystem = co_await services->fileSystem(location.machine);
                if (auto relay = weak.lock(); relay && relay->owner) relay->owner->found(std::move(fileSystem), location);
            };
            detachUITask(UITask(std::move(fetching), "fetch a connected machine's files"));
        }
        readOpenFilesAgain(machine);
    }
}

// Only tabs whose load failed and that are not in unread are replaced; the others keep their
// content and id.
void WorkspaceFiles::readOpenFilesAgain(const MachineID& machine) {
    if (services_) services_->buffers()->checkFiles(machine);
    auto lists = editors.get();
    std::vector<Editor> reading;
    for (auto& [key, list] : lists) {
        // A copy, because replace changes the list during the loop.
        const std::vector<Editor> before = list.files;
        for (const Editor& tab : before) {
            if (tab.location.machine != machine || !tab.hasFailed() || unread.contains(tab.id)) continue;
            Editor fresh{Uuid::random(), tab.location, tab.url, EditorContent::loading(), tab.showsPreview, tab.fileKey};
            list.replace(tab.id, fresh);
            // The request names the old tab id, which no longer exists after the replacement.
            if (const auto& request = lineRequest.get(); request && request->editor == tab.id) dropLineRequest();
            reading.push_back(std::move(fresh));
        }
    }
    if (reading.empty()) return;
    // The new tabs are published before loading starts, so their ids are already in editors when
    // load runs.
    editors.set(std::move(lists));
    for (const Editor& tab : reading) load(tab, std::nullopt);
}

void WorkspaceFiles::machineRemoved(const MachineID& machine) {
    machineConnects_.erase(machine);
    if (const auto& shown = comparing.get(); shown && shown->machine() == machine) comparing.set(nullptr);
    // Walks a copy, so removing tabs cannot disturb the iteration.
    const auto lists = editors.get();
    for (const auto& [key, list] : lists) {
        for (const Editor& tab : list.files) {
            if (tab.location.machine == machine) removeTab(tab.id, key, false);
        }
    }
    for (auto kept = trees_.begin(); kept != trees_.end();) {
        if (kept->first.machine != machine) {
            ++kept;
            continue;
        }
        kept->second->stopWatching();
        if (tree.get() == kept->second) tree.set(nullptr);
        kept = trees_.erase(kept);
    }
    // Covers a shown tree that was not among the kept ones; the loop above has already cleared one
    // that was.
    if (const auto& shown = tree.get(); shown && shown->location().machine == machine) {
        shown->stopWatching();
        tree.set(nullptr);
    }
    std::erase_if(restoredFiles_, [&](const auto& entry) { return entry.first.machine == machine; });
    std::erase_if(restoredExpansion_, [&](const auto& entry) { return entry.first.machine == machine; });
    if (services_) services_->buffers()->forgetFiles(machine);
    changed();
}

// Tries the finder's list first and lists the whole project only if that gives no match, or a
// single local match that is gone from disk. Several matches, or one on a machine, are returned
// without a disk check.
QCoro::Task<std::vector<std::string>> WorkspaceFiles::projectFiles(std::string path, FileLocation root,
                                                                   std::shared_ptr<const ProjectFileSystem> fileSystem) {
    if (!fileSystem) co_return std::vector<std::string>{};
    if (finder) {
        const auto matches = FileLink::paths(finder->listedPaths(root), path);
        if (matches.size() > 1 || (matches.size() == 1 && root.machine)) co_return matches;
        if (matches.size() == 1) {
            // Listed once: it may have gone since, which only the disk can say.
            auto exists = [fileSystem, file = FilePathText::joined(root.path, matches.front())] {
                return fileSystem->stat(file).has_value();
            };
            if (co_await inBackground(exists)) co_return matches;
        }
    }
    // Read before the background work starts, so the lambda carries a plain value and touches no
    // member. Without services, hidden files are included.
    const bool hidden = services_ ? services_->showsHiddenFiles.get() : true;
    auto listing = [fileSystem, folder = FilePathText::trimmed(root.path), hidden] {
        return fileSystem->listProject(folder, hidden);
    };
    const ProjectFileListing listed = co_await inBackground(listing);
    co_return FileLink::paths(listed.paths, path);
}

void WorkspaceFiles::windowBecameKey() {
    for (const auto& shown : shownBuffers()) {
        if (shown->machine()) {
            shown->scheduleStatCheck();
        } else {
            shown->scheduleCheck(Duration::zero());
        }
    }
    const auto& root = rootLocation.get();
    const auto& shownTree = tree.get();
    // Only a local root at the home folder or above it is refreshed in full here.
    if (shownTree && root && !root->machine && rootFileSystem_ && rootFileSystem_->isHomeOrAbove(FilePathText::trimmed(root->path))) {
        shownTree->refreshEverything();
    }
}

// Falls back to a generic phrase when the model is gone or has no name for the machine, so the
// result is never empty for want of an entry.
std::string WorkspaceFiles::machineName(const MachineID& machine) const {
    if (auto model = machines_.lock()) {
        const auto& names = model->names.get();
        if (auto found = names.find(machine); found != names.end()) return found->second;
    }
    return "its computer";
}

}  // namespace kestrow
