/*
 * Replays the queue operations near the end of a transcript, in file order, and returns the
 * prompts left waiting. Each line is decoded on its own, and one that is no usable queue operation
 * is passed over, so a damaged line does not stop the replay.
 */
#include "KestrowProviders/ClaudeCode/QueuedPrompts.h"

#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <algorithm>
#include <deque>

namespace kestrow {

namespace {

struct PendingPrompt {
    std::string text;
    std::optional<Date> queuedAt;
};

std::optional<ClaudeTranscriptRecord> queueOperation(const Bytes& line) {
    const auto json = json::parseMending(viewOf(line));
    if (!json) return std::nullopt;
    try {
        auto record = ClaudeTranscriptRecord::fromJson(*json);
        if (record.type != "queue-operation" || record.isSidechain == true || !record.operation) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Needs a record with its operation set, which queueOperation ensures. An operation of another
// name leaves the queue as it is.
void applyOperation(const ClaudeTranscriptRecord& record, std::deque<PendingPrompt>& queue) {
    const std::string& operation = *record.operation;
    if (operation == "enqueue") {
        if (record.content) queue.push_back({*record.content, record.timestamp});
    } else if (operation == "dequeue" || operation == "remove") {
        if (!record.content) {
            if (!queue.empty()) queue.pop_front();
            return;
        }
        // Only the oldest prompt with this exact text goes; a second one queued with the same text
        // keeps waiting.
        const auto found = std::find_if(queue.begin(), queue.end(), [&](const PendingPrompt& p) { return p.text == *record.content; });
        if (found != queue.end()) queue.erase(found);
    } else if (operation == "popAll") {
        queue.clear();
    }
}

}  // namespace

std::vector<QueuedPrompt> ClaudeQueuedPrompts::fold(const std::vector<Bytes>& lines) {
    std::deque<PendingPrompt> queue;
    for (const Bytes& line : lines) {
        if (auto record = queueOperation(line)) applyOperation(*record, queue);
    }
    std::vector<QueuedPrompt> prompts;
    prompts.reserve(queue.size());
    for (auto& pending : queue) {
        // The id is the place in the remaining queue: after A and B are queued and A is dequeued,
        // B has id 0, so ids do not hold from one fold to the next.
        prompts.push_back(QueuedPrompt{.id = static_cast<int>(prompts.size()), .text = std::move(pending.text), .queuedAt = pending.queuedAt});
    }
    return prompts;
}

std::vector<QueuedPrompt> ClaudeQueuedPrompts::of(const std::filesystem::path& transcript, const FileSystemReading& fileSystem) {
    const auto metadata = fileSystem.metadata(transcript);
    if (!metadata) return {};
    // A 3 MiB file is read from 2 MiB on, one of 1 MiB or less from 0; the test also keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t start = metadata->size > static_cast<std::uint64_t>(window) ? metadata->size - window : 0;
    return fold(splitLines(fileSystem.read(transcript, start, window)));
}

}  // namespace kestrow
