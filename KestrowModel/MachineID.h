#pragma once

#include "KestrowBase/Hash.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrow {

// The identity of a remote computer the user added. An absent MachineID (std::nullopt) stands
// for this computer wherever one is optional; stored rows use the empty text for it.
//
// The text (rawValue) is 1 to 64 characters of lower-case ASCII letters, digits, "." and "-",
// beginning with a letter or a digit. It never holds ":", "@", "/", white space or the LIKE
// wildcards "%" and "_", so it can be joined into project keys ("<machine>:<path>"), session keys
// ("...@<machine>"), provider instance names and source keys ("<machine>/...") without
// ambiguity, used as one file-name component, and matched by text without letter-case surprises.
class MachineID {
public:
    // The id of a machine, derived from the identity its connect script reports (for example
    // "linux:<machine-id>:uid:1000"): the first 16 lower-case hexadecimal digits of the identity's
    // SHA-256. The same identity always gives the same id.
    static MachineID fromIdentity(std::string_view identity);
    // The id written as text, or none when the text is not an id's form (see above).
    static std::optional<MachineID> fromRawValue(std::string_view text);

    const std::string& rawValue() const { return rawValue_; }

    auto operator<=>(const MachineID&) const = default;

private:
    explicit MachineID(std::string rawValue) : rawValue_(std::move(rawValue)) {}

    std::string rawValue_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::MachineID> {
    std::size_t operator()(const kestrow::MachineID& machine) const noexcept {
        return std::hash<std::string>{}(machine.rawValue());
    }
};

namespace kestrow::detail {
// An optional machine as the first part of a hash: 0 for this computer, else 1 mixed with the id.
inline std::size_t hashOfMachine(const std::optional<MachineID>& machine) {
    return machine ? combineHash(1, std::hash<MachineID>{}(*machine)) : 0;
}
}  // namespace kestrow::detail

// Coded as its text; decoding anything else (another JSON type, a text that is no id) throws
// nlohmann::json::type_error.
template <>
struct nlohmann::adl_serializer<kestrow::MachineID> {
    static kestrow::MachineID from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, const kestrow::MachineID& machine);
};
