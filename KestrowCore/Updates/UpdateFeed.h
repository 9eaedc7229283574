#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrow {

// The newest release a signed feed offers. The feed is a JSON object with "version" (the version
// people see), "build" (a whole number that grows with every release), "archive" (an https
// address of a gzip-compressed tar of the installed folder), "size" (its length in bytes) and
// "signature" (base64 of the archive's Ed25519 signature). The feed's own bytes are signed too,
// and that signature is checked before anything of the feed is read.
struct UpdateFeed {
    // An archive larger than this is refused before it is fetched.
    static constexpr std::int64_t largestArchive = 512LL * 1024 * 1024;

    std::string version;
    std::int64_t build = 0;
    std::string archive;
    std::int64_t size = 0;
    std::string signature;

    // Checks `feedSignature` over `body` under `publicKey`, then reads it. Throws UpdateError
    // saying what is wrong: a signature that does not match, a feed that is not of this form, an
    // archive not on https or of no sensible size.
    static UpdateFeed read(std::string_view body, std::string_view feedSignature, std::string_view publicKey);

    bool operator==(const UpdateFeed&) const = default;
};

}  // namespace kestrow
