#pragma once

#include "KestrowModel/FileRemoval.h"
#include "KestrowModel/ProjectFileError.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

// The answer of a copy: where it is (the destination folder's real path, "/" and the name) and the
// entry that stood there and went to the Trash, if any.
struct FileCopy {
    std::string path = {};
    std::optional<FileRemoval> replaced = std::nullopt;

    bool operator==(const FileCopy&) const = default;
};

struct FileCopyProgress {
    std::int64_t copiedBytes = 0;
    std::int64_t totalBytes = 0;

    bool operator==(const FileCopyProgress&) const = default;
};

// Thrown only when the entry being replaced has already gone to the Trash and the copy could not
// be put in its place: the destination is then empty.
class FileCopyFailure : public std::exception {
public:
    FileCopyFailure(FileRemoval removal, ProjectFileError error) : removal_(std::move(removal)), error_(std::move(error)) {}

    const FileRemoval& removal() const { return removal_; }
    const ProjectFileError& error() const { return error_; }
    const char* what() const noexcept override { return error_.what(); }

    bool operator==(const FileCopyFailure& other) const {
        return removal_ == other.removal_ && error_ == other.error_;
    }

private:
    FileRemoval removal_;
    ProjectFileError error_;
};

}  // namespace kestrow
