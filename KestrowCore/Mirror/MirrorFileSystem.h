#pragma once

#include "KestrowCore/Mirror/MirrorTable.h"
#include "KestrowModel/FileSystemReading.h"

#include <exception>
#include <memory>
#include <string>

namespace kestrow {

// A folder inside the mirrored region that the current listing does not know.
class MirrorFileSystemError : public std::exception {
public:
    explicit MirrorFileSystemError(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    const char* what() const noexcept override { return "no listing found this folder"; }
    bool operator==(const MirrorFileSystemError& other) const { return path_ == other.path_; }

private:
    std::string path_;
};

// A machine's transcripts read from their local copies, by the machine's own absolute paths.
// It never asks the machine: a path it cannot answer for yet throws MirrorError::pending, one
// outside the mirrored roots MirrorError::notMirrored. The table's lock is never held while a
// local file is read. Safe from any thread.
class MirrorFileSystem final : public FileSystemReading {
public:
    explicit MirrorFileSystem(std::shared_ptr<MirrorTable> table);

    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override;
    std::optional<FileMetadata> metadata(const std::filesystem::path& path) const override;
    Bytes read(const std::filesystem::path& path) const override;
    Bytes read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const override;

private:
    enum class FolderKind { listing, empty, notListed, pending, notMirrored };
    struct FolderAnswer {
        FolderKind kind;
        MirrorTable::Children children;
    };
    struct Resolved {
        std::optional<Bytes> contents;
        std::filesystem::path copy;
    };

    FolderAnswer folderAnswer(const std::string& key) const;
    Resolved resolve(const std::filesystem::path& url, const std::string& key) const;

    std::shared_ptr<MirrorTable> table_;
};

}  // namespace kestrow
