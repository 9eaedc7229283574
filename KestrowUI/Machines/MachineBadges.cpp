/*
 * Turns a machine's status into the badge shown beside its sessions. of() copies the machine's id,
 * name and icon, then lets the kind of state pick the look and the tooltip; unknown() builds a
 * fixed badge around an id alone. Neither keeps anything between calls, so a badge is a snapshot
 * and has to be made again when the status changes.
 */
#include "KestrowUI/Machines/MachineBadges.h"

#include "KestrowUI/Machines/MachineWordingChecks.h"

#include <QDateTime>
#include <QLocale>

namespace kestrow {

namespace {

// Local time in the locale's short form, without the date: a moment at 14:05:59 reads as 14:05 or
// 2:05 PM, depending on the locale.
std::string timeOfDay(Date when) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const QTime time = QDateTime::fromSecsSinceEpoch(seconds).time();
    return QLocale().toString(time, QLocale::ShortFormat).toStdString();
}

}  // namespace

MachineBadge MachineBadges::of(const MachineStatus& status) {
    MachineBadge badge{status.machine.id, status.machine.name, status.machine.icon, MachineBadge::Look::plain, {}, {}};
    badge.state = status.state;
    const std::string& name = badge.name;
    switch (status.state.kind) {
        case MachineState::Kind::connected:
            badge.look = MachineBadge::Look::plain;
            badge.tooltip = name;
            break;
        case MachineState::Kind::connecting:
            badge.look = MachineBadge::Look::plain;
            badge.tooltip = name + " \u00b7 connecting";
            break;
        case MachineState::Kind::off:
            badge.look = MachineBadge::Look::dimmed;
            badge.tooltip = name + " \u00b7 not connected";
            break;
        case MachineState::Kind::needsYou:
            badge.look = MachineBadge::Look::dimmedWithBadge;
            badge.tooltip = MachineWording::needsYouTooltip(name, status.state.attention);
            break;
        case MachineState::Kind::unreachable:
            badge.look = MachineBadge::Look::dimmedWithBadge;
            badge.tooltip = name + " \u00b7 unreachable since " + timeOfDay(status.state.since);
            // An empty reason leaves the tooltip ending at the time, with no colon after it.
            if (!status.state.reason.empty()) badge.tooltip += ": " + status.state.reason;
            break;
    }
    return badge;
}

MachineBadge MachineBadges::unknown(const MachineID& machine) {
    return MachineBadge{machine, "another computer", "questionmark.square.dashed", MachineBadge::Look::dimmed,
                        "On a computer that is not in Settings \u203a Remote Computers", std::nullopt};
}

}  // namespace kestrow
