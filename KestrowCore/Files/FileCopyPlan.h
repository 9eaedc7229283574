#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/FileDescriptor.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrow {

// The plan of copying a local file, folder or link into a folder, made before any byte moves:
// every folder to make, file to send and link to recreate, in the order they must be made. Paths
// are relative to the destination folder: the top item's path is the name the copy arrives under,
// every other path that name, "/" and the names below it. Modes hold only the nine permission
// bits, so no set-id or sticky bit travels with a copy.
struct FileCopyPlan {
    struct Folder {
        std::string path;
        std::uint16_t mode;
        bool operator==(const Folder&) const = default;
    };
    struct File {
        std::string path;
        // An absolute path of this computer.
        std::string source;
        std::int64_t size;
        std::uint16_t mode;
        bool operator==(const File&) const = default;
    };
    struct Link {
        std::string path;
        // Exactly as the source link holds it, not resolved.
        std::string target;
        bool operator==(const Link&) const = default;
    };
    using Item = std::variant<Folder, File, Link>;

    std::vector<Item> items = {};
    // The sum of the file sizes.
    std::int64_t bytes = 0;
    // Entries below the top left out because they are neither file, folder nor link.
    std::int64_t skipped = 0;

    // Walks the source once, without following links. Throws ProjectFileError: refused for a
    // name that is no plain name, a top that is gone or of another kind; failed for an entry
    // that cannot be examined, a folder that cannot be listed, a link that cannot be read.
    static FileCopyPlan of(const std::string& source, const std::string& name);
    // The same plan with its top item given another name.
    FileCopyPlan arriving(const std::string& name) const;
    // The folder items as (path, mode), deepest first; equal depths keep plan order.
    std::vector<std::pair<std::string, std::uint16_t>> foldersDeepestFirst() const;

    bool operator==(const FileCopyPlan&) const = default;
};

std::string pathOf(const FileCopyPlan::Item& item);

// One local file opened for a copy, read in chunks; the descriptor closes with the object.
class CopySource {
public:
    // Opens read-only without following a final link. Throws ProjectFileError::failed.
    explicit CopySource(const std::string& path);
    CopySource(const CopySource&) = delete;
    CopySource& operator=(const CopySource&) = delete;

    // The next bytes, as many as asked unless the file ends first; none at its end or for a
    // count of 0 or less. Throws ProjectFileError::failed.
    Bytes read(std::int64_t upTo);

    int descriptor() const { return descriptor_.get(); }

private:
    UniqueFd descriptor_;
};

}  // namespace kestrow
