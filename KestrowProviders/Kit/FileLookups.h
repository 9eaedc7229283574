#pragma once

#include "KestrowModel/FileSystemReading.h"

#include <filesystem>
#include <variant>
#include <vector>

namespace kestrow {

// A file looked up three ways: there, certainly gone, or no answer. A discovery pass that took no
// answer for an absence would delete sessions from the index; one that took it for a presence
// would invent them.
struct FileLookup {
    struct Found {
        FileMetadata metadata{};
        bool operator==(const Found&) const = default;
    };
    // The file system answered that nothing is there.
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    // The file system failed to answer.
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };

    std::variant<Found, Gone, Unknown> value = Unknown{};

    const FileMetadata* found() const {
        const auto* found = std::get_if<Found>(&value);
        return found ? &found->metadata : nullptr;
    }
    bool isGone() const { return std::holds_alternative<Gone>(value); }
    bool isUnknown() const { return std::holds_alternative<Unknown>(value); }

    bool operator==(const FileLookup&) const = default;
};

struct FolderLookup {
    // The folder's entries, as the file system lists them.
    struct Listed {
        std::vector<std::filesystem::path> entries{};
        bool operator==(const Listed&) const = default;
    };
    // The folder would not list, and it is not there.
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    // The folder would not list, and it is there or could not be looked up either.
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };

    std::variant<Listed, Gone, Unknown> value = Unknown{};

    const std::vector<std::filesystem::path>* listed() const {
        const auto* listed = std::get_if<Listed>(&value);
        return listed ? &listed->entries : nullptr;
    }
    bool isGone() const { return std::holds_alternative<Gone>(value); }
    bool isUnknown() const { return std::holds_alternative<Unknown>(value); }

    bool operator==(const FolderLookup&) const = default;
};

// Never throw: every failure of the file system becomes `unknown`, and its text is dropped.
FileLookup lookup(const FileSystemReading& fileSystem, const std::filesystem::path& url);
FolderLookup lookupFolder(const FileSystemReading& fileSystem, const std::filesystem::path& folder);

}  // namespace kestrow
