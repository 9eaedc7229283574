#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/IndexPass.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// One transcript as the listing saw it.
struct ClaudeTranscriptFile {
    std::filesystem::path url{};
    Date modifiedAt{};
    std::optional<std::uint64_t> size{};
    // The file's identity on its volume, as the listing saw it.
    std::optional<std::uint64_t> inode{};

    // The session id: the file name without its extension.
    std::string sessionID() const;
    // The folder that holds it.
    std::filesystem::path folder() const;

    // Transcript order, newest first: the later modification time first, on equal times the
    // greater path first. Two files with equal time and path are not ordered.
    static bool comesBefore(const ClaudeTranscriptFile& a, const ClaudeTranscriptFile& b);

    friend bool operator==(const ClaudeTranscriptFile&, const ClaudeTranscriptFile&) = default;
};

// One picture of the transcript tree under "projects": which sessions have a transcript, which
// transcripts could not be examined and which project folders would not list. Never throws: every
// failure is recorded in the listing itself.
struct ClaudeTranscriptListing {
    // The chosen transcript of every session that has one (the newest of its copies).
    std::map<std::string, ClaudeTranscriptFile> files{};
    // Transcripts that were listed but whose metadata could not be read, by session id.
    std::map<std::string, std::filesystem::path> unsure{};
    // Project folders that would not list, in listing order; or the "projects" folder alone.
    std::vector<std::filesystem::path> unlisted{};

    static constexpr std::string_view passKey = "claude:transcripts";

    // A fresh listing of `root`/projects.
    static ClaudeTranscriptListing make(const FileSystemReading& fileSystem, const std::filesystem::path& root);
    // The listing of this indexing pass: the tree is listed at most once per pass.
    static const ClaudeTranscriptListing& inPass(IndexPass& pass, const FileSystemReading& fileSystem,
                                                 const std::filesystem::path& root);

    // The files sorted in transcript order (stable).
    std::vector<ClaudeTranscriptFile> sortedFiles() const;

    static std::filesystem::path projectsFolder(const std::filesystem::path& root);
};

}  // namespace kestrow
