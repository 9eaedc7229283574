// What the window says about the computers its sessions run on: badges, names, row help, and the
// files panel's notes about paths on them.
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelMachines.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachineBadges.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/RemoteNotes.h"

namespace kestrow {

std::optional<MachineBadge> AppModel::machineBadge(const std::optional<MachineID>& machine) const {
    if (!machine) return std::nullopt;
    // The machine's own badge: a row or tab of one computer is not redrawn for another's change.
    if (machines) {
        if (auto badge = machines->badge(*machine)) return badge;
    }
    // A machine that is not (or no longer) in the settings still shows where its session ran.
    return MachineBadges::unknown(*machine);
}

std::optional<std::string> AppModel::machineName(const std::optional<MachineID>& machine) const {
    const auto badge = machineBadge(machine);
    return badge ? std::optional(badge->name) : std::nullopt;
}

std::string AppModel::rowHelp(const SessionSummary& summary) const {
    const auto badge = machineBadge(summary.machine());
    if (!badge) return SessionWording::rowHelp(summary);
    std::string help;
    switch (summary.availability) {
        case SessionAvailability::ok:
            help = summary.workingDirectory ? badge->name + ": " + FilePaths::key(*summary.workingDirectory)
                                            : summary.displayName;
            break;
        case SessionAvailability::transcriptDeleted:
            help = "The provider deleted this transcript, so it cannot be resumed.";
            break;
        case SessionAvailability::folderMissing:
            help = "This session's folder has moved. Locate it, or resume in another folder.";
            break;
    }
    if (badge->look != MachineBadge::Look::plain) help += "\n" + badge->tooltip;
    return SessionWording::withEarlierTitles(summary, help);
}

std::optional<MachineID> AppModel::terminalMachine(const SessionKey& key) const {
    if (runner) {
        if (const auto record = runner->runningRecord(key)) {
            if (auto machine = record->execution.host.machine()) return machine;
        }
    }
    return key.machine();
}

void AppModelMachines::wireFilesNotes(AppModel& model) {
    if (model.files.onCopiedPath) return;
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    model.files.onCopiedPath = [weak](const std::optional<MachineID>& machine) {
        auto shared = weak.lock();
        if (!shared || !machine) return;
        shared->remoteNotes->note("Copied a path on " + shared->machineName(machine).value_or("another computer"));
    };
}

}  // namespace kestrow
