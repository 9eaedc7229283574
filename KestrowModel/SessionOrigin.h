#pragma once

#include "KestrowModel/ProviderID.h"

#include <optional>
#include <string_view>

namespace kestrow {

// How a session was started. Stored as "interactive", "automated", "unknown".
enum class SessionOrigin { interactive, automated, unknown };

std::string_view toString(SessionOrigin origin);
template <>
std::optional<SessionOrigin> fromString<SessionOrigin>(std::string_view text);

// Whether a session's transcript and folder are still there. Stored as "ok",
// "transcript_deleted", "folder_missing", "nothing_saved". The last is a session the agent knows
// of (a prompt in its history) that never wrote a transcript: nothing of it can be resumed, and
// nothing was lost either.
enum class SessionAvailability { ok, transcriptDeleted, folderMissing, nothingSaved };

std::string_view toString(SessionAvailability availability);
template <>
std::optional<SessionAvailability> fromString<SessionAvailability>(std::string_view text);

}  // namespace kestrow
