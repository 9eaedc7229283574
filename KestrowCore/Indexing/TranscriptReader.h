#pragma once

#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/TurnsPage.h"

#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

// Answers what the window asks of one listed session's transcripts without going through the
// index: the last turns, the newest transcript's metadata and the prompts queued in the agent. The
// store says where the transcripts are, the registry which provider (this computer's, or a
// machine's over its mirror) reads them. Keeps no state; safe from any thread. Every operation
// blocks and passes the store's, the provider's and the file system's errors on unchanged. The
// reads are virtual so that the window's tests can script what a machine's mirror answers.
class TranscriptReader {
public:
    // Turns asked for the first screen of a preview.
    static constexpr int firstScreen = 50;

    // Where a page of a conversation begins: a place in one of its transcripts.
    struct Cursor {
        std::filesystem::path transcript;
        // The transcript's place among the conversation's files, 0 for the newest.
        int segment = 0;
        // None: the transcript's end.
        std::optional<TurnsPage::Place> place{};
        // The id of the first turn the page gives.
        int firstID = 0;

        friend bool operator==(const Cursor&, const Cursor&) = default;
    };

    // A stretch of one transcript of a conversation: ids count from the conversation's newest
    // turn, segments number its files.
    struct Page {
        std::vector<ConversationTurn> turns{};  // newest first
        Cursor from{};
        // Where the next older page begins; none at the conversation's start.
        std::optional<Cursor> older{};

        friend bool operator==(const Page&, const Page&) = default;
    };

    TranscriptReader(std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<const SessionStore> store);
    virtual ~TranscriptReader() = default;

    // The newest turns of the conversation, newest transcript first. With a limit only the newest
    // transcript is read. Throws CancellationError when the task is cancelled between transcripts.
    virtual ConversationTurns turns(const SessionKey& key, std::optional<int> limit) const;
    // At most `limit` turns before `from` (none: the newest transcript's end), reading no more
    // than one bounded stretch of one transcript; with `until` (the `older` of a page read
    // before) exactly the turns of that page again. A transcript that has left the conversation
    // ends it. Throws what `turns` throws.
    virtual Page page(const SessionKey& key, const std::optional<Cursor>& from, const std::optional<Cursor>& until,
                      int limit) const;
    std::optional<FileMetadata> metadata(const SessionKey& key) const;
    virtual std::vector<QueuedPrompt> queuedPrompts(const SessionKey& key) const;

private:
    std::shared_ptr<ProviderRegistry> registry_;
    std::shared_ptr<const SessionStore> store_;
};

}  // namespace kestrow
