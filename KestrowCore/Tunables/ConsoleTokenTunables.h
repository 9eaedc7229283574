#pragma once

#include <cstdint>

namespace kestrow {

// Constants of the console token.
struct ConsoleTokenTunables {
    // Random bytes in a console token.
    static constexpr std::int64_t byteCount = 32;
};

}  // namespace kestrow
