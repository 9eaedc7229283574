#pragma once

#include <cstdint>

namespace kestrow {

// Constants of the file-content classification.
struct FileContentKindTunables {
    // A file above this size, in bytes, classifies as too large to open.
    static constexpr std::int64_t openLimit = 8 * 1024 * 1024;
};

}  // namespace kestrow
