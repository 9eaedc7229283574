/*
 * Resolves a machine to its badge: none without a machine, else the window's own badge, else a
 * fixed one for unknown machines.
 */
#include "KestrowUI/Files/FilesEnvironment.h"

namespace kestrow {

std::optional<MachineBadge> FilesEnvironment::badge(const std::optional<MachineID>& machine) const {
    if (!machine) return std::nullopt;
    if (knownBadge) {
        if (auto found = knownBadge(*machine)) return found;
    }
    // Has no state, so FilePanel::isAway() counts such a machine as away.
    return MachineBadge{*machine, unknownMachineName, "questionmark.square.dashed", MachineBadge::Look::plain,
                        "On a computer that is not in Settings › Remote Computers", std::nullopt};
}

}  // namespace kestrow
