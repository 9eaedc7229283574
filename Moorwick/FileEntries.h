#pragma once

#include <filesystem>

namespace kestrow::FileEntries {

// The file-system steps the bundle, its rename and the copy in Applications share. Locations come
// as the desktop or a person gives them, a folder's often with a trailing separator.

// A location as the system calls take it: no trailing separator, so that its last component is
// the entry's own name.
std::filesystem::path entryPath(const std::filesystem::path& location);

// Whether anything stands at the location, a dangling link too: links are not followed.
bool entryExists(const std::filesystem::path& location);

}  // namespace kestrow::FileEntries
