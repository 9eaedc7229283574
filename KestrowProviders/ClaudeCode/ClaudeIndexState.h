#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowProviders/Kit/UnreadableFiles.h"
#include "KestrowProviders/Kit/WaitingFiles.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace kestrow {

// One transcript file in the order the discovery pass walks them (time first, path second).
struct ClaudeIndexFrontier {
    Date modifiedAt{};
    std::string path{};

    friend bool operator==(const ClaudeIndexFrontier&, const ClaudeIndexFrontier&) = default;
};

// The history facts of a session whose transcript may lie in a project folder that would not list.
struct ClaudeWaitingSession {
    std::optional<std::string> workingDirectory{};  // a plain path text
    std::optional<Date> firstSeen{};
    Date lastSeen{};
    std::set<std::string> folders{};

    friend bool operator==(const ClaudeWaitingSession&, const ClaudeWaitingSession&) = default;
};

// The Claude Code provider's own memory between discovery passes, kept as JSON in the `state`
// bytes of its index cursor. State that is absent or does not decode is a fresh state.
struct ClaudeIndexState {
    // Declared outside so that their default members are complete wherever the state is used.
    using Frontier = ClaudeIndexFrontier;
    using WaitingSession = ClaudeWaitingSession;

    std::optional<IngestCursor> history{};      // read position in "history.jsonl"
    std::optional<Frontier> enrichedThrough{};  // transcripts after it (older) still wait for the backfill
    bool backfillComplete = false;
    WaitingFiles waiting{};
    std::map<std::string, WaitingSession> waitingHistory{};  // by Claude Code session id
    UnreadableFiles unreadable{};                           // transcripts by session id

    // The state kept in the cursor; a fresh state when there is none or it does not decode.
    static ClaudeIndexState from(const std::optional<IndexCursor>& cursor);

    // The JSON bytes kept in the cursor; none when encoding fails.
    std::optional<Bytes> encoded() const;
};

void to_json(Json& json, const ClaudeIndexState::Frontier& frontier);
void from_json(const Json& json, ClaudeIndexState::Frontier& frontier);
void to_json(Json& json, const ClaudeIndexState::WaitingSession& session);
void from_json(const Json& json, ClaudeIndexState::WaitingSession& session);
void to_json(Json& json, const ClaudeIndexState& state);
// Throws for a value of the wrong type in "history", "enrichedThrough", "backfillComplete" or
// "waiting"; damage inside "waitingHistory" or "unreadable" costs only that map.
void from_json(const Json& json, ClaudeIndexState& state);

}  // namespace kestrow

template <>
struct std::hash<kestrow::ClaudeIndexFrontier> {
    std::size_t operator()(const kestrow::ClaudeIndexFrontier& frontier) const noexcept;
};
