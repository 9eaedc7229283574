#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/IngestCursor.h"

#include <optional>

namespace kestrow {

// What the stored cursor of one rollout keeps beside its position, as JSON in the cursor's state.
struct CodexRolloutState {
    // The rollout makes no session (another thread's subagent, or no thread id): its cursor only
    // says that this very file was read, so that it is not read again until it changes. Such a
    // rollout is always read from its start, where its header is.
    bool sessionless = false;
    // The time of the newest dated record read so far. A continuing read that meets no dated
    // record still dates the session by its conversation, not by the file, whose time a copy,
    // a restore or a `touch` sets.
    std::optional<Date> lastRecordAt{};

    // The state of a stored cursor; a fresh state when there is none or it does not decode.
    static CodexRolloutState from(const std::optional<IngestCursor>& cursor);
    // The JSON bytes kept in a cursor (a date as seconds since 2001); none for a fresh state.
    std::optional<Bytes> encoded() const;

    friend bool operator==(const CodexRolloutState&, const CodexRolloutState&) = default;
};

}  // namespace kestrow
