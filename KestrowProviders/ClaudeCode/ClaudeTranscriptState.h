#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/IngestCursor.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What a transcript has revealed about its session's title so far.
struct ClaudeTranscriptTitle {
    bool isPastOpening = false;  // the first user record (not side chain, not meta) was seen
    std::optional<std::string> opening{};  // the custom title met before it, the last one
    bool openedByClear = false;  // that first user record was a clear command
    std::optional<std::string> custom{};
    std::optional<std::string> generated{};

    // A custom title met in the transcript.
    void sawCustomTitle(const std::string& title);

    friend bool operator==(const ClaudeTranscriptTitle&, const ClaudeTranscriptTitle&) = default;
};

// Counts of what the reader met in a transcript since its last fresh state; they tell when an
// installed Claude Code writes transcripts the reader no longer understands.
struct ClaudeTranscriptTally {
    static constexpr std::size_t waitingCallsKept = 32;

    int lines = 0;
    int userRecords = 0;             // "user" records, side chains included
    int userRecordsWithContent = 0;  // of those, with a text or at least one block
    int userLinesFailed = 0;         // lines that failed as records but read as type "user"
    std::optional<std::string> version{};
    std::optional<std::vector<std::string>> artifactCallsWaiting{};  // at most 32, oldest dropped
    std::optional<int> artifactPublishes{};  // publishing calls whose result came back without error
    std::optional<int> artifactPages{};      // pages read from results, only-opened ones left out

    void sawPublishCalls(const std::vector<std::string>& ids);
    void sawResult(const std::string& id, bool isError);

    // The problem text when the counts say the transcript cannot be read; none when they look sound.
    std::optional<std::string> problem() const;

    friend bool operator==(const ClaudeTranscriptTally&, const ClaudeTranscriptTally&) = default;
};

// The state a transcript carries from one read to the next, inside its cursor.
struct ClaudeTranscriptState {
    ClaudeTranscriptTitle title{};
    // Absent when the restored state carried none; nothing is counted then.
    std::optional<ClaudeTranscriptTally> tally = ClaudeTranscriptTally{};
    std::optional<Date> lastSeen{};

    // The state kept in a transcript's cursor: the full form, else the title-only form, else none.
    static std::optional<ClaudeTranscriptState> from(const std::optional<IngestCursor>& cursor);

    // The JSON bytes kept in the cursor.
    Bytes encoded() const;

    friend bool operator==(const ClaudeTranscriptState&, const ClaudeTranscriptState&) = default;
};

void to_json(Json& json, const ClaudeTranscriptTitle& title);
void from_json(const Json& json, ClaudeTranscriptTitle& title);
void to_json(Json& json, const ClaudeTranscriptTally& tally);
void from_json(const Json& json, ClaudeTranscriptTally& tally);
void to_json(Json& json, const ClaudeTranscriptState& state);
void from_json(const Json& json, ClaudeTranscriptState& state);

}  // namespace kestrow
