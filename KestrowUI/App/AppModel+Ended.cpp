/*
 * Words the notice for a dropped connection, naming the machine by its badge.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::string AppModel::connectionDroppedSentence(const SessionSummary& summary) const {
    // Stands when the summary has no machine; a machine without a badge becomes "another
    // computer".
    std::string name = "its computer";
    if (const auto machine = summary.machine()) {
        const auto badge = machineBadge(machine);
        name = badge ? badge->name : "another computer";
    }
    return "The connection to " + name + " dropped. The agent may go on running there until " + name +
           " notices, which can take a while.";
}

}  // namespace kestrow
