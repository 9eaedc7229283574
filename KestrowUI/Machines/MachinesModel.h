#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteFolderModel.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// The remote machines as the windows show them. Main thread only.
class MachinesModel {
public:
    // Machines that have a badge (known and shown in the lists).
    Observable<std::set<MachineID>> badged;
    // Machines removed in this run.
    Observable<std::set<MachineID>> removed;
    // How each badged machine is shown, and its home folder as last reported.
    Observable<std::map<MachineID, MachineBadge>> badges;
    Observable<std::map<MachineID, std::string>> homes;

    // How a folder on a machine is checked and made; until the machine service holds the
    // machines' links a check answers that the machine is not connected.
    RemoteFolderModel::LookUp lookUpFolder = [](std::string, MachineID) -> QCoro::Task<RemoteFolderAnswer> {
        co_return RemoteFolderAnswer::unknown("not connected");
    };
    std::optional<RemoteFolderModel::Make> makeFolder{};

    // The badges in display order: by name, then by id.
    std::vector<MachineBadge> orderedBadges() const {
        std::vector<MachineBadge> ordered;
        for (const auto& [machine, badge] : badges.get()) ordered.push_back(badge);
        std::stable_sort(ordered.begin(), ordered.end(), [](const MachineBadge& a, const MachineBadge& b) {
            return a.name != b.name ? a.name < b.name : a.machine < b.machine;
        });
        return ordered;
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

private:
    bool started_ = false;
};

}  // namespace kestrow
