#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kestrow {

// SHA-256 digests (OpenSSL EVP): incrementally, or in one call. A moved-from value may only be
// destroyed or assigned to.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything given since construction or the previous finish(); the value then
    // starts over, empty.
    Digest finish();

    static Digest digest(std::span<const std::uint8_t> bytes);
    static Digest digest(std::string_view bytes);
    // 64 lower-case hexadecimal digits.
    static std::string hexDigest(std::span<const std::uint8_t> bytes);
    static std::string hexDigest(std::string_view bytes);

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

}  // namespace kestrow
