/*
 * Makes a fresh Ed25519 key pair with OpenSSL on construction and hands out its public half and
 * its signatures as Base64 texts. Both come from the one key held, so a signature verifies only
 * against the publicKey of the same instance; a second instance serves as a wrong key.
 */
#pragma once

#include "KestrowBase/Base64.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrow::testing {

// An Ed25519 key made for the test, and signing with it.
class TestKey {
public:
    TestKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                             &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY* made = nullptr;
        // made is null, so OpenSSL allocates the key, and key_ then takes over freeing it.
        EVP_PKEY_keygen(context.get(), &made);
        key_.reset(made);
    }
    std::string publicKey() const {
        std::uint8_t raw[32];
        // Goes in as the room available and comes back as the bytes written.
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return base64::encode(std::span<const std::uint8_t>(raw, length));
    }
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so no digest is named and the message is signed in one
        // call, not in pieces.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        std::uint8_t signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const std::uint8_t*>(message.data()),
                       message.size());
        return base64::encode(std::span<const std::uint8_t>(signature, length));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace kestrow::testing
