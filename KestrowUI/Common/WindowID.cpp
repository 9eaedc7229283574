/*
 * Creates window identities and carries them to and from JSON. The id tells windows apart, while
 * the optional session key is kept as raw text and parsed only when openingKey is asked, so text
 * that is no key still survives a round trip.
 */
#include "KestrowUI/Common/WindowID.h"

namespace kestrow {

WindowID WindowID::primary() {
    static const Uuid primaryID = *Uuid::parse("00000000-0000-0000-0000-000000000001");
    return WindowID{primaryID, std::nullopt};
}

// Two windows opened onto the same session still differ, because each gets its own id.
WindowID WindowID::openingOnto(const SessionKey& key) { return WindowID{Uuid::random(), key.rawValue()}; }

std::optional<SessionKey> WindowID::openingKey() const {
    return opening ? SessionKey::fromRawValue(*opening) : std::nullopt;
}

nlohmann::json WindowID::toJson() const {
    // Keys are written sorted, which puts "id" before "opening".
    nlohmann::json object = {{"id", id.text()}};
    if (opening) {
        object["opening"] = *opening;
    }
    return object;
}

std::optional<WindowID> WindowID::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    // The random id stands unless the object supplies one, so reading the same object without an
    // id twice gives two different windows.
    WindowID read{Uuid::random(), std::nullopt};
    if (auto found = json.find("id"); found != json.end() && !found->is_null()) {
        if (!found->is_string()) {
            return std::nullopt;
        }
        auto parsed = Uuid::parse(found->get<std::string>());
        if (!parsed) {
            return std::nullopt;
        }
        read.id = *parsed;
    }
    if (auto found = json.find("opening"); found != json.end() && !found->is_null()) {
        if (!found->is_string()) {
            return std::nullopt;
        }
        read.opening = found->get<std::string>();
    }
    return read;
}

}  // namespace kestrow
