#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/IngestCursor.h"

#include <optional>

namespace kestrow {

// What the stored cursor of one rollout keeps beside its position, as JSON in the cursor's state.
struct CodexRolloutState {
    // The rollout makes no session (another thread's subagent, or no thread id): its cursor only
    // says that this very file was read, so that it is not read again until it changes. Such a
    // rollout is always read from its start, where its header is.
    bool sessionless = false;

    // The state of a stored cursor; a fresh state when there is none or it does not decode.
    static CodexRolloutState from(const std::optional<IngestCursor>& cursor);
    // The JSON bytes kept in a cursor; none for a fresh state.
    std::optional<Bytes> encoded() const;

    friend bool operator==(const CodexRolloutState&, const CodexRolloutState&) = default;
};

}  // namespace kestrow
