#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/ExecutionID.h"

#include <cstdint>
#include <string>

namespace kestrow {

// One message typed to the console, as the hook helper sends it to the console socket.
//
// Its frame: a header line {"bytes":N} (no newline in it, at most `headerLimit` bytes), one
// newline, then N bytes (0 to `bodyLimit`) of body: the JSON object
// {"execution":"<lower-case UUID>","token":"<token>","prompt":"<message>"}.
struct ConsoleRequest {
    static constexpr std::size_t headerLimit = 1024;
    static constexpr std::int64_t bodyLimit = 16384;

    ExecutionID execution;
    std::string token;
    std::string prompt;

    // The whole frame. A prompt whose body would pass `bodyLimit` is cut, at a character's start,
    // until it fits: the hook must send something the application reads.
    Bytes encoded() const;
    // Reads a whole frame, header line and newline included; throws ConsoleWireError.
    static ConsoleRequest decoded(const Bytes& frame);

    bool operator==(const ConsoleRequest&) const = default;
};

}  // namespace kestrow
