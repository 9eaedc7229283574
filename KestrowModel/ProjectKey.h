#pragma once

#include "KestrowModel/MachineID.h"

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// A folder on a computer: the machine (none for this computer) and the folder's path. Two keys
// name the same folder exactly when their raw values are equal, and the raw value is what is
// compared, ordered and hashed.
//
// rawValue: the path alone for this computer; the machine's id, ":" and the path for a machine
// ("a1b2c3d4e5f60718:/home/ana/web"). A machine id holds no ":", so the text splits at its first
// ":" unless it begins with "/".
class ProjectKey {
public:
    // Takes the parts as given; make the path canonical first (canonical or
    // canonicalOnAnotherMachine) for a key that is to match others.
    ProjectKey(std::optional<MachineID> machine, std::string path);

    // Reads a raw value back. A text beginning with "/" is a path on this computer; any other
    // must be a machine id, ":" and an absolute path. Anything else (no machine, an empty or
    // relative path) is none. The path is taken as written, not made canonical.
    static std::optional<ProjectKey> fromRawValue(std::string_view text);

    // The canonical path text of a folder on this computer. Pure text work, so that the database
    // can call it for every row: the path is made absolute (a relative one is taken from "/"),
    // "." and empty components are dropped, ".." removes the component before it (never going
    // above "/"), and no "/" is left at the end (the root stays "/"). Symbolic links are NOT
    // resolved and the file system is never asked; callers that want links resolved resolve the
    // folder first.
    static std::string canonical(const std::filesystem::path& folder);
    // The canonical path text of a folder path on a machine, by the same rules, without looking
    // at this computer's file system.
    static std::string canonicalOnAnotherMachine(std::string_view folder);

    const std::optional<MachineID>& machine() const { return machine_; }
    const std::string& path() const { return path_; }
    const std::string& rawValue() const { return rawValue_; }

    bool operator==(const ProjectKey& other) const { return rawValue_ == other.rawValue_; }
    std::strong_ordering operator<=>(const ProjectKey& other) const { return rawValue_ <=> other.rawValue_; }

private:
    std::optional<MachineID> machine_;
    std::string path_;
    std::string rawValue_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ProjectKey> {
    std::size_t operator()(const kestrow::ProjectKey& key) const noexcept {
        return std::hash<std::string>{}(key.rawValue());
    }
};
