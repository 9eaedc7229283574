#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// One storage pattern of a mirrored root, as the watch script lists it: the files named `name`
// that lie `depth` levels below the pattern's folder.
struct RemoteWatchPattern {
    // The same three kinds as a provider's storage pattern; the script reads "small" files whole
    // every tick and only looks at the others.
    enum class Kind { appendOnly, small, whole };

    std::string root{};
    // Relative to the root; "." or empty is the root itself.
    std::string folder{};
    int depth = 1;
    // A glob that both the shell and find read.
    std::string name{};
    Kind kind = Kind::appendOnly;

    // The root when the folder is "." or empty, else the root, "/" and the folder.
    std::string directory() const;

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindOf(std::string_view raw);

    bool operator==(const RemoteWatchPattern&) const = default;
};

}  // namespace kestrow
