#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/UserProject.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrow {

// What a place named on the phone points at: a user-made project or a project folder.
struct ConsoleScope {
    std::variant<UserProjectID, ProjectKey> value;

    static ConsoleScope project(UserProjectID id) { return {std::move(id)}; }
    static ConsoleScope folder(ProjectKey key) { return {std::move(key)}; }
    bool isProject() const { return std::holds_alternative<UserProjectID>(value); }
    bool operator==(const ConsoleScope&) const = default;
};

// A place as the phone shows it and the person types it: its name, and the machine's name for a
// place on a machine ("api on mini").
struct ConsolePlace {
    ConsoleScope scope;
    std::string name;
    std::optional<std::string> machine;

    std::string label() const { return machine ? name + " on " + *machine : name; }
    bool isProject() const { return scope.isProject(); }
    bool operator==(const ConsolePlace&) const = default;
};

// Which of the candidate places typed words name, ignoring case, diacritics, width and runs of
// spaces: exactly one (a project before a folder of the same name), several equally, some that
// contain the words, or none. Results keep the candidates' order.
struct ConsolePlaceMatch {
    enum class Kind { one, several, near, none };
    Kind kind = Kind::none;
    std::vector<ConsolePlace> places;

    static ConsolePlaceMatch match(std::string_view words, const std::vector<ConsolePlace>& among);
    bool operator==(const ConsolePlaceMatch&) const = default;
};

}  // namespace kestrow
