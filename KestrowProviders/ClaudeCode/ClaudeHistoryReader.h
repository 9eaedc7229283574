#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/ParseHealth.h"
#include "KestrowModel/QueryChunk.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/UserQuery.h"
#include "KestrowProviders/Kit/LongLineBudget.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrow {

// What the history tells of one session.
struct ClaudeSessionFacts {
    std::optional<std::filesystem::path> workingDirectory{};  // the last non-empty "project", as a folder
    std::optional<Date> firstSeen{};
    Date lastSeen{};
    std::set<std::string> folders{};  // every non-empty "project", as written

    friend bool operator==(const ClaudeSessionFacts&, const ClaudeSessionFacts&) = default;
};

// One read of the new lines of "history.jsonl".
struct ClaudeHistoryPass {
    std::map<ProviderSessionID, ClaudeSessionFacts> sessions{};
    std::unordered_map<SessionKey, std::vector<UserQuery>> queries{};
    IngestCursor cursor{};
    QueryChunk::Mode mode = QueryChunk::Mode::append;
    ParseHealth health{};
};

// Reads Claude Code's shared prompt history: facts about every session it names and their
// prompts, pasted contents expanded for search. Nothing is logged or written.
class ClaudeHistoryReader {
public:
    // The pastes the read keeps are held on `allowance`.
    ClaudeHistoryReader(const FileSystemReading& fileSystem, std::filesystem::path root,
                        LongLineBudget& allowance = LongLineBudget::shared());

    // The new lines after `cursor` (none: from the start). None when "history.jsonl" does not
    // exist; rethrows what the file system throws.
    std::optional<ClaudeHistoryPass> readHistory(const std::optional<IngestCursor>& cursor) const;

    // The file of a paste the history keeps by its content hash, inside "paste-cache". None for a
    // hash that is not the hexadecimal text Claude Code writes, so that a history line can never
    // name a file elsewhere.
    std::optional<std::filesystem::path> pasteURL(std::string_view hash) const;

    // Whether the session's transcript could lie in one of the project folders that would not list.
    bool couldBeUnlisted(const ClaudeSessionFacts& facts, const std::vector<std::filesystem::path>& unlisted) const;

    std::filesystem::path historyURL() const;

private:
    const FileSystemReading& fileSystem_;
    std::filesystem::path root_;
    LongLineBudget& allowance_;
};

}  // namespace kestrow
