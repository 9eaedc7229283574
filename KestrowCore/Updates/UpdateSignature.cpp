/*
 * Checks an Ed25519 signature with OpenSSL's EVP interface. Each failure, from bad base64 to a key
 * OpenSSL refuses, gives the same false, so callers have a single outcome to handle.
 */
#include "KestrowCore/Updates/UpdateSignature.h"

#include "KestrowBase/Base64.h"

#include <openssl/evp.h>

#include <memory>

namespace kestrow::UpdateSignature {

bool verifies(std::span<const std::uint8_t> message, std::string_view signature, std::string_view publicKey) {
    const auto key = base64::decodeIgnoringWhitespace(publicKey);
    const auto signed_ = base64::decodeIgnoringWhitespace(signature);
    if (!key || key->size() != 32 || !signed_ || signed_->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // The result can be 0 or negative on failure, so it must be compared with 1 and not used as a
    // truth value.
    return EVP_DigestVerify(context.get(), signed_->data(), signed_->size(), message.data(), message.size()) == 1;
}

}  // namespace kestrow::UpdateSignature
