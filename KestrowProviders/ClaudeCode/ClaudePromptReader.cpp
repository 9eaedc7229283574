/*
 * Describes where Claude Code prompts are stored and reads one such source from a cursor onward.
 * The kind of the source picks the path: the shared history goes through the history reader, whose
 * pass is repacked here as a chunk, and any other kind goes through the transcript reader, which
 * returns a finished chunk. A missing file ends in an exception on both paths, never in an empty
 * chunk.
 */
#include "KestrowProviders/ClaudeCode/ClaudePromptReader.h"

#include "KestrowModel/KestrowError.h"
#include "KestrowProviders/ClaudeCode/ClaudeHistoryReader.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "KestrowProviders/Kit/ProviderContext.h"

namespace kestrow {

std::string ClaudeSources::transcriptKey(std::string_view sessionID) {
    return std::string(transcriptKeyPrefix) + std::string(sessionID);
}

QuerySource ClaudeSources::history(const std::filesystem::path& root) {
    return QuerySource{.key = std::string(historyKey),
                       .provider = ProviderID::claude,
                       .kind = QuerySource::Kind::sharedHistory,
                       .url = root / "history.jsonl"};
}

QuerySource ClaudeSources::transcript(std::string_view sessionID, const std::filesystem::path& url) {
    return QuerySource{.key = transcriptKey(sessionID),
                       .provider = ProviderID::claude,
                       .kind = QuerySource::Kind::transcript,
                       .url = url};
}

// The context is held by reference and must outlive this reader.
ClaudePromptReader::ClaudePromptReader(const ProviderContext& context, std::filesystem::path root)
    : context_(context), root_(std::move(root)) {}

std::optional<QuerySource> ClaudePromptReader::querySource(const DiscoveredSession& session) {
    if (!session.transcript) return std::nullopt;
    return ClaudeSources::transcript(session.id, *session.transcript);
}

QueryChunk ClaudePromptReader::readQueries(const QuerySource& source, const std::optional<IngestCursor>& cursor) const {
    if (source.kind == QuerySource::Kind::sharedHistory) {
        // The history reader is given the root, not `source.url`; the url serves only the error
        // and the chunk's source.
        auto pass = ClaudeHistoryReader(*context_.fileSystem, root_).readHistory(cursor);
        if (!pass) throw KestrowError::unreadableSource(ProviderID::claude, source.url, "history.jsonl is not there");
        QueryChunk chunk;
        chunk.source = source;
        chunk.queries = std::move(pass->queries);
        chunk.mode = pass->mode;
        chunk.cursor = std::move(pass->cursor);
        chunk.health = std::move(pass->health);
        return chunk;
    }

    // The session is named by the file's stem, so "abc.jsonl" reports session "abc".
    const auto gone = [&] {
        return KestrowError::transcriptDeleted(SessionKey::session(ProviderID::claude, source.url.stem().string()));
    };
    // Taken before the read, so lines appended in between are reported with the earlier
    // modification time.
    const auto metadata = context_.fileSystem->metadata(source.url);
    if (!metadata) throw gone();
    const ClaudeTranscriptFile file{.url = source.url, .modifiedAt = metadata->modified, .size = std::nullopt};
    auto read = ClaudeTranscriptReader(context_).readTranscript(file, cursor);
    if (!read) throw gone();
    return std::move(read->chunk);
}

}  // namespace kestrow
