#pragma once

#include "KestrowBase/Time.h"
#include "KestrowBase/Uuid.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/MachineStatus.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteFolderModel.h"
#include "KestrowUI/Machines/MachineCopying.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrow {

class GitObserving;

// The remote machines as the windows show them. Main thread only.
class MachinesModel {
public:
    // Machines that have a badge (known and shown in the lists).
    Observable<std::set<MachineID>> badged;
    // Machines removed in this run.
    Observable<std::set<MachineID>> removed;
    // The names the badges show.
    Observable<std::map<MachineID, std::string>> names;
    // Machines whose status is connected now.
    Observable<std::set<MachineID>> connected;

    // A machine's git service, or none while the machine cannot give one (not connected, its
    // service not made yet). Set by the machine service.
    std::function<std::shared_ptr<GitObserving>(const MachineID&)> gitService;
    // How each badged machine is shown, and its home folder as last reported.
    Observable<std::map<MachineID, MachineBadge>> badges;
    Observable<std::map<MachineID, std::string>> homes;

    // How a folder on a machine is checked and made; until the machine service holds the
    // machines' links a check answers that the machine is not connected.
    RemoteFolderModel::LookUp lookUpFolder = [](std::string, MachineID) -> QCoro::Task<RemoteFolderAnswer> {
        co_return RemoteFolderAnswer::unknown("not connected");
    };
    std::optional<RemoteFolderModel::Make> makeFolder{};

    // When each connected machine's current connection began, as its facts say; set by the
    // machine service. A connected machine without an entry connected in the distant past.
    Observable<std::map<MachineID, Date>> connectedAt;
    // Told of each machine the person removes; the windows' files workspaces register here.
    std::map<Uuid, std::function<void(const MachineID&)>> removalHandlers;

    // How many open files of a machine have unsaved edits; set by the editor's buffer store.
    std::function<int(const MachineID&)> unsavedFileCount;

    // The badges in display order: by name, then by id.
    std::vector<MachineBadge> orderedBadges() const {
        std::vector<MachineBadge> ordered;
        for (const auto& [machine, badge] : badges.get()) ordered.push_back(badge);
        std::stable_sort(ordered.begin(), ordered.end(), [](const MachineBadge& a, const MachineBadge& b) {
            return a.name != b.name ? a.name < b.name : a.machine < b.machine;
        });
        return ordered;
    }
    // The machines being copied now, in the order of their statuses.
    Observable<std::vector<MachineCopying>> copying;
    // Machines whose copy of transcripts has not settled yet.
    Observable<std::set<MachineID>> unsettled;
    // The last status the machine service published for each machine.
    Observable<std::map<MachineID, MachineStatus>> statuses;
    std::optional<MachineStatus> status(const MachineID& machine) const {
        const auto& known = statuses.get();
        auto found = known.find(machine);
        if (found == known.end()) return std::nullopt;
        return found->second;
    }

    // Subscribes to machine statuses once.
    void start() { started_ = true; }
    bool isStarted() const { return started_; }

    // This computer always shows; a machine only while it has a badge and was not removed.
    bool shows(const std::optional<MachineID>& machine) const {
        if (!machine) {
            return true;
        }
        const bool hasBadge = badged.get().contains(*machine) || badges.get().contains(*machine);
        return hasBadge && !removed.get().contains(*machine);
    }

    bool isConnected(const MachineID& machine) const { return connected.get().contains(machine); }
    // The badge's name; "another computer" for a machine without one.
    std::string name(const MachineID& machine) const;
    // Returns once the machine's status says it is connected; CancellationError when `stop` is
    // stopped first. The caller keeps the model alive while it waits.
    QCoro::Task<> waitUntilConnected(MachineID machine, std::stop_token stop = {});
    // How many waits for a connection are under way.
    int connectionWaiters() const { return waiters_; }

private:
    bool started_ = false;
    int waiters_ = 0;
};

}  // namespace kestrow
