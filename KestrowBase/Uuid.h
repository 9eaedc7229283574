#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// A 128-bit universally unique identifier. There is no default value: make one with random(),
// read one with parse(), or wrap known bytes.
class Uuid {
public:
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A version 4 (random) identifier from the kernel's random source.
    static Uuid random();
    // The standard 36-character form, 8-4-4-4-12 hexadecimal digits of either case; anything
    // else (braces, missing or misplaced hyphens, other characters, other lengths) gives none.
    static std::optional<Uuid> parse(std::string_view text);

    // The standard form in upper case, as the platform's own identifiers print.
    std::string text() const;
    // The standard form in lower case, as identifiers are written into names, paths and the
    // environment.
    std::string lowercaseText() const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::Uuid> {
    std::size_t operator()(const kestrow::Uuid& uuid) const noexcept;
};
