#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/FileStat.h"

namespace kestrow {

// An entry's state and, for a regular file, its first bytes.
struct FilePeek {
    // The most bytes a peek reads (decimal, not 8 KiB).
    static constexpr std::size_t headLimit = 8000;

    FileStat stat = {};
    // At most headLimit bytes; empty for anything but a regular file.
    Bytes head = {};

    bool operator==(const FilePeek&) const = default;
};

// A file's bytes as read: the whole file, or its first FilePeek::headLimit bytes when it is
// larger than the reader's limit.
struct FileReading {
    FileStat stat = {};
    Bytes data = {};
    // data is the whole file.
    bool isComplete = true;

    bool operator==(const FileReading&) const = default;
};

}  // namespace kestrow
