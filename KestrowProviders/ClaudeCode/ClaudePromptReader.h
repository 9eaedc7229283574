#pragma once

#include "KestrowModel/DiscoveredSession.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/QueryChunk.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

class ProviderContext;

// The two sources of prompts the Claude Code provider names.
struct ClaudeSources {
    static constexpr std::string_view historyKey = "claude:history";
    static constexpr std::string_view transcriptKeyPrefix = "claude:transcript:";

    static std::string transcriptKey(std::string_view sessionID);
    static QuerySource history(const std::filesystem::path& root);
    static QuerySource transcript(std::string_view sessionID, const std::filesystem::path& url);
};

// Reads one source's prompts by itself, after a cursor.
class ClaudePromptReader {
public:
    ClaudePromptReader(const ProviderContext& context, std::filesystem::path root);

    // The transcript source of a discovered session; none when it has no transcript.
    static std::optional<QuerySource> querySource(const DiscoveredSession& session);

    // Throws KestrowError::transcriptDeleted for a transcript that is not there (before or during
    // the read), KestrowError::unreadableSource for a missing "history.jsonl", and what the file
    // system throws unchanged.
    QueryChunk readQueries(const QuerySource& source, const std::optional<IngestCursor>& cursor) const;

private:
    const ProviderContext& context_;
    std::filesystem::path root_;
};

}  // namespace kestrow
