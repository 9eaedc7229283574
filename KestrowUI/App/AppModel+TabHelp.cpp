/*
 * Builds a tab's help text from the session's name, adding the idle note and the connection note
 * after a line break when there is one.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::string AppModel::tabHelp(const SessionSummary& session, Date now) const {
    std::string help = session.displayName;
    if (const auto note = idleNote(session, now)) help += "\n" + *note;
    if (const auto note = connectionBoundNote(session)) help += "\n" + *note;
    return help;
}

}  // namespace kestrow
