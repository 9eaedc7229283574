#include "KestrowUI/Phone/PhoneConsoleState.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/System/AtomicFile.h"

#include <fstream>
#include <sstream>

namespace kestrow {

std::optional<PhoneConsoleState> PhoneConsoleState::decoded(const std::string& text) {
    const std::optional<Json> value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    try {
        return PhoneConsoleState{json::strictString(*value, "sessionID"), json::strictString(*value, "build"),
                                 json::strictString(*value, "helper")};
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

std::string PhoneConsoleState::encoded() const {
    Json object = Json::object();
    if (sessionID) object["sessionID"] = *sessionID;
    if (build) object["build"] = *build;
    if (helper) object["helper"] = *helper;
    return json::compactText(object);
}

std::optional<PhoneConsoleState> PhoneConsoleState::read(const std::filesystem::path& folder) {
    std::ifstream file(folder / fileName, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return decoded(text.str());
}

bool PhoneConsoleState::write(const std::filesystem::path& folder) const {
    try {
        AtomicFile::write(folder / fileName, encoded());
        return true;
    } catch (const std::exception&) {
        // Kept for the next start only: a state that could not be written is tried again once it
        // changes, and the console runs on meanwhile.
        return false;
    }
}

}  // namespace kestrow
