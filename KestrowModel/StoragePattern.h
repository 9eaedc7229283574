#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// One kind of file that an agent keeps under its storage root. The indexer, the transcript
// mirror and the remote watch follow each file by its kind.
struct StoragePattern {
    // appendOnly: files that only grow at their end; small: small files rewritten in place;
    // whole: files written once as a whole. Raw texts "appendOnly", "small", "whole".
    enum class Kind { appendOnly, small, whole };

    // Relative to the root; "." is the root itself.
    std::string folder{};
    // How many levels below the folder matching files lie: 1 directly inside, 2 inside its
    // subfolders.
    int depth = 1;
    // File-name pattern, where "*" stands for any run of characters.
    std::string name{};
    Kind kind = Kind::appendOnly;

    bool operator==(const StoragePattern&) const = default;
};

std::string_view toString(StoragePattern::Kind kind);
template <class Enum>
std::optional<Enum> fromString(std::string_view text);
template <>
std::optional<StoragePattern::Kind> fromString<StoragePattern::Kind>(std::string_view text);

}  // namespace kestrow
