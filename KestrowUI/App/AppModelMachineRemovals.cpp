/*
 * Each window puts one handler in the machines model's map under its own window id, and
 * machineRemoved then clears that computer from the window's front tab, list selection and list
 * filter, in that order. Without a machines model, follow and stopFollowing do nothing.
 */
#include "KestrowUI/App/AppModelMachineRemovals.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/OpenSessions.h"

namespace kestrow {

void AppModelMachineRemovals::follow(AppModel& model) {
    if (!model.machines) return;
    // The handler is stored outside the window, so it holds a weak pointer: a strong one would
    // keep the window's model alive for as long as the entry stays. Once the model is gone, lock()
    // yields null and a removal is ignored.
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    model.machines->removalHandlers[model.windowID.id] = [weak](const MachineID& machine) {
        if (auto window = weak.lock()) machineRemoved(*window, machine);
    };
}

void AppModelMachineRemovals::stopFollowing(AppModel& model) {
    if (model.machines) model.machines->removalHandlers.erase(model.windowID.id);
}

void AppModelMachineRemovals::machineRemoved(AppModel& model, const MachineID& machine) {
    std::set<SessionKey> onIt;
    if (model.openSessions) {
        for (const auto& summary : model.openSessions->sessions.get()) {
            if (summary.machine() == machine) onIt.insert(summary.key);
        }
    }
    if (const auto& front = model.windowSessions().openSession(); front && front->machine() == machine) {
        // The front key is added because the shared open sessions may not list it, or may not
        // exist at all. With A and B listed on the computer and C in front, onIt is {A, B} and
        // avoiding is {A, B, C}.
        std::set<SessionKey> avoiding = onIt;
        avoiding.insert(front->key);
        model.windowSessions().relinquish(front->key, avoiding);
    }
    model.windowSessions().listSelection.modify([&](std::set<SessionKey>& selected) {
        std::erase_if(selected, [&](const SessionKey& key) { return key.machine() == machine; });
    });
    const SessionFilter& filter = model.browser.filter();
    if (filter.machine && filter.machine->machine == machine) {
        // Working on a copy keeps the filter's other fields as they were; only the machine scope
        // is emptied.
        SessionFilter everyComputer = filter;
        everyComputer.machine.reset();
        // Copied in, not moved: g++ 12's optimiser takes a move of the emptied scope for a read
        // of its uninitialised machine.
        model.browser.setFilter(everyComputer);
    }
}

}  // namespace kestrow
