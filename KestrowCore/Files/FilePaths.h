#pragma once

#include <filesystem>
#include <string>

namespace kestrow {

// Operations on file paths of this computer (standing for file URLs: a folder's path may end in
// "/"). key, matchKey and isHomeOrAbove only read the path, so they serve for a path of a
// machine too; the others ask this computer's file system to resolve symbolic links. None throws:
// a failed system call counts as a missing item, a failed link read as no link.
namespace FilePaths {

// The path text without trailing "/" (the root stays "/").
std::string key(const std::filesystem::path& url);
// key, lower-cased whatever the file system's case rule.
std::string matchKey(const std::filesystem::path& url);
// Whether url is the home folder or one of its ancestors, ignoring case.
bool isHomeOrAbove(const std::filesystem::path& url, const std::filesystem::path& home);
// The real path of an existing folder (as a folder path), or url unchanged.
std::filesystem::path canonicalDirectory(const std::filesystem::path& url);
// The real path of an item, following symbolic links by hand (at most 32 rounds) where the item
// or a link's destination does not exist.
std::filesystem::path resolved(const std::filesystem::path& url);
// The real path of the longest existing leading part, with the rest appended unchanged (as a
// folder path); url unchanged when no part of it exists.
std::filesystem::path canonicalAsFarAsItExists(const std::filesystem::path& url);

// The path with "." components and repeated "/" removed and ".." folded into the folder before
// it, by text alone; a trailing "/" stays.
std::filesystem::path standardized(const std::filesystem::path& url);
// The last component, whether or not the path ends in "/": FilePathText::name ("/" for "/").
std::string lastComponent(const std::filesystem::path& url);
// The path without its last component, as a folder path.
std::filesystem::path deletingLastComponent(const std::filesystem::path& url);

}  // namespace FilePaths

}  // namespace kestrow
