/*
 * Drives one OpenSSL digest context and turns its failures into exceptions. The context is
 * initialised on construction and again at the end of finish(), so update() may follow either
 * directly. The static one-call forms run a temporary object through the same steps, and the text
 * overloads view their characters as bytes without copying them.
 */
#include "KestrowBase/Sha256.h"

#include "KestrowBase/Bytes.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace kestrow {

namespace {

// EVP digest calls return 1 on success; any other result throws, naming the step.
void check(int result, const char* operation) {
    if (result != 1) {
        throw std::runtime_error(std::string("sha-256: ") + operation + " failed");
    }
}

std::span<const std::uint8_t> bytesIn(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) {
        throw std::bad_alloc();
    }
    check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr), "initialisation");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()), "update");
}

void Sha256::update(std::string_view bytes) {
    update(bytesIn(bytes));
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    // SHA-256 yields 32 bytes, exactly what Digest holds, so the length is not read.
    check(EVP_DigestFinal_ex(context_.get(), digest.data(), &length), "finish");
    // A finalised context takes no more input until initialised again. If this throws, the digest
    // just computed is lost.
    check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr), "initialisation");
    return digest;
}

Sha256::Digest Sha256::digest(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

Sha256::Digest Sha256::digest(std::string_view bytes) {
    return digest(bytesIn(bytes));
}

std::string Sha256::hexDigest(std::span<const std::uint8_t> bytes) {
    return hexText(digest(bytes));
}

std::string Sha256::hexDigest(std::string_view bytes) {
    return hexText(digest(bytes));
}

}  // namespace kestrow
