/*
 * Converts session origins and availabilities to their stored texts and back. Each pair of
 * functions must list the same texts, or a written value could not be read again.
 */
#include "KestrowModel/SessionOrigin.h"

namespace kestrow {

std::string_view toString(SessionOrigin origin) {
    switch (origin) {
    case SessionOrigin::interactive: return "interactive";
    case SessionOrigin::automated: return "automated";
    // Leaving the switch here means a value outside the enumerators is also written as "unknown".
    case SessionOrigin::unknown: break;
    }
    return "unknown";
}

template <>
std::optional<SessionOrigin> fromString<SessionOrigin>(std::string_view text) {
    if (text == "interactive") return SessionOrigin::interactive;
    if (text == "automated") return SessionOrigin::automated;
    if (text == "unknown") return SessionOrigin::unknown;
    // No value means the text was not recognised, which differs from a stored "unknown". Matching
    // is exact, so "Automated" gives none.
    return std::nullopt;
}

std::string_view toString(SessionAvailability availability) {
    switch (availability) {
    case SessionAvailability::transcriptDeleted: return "transcript_deleted";
    case SessionAvailability::folderMissing: return "folder_missing";
    case SessionAvailability::nothingSaved: return "nothing_saved";
    // An unlisted value likewise ends up as "ok".
    case SessionAvailability::ok: break;
    }
    return "ok";
}

template <>
std::optional<SessionAvailability> fromString<SessionAvailability>(std::string_view text) {
    if (text == "ok") return SessionAvailability::ok;
    if (text == "transcript_deleted") return SessionAvailability::transcriptDeleted;
    if (text == "folder_missing") return SessionAvailability::folderMissing;
    if (text == "nothing_saved") return SessionAvailability::nothingSaved;
    return std::nullopt;
}

}  // namespace kestrow
