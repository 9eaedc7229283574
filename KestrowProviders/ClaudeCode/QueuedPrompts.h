#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/QueuedPrompt.h"

#include <filesystem>
#include <vector>

namespace kestrow {

// The prompts waiting in Claude Code's queue, from the "queue-operation" lines of a transcript.
struct ClaudeQueuedPrompts {
    static constexpr std::int64_t window = 1024 * 1024;

    // The prompts still queued after these lines (in file order), oldest first.
    static std::vector<QueuedPrompt> fold(const std::vector<Bytes>& lines);

    // The queue as the last 1 MiB of the transcript leaves it; empty when there is no file.
    // Throws what the file system throws.
    static std::vector<QueuedPrompt> of(const std::filesystem::path& transcript, const FileSystemReading& fileSystem);
};

}  // namespace kestrow
