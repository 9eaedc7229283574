#include "KestrowUI/Phone/PhoneConsoleState.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/System/AtomicFile.h"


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
    const auto text = wholeFile(folder / fileName);
    if (!text) return std::nullopt;
    return decoded(*text);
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
