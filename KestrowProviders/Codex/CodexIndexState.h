#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowProviders/Kit/UnreadableFiles.h"
#include "KestrowProviders/Kit/WaitingFiles.h"

#include <optional>
#include <set>
#include <string>

namespace kestrow {

// The Codex provider's memory between index passes, kept as JSON in the state of its index
// cursor. Rollouts are named in it by their file name (extension included).
struct CodexIndexState {
    // A position in the rollout listing: modification date first, path second.
    struct Frontier {
        Date modifiedAt{};
        std::string path{};

        friend bool operator==(const Frontier&, const Frontier&) = default;
    };

    // The newest modification date among the rollouts whose header a bootstrap read.
    std::optional<Date> headersScannedThrough{};
    // Older rollouts than this (in date, then path order) still wait to be read whole.
    std::optional<Frontier> enrichedThrough{};
    bool backfillComplete = false;
    WaitingFiles waitingHeaders{};
    WaitingFiles waitingBodies{};
    // Rollouts whose header was read while no thread names could be read.
    std::set<std::string> untitled{};
    // How far "session_index.jsonl" has been read for names that changed.
    std::optional<IngestCursor> namesRead{};
    // Rollouts whose last read failed.
    UnreadableFiles unreadable{};

    // The state kept in the cursor; a fresh state when there is none or it does not decode.
    static CodexIndexState from(const std::optional<IndexCursor>& cursor);

    // The JSON bytes kept in the cursor; none when encoding fails.
    std::optional<Bytes> encoded() const;

    friend bool operator==(const CodexIndexState&, const CodexIndexState&) = default;
};

// Keys as the members are named; dates as seconds since 2001-01-01 00:00:00 UTC. Absent optionals
// are left out; a key that is missing or null reads as its default, one of another type throws.
void to_json(Json& json, const CodexIndexState::Frontier& frontier);
// Both keys are required.
void from_json(const Json& json, CodexIndexState::Frontier& frontier);
void to_json(Json& json, const CodexIndexState& state);
void from_json(const Json& json, CodexIndexState& state);

}  // namespace kestrow
