/*
 * Pairs a session key with a transcript path as a plain value that can be compared and used in
 * unordered containers.
 */
#pragma once

#include "KestrowModel/SessionKey.h"

#include <filesystem>
#include <functional>

namespace kestrow {

// One transcript file of a conversation thread.
struct SessionTranscript {
    SessionKey key;
    std::filesystem::path url{};

    friend bool operator==(const SessionTranscript&, const SessionTranscript&) = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::SessionTranscript> {
    std::size_t operator()(const kestrow::SessionTranscript& transcript) const noexcept {
        // Mixes the same two fields that equality compares, so equal transcripts hash alike.
        return kestrow::detail::combineHash(std::hash<kestrow::SessionKey>{}(transcript.key),
                                            std::filesystem::hash_value(transcript.url));
    }
};
