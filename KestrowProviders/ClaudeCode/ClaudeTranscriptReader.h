#pragma once

#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/DiscoveredSession.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/QueryChunk.h"
#include "KestrowModel/UserQuery.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptListing.h"
#include "KestrowProviders/Kit/LongLineBudget.h"
#include "KestrowProviders/Kit/TranscriptTail.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class ProviderContext;

// What one read of one transcript gives: the session as the new lines show it and the chunk of
// prompts, pages, mode, cursor (with the transcript's state) and health.
struct ClaudeTranscriptRead {
    DiscoveredSession session;
    QueryChunk chunk;
    // The read ended before the file's end, as the readers' allowance had no room for more of its
    // prompts: a later pass reads on from its cursor.
    bool isUnfinished = false;
};

// A prompt the person queued while the agent was busy and that the agent absorbed mid-turn.
struct ClaudeQueuedMerge {
    std::string text{};
    std::optional<Date> timestamp{};
    int afterQueries = 0;  // prompts of the transcript read before it in the same read
};

// Reads Claude Code transcripts: incrementally into sessions and prompts, and backwards into
// conversation turns. Nothing is logged or written.
class ClaudeTranscriptReader {
public:
    // What the read keeps of its prompts is held on `allowance`.
    explicit ClaudeTranscriptReader(const ProviderContext& context, LongLineBudget& allowance = LongLineBudget::shared());

    // The new lines of `file` after `cursor` (none: from the start). None when the file is gone;
    // rethrows what the file system throws.
    std::optional<ClaudeTranscriptRead> readTranscript(const ClaudeTranscriptFile& file,
                                                       const std::optional<IngestCursor>& cursor) const;

    // The prompts with the queued ones put in their places, every one renumbered.
    static std::vector<UserQuery> merging(const std::vector<ClaudeQueuedMerge>& queued, std::vector<UserQuery> queries);

    // The newest turns of a transcript file, at most `limit`.
    static ConversationTurns turns(const std::filesystem::path& transcript, const FileSystemReading& fileSystem,
                                   std::optional<int> limit);
    // One line as a turn, or none.
    static std::optional<DecodedTurn> decodeTurn(const Bytes& line);

private:
    const ProviderContext& context_;
    LongLineBudget& allowance_;
};

}  // namespace kestrow
