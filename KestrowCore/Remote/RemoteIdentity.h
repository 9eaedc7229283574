#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Which account on which computer answered: text form "linux:<machine id>:uid:<n>" or
// "darwin:<platform UUID>:uid:<n>". A Linux machine id is 32 lower-case hexadecimal digits; a
// UUID is 8-4-4-4-12 hexadecimal digits of either case, kept as written.
struct RemoteIdentity {
    enum class Kind { linux, darwin };
    Kind kind = Kind::linux;
    std::string hardware{};
    std::int64_t uid = 0;

    // None for any text that is not such an identity.
    static std::optional<RemoteIdentity> fromText(std::string_view text);
    std::string description() const;
    bool operator==(const RemoteIdentity&) const = default;
};

// A decimal whole number with an optional leading "+" or "-"; none for anything else or a
// number beyond 64 bits.
std::optional<std::int64_t> remoteNumber(std::string_view text);

}  // namespace kestrow
