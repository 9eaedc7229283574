/*
 * Builds machine ids by two routes, hashing an identity or checking a text already in id form, and
 * carries them through JSON. Reading JSON goes through the same check as raw text, so a malformed
 * id is rejected there too.
 */
#include "KestrowModel/MachineID.h"

#include "KestrowBase/Sha256.h"

#include <nlohmann/json.hpp>

namespace kestrow {

namespace {

constexpr std::size_t maximumLength = 64;
constexpr std::size_t derivedLength = 16;

bool isLowerAlphanumeric(char character) {
    return (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
}

bool isIdCharacter(char character) {
    return isLowerAlphanumeric(character) || character == '-' || character == '.';
}

}  // namespace

MachineID MachineID::fromIdentity(std::string_view identity) {
    // Keeps the first 16 hex digits, 64 bits of the digest; the same identity gives the same id
    // each time.
    return MachineID(Sha256::hexDigest(identity).substr(0, derivedLength));
}

std::optional<MachineID> MachineID::fromRawValue(std::string_view text) {
    // The first character must be a letter or digit, so "a-1" passes while "-a" and ".." do not.
    if (text.empty() || text.size() > maximumLength || !isLowerAlphanumeric(text.front())) {
        return std::nullopt;
    }
    for (char character : text) {
        if (!isIdCharacter(character)) {
            return std::nullopt;
        }
    }
    return MachineID(std::string(text));
}

}  // namespace kestrow

kestrow::MachineID nlohmann::adl_serializer<kestrow::MachineID>::from_json(const nlohmann::json& json) {
    if (json.is_string()) {
        if (auto machine = kestrow::MachineID::fromRawValue(json.get_ref<const std::string&>())) {
            return *machine;
        }
    }
    // Reached both for a value that is not a string and for a string that is no valid id.
    throw nlohmann::json::type_error::create(302, "not a machine id", &json);
}

void nlohmann::adl_serializer<kestrow::MachineID>::to_json(nlohmann::json& json, const kestrow::MachineID& machine) {
    json = machine.rawValue();
}
