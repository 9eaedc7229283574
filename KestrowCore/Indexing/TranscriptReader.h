#pragma once

#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"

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

    TranscriptReader(std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<const SessionStore> store);
    virtual ~TranscriptReader() = default;

    // The newest turns of the conversation, newest transcript first. With a limit only the newest
    // transcript is read. Throws CancellationError when the task is cancelled between transcripts.
    virtual ConversationTurns turns(const SessionKey& key, std::optional<int> limit) const;
    std::optional<FileMetadata> metadata(const SessionKey& key) const;
    virtual std::vector<QueuedPrompt> queuedPrompts(const SessionKey& key) const;

private:
    std::shared_ptr<ProviderRegistry> registry_;
    std::shared_ptr<const SessionStore> store_;
};

}  // namespace kestrow
