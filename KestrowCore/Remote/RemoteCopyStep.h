#pragma once

#include "KestrowBase/Bytes.h"

#include <cstdint>
#include <string>
#include <variant>

namespace kestrow {

// One step of an upload chunk, applied on the machine inside the copy's staging folder. Paths
// are relative to that folder and begin with the name the copy arrives under.
struct RemoteCopyStep {
    struct Folder {
        std::string path;
        bool operator==(const Folder&) const = default;
    };
    struct Link {
        std::string path;
        // The link's text, as it is, not resolved.
        std::string target;
        bool operator==(const Link&) const = default;
    };
    // A piece of a file: the first piece makes the file (and fails when anything is there), the
    // others are appended.
    struct Piece {
        std::string path;
        Bytes bytes;
        bool first = false;
        bool operator==(const Piece&) const = default;
    };
    // The finished file proven by its SHA-256 (64 lower-case hexadecimal digits), then given its
    // permission bits; the size only lengthens the chunk's time limit.
    struct Seal {
        std::string path;
        std::string digest;
        std::uint16_t mode = 0;
        std::int64_t size = 0;
        bool operator==(const Seal&) const = default;
    };

    std::variant<Folder, Link, Piece, Seal> step;

    bool operator==(const RemoteCopyStep&) const = default;
};

// What a finished (or found landed) upload answered: where the item now is on the machine and
// whether it took the place of an entry that stood there.
struct RemoteCopyLanding {
    std::string path;
    bool replaced = false;
    bool operator==(const RemoteCopyLanding&) const = default;
};

}  // namespace kestrow
