/*
 * Gathers what the machines model knows of one machine and has `MachineWording::emptyList` turn it
 * into a title and a description. `of` answers only for a machine in the unsettled set, while
 * `words` skips that test and works without a model.
 */
#include "KestrowUI/Sessions/UnsettledMachineList.h"

#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

std::optional<UnsettledMachineList> UnsettledMachineList::of(const MachinesModel* machines, const MachineID& machine) {
    if (!machines || !machines->unsettled.get().contains(machine)) return std::nullopt;
    return words(machines, machine);
}

UnsettledMachineList UnsettledMachineList::words(const MachinesModel* machines, const MachineID& machine) {
    std::optional<MachineBadge> badge;
    std::optional<MachineCopying> copying;
    bool firstSyncDone = false;
    // Each of these may be missing on its own. With no model at all the wording is made from
    // "another computer", no state, no copying and a first sync not done.
    if (machines) {
        const auto& badges = machines->badges.get();
        if (auto found = badges.find(machine); found != badges.end()) badge = found->second;
        const auto& copies = machines->copying.get();
        auto copy = std::find_if(copies.begin(), copies.end(), [&](const MachineCopying& each) { return each.machine == machine; });
        if (copy != copies.end()) copying = *copy;
        if (auto status = machines->status(machine)) firstSyncDone = status->mirror.isFirstSyncDone;
    }
    const std::string name = badge ? badge->name : "another computer";
    const auto said = MachineWording::emptyList(name, badge ? badge->state : std::nullopt, copying, firstSyncDone);
    return {said.title, badge ? badge->icon : "hourglass", said.description};
}

}  // namespace kestrow
