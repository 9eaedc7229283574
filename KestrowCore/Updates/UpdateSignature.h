#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrow::UpdateSignature {

// Whether `signature` (base64 of 64 bytes) is the Ed25519 signature of `message` under
// `publicKey` (base64 of the 32-byte raw key). Anything malformed is no match.
bool verifies(std::span<const std::uint8_t> message, std::string_view signature, std::string_view publicKey);
inline bool verifies(std::string_view message, std::string_view signature, std::string_view publicKey) {
    return verifies(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), signature, publicKey);
}

}  // namespace kestrow::UpdateSignature
