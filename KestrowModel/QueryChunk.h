#pragma once

#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/ParseHealth.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/PublishedArtifact.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/UserQuery.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrow {

// One source of prompts: a file an agent appends to.
struct QuerySource {
    // A shared history holds the prompts of many sessions; a transcript is one session's own.
    // Stored as "sharedHistory" and "transcript".
    enum class Kind { sharedHistory, transcript };

    std::string key{};  // the source's identity, under which its cursor is kept
    ProviderID provider = ProviderID::claude;
    Kind kind = Kind::transcript;
    std::filesystem::path url{};

    friend bool operator==(const QuerySource&, const QuerySource&) = default;
};

std::string_view toString(QuerySource::Kind kind);
template <>
std::optional<QuerySource::Kind> fromString<QuerySource::Kind>(std::string_view text);

// What one read of one source gave.
struct QueryChunk {
    // append: the prompts continue what the source gave before; replaceAll: the read started at
    // the file's first byte and replaces it. Stored as "append" and "replaceAll".
    enum class Mode { append, replaceAll };

    QuerySource source{};
    std::unordered_map<SessionKey, std::vector<UserQuery>> queries{};
    std::unordered_map<SessionKey, std::vector<PublishedArtifact>> pages{};
    Mode mode = Mode::append;
    IngestCursor cursor{};
    ParseHealth health{};
    // Keeps the bytes its prompts take held on the readers' shared allowance (which the providers
    // know) until the chunk goes.
    std::shared_ptr<const void> heldBytes{};
};

std::string_view toString(QueryChunk::Mode mode);
template <>
std::optional<QueryChunk::Mode> fromString<QueryChunk::Mode>(std::string_view text);

}  // namespace kestrow
