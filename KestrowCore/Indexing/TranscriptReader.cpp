/*
 * Reads a conversation's turns by asking the store for its transcript files, the registry for the
 * provider that goes with each file's own key, and that provider for the turns. The store lists
 * the files oldest first, so segments are counted from the back of the list and 0 is the newest.
 * Turn ids run on from one file to the next, which takes a shift of the ids that each provider
 * read hands back. Nothing is kept between calls: a page's cursors carry all that the next call
 * needs.
 */
#include "KestrowCore/Indexing/TranscriptReader.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/MirrorError.h"

namespace kestrow {

namespace {

// The instance whose agent wrote the key's conversation; none for a provisional launch key,
// which names no conversation and so no transcript.
std::optional<ProviderInstance> readableInstance(const SessionKey& key) {
    const auto provider = fromString<ProviderID>(key.prefix());
    if (!provider) return std::nullopt;
    return ProviderInstance{key.machine(), *provider};
}

}  // namespace

TranscriptReader::TranscriptReader(std::shared_ptr<ProviderRegistry> registry,
                                   std::shared_ptr<const SessionStore> store)
    : registry_(std::move(registry)), store_(std::move(store)) {}

ConversationTurns TranscriptReader::turns(const SessionKey& key, std::optional<int> limit) const {
    if (!readableInstance(key)) return ConversationTurns::none();
    const auto transcripts = store_->threadTranscripts(key);
    ConversationTurns answer;
    // Counts from the newest file: with three transcripts, number 0 reads index 2 and number 2
    // reads index 0.
    for (std::size_t number = 0; number < transcripts.size(); ++number) {
        Task::checkCancellation();
        // Returns before isComplete is set, because older files remain unread.
        if (limit && number > 0) return answer;
        const auto& transcript = transcripts[transcripts.size() - 1 - number];
        const auto instance = readableInstance(transcript.key);
        if (!instance) continue;
        const auto entry = registry_->entry(*instance);
        // A computer's agents are registered once it answers: until then its conversation is
        // not known yet rather than empty, and is waited for as a copy still to come is.
        if (!entry && transcript.key.machine()) throw MirrorError::pending(transcript.url.string());
        // Only an instance of this computer gets here. Its file adds no turns, but the number
        // still advances, so older files keep their segments.
        if (!entry) continue;
        const auto read = entry->provider->turns(transcript.key.identifier(), transcript.url, limit);
        // Shifts ids by the turns gathered so far: after 30 turns, id 0 of the next file becomes
        // 30.
        const int offset = static_cast<int>(answer.turns.size());
        for (auto turn : read.turns) {
            turn.id += offset;
            turn.segment = static_cast<int>(number);
            answer.turns.push_back(std::move(turn));
        }
        // Going on to older files after a partial read would leave a gap between the turns.
        if (!read.isComplete) return answer;
    }
    answer.isComplete = true;
    return answer;
}

TranscriptReader::Page TranscriptReader::page(const SessionKey& key, const std::optional<Cursor>& from,
                                              const std::optional<Cursor>& until, int limit) const {
    Task::checkCancellation();
    Page answer;
    if (!readableInstance(key)) return answer;
    const auto transcripts = store_->threadTranscripts(key);
    if (transcripts.empty()) return answer;
    // Newest first, as the segments number them.
    std::size_t number = 0;
    // The file is found again by its path rather than its segment, since newer files may have
    // shifted the numbering.
    if (from) {
        while (number < transcripts.size() && transcripts[transcripts.size() - 1 - number].url != from->transcript) ++number;
        if (number == transcripts.size()) return answer;
    }
    const auto& transcript = transcripts[transcripts.size() - 1 - number];
    answer.from = Cursor{transcript.url, static_cast<int>(number), from ? from->place : std::nullopt, from ? from->firstID : 0};
    const auto instance = readableInstance(transcript.key);
    const auto entry = instance ? registry_->entry(*instance) : std::nullopt;
    // A computer's agents are registered once it answers: until then its conversation is not
    // known yet rather than empty, and is waited for as a copy still to come is.
    if (!entry && transcript.key.machine()) throw MirrorError::pending(transcript.url.string());
    // When the page read before reached its file's start, `until` names the next file, so no stop
    // is passed here.
    std::optional<TurnsPage::Place> stop;
    if (until && until->transcript == transcript.url) stop = until->place;
    TurnsPage read;
    if (entry) read = entry->provider->turnsPage(transcript.key.identifier(), transcript.url, answer.from.place, stop, limit);
    // Keeps the place the provider reports, so the cursor is definite even when none was given.
    answer.from.place = read.from;
    // With firstID 50 and turns 0 to 19, lastID ends at 69 and the older page starts at 70.
    // Without turns it stays 49, and the older page starts at 50.
    int lastID = answer.from.firstID - 1;
    for (auto turn : read.turns) {
        turn.id += answer.from.firstID;
        turn.segment = answer.from.segment;
        lastID = turn.id;
        answer.turns.push_back(std::move(turn));
    }
    const int nextID = lastID + 1;
    if (read.older) {
        answer.older = Cursor{transcript.url, answer.from.segment, read.older, nextID};
    } else if (number + 1 < transcripts.size()) {
        // This file is used up, so the older page starts at the end of the next older one, even if
        // this page is empty.
        answer.older = Cursor{transcripts[transcripts.size() - 2 - number].url, answer.from.segment + 1, std::nullopt, nextID};
    }
    return answer;
}

std::optional<FileMetadata> TranscriptReader::metadata(const SessionKey& key) const {
    if (!readableInstance(key)) return std::nullopt;
    const auto transcripts = store_->threadTranscripts(key);
    if (transcripts.empty()) return std::nullopt;
    const auto& newest = transcripts.back();
    // The newest file's own key decides the machine whose file system is asked, not the key passed
    // in.
    const auto instance = readableInstance(newest.key);
    if (!instance) return std::nullopt;
    const auto entry = registry_->entry(*instance);
    if (!entry || !entry->ports.fileSystem) return std::nullopt;
    return entry->ports.fileSystem->metadata(newest.url);
}

std::vector<QueuedPrompt> TranscriptReader::queuedPrompts(const SessionKey& key) const {
    const auto instance = readableInstance(key);
    if (!instance) return {};
    const auto provider = registry_->provider(*instance);
    if (!provider) return {};
    const auto path = store_->transcriptPath(key);
    if (!path) return {};
    return provider->queuedPrompts(key.identifier(), *path);
}

}  // namespace kestrow
