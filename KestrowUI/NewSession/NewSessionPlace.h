#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace kestrow {

// Where the New Session sheet opens: a computer (none for this one) and a folder, if chosen.
struct NewSessionPlace {
    std::optional<MachineID> machine{};
    std::optional<std::filesystem::path> directory{};
    bool operator==(const NewSessionPlace&) const = default;
};

// The folder lists the sheet offers on one computer: the project folders used lately there
// (most recent first, at most eight) and, on a machine, the folders the store marks missing.
struct NewSessionProjectLists {
    std::vector<ProjectRef> recents{};
    std::set<ProjectKey> missing{};
    bool operator==(const NewSessionProjectLists&) const = default;
};

}  // namespace kestrow
