/*
 * Joins a machine and a folder path into one text key and splits it again. Both canonical
 * functions share one normalizer, while building or reading a key leaves its path untouched.
 */
#include "KestrowModel/ProjectKey.h"

#include <vector>

namespace kestrow {

namespace {

std::string rawValueOf(const std::optional<MachineID>& machine, const std::string& path) {
    return machine ? machine->rawValue() + ":" + path : path;
}

std::string lexicallyNormalized(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    // Each pass takes one component, and the end of the text closes the last: "/a/./b/../c/"
    // leaves "a" and "c" and becomes "/a/c".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            // With nothing left to remove, ".." is dropped, so "/../a" becomes "/a".
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    if (components.empty()) {
        return "/";
    }
    std::string normalized;
    normalized.reserve(path.size() + 1);
    for (std::string_view component : components) {
        normalized += '/';
        normalized += component;
    }
    return normalized;
}

}  // namespace

// rawValue_ reads the members, not the moved-from parameters, so it must stay declared after them.
ProjectKey::ProjectKey(std::optional<MachineID> machine, std::string path)
    : machine_(std::move(machine)), path_(std::move(path)), rawValue_(rawValueOf(machine_, path_)) {}

std::optional<ProjectKey> ProjectKey::fromRawValue(std::string_view text) {
    // Tested before looking for ":", because a local path may hold one: "/a:b" is a path, not a
    // machine and a path.
    if (text.starts_with('/')) {
        return ProjectKey(std::nullopt, std::string(text));
    }
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto machine = MachineID::fromRawValue(text.substr(0, colon));
    std::string_view path = text.substr(colon + 1);
    if (!machine || !path.starts_with('/')) {
        return std::nullopt;
    }
    return ProjectKey(std::move(machine), std::string(path));
}

std::string ProjectKey::canonical(const std::filesystem::path& folder) {
    return lexicallyNormalized(folder.native());
}

std::string ProjectKey::canonicalOnAnotherMachine(std::string_view folder) {
    return lexicallyNormalized(folder);
}

}  // namespace kestrow
