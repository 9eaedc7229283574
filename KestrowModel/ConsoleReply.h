#pragma once

#include "KestrowBase/Bytes.h"

#include <string>

namespace kestrow {

// The application's answer to one console request: the JSON object {"text":"<answer>"}, written
// once, after which the application closes the connection. An object rather than bare text, so
// that the hook helper tells a reply cut short from a whole one.
struct ConsoleReply {
    std::string text;

    Bytes encoded() const;
    // Throws ConsoleWireError when the bytes are not one whole reply.
    static ConsoleReply decoded(const Bytes& bytes);

    bool operator==(const ConsoleReply&) const = default;
};

}  // namespace kestrow
